#include "qelpcllib/processing/qpcdmaker/qpcdmaker.h"

#include <ctime>

#include "platform/platform.h"
#include "qelpcllib/processing/qpcdmaker/temporaryfile.h"
#include "qelpcllib/service/foreach/coloringexecuter.h"
#include "qelpcllib/service/qpcdfile/algorithms/detailtozoom.h"
#include "qelpcllib/service/qpcdfile/algorithms/zoomfromprevious.h"
#include "qelpcllib/service/qpcdfile/zoomlevels.h"

namespace qpcd {

namespace {

std::int64_t Now() { return static_cast<std::int64_t>(std::time(nullptr)); }

}  // namespace

bool QpcdMaker::CalculateHeaders(const qel::TMinMax2d<double>& range, double distance,
                                 const qel::Matrix4d& view) {
  HeaderCalculationOptions options;
  options.makerOptions = Parameters().options;
  options.hasUserStructFields = userStruct_.recordBytes > 0;
  options.inputPaths = inputFiles;
  options.projectedRange = Second().projectedRange;
  // The runs of the sorting pass take half the budget and the cache of the points a quarter.
  options.blockTableBudget = memoryBudget / 4;
  if (!qpcd::CalculateHeaders(*this, range, distance, view, options)) return false;
  DeriveValues();
  return true;
}

MakerResult QpcdMaker::Execute() {
  const MakerParameters& parameters = Parameters();
  qel::RangeStackCallback& progress = Progress();
  // The sorting pass gives input i the priority i; a shorter list would be read past its end.
  if (!parameters.priorities.empty() && parameters.priorities.size() < inputFiles.size())
    return Report(MakerResult::Failed, "fewer priorities than input files");
  Second().SetDefaults();
  Second().timeStamps[0] = Now();
  qel::TMinMax2d<double> range;
  double distance = 0;
  {
    qel::ScopedProgressRange stage(progress, 0.0, 0.1);
    progress.SetStage(static_cast<std::uint64_t>(MakerStage::Range));
    // A stop is no failure: the range pass has said why.
    const MakerResult loaded = LoadRange(range);
    if (loaded == MakerResult::Failed) return Report(MakerResult::Failed, qel::Site{62});
    if (loaded != MakerResult::Made) return loaded;
  }
  {
    qel::ScopedProgressRange stage(progress, 0.1, 0.1);
    progress.SetStage(static_cast<std::uint64_t>(MakerStage::Distance));
    const MakerResult measured = CalculateDistance(range, distance);
    if (measured == MakerResult::Stopped) {
      progress.SendStage(static_cast<std::uint64_t>(MakerMessage::NoDistance));
      return MakerResult::Stopped;
    }
    if (measured != MakerResult::Made) return MakerResult::Failed;
    // Points beyond a header's bounds widen the range that the first pass checked.
    if (!CheckPlanCoordinates(range)) return MakerResult::Failed;
    if (!CalculateHeaders(range, distance, parameters.viewMatrix))
      return Report(MakerResult::Failed, qel::Site{113});
  }
  {
    qel::ScopedProgressRange blocks(progress, 0.2, 0.5);
    const std::wstring temporaryPath = GetTempFileName(outputPath);
    TemporaryFileGuard guard(temporaryPath);
    {
      qel::ScopedProgressRange stage(progress, 0.0, 0.4);
      progress.SetStage(static_cast<std::uint64_t>(MakerStage::Sorting));
      if (!MakeTempFile(temporaryPath)) return Report(MakerResult::Failed, qel::Site{141});
    }
    qel::ScopedProgressRange stage(progress, 0.4, 0.6);
    progress.SetStage(static_cast<std::uint64_t>(MakerStage::Writing));
    if (!SaveHeaders()) return Report(MakerResult::Failed, qel::Site{164});
    if (!MakeDetailData(temporaryPath)) return Report(MakerResult::Failed, qel::Site{169});
  }
  if (!Open(outputPath)) {
    progress.SendStage(static_cast<std::uint64_t>(MakerMessage::NoInput));
    return Report(MakerResult::Failed, qel::Site{190});
  }
  // With colouring the zoom levels take the last fifth, else the last three tenths.
  const bool colours =
      (coloringFlags & static_cast<std::uint64_t>(ColoringFlag::NoColoring)) == 0 && !imageFolder.empty();
  if (colours) {
    qel::ScopedProgressRange stage(progress, 0.7, 0.1);
    if (!ColorFromImages()) return Report(MakerResult::Failed, qel::Site{200});
  }
  {
    qel::ScopedProgressRange stage(progress, colours ? 0.8 : 0.7, colours ? 0.2 : 0.30000000000000004);
    progress.SetStage(static_cast<std::uint64_t>(MakerStage::Zooms));
    if (!MakeZoomData()) return Report(MakerResult::Failed, qel::Site{221});
  }
  Second().timeStamps[1] = Now();
  if (!QpcdFile::SaveHeaders()) return Report(MakerResult::Failed, qel::Site{230});
  stream_.flush();
  // Header bytes that reach a full disk only now fail as the headers' write.
  if (stream_.fail()) return Report(MakerResult::Failed, qel::Site{230});
  progress.ReportStageDone();
  return MakerResult::Made;
}

bool QpcdMaker::ColorFromImages() {
  SelectionFlagChecker checker;
  if (!checker.SelectAll(*this, 0, SelectValue::Inside)) return qel::Fail("the blocks cannot be selected");
  qel::ColoringClass coloring(imageFolder);
  // An empty folder fails in the colouring itself.
  coloring.ReadFolder(imageFolder,
                      (coloringFlags & static_cast<std::uint64_t>(ColoringFlag::SubFolders)) != 0);
  ColoringExecuter job{checker, *this, Progress(), coloringFlags, false, coloring};
  return job.Execute() || qel::Fail();
}

bool QpcdMaker::MakeZoomData() {
  qel::RangeStackCallback& progress = Progress();
  SelectionFlagChecker checker;
  {
    qel::ScopedProgressRange first(progress, 0.0, 0.5);
    if (!checker.SelectAll(*this, 0, SelectValue::Inside)) return qel::Fail("the blocks cannot be selected");
    progress.SetStage(static_cast<std::uint64_t>(MakerStage::Zooms));
    const std::vector<std::uint8_t>& priorities = Parameters().priorities;
    // With priorities the walk runs even without zoom levels: it turns the priorities into flags.
    if (GetZoomsCount() != 1 || !priorities.empty()) {
      bool ok = false;
      if (!priorities.empty()) {
        DetailToZoom_Make_Priorities walk(checker, *this, progress,
                                          DetailToZoomOption::SaveDetail | DetailToZoomOption::PointPass,
                                          priorities);
        walk.SetLevel(0);
        ok = walk.ExecuteSelectedBlocks();
      } else {
        DetailToZoom_Make walk(checker, *this, progress,
                               static_cast<std::uint8_t>(DetailToZoomOption::PointPass));
        walk.SetLevel(0);
        ok = walk.ExecuteSelectedBlocks();
      }
      if (!ok) return qel::Fail(qel::Site{30});
    }
  }
  qel::ScopedProgressRange rest(progress, 0.5, 0.5);
  if (!RefreshZoomLevels(*this, progress, checker)) return qel::Fail(qel::Site{41});
  Main().Set(FileFlag::HasActiveOnlyHeightRange);
  return true;
}

bool MakeQpcdFileFromPointFile(const std::wstring& inputPath, const std::wstring& outputPath,
                               qel::RangeStackCallback& progress) {
  // The input is the caller's temporary file: it goes whatever the result.
  TemporaryFileGuard input(inputPath);
  MakerParameters parameters;
  QpcdMaker maker;
  maker.outputPath = outputPath;
  maker.inputFiles = {inputPath};
  maker.memoryBudget = 0x80000000ull;
  maker.progress = &progress;
  maker.parameters = &parameters;
  return maker.Execute() == MakerResult::Made;
}

}  // namespace qpcd
