#include "qeltrimesh/processing/trimeshfilemaker.h"

#include <source_location>

#include "platform/platform.h"
#include "qellibrary/files/outputguard.h"
#include "qellibrary/files/paths.h"
#include "qellibrary/log/log.h"
#include "qellibrary/text/text.h"
#include "qelpcllib/processing/qpcdmaker/qpcdmaker.h"
#include "qeltrimesh/processing/qpcdtotrimeshconverter.h"

namespace qtrm {

std::wstring TriMeshFileMaker::MakeTempQpcdPath(const std::wstring& outputPath) {
  const std::wstring title = qel::GetFileTitle(outputPath);
  return qel::FreePathBeside(outputPath, title + L"_temp.qpcd", title + L"_temp", L".qpcd");
}

TriMeshFileMaker::TriMeshFileMaker(std::wstring outputPath, const std::vector<std::wstring>& inputs,
                                   const qpcd::MakerParameters& parameters, double maxEdgeLength,
                                   qel::RangeStackCallback& progress)
    : tempPath_(MakeTempQpcdPath(outputPath)),
      outputPath_(std::move(outputPath)),
      inputs_(inputs),
      parameters_(parameters),
      progress_(progress),
      maxEdgeLength_(maxEdgeLength) {}

TriMeshFileMaker::~TriMeshFileMaker() {
  source_.Close();
  if (tempMade_) qel::platform::DeleteFile(tempPath_);
}

bool TriMeshFileMaker::CheckPaths() const {
  const std::wstring companion = CompanionPath(outputPath_);
  if (companion == outputPath_) return qel::Fail("the output would be its own overview file");
  for (const std::wstring& input : inputs_)
    if (qel::IsSameFile(input, outputPath_) || qel::IsSameFile(input, companion))
      return qel::Fail("the output or its overview file is an input");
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
  QpcdToTriMeshConverter converter(outputPath_, checker, source_, useMiniblockMask_, maxEdgeLength_,
                                   progress_);
  converter.SetLevel(0);
  const qel::TMinMax<double> meshing = tempMade_ ? kMeshingShare : qel::TMinMax<double>{0.0, 1.0};
  bool made = false;
  {
    qel::ScopedProgressRange share(progress_, meshing);
    made = converter.ExecuteSelectedBlocks();
  }
  outputWritten_ = converter.OutputCreated();
  if (!made) return qel::Fail(qel::Site{87});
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
  {
    qpcd::QpcdMaker maker;
    maker.outputPath = tempPath_;
    maker.inputFiles = inputs_;
    maker.memoryBudget = memoryBudget_;
    maker.progress = &progress_;
    maker.parameters = &parameters_;
    qel::ScopedProgressRange share(progress_, kReadingShare);
    if (maker.Execute() != qpcd::MakerResult::Made) return qel::Fail(qel::Site{135});
  }
  if (!source_.Open(tempPath_)) return qel::Fail(qel::Site{140});
  return true;
}

}  // namespace qtrm
