// The block walks and the zoom levels they make: every zoom cell against brute force, the refresh that
// changes nothing, priorities, and the walk's own order, stop and cancel.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

#include "maker_support.h"
#include "platform/platform.h"
#include "qelpcllib/service/foreach/eachblock_detail_combined.h"
#include "qelpcllib/service/foreach/eachblock_zoom_combined.h"
#include "qelpcllib/service/qpcdfile/algorithms/zoomfromprevious.h"
#include "support/support.h"

namespace qpcd::test {
namespace {

/// A made file of scattered points whose distance gives several levels.
std::wstring MadeFile(const std::string& name, const std::vector<ColoredPoint>& points,
                      MakerParameters p = {}) {
  // An empty path stands for a failed run, so callers learn of it by testing the path or by
  // failing to open it.
  const auto folder = Folder(name);
  MakeRun run;
  run.inputs = {WriteQpoi(folder / "in.qpoi", points, true)};
  run.output = qel::test::Wide(folder / "made.qpcd");
  run.parameters = std::move(p);
  return run.Execute() == MakerResult::Made ? run.output : std::wstring{};
}

// What a zoom level keeps for one cell. The maps below key it by block x, block y, cell x and cell
// y, so maps from different sources can be compared entry by entry.
struct Cell {
  FlaggedColor color;
  float height = 0;
};

/// Level 1 by brute force: per cell of each detail block the active point nearest the cell's lower-left
/// corner, the earlier on a tie.
std::map<std::tuple<int, int, int, int>, Cell> BruteLevelOne(QpcdFile& file) {
  std::map<std::tuple<int, int, int, int>, Cell> cells;
  BlockDetail block;
  block.Make(file.GetLargestDetailBlock(), 1, file.GetUserStruct(), -1);
  SelectionFlagChecker checker;
  const int n = file.GetBlockPixelSize();
  const auto grid = file.GetZoomSizes()[0];
  for (int bx = 0; bx < grid.x; ++bx)
    for (int by = 0; by < grid.y; ++by) {
      // The walk goes over the detail grid but takes origin and side from level 1, which has the
      // same block indices. That lets the result be compared directly with the stored level 1.
      if (!file.BlockExists(0, {bx, by})) continue;
      file.LoadBlock({1, -1}, bx, by, block, checker, {});
      const auto o = file.GetBlockOrigin(1, {bx, by});
      const double side = file.GetBlockMeters(1);
      std::map<std::pair<int, int>, std::pair<double, const ColoredPoint*>> best;
      for (int i = 0; i < file.GetBlockLength(0, {bx, by}); ++i) {
        const ColoredPoint& p = block.points[i];
        if (!(p.flags & 0x80)) continue;
        // The clamp catches points on or just past the block's edge: a point at o.x + side gives n
        // and is put into column n - 1.
        const int cx = std::clamp(static_cast<int>(std::floor((p.x - o.x) / (side / n))), 0, n - 1);
        const int cy = std::clamp(static_cast<int>(std::floor((p.y - o.y) / (side / n))), 0, n - 1);
        const double dx = p.x - (double(cx) / n * side + o.x), dy = p.y - (double(cy) / n * side + o.y);
        const double d = dx * dx + dy * dy;
        // The first point of a cell always enters. A later one replaces it only when strictly
        // nearer, and this strict comparison is what lets the earlier point win a tie. Squared
        // distances suffice, since only their order counts.
        auto [it, added] = best.try_emplace({cx, cy}, d, &p);
        if (!added && d < it->second.first) it->second = {d, &p};
      }
      // The chosen pointers lead into the block that the next pass loads again, so the cells must
      // be copied out before the loop moves on.
      for (const auto& [c, chosen] : best) {
        const ColoredPoint& p = *chosen.second;
        // The height is narrowed to float here because the stored heights are floats and Same
        // compares without tolerance.
        cells[{bx, by, c.first, c.second}] = {{{p.red, p.green, p.blue}, p.flags}, static_cast<float>(p.z)};
      }
    }
  return cells;
}

/// Every filled cell of a zoom level.
std::map<std::tuple<int, int, int, int>, Cell> StoredLevel(QpcdFile& file, int level) {
  // Reads the level block by block into the same kind of map that the brute force makes, leaving
  // out empty cells, so a cell missing on one side shows up as a difference in size or key.
  std::map<std::tuple<int, int, int, int>, Cell> cells;
  BlockZoom zoom;
  const int n = file.GetBlockPixelSize();
  zoom.Make(n, 3, file.GetUserStruct());
  SelectionFlagChecker checker;
  const auto grid = file.GetZoomSizes()[level];
  for (int bx = 0; bx < grid.x; ++bx)
    for (int by = 0; by < grid.y; ++by) {
      if (!file.BlockExists(level, {bx, by})) continue;
      file.LoadBlock(3, level, bx, by, zoom, checker, {});
      int filled = 0;
      for (int cx = 0; cx < n; ++cx)
        for (int cy = 0; cy < n; ++cy) {
          const FlaggedColor& c = zoom.colors[zoom.colors.GetIndex({cx, cy})];
          // Flags of 0 mark an empty cell, whatever its colour and height hold.
          if (c.flags == 0) continue;
          ++filled;
          cells[{bx, by, cx, cy}] = {c, zoom.heights[zoom.heights.GetIndex({cx, cy})]};
        }
      // The length of a zoom block is its number of filled cells, not of points, so the count must
      // match for each block.
      EXPECT_EQ(filled, file.GetBlockLength(level, {bx, by})) << level << " " << bx << " " << by;
    }
  return cells;
}

bool Same(const std::map<std::tuple<int, int, int, int>, Cell>& a,
          const std::map<std::tuple<int, int, int, int>, Cell>& b) {
  // Equal sizes are needed before the loop, which tests only i against its end; a shorter b would
  // otherwise let j run past its own.
  if (a.size() != b.size()) return false;
  // Both maps are sorted by the same key, so walking them in step pairs equal cells. The four
  // bytes compared are the three colour channels and the flags.
  for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j)
    if (i->first != j->first || std::memcmp(&i->second.color, &j->second.color, 4) != 0 ||
        i->second.height != j->second.height)
      return false;
  return true;
}

/// A long strip: about 80 detail blocks in a row, so that the file gets five levels.
std::vector<ColoredPoint> Strip() { return Scatter(40000, 100000.0, 500000, 4000000, 5, 10.0); }

// The levels are proved one from the next: level 1 against the detail points, then each higher
// level against the one below, which has already been checked. After that a full refresh of the
// unchanged file must leave each byte as it was.
TEST(MadeZoomLevels, AgreeWithBruteForceAndARefreshChangesNoByte) {
  const std::wstring path = MadeFile("zoom", Strip());
  ASSERT_FALSE(path.empty());
  QpcdFile file;
  ASSERT_TRUE(file.Open(path));
  // At least four levels are needed so that the loop below tests levels made from a zoom level,
  // and not just level 1.
  ASSERT_GE(file.GetZoomsCount(), 4);
  std::map<std::tuple<int, int, int, int>, Cell> finer = StoredLevel(file, 1);
  EXPECT_TRUE(Same(finer, BruteLevelOne(file)));
  const int n = file.GetBlockPixelSize();
  for (int level = 2; level < file.GetZoomsCount(); ++level) {
    // The first valid of the four finer cells, dy varying fastest.
    std::map<std::tuple<int, int, int, int>, Cell> expected;
    const auto grid = file.GetZoomSizes()[level];
    for (int bx = 0; bx < grid.x; ++bx)
      for (int by = 0; by < grid.y; ++by)
        for (int cx = 0; cx < n; ++cx)
          for (int cy = 0; cy < n; ++cy)
            for (int d = 0; d < 4; ++d) {
              // Doubling the cell index gives a position in a square of two by two finer blocks;
              // the quotient picks the block and the remainder the cell in it. With n = 128, cx =
              // 70 and d = 3, fx is 141: the finer block 2 * bx + 1, column 13.
              const int fx = 2 * cx + d / 2, fy = 2 * cy + d % 2;
              auto it = finer.find({2 * bx + fx / n, 2 * by + fy / n, fx % n, fy % n});
              if (it == finer.end()) continue;
              expected[{bx, by, cx, cy}] = it->second;
              // Stopping at the first hit makes the order of d part of the rule: (0, 0), (0, 1),
              // (1, 0), (1, 1). Other filled cells of the four have no influence, and with none
              // filled the coarser cell stays absent.
              break;
            }
    std::map<std::tuple<int, int, int, int>, Cell> stored = StoredLevel(file, level);
    EXPECT_TRUE(Same(stored, expected)) << level;
    // The level's height range is the union of the finer blocks' ranges.
    const BlockHeader& top = file.Header(level, {0, 0});
    // The range starts inverted so that the first existing block sets both ends. Just the level's
    // block (0, 0) is checked, from up to four finer blocks; in the strip's single row those with
    // y = 1 do not exist and are skipped.
    float lo = FLT_MAX, hi = -FLT_MAX;
    for (int d = 0; d < 4; ++d)
      if (file.BlockExists(level - 1, {d / 2, d % 2})) {
        lo = std::min(lo, file.Header(level - 1, {d / 2, d % 2}).heightRangeMin);
        hi = std::max(hi, file.Header(level - 1, {d / 2, d % 2}).heightRangeMax);
      }
    EXPECT_EQ(top.heightRangeMin, lo);
    EXPECT_EQ(top.heightRangeMax, hi);
    // The level just checked becomes the source for the next one. The move has to come after the
    // last use of stored.
    finer = std::move(stored);
  }
  file.Close();

  // The snapshot is taken between Close and the next Open, so it holds the finished file and not a
  // state still being written.
  const std::string before = qel::test::ReadFile(std::filesystem::path(path));
  ASSERT_TRUE(file.Open(path));
  SelectionFlagChecker checker;
  ASSERT_TRUE(checker.SelectAll(file, 0, SelectValue::Inside));
  // A distinctive qualifier is set so that the comparison after the refresh can tell a restored
  // checker from one that was reset or left changed.
  checker.qualifier = {0, 1, 0, 0x0001};
  qel::RangeStackCallback progress;
  ASSERT_TRUE(RefreshZoomData(file, progress, checker));
  EXPECT_EQ(checker.qualifier, (ActivePointQualifier{0, 1, 0, 0x0001}));
  EXPECT_EQ(checker.SavedQualifierCount(), 0u);
  EXPECT_EQ(checker.passAll[0], 0);
  file.Close();
  // Comparing inside EXPECT_TRUE keeps a failure short, where EXPECT_EQ would print both files in
  // full.
  EXPECT_TRUE(before == qel::test::ReadFile(std::filesystem::path(path)));
}

std::uint32_t CancelAtOnce(std::uint64_t, std::int64_t, std::uint32_t, std::uint32_t, double, double,
                           double) {
  // A return of 0 asks for the cancel and 1 lets the work go on, so the first progress report
  // already ends the run.
  return 0;
}

/// Cancels once the refresh has reached the zoom levels above the first, the second half of its progress.
std::uint32_t CancelInTheLevels(std::uint64_t, std::int64_t, std::uint32_t, std::uint32_t, double,
                                double rangeStart, double) {
  // Reports below 0.5 return 1, so the pass that makes level 1 runs to its end and the cancel
  // falls into the later pass.
  return rangeStart >= 0.5 ? 0 : 1;
}

// Two copies of one file get the same recoloured block. One is then refreshed with just that block
// selected, the other with all blocks, and the files must be equal byte for byte. The second half
// cancels a refresh in each of its two passes and looks at what is logged and at the state of the
// checker.
TEST(MadeZoomLevels, RefreshingOneRecolouredBlockEqualsAFullRefreshAndACancelKeepsTheChecker) {
  const std::wstring made = MadeFile("recolour", Strip());
  ASSERT_FALSE(made.empty());
  const std::filesystem::path one = std::filesystem::path(made).parent_path() / "one.qpcd";
  const std::filesystem::path all = std::filesystem::path(made).parent_path() / "all.qpcd";
  // Block (5, 0) lies in the strip's single row. The change has to travel up through its coarser
  // blocks: (5, 0) at level 1, (2, 0) at level 2, (1, 0) at level 3.
  const BlockIndex recoloured{5, 0};
  for (const auto& path : {one, all}) {
    std::filesystem::copy_file(std::filesystem::path(made), path);
    // The file lives for one pass of the loop, so both copies are closed before their bytes are
    // read below.
    QpcdFile file;
    ASSERT_TRUE(file.Open(qel::test::Wide(path)));
    BlockDetail block;
    block.Make(file.GetLargestDetailBlock(), 1, file.GetUserStruct(), -1);
    SelectionFlagChecker plain;
    ASSERT_TRUE(file.LoadBlock({1, -1}, recoloured.x, recoloured.y, block, plain, {}));
    // All points of the block get the colour, so the result does not depend on which of them a
    // level-1 cell picks.
    for (int i = 0; i < file.GetBlockLength(0, recoloured); ++i) block.points[i].SetColor(10, 20, 30);
    ASSERT_TRUE(file.SaveBlock(1, recoloured.x, recoloured.y, block));
    SelectionFlagChecker checker;
    if (path == one) {
      BlockMap map;
      // The map names the changed block by its detail level 0; the refresh itself must find the
      // zoom blocks above it.
      map.emplace(0.0, LevelBlock{0, recoloured});
      ASSERT_TRUE(checker.SelectFromBlockMap(map, file));
    } else {
      ASSERT_TRUE(checker.SelectAll(file, 0, SelectValue::Inside));
    }
    qel::RangeStackCallback progress;
    ASSERT_TRUE(RefreshZoomData(file, progress, checker));
  }
  const std::string before = qel::test::ReadFile(std::filesystem::path(made));
  const std::string refreshed = qel::test::ReadFile(one);
  // The recoloured detail points alone make the two files differ. Whether the zoom levels followed
  // is decided by the comparison with the full refresh.
  EXPECT_FALSE(before == refreshed);
  EXPECT_TRUE(refreshed == qel::test::ReadFile(all));

  QpcdFile file;
  ASSERT_TRUE(file.Open(qel::test::Wide(one)));
  SelectionFlagChecker checker;
  ASSERT_TRUE(checker.SelectAll(file, 0, SelectValue::Inside));
  checker.qualifier = {0, 1, 0, 0x0002};
  checker.passAll[0] = 0;
  // The log keeps growing, so its length is noted and only the text added after this point is
  // examined.
  std::size_t logged = qel::test::ErrorLogText().size();
  qel::RangeStackCallback cancelling(CancelAtOnce);
  EXPECT_FALSE(RefreshZoomData(file, cancelling, checker));
  // The failed refresh must undo its own settings as a successful one does: the caller's qualifier
  // is back, none is left saved, and passAll[0] is still the 0 set above.
  EXPECT_EQ(checker.qualifier, (ActivePointQualifier{0, 1, 0, 0x0002}));
  EXPECT_EQ(checker.SavedQualifierCount(), 0u);
  EXPECT_EQ(checker.passAll[0], 0);
  // The refresh fails after the walk's cancel under the number of the pass that was cancelled.
  EXPECT_TRUE(qel::test::ErrorLogText().substr(logged).ends_with(" qpcd::QpcdFile::RefreshZoomData 30 \n"));
  // With three levels there is a level 2, so the pass above level 1 has work in which it can be
  // cancelled.
  ASSERT_GE(file.GetZoomsCount(), 3);
  logged = qel::test::ErrorLogText().size();
  qel::RangeStackCallback cancellingLevels(CancelInTheLevels);
  EXPECT_FALSE(RefreshZoomData(file, cancellingLevels, checker));
  // The number at the end tells the passes apart: 41 for a cancel in the higher levels, against 30
  // for the one in the first pass.
  EXPECT_TRUE(qel::test::ErrorLogText().substr(logged).ends_with(" qpcd::QpcdFile::RefreshZoomData 41 \n"));
}

/// Two overlapping inputs; the second, of priority 2, covers the first one's square and more.
struct PriorityCase {
  // The name serves twice, in the folder and as the suffix of the test's name, so it must be
  // unique and made of letters, digits or underscores. The two cases then do not share files.
  const char* name;
  std::uint8_t options;
};

class Priorities : public ::testing::TestWithParam<PriorityCase> {};

// The expected flags are worked out again from the made file, cell by cell, using the height as a
// tag for the input a point came from. The totals in the file's header are then held against the
// counts found.
TEST_P(Priorities, LeaveOnlyTheBetterPointsActiveInSharedCells) {
  const auto folder = Folder(std::string("priorities_") + GetParam().name);
  MakeRun run;
  // The better input's points stand a kilometre higher, so that each point tells its input.
  std::vector<ColoredPoint> better = Scatter(2000, 300.0, 500000, 4000000, 1);
  for (ColoredPoint& p : better) p.z += 1000;
  run.inputs = {WriteQpoi(folder / "good.qpoi", better, false),
                WriteQpoi(folder / "fair.qpoi", Scatter(4000, 600.0, 500000, 4000000, 2), false)};
  run.output = qel::test::Wide(folder / "made.qpcd");
  // The priorities follow the order of the inputs, and the lower number is the better one:
  // good.qpoi has 1, fair.qpoi has 2.
  run.parameters.priorities = {1, 2};
  run.parameters.options = GetParam().options;
  ASSERT_EQ(run.Execute(), MakerResult::Made);

  QpcdFile file;
  ASSERT_TRUE(file.Open(run.output));
  BlockDetail block;
  const int n = file.GetBlockPixelSize();
  block.Make(file.GetLargestDetailBlock(), 1, file.GetUserStruct(), 7);
  SelectionFlagChecker checker;
  std::uint64_t all = 0, inactive = 0;
  const auto grid = file.GetZoomSizes()[0];
  for (int bx = 0; bx < grid.x; ++bx)
    for (int by = 0; by < grid.y; ++by) {
      if (!file.BlockExists(0, {bx, by})) continue;
      ASSERT_TRUE(file.LoadBlock({1, 7}, bx, by, block, checker, {}));
      for (int cx = 0; cx < n; ++cx)
        for (int cy = 0; cy < n; ++cy) {
          const std::vector<ColoredPoint*>* list = nullptr;
          if (!block.GetMiniBlock({cx, cy}, list, nullptr)) continue;
          bool hasBetter = false;
          // The whole list is searched before a flag is judged, because a better point may stand
          // behind a fair one. The limit of 500 separates the inputs as long as the scattered
          // heights themselves stay between -500 and 500.
          for (const ColoredPoint* p : *list) hasBetter = hasBetter || p->z > 500;
          for (const ColoredPoint* p : *list) {
            ++all;
            const bool fromBetter = p->z > 500;
            // In a shared cell only the better input's points stay active; elsewhere every point does.
            EXPECT_EQ(p->flags, fromBetter || !hasBetter ? kActiveWithoutKind : 0);
            if (p->flags == 0) ++inactive;
          }
        }
    }
  // 2000 + 4000 points went in and all must come out: the lesser points of a shared cell are kept
  // with flags 0, not dropped.
  EXPECT_EQ(all, 6000u);
  // Without at least one inactive point the inputs would share no cell, and the checks above would
  // prove nothing about priorities.
  EXPECT_GT(inactive, 0u);
  EXPECT_EQ(file.Second().pointCount[PointCountAll], all);
  EXPECT_EQ(file.Second().pointCount[PointCountInactive], inactive);
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutZoomLevels, Priorities,
                         ::testing::Values(PriorityCase{"zooms", 0}, PriorityCase{"detailonly", 1}),
                         [](const auto& info) { return std::string(info.param.name); });

/// A detail walk that counts the blocks it is given and can stop after one.
struct CountingWalk : EachBlock_Detail_Single {
  CountingWalk(SelectionFlagChecker& c, QpcdFile& f, qel::RangeStackCallback& p)
      : EachBlock_Detail_Single(c, f, 1, -1, 0, p, 0, {}) {}
  bool ProcessBlock() override {
    ++blocks;
    // Stop ends the walk after this block but is no failure: ExecuteSelectedBlocks still returns
    // true and PostExecute still runs. A cancel through the progress callback has neither effect.
    if (stopAfterOne) Stop();
    return true;
  }
  bool PostExecute() override {
    postExecuted = true;
    return true;
  }
  int blocks = 0;
  bool stopAfterOne = false;
  bool postExecuted = false;
};

std::uint32_t CancelAlways(std::uint64_t, std::int64_t, std::uint32_t, std::uint32_t, double, double,
                           double) {
  return 0;
}

// Runs the same walk to its four ends: through all blocks, stopped by the hook, cancelled by the
// progress callback, and with nothing selected. The return value and the call of PostExecute are
// what distinguish them.
TEST(EachBlock, VisitsTheSelectedBlocksStopsAndCancels) {
  const std::wstring path = MadeFile("walk", Strip());
  QpcdFile file;
  ASSERT_TRUE(file.Open(path));
  SelectionFlagChecker checker;
  ASSERT_TRUE(checker.SelectAll(file, 0, SelectValue::Inside));
  qel::RangeStackCallback progress;
  CountingWalk all(checker, file, progress);
  ASSERT_TRUE(all.ExecuteSelectedBlocks());
  EXPECT_EQ(all.blocks, file.CountExistingBlocks(0));
  EXPECT_TRUE(all.postExecuted);

  CountingWalk once(checker, file, progress);
  once.stopAfterOne = true;
  ASSERT_TRUE(once.ExecuteSelectedBlocks());
  EXPECT_EQ(once.blocks, 1);
  EXPECT_TRUE(once.postExecuted);

  qel::RangeStackCallback cancelling(CancelAlways);
  CountingWalk cancelled(checker, file, cancelling);
  EXPECT_FALSE(cancelled.ExecuteSelectedBlocks());
  // A cancelled walk must skip PostExecute, so work placed there can count on the walk not having
  // been cancelled.
  EXPECT_FALSE(cancelled.postExecuted);

  SelectionFlagChecker nothing;
  // Marking all blocks as outside leaves none to visit. This is still a success, and PostExecute
  // runs although ProcessBlock never did.
  ASSERT_TRUE(nothing.SelectAll(file, 0, SelectValue::Outside));
  CountingWalk none(nothing, file, progress);
  EXPECT_TRUE(none.ExecuteSelectedBlocks());
  EXPECT_EQ(none.blocks, 0);
  EXPECT_TRUE(none.postExecuted);
}

/// A detail walk that runs the per-point loop without a per-point hook of its own.
struct PointLoopWithoutHook : EachBlock_Detail_Single {
  PointLoopWithoutHook(SelectionFlagChecker& c, QpcdFile& f, qel::RangeStackCallback& p)
      : EachBlock_Detail_Single(c, f, 1, -1, 0, p, 0, {}) {}
  // PrepareBlock runs the loop over the block's points, which calls ProcessPoint for them. As this
  // walk does not override it, the base's version is reached and raises the fatal error.
  bool ProcessBlock() override { return PrepareBlock(0); }
};

TEST(EachBlock, AHookLeftToTheBaseIsReportedUnderItsNumber) {
  const std::wstring path = MadeFile("nohook", Strip());
  QpcdFile file;
  ASSERT_TRUE(file.Open(path));
  SelectionFlagChecker checker;
  ASSERT_TRUE(checker.SelectAll(file, 0, SelectValue::Inside));
  qel::RangeStackCallback progress;
  PointLoopWithoutHook walk(checker, file, progress);
  // The report also opens a message box. Capturing it lets the test run unattended and count the
  // boxes: exactly one is expected, from the first point, since the exception ends the walk there.
  qel::platform::testing::CaptureMessageBoxes boxes;
  try {
    walk.ExecuteSelectedBlocks();
    FAIL() << "the walk went on without its per-point hook";
  } catch (const qel::FatalError& error) {
    const std::string text = error.what();
    EXPECT_NE(text.find("\"qpcd::EachBlock::ProcessPoint\""), std::string::npos) << text;
    EXPECT_NE(text.find("source/cpp/qelpcllib/service/foreach/eachblock.cpp at line 95"), std::string::npos)
        << text;
  }
  EXPECT_EQ(boxes.Boxes().size(), 1u);
}

// Checks how a list of blocks becomes the rectangle a walk goes over. The rectangle includes min
// and excludes max, and one with min above max stands for nothing to walk.
TEST(EachBlock, BlockMapRectangles) {
  const std::wstring path = MadeFile("maps", Strip());
  QpcdFile file;
  ASSERT_TRUE(file.Open(path));
  SelectionFlagChecker checker;
  qel::RangeStackCallback progress;
  CountingWalk detail(checker, file, progress);
  ZoomFromPrevious zoom(checker, file, progress, 0, 3, 0, {});
  // All blocks are entered under the same key 0.0, so these cases rely on BlockMap keeping entries
  // with equal keys.
  auto map = [](std::initializer_list<LevelBlock> blocks) {
    BlockMap m;
    for (const LevelBlock& b : blocks) m.emplace(0.0, b);
    return m;
  };
  // Columns 2 and 5 give min.x = 2 and max.x = 5 + 1 = 6; the columns between them are covered
  // although the map does not name them.
  detail.CalculateSelectedBlockRange(map({{0, {2, 0}}, {0, {5, 7}}}));
  EXPECT_EQ(detail.walkRange.min, (qel::TPoint2d<int>{2, 0}));
  EXPECT_EQ(detail.walkRange.max, (qel::TPoint2d<int>{6, 1}));  // y clamped to the one row
  detail.CalculateSelectedBlockRange({});
  // An empty map must leave an inverted range, not the one from the call before.
  EXPECT_GT(detail.walkRange.min.x, detail.walkRange.max.x);
  // The column order is reversed here, 3 before 1, so the bounds must come from a minimum and a
  // maximum and not from the first and last entry.
  zoom.CalculateSelectedBlockRange(map({{2, {3, 0}}, {2, {1, 0}}}));
  EXPECT_EQ(zoom.walkRange.min, (qel::TPoint2d<int>{1, 0}));
  EXPECT_EQ(zoom.walkRange.max, (qel::TPoint2d<int>{4, 1}));
  // Blocks of levels 2 and 3 have no common grid, so a mixed map gives the inverted range as well.
  zoom.CalculateSelectedBlockRange(map({{2, {1, 0}}, {3, {0, 0}}}));
  EXPECT_GT(zoom.walkRange.min.x, zoom.walkRange.max.x);
  EXPECT_TRUE(zoom.ExecuteLevels(2, 2));
}

/// Counts, per block, the points its window shows through LoadNext.
struct WindowPoints : EachBlock_Detail_Combined {
  // The window reaches from -1 up to but not including 2 on both axes, which makes nine blocks:
  // the walk's current one and its neighbours.
  WindowPoints(SelectionFlagChecker& c, QpcdFile& f, qel::RangeStackCallback& p)
      : EachBlock_Detail_Combined(c, f, 1, 7, 0, p, 0, {}, {{-1, -1}, {2, 2}}) {}
  bool ProcessBlock() override {
    std::int64_t seen = 0;
    const int n = 128;
    // Cells are counted from the current block's corner, 128 to a block: x = -1 is the last column
    // of the left neighbour and x = 128 the first of the right one. The loops run from -128 to 255
    // and so cover the whole window.
    for (int x = -n; x < 2 * n; ++x)
      for (int y = -n; y < 2 * n; ++y) {
        const std::vector<ColoredPoint*>* points = nullptr;
        if (LoadNext({x, y}, points, nullptr)) seen += static_cast<std::int64_t>(points->size());
      }
    std::int64_t expected = 0;
    for (int dx = -1; dx <= 1; ++dx)
      for (int dy = -1; dy <= 1; ++dy) {
        const BlockIndex b{block.x + dx, block.y + dy};
        // Neighbours beyond the walk's rectangle, or that do not exist, add no points. At the
        // strip's ends and along both its sides the window is therefore only partly filled.
        if (b.x >= walkRange.min.x && b.x < walkRange.max.x && b.y >= walkRange.min.y &&
            b.y < walkRange.max.y && file.BlockExists(0, b))
          expected += file.GetBlockLength(0, b);
      }
    EXPECT_EQ(seen, expected) << block.x << " " << block.y;
    ++blocks;
    return true;
  }
  int blocks = 0;
};

/// Counts the active cells of each zoom block's own square.
struct ActiveCells : EachBlock_Zoom_Combined {
  ActiveCells(SelectionFlagChecker& c, QpcdFile& f, qel::RangeStackCallback& p)
      : EachBlock_Zoom_Combined(c, f, 3, {{0, 0}, {2, 2}}, p, {}) {}
  bool ProcessBlock() override {
    // The window is two by two blocks, but only the first 128 x 128 cells are checked. Otherwise
    // cells of a neighbour would be counted again when the walk comes to that neighbour.
    return CheckCells({{0, 0}, {128, 128}}, static_cast<std::uint8_t>(CellTest::Flags));
  }
  void ProcessMiniBlock() override { ++cells; }
  std::int64_t cells = 0;
};

// The point counts must not depend on how many blocks stay in memory. Each window is compared with
// the block lengths under a wide and a tiny budget, then the zoom walk's cells are totalled
// against the level's lengths.
TEST(CombinedWalks, SeeTheWindowsBlocksAlsoWhenTheBudgetForcesReleases) {
  const std::wstring path = MadeFile("combined", Strip());
  QpcdFile file;
  ASSERT_TRUE(file.Open(path));
  SelectionFlagChecker checker;
  ASSERT_TRUE(checker.SelectAll(file, 0, SelectValue::Inside));
  qel::RangeStackCallback progress;
  // The first limit is 2^30; the second, 1, is exceeded by whatever is loaded, so blocks must be
  // released and loaded again along the way. The limit is set before the walk starts.
  for (std::int64_t limit : {std::int64_t{1} << 30, std::int64_t{1}}) {
    WindowPoints walk(checker, file, progress);
    walk.work.counter.limit = limit;
    ASSERT_TRUE(walk.ExecuteSelectedBlocks());
    EXPECT_EQ(walk.blocks, file.CountExistingBlocks(0));
  }
  ActiveCells zoom(checker, file, progress);
  zoom.SetLevel(1);
  ASSERT_TRUE(zoom.ExecuteSelectedBlocks());
  std::int64_t filled = 0;
  for (int x = 0; x < file.GetZoomSizes()[1].x; ++x)
    for (int y = 0; y < file.GetZoomSizes()[1].y; ++y)
      if (file.BlockExists(1, {x, y})) filled += file.GetBlockLength(1, {x, y});
  // The sum of the block lengths is the right measure because a zoom block's length counts its
  // filled cells. Equality shows that no cell is missed or visited twice in the total.
  EXPECT_EQ(zoom.cells, filled);
}

// Calls the hooks directly on walks over a file that was never opened, so each base version must
// raise its report without needing a loaded block.
TEST(WalkHooks, AHookThatAWalkDoesNotOverrideIsReportedUnderItsFixedNumber) {
  QpcdFile file;
  SelectionFlagChecker checker;
  qel::RangeStackCallback progress;
  EachBlock_Detail_Combined detail(checker, file, 1, -1, 0, progress, 0, {}, {{0, 0}, {1, 1}});
  EachBlock_Zoom_Combined zoom(checker, file, 0, {{0, 0}, {1, 1}}, progress, {});
  const std::string folder = "source/cpp/qelpcllib/service/foreach/";
  // Each text starts with the function's name, without the opening quotation mark, and runs to the
  // number. The loop adds the common beginning and end, so the whole message is compared and not
  // just a part.
  const struct {
    std::function<void()> call;
    std::string text;
  } hooks[] = {
      {[&] { detail.ProcessMiniBlock(); },
       "qpcd::EachBlock::ProcessMiniBlock\" in \r\n" + folder + "eachblock.cpp at line 93"},
      {[&] { detail.ProcessPoint(); },
       "qpcd::EachBlock::ProcessPoint\" in \r\n" + folder + "eachblock.cpp at line 95"},
      {[&] { detail.ProcessPointInRange(); },
       "qpcd::EachBlock_Detail_Combined::ProcessPointInRange\" in \r\n" + folder +
           "eachblock_combined.cpp at line 73"},
      {[&] { detail.ProcessMiniBlockInRange(); },
       "qpcd::EachBlock_Detail_Combined::ProcessMiniBlockInRange\" in \r\n" + folder +
           "eachblock_combined.cpp at line 75"},
      {[&] { zoom.ProcessMiniBlockInRange(); },
       "qpcd::EachBlock_Zoom_Combined::ProcessMiniBlockInRange\" in \r\n" + folder +
           "eachblock_combined.cpp at line 67"},
  };
  for (const auto& hook : hooks) {
    try {
      hook.call();
      // ADD_FAILURE records the missing report and lets the loop go on to the remaining hooks,
      // where FAIL would leave the test.
      ADD_FAILURE() << hook.text << ": no report";
    } catch (const qel::FatalError& error) {
      EXPECT_EQ(error.what(), "Function \"" + hook.text + "\r\n is not implemented");
    }
  }
}

}  // namespace
}  // namespace qpcd::test
