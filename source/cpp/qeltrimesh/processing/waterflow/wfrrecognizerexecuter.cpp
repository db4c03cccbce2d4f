#include "qeltrimesh/processing/waterflow/wfrrecognizerexecuter.h"

#include <ctime>

#include "qellibrary/log/log.h"

namespace qtrm {

WfrRecognizerExecuter::WfrRecognizerExecuter(const WfrParameters& given, const std::wstring& path,
                                             TriMeshFile& meshFile, qpcd::SelectionFlagChecker& checker,
                                             qel::RangeStackCallback& progressRecord)
    : TriMeshEachBlock_Single(checker, meshFile, progressRecord, kAllParts, 0, false, 0),
      outputPath(path),
      parameters(given) {}

bool WfrRecognizerExecuter::PreExecute() {
  if (!recognizer.SetUp(outputPath, parameters, static_cast<std::int64_t>(std::time(nullptr)))) return false;
  FindSeed();
  return true;
}

// The seed height holds for every block of the run, whatever order the blocks are walked in: it comes from
// the one selected block that holds the seed, before the first block is recognised.
void WfrRecognizerExecuter::FindSeed() {
  const qel::TPoint2d<double>& seed = parameters.seedPoint;
  if (seed.x == 0.0 && seed.y == 0.0) return;
  const qpcd::BlockIndex at = file.GetBlockIndex(0, seed);
  const qel::TPoint2d<int> grid = file.Grid();
  if (at.x < 0 || at.y < 0 || at.x >= grid.x || at.y >= grid.y) return;
  if (!file.BlockExists(0, at) || !selection->IsBlockSelected(0, at)) return;
  const BlockMaxima& m = file.Maxima();
  if (!PrepareBlockArrays(work.data, *userStruct, std::max(0, m.pointCount), std::max(0, m.triangleCount),
                          std::max(0, m.removedPointCount)))
    return;
  if (!file.LoadBlock_Parts({at.x, at.y}, loadMask, work.data, &work.mesh)) return;
  recognizer.FindSeedTriangle(work);
}

bool WfrRecognizerExecuter::ProcessBlock() {
  return recognizer.CalculateBlock(&work, selection, &progress) || qel::Fail(qel::Site{52});
}

bool WfrRecognizerExecuter::PostExecute() {
  return recognizer.Finalize(static_cast<std::int64_t>(std::time(nullptr)));
}

}  // namespace qtrm
