#include "qeltrimesh/processing/trimeshfilemaker.h"

#include <cerrno>
#include <source_location>
#include <utility>

#include <fmt/format.h>

#include "platform/platform.h"
#include "qellibrary/files/outputguard.h"
#include "qellibrary/files/paths.h"
#include "qellibrary/files/replacingfile.h"
#include "qellibrary/log/log.h"
#include "qellibrary/text/text.h"
#include "qelpcllib/processing/qpcdmaker/qpcdmaker.h"
#include "qeltrimesh/processing/qpcdtotrimeshconverter.h"

namespace qtrm {

bool TriMeshFileMaker::TakeTempQpcd(qel::ScratchFile& scratch, const std::wstring& outputPath) {
  const std::wstring title = qel::GetFileTitle(outputPath);
  return scratch.TakeBeside(outputPath, title + L"_temp.qpcd", title + L"_temp", L".qpcd");
}

bool TriMeshFileMaker::TakeMakingPaths(qel::ScratchFile& mesh, qel::ScratchFile& companion,
                                       const std::wstring& outputPath) {
  const std::wstring extension = qel::GetExtension(outputPath);
  const std::wstring dot = extension.empty() ? L"" : L"." + extension;
  // Bounded, as a folder full of taken names is no place for one more.
  constexpr int kTries = 100000;
  for (int k = 0; k < kTries; ++k) {
    const std::wstring path =
        qel::PathBeside(outputPath, L"~making" + (k > 0 ? std::to_wstring(k) : std::wstring()) + dot);
    if (mesh.Take(path)) {
      if (companion.Take(CompanionPath(path))) return true;
      const int error = errno;
      mesh.Remove();
      errno = error;
    }
    if (errno != EEXIST) return false;
  }
  mesh = qel::ScratchFile();  // no name to go on with
  errno = EEXIST;
  return false;
}

TriMeshFileMaker::TriMeshFileMaker(const std::wstring& outputPath, const std::vector<std::wstring>& inputs,
                                   const qpcd::MakerParameters& parameters, double maxEdgeLength,
                                   qel::RangeStackCallback& progress)
    // A symbolic link at the output stays a link: the mesh that it names is replaced, with its overview.
    : outputPath_(qel::ReplacedFile(qel::platform::AbsolutePath(outputPath))),
      inputs_(inputs),
      parameters_(parameters),
      progress_(progress),
      maxEdgeLength_(maxEdgeLength) {}

TriMeshFileMaker::~TriMeshFileMaker() {
  source_.Close();
  // The scratch files go with their members, each only while its name holds the file made there: a mesh
  // and companion put in place are no longer there.
}

bool TriMeshFileMaker::CheckPaths() const {
  // The mesh is made beside its output, which must so name a place in a folder.
  if (qel::GetFileTitle(outputPath_).empty()) return qel::Fail("no output file name");
  const std::wstring companion = CompanionPath(outputPath_);
  if (companion == outputPath_) return qel::Fail("the output would be its own overview file");
  for (const std::wstring& input : inputs_)
    if (qel::IsSameFile(input, outputPath_) || qel::IsSameFile(input, companion))
      return qel::Fail("the output or its overview file is an input");
  // A new mesh needs a folder that it may write, also where a symbolic link names it.
  if (!qel::platform::FileExists(outputPath_)) {
    const std::string why = qel::WhyNotCreatable(outputPath_);
    if (!why.empty())
      return qel::Fail(fmt::format("\"{}\" cannot be created: {}", qel::ToNarrow(outputPath_), why));
  }
  // The files that the make will replace, asked before anything is written.
  for (const std::wstring& replaced : {outputPath_, companion}) {
    if (!qel::platform::FileNameFits(replaced))
      return qel::Fail(fmt::format("the name of \"{}\" is too long for its folder", qel::ToNarrow(replaced)));
    if (qel::platform::FileExists(replaced) && !qel::platform::IsWritableFile(replaced))
      return qel::Fail(
          fmt::format("\"{}\" is a folder or a file that may not be written", qel::ToNarrow(replaced)));
  }
  if (!parameters_.priorities.empty() && parameters_.priorities.size() < inputs_.size())
    return qel::Fail("fewer priorities than inputs");
  return true;
}

namespace {
// Reading point files into the temporary block file takes about a fifth of a make (measured from 20,000 to
// 800,000 points), the mesh the rest: each has its own part of the host's bar.
constexpr qel::TMinMax<double> kReadingShare{0.0, 0.2};
constexpr qel::TMinMax<double> kMeshingShare{0.2, 0.8};
}  // namespace

bool TriMeshFileMaker::Execute() {
  if (!CheckPaths()) return false;
  if (!OpenOrMakeQpcdFile()) {
    // To the debug log: the lines of the step itself are in the error log.
    const std::source_location where = std::source_location::current();
    qel::WriteLog(qel::FormatErrorLocation(qel::SourcePathInTree(where.file_name()),
                                           qel::QualifiedFunctionName(where.function_name()), 70, {}),
                  qel::LogIndex::Debug);
    return false;
  }
  qpcd::SelectionFlagChecker checker;
  if (!checker.SelectAll(source_, 0, qpcd::SelectValue::Inside)) return qel::Fail();
  checker.qualifier = parameters_.activePointQualifier;
  // Where the folder makes no file, the names stay unreserved and the make fails where it creates them.
  TakeMakingPaths(making_, makingCompanion_, outputPath_);
  makingPath_ = making_.Path();
  {
    QpcdToTriMeshConverter converter(makingPath_, checker, source_, useMiniblockMask_, maxEdgeLength_,
                                     progress_);
    converter.SetLevel(0);
    const qel::TMinMax<double> meshing = tempMade_ ? kMeshingShare : qel::TMinMax<double>{0.0, 1.0};
    qel::ScopedProgressRange share(progress_, meshing);
    if (!converter.ExecuteSelectedBlocks()) return qel::Fail(qel::Site{87});
  }
  return PutInPlace();
}

// The companion goes first: a mesh is never put beside an overview of an older make. The two go in
// together: when the mesh cannot take its place, the old overview comes back, and the old mesh still opens
// with it. Each new file takes the mode bits of the one it replaces, as a file written over in place keeps
// them.
bool TriMeshFileMaker::PutInPlace() {
  const qel::MadeFile files[] = {{CompanionPath(makingPath_), CompanionPath(outputPath_)},
                                 {makingPath_, outputPath_}};
  const qel::Placing placing = qel::PutInPlaceTogether(files);
  outputWritten_ = placing != qel::Placing::Undone;
  if (placing != qel::Placing::Done) return false;
  makingPath_.clear();
  return true;
}

bool TriMeshFileMaker::OpenOrMakeQpcdFile() {
  if (inputs_.size() == 1 && qel::GetExtension(inputs_[0]) == L"qpcd" &&
      parameters_.transformMatrix.IsIdentity() && parameters_.viewMatrix.IsIdentity()) {
    if (!source_.Open(inputs_[0])) return qel::Fail(qel::Site{105});
    return true;
  }
  if (!MakeQpcdFile()) return qel::Fail(qel::Site{112});
  return true;
}

bool TriMeshFileMaker::MakeQpcdFile() {
  parameters_.options = static_cast<std::uint8_t>(qpcd::MakeFlag::NoZooms);
  tempMade_ = true;
  // Where the folder makes no file, the name stays unreserved and the point-cloud maker fails where it
  // creates it.
  TakeTempQpcd(temp_, outputPath_);
  {
    qpcd::QpcdMaker maker;
    maker.outputPath = temp_.Path();
    maker.inputFiles = inputs_;
    maker.memoryBudget = memoryBudget_;
    maker.progress = &progress_;
    maker.parameters = &parameters_;
    qel::ScopedProgressRange share(progress_, kReadingShare);
    if (maker.Execute() != qpcd::MakerResult::Made) return qel::Fail(qel::Site{135});
  }
  if (!source_.Open(temp_.Path())) return qel::Fail(qel::Site{140});
  return true;
}

}  // namespace qtrm
