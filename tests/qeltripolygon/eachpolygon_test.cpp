// The polygon walk: which triangles and points reach the visitor, progress and cancel, the rewrite after the
// walk, and the same visits with one thread and with many.

#include <gtest/gtest.h>

#include <oneapi/tbb/task_arena.h>

#include <atomic>
#include <set>
#include <vector>

#include "qelpcllib/service/checker/selectionflagchecker.h"
#include "qeltripolygon/service/foreach/eachpolygon.h"
#include "qtpl_support.h"
#include "support/support.h"

namespace qtrp {
namespace {

using test::FilePoint;
using test::FileTriangle;
using test::ProgressRecorder;

// The tests build small triangle grids as files, walk them with visitors derived from EachPolygon
// and compare the visited indices with sets worked out by hand or by BruteForce. Grid writes and
// loads the file, Recorder counts visits for each triangle and point, and Hider also changes the
// triangles so that the rewrite can be seen. A checker needs its shapes selected before the walk
// runs. ProgressRecorder keeps its calls in static state, so it is reset before each walk that
// reports to it.
constexpr double kX = 500000.0, kY = 4000000.0;

/// An n x n grid of one-metre cells at survey coordinates, two triangles per cell (2 (n y + x) and the
/// next); every triangle whose index is a multiple of `hiddenEvery` is hidden (0: none).
std::string GridBytes(int n, int hiddenEvery = 0) {
  std::vector<FilePoint> points;
  for (int y = 0; y <= n; ++y)
    for (int x = 0; x <= n; ++x) points.push_back({kX + x, kY + y, double(x + y), 1, 2, 3, 0});
  std::vector<FileTriangle> triangles;
  for (int y = 0; y < n; ++y) {
    for (int x = 0; x < n; ++x) {
      // A row has n + 1 points. With n = 20, x = 1 and y = 2 the corners are a = 43, b = 44, c =
      // 64 and d = 65.
      const int a = y * (n + 1) + x, b = a + 1, c = a + n + 1, d = c + 1;
      // The triangle below the diagonal comes first. BruteForce lists its corners in the same
      // order, so the two must change together.
      triangles.push_back({a, b, d, 0, 0, 0, 0, 0});
      triangles.push_back({a, d, c, 0, 0, 0, 0, 0});
    }
  }
  if (hiddenEvery > 0)
    for (std::size_t i = 0; i < triangles.size(); i += hiddenEvery) triangles[i].flags = 1;
  return test::QtplBytes(points, triangles);
}

struct Grid {
  std::filesystem::path path;
  QtplFile file;
  explicit Grid(int n, int hiddenEvery = 0) : path(test::WriteBytes("grid.qtpl", GridBytes(n, hiddenEvery))) {
    EXPECT_TRUE(file.Load(qel::test::Wide(path)));
  }
};

/// Marks every visited triangle and point; safe on many threads.
class Recorder : public EachPolygon {
 public:
  // The base class is constructed first, so its counts are ready to size the vectors. They get
  // their full length here because atomics cannot be moved by a growing vector.
  Recorder(const qpcd::SelectionFlagChecker* checker, QtplFile& file, bool includeHidden, std::uint8_t mode,
           qel::RangeStackCallback* progress, std::uint8_t flags, bool postResult = true)
      : EachPolygon(checker, &file, includeHidden, mode, progress, flags),
        triangleVisits(std::size_t(triangleCount_)),
        pointVisits(std::size_t(pointCount_)),
        postResult_(postResult) {}

  void VisitTriangle(std::int64_t i, TriPolygon& t, const TriPolygonPoint& p0, const TriPolygonPoint&,
                     const TriPolygonPoint&) override {
    // Looks the first corner up again through the triangle's index to confirm that the walk passed
    // the matching point.
    const TriPolygonPoint first = (*points_)[t.i0];
    EXPECT_EQ(first.x, p0.x);
    triangleVisits[std::size_t(i)].fetch_add(1);
  }
  void VisitPoint(std::int64_t i, const TriPolygonPoint&) override {
    pointVisits[std::size_t(i)].fetch_add(1);
  }
  // The returned value decides whether Run succeeds; passing false to the constructor simulates a
  // refusal after a complete walk.
  bool PostExecute() override {
    ++postCalls;
    return postResult_;
  }

  std::set<std::int64_t> Visited() const {
    std::set<std::int64_t> out;
    for (std::size_t i = 0; i < triangleVisits.size(); ++i) {
      // Collecting the set would hide repeated visits, so a count above 1 is reported here.
      EXPECT_LE(triangleVisits[i].load(), 1) << i;
      if (triangleVisits[i]) out.insert(std::int64_t(i));
    }
    return out;
  }
  std::int64_t VisitCount() const { return std::int64_t(Visited().size()); }

  std::vector<std::atomic<int>> triangleVisits;
  std::vector<std::atomic<int>> pointVisits;
  int postCalls = 0;

 private:
  bool postResult_;
};

/// The triangles of an n-grid whose three corners lie in [x0, x1] x [y0, y1] (cell offsets), or that touch
/// it.
std::set<std::int64_t> BruteForce(int n, double x0, double y0, double x1, double y1, bool allInside) {
  std::set<std::int64_t> out;
  auto in = [&](double x, double y) { return x >= x0 && x <= x1 && y >= y0 && y <= y1; };
  for (int y = 0; y < n; ++y) {
    for (int x = 0; x < n; ++x) {
      const double corners[2][3][2] = {{{0, 0}, {1, 0}, {1, 1}}, {{0, 0}, {1, 1}, {0, 1}}};
      for (int k = 0; k < 2; ++k) {
        int inside = 0;
        for (const auto& c : corners[k]) inside += in(x + c[0], y + c[1]);
        // Both triangles of a cell have the cell as their bounding box, so touching takes both or
        // neither. For x from 2.5 to 9.5 and y from 3.5 to 8.5 that is cells 2 to 9 by 3 to 8, or
        // 96 triangles; all corners inside leaves 3 to 8 by 4 to 7, or 48.
        const bool boxesMeet = x <= x1 && x + 1 >= x0 && y <= y1 && y + 1 >= y0;
        if (allInside ? inside == 3 : (inside > 0 || boxesMeet)) out.insert(2 * (y * n + x) + k);
      }
    }
  }
  return out;
}

qpcd::Selection::Polygon Rectangle(double x0, double y0, double x1, double y1) {
  return qpcd::RectangleToPolygon({{kX + x0, kY + y0}, {kX + x1, kY + y1}});
}

TEST(EachPolygon, EmptyFileReportsStartAndCompletionAndPostProcesses) {
  const auto path = test::WriteBytes("empty.qtpl", test::QtplBytes({}, {}));
  QtplFile file;
  ASSERT_TRUE(file.Load(qel::test::Wide(path)));
  for (const std::uint8_t flags :
       {kWalkParallelTriangles, std::uint8_t(WalkFlag::Points | WalkFlag::Triangles)}) {
    qel::RangeStackCallback progress(&ProgressRecorder::Callback);
    ProgressRecorder::Reset();
    Recorder walk(nullptr, file, false, kCheckInside, &progress, flags);
    EXPECT_TRUE(walk.Run());
    EXPECT_EQ(walk.postCalls, 1);
    ASSERT_EQ(ProgressRecorder::calls.size(), 2u);
    // The walk's opening report of 0 of 0 reaches the host as 0 of 1, which it can divide by.
    EXPECT_EQ(ProgressRecorder::calls[0].current, 0u);
    EXPECT_EQ(ProgressRecorder::calls[0].total, 1u);
    EXPECT_EQ(ProgressRecorder::calls[1].current, 1u);
    EXPECT_EQ(ProgressRecorder::calls[1].total, 1u);
  }
}

TEST(EachPolygon, ReportsEveryTenThousandAcceptedVisits) {
  Grid grid(112);  // 25088 triangles
  for (const std::uint8_t flags : {std::uint8_t(WalkFlag::Triangles), kWalkParallelTriangles}) {
    qel::RangeStackCallback progress(&ProgressRecorder::Callback);
    ProgressRecorder::Reset();
    Recorder walk(nullptr, grid.file, false, kCheckInside, &progress, flags);
    ASSERT_TRUE(walk.Run());
    EXPECT_EQ(walk.VisitCount(), 25088);
    // A multiset ignores the order of the reports, which may vary between threads, but keeps
    // duplicates. One 0 is the opening report, the other comes from the counter at 0, and 25088 is
    // the completion.
    std::multiset<std::uint32_t> currents;
    for (const auto& call : ProgressRecorder::calls) currents.insert(call.current);
    EXPECT_EQ(currents, (std::multiset<std::uint32_t>{0, 0, 10000, 20000, 25088})) << int(flags);
    EXPECT_EQ(ProgressRecorder::calls.back().current, ProgressRecorder::calls.back().total);
  }
}

TEST(EachPolygon, HiddenTrianglesAndSelectionModes) {
  constexpr int n = 20;
  Grid grid(n, 7);
  qpcd::SelectionFlagChecker checker;
  ASSERT_TRUE(checker.SelectRange(qpcd::ShapeKind::XyPolygon, Rectangle(2.5, 3.5, 9.5, 8.5), 0, grid.file,
                                  false, 0, {}));
  auto withoutHidden = [](std::set<std::int64_t> s) {
    // Repeats the rule of GridBytes for hiddenEvery = 7, under which triangle 0 is hidden as well.
    std::erase_if(s, [](std::int64_t i) { return i % 7 == 0; });
    return s;
  };
  const std::set<std::int64_t> all = BruteForce(n, 0, 0, n, n, true);
  const struct {
    const char* name;
    bool includeHidden;
    std::uint8_t mode;
    std::set<std::int64_t> expected;
  } cases[] = {
      {"no test, hidden skipped", false, kCheckNone, withoutHidden(all)},
      {"no test, hidden included", true, kCheckNone, all},
      {"all corners inside", true, kCheckInside, BruteForce(n, 2.5, 3.5, 9.5, 8.5, true)},
      {"touching", false, kCheckTouches, withoutHidden(BruteForce(n, 2.5, 3.5, 9.5, 8.5, false))},
  };
  for (const auto& c : cases) {
    Recorder walk(&checker, grid.file, c.includeHidden, c.mode, nullptr, kWalkParallelTriangles);
    ASSERT_TRUE(walk.Run()) << c.name;
    EXPECT_EQ(walk.Visited(), c.expected) << c.name;
  }

  // Shape 1 narrows as well; points pass through both shapes.
  ASSERT_TRUE(
      checker.SelectRange(qpcd::ShapeKind::XyPolygon, Rectangle(0, 0, 5.5, 20), 0, grid.file, false, 1, {}));
  // Both shapes must accept a visit, so x is limited to 2.5 to 5.5 while y keeps its range from
  // shape 0.
  Recorder both(&checker, grid.file, true, kCheckInside, nullptr, WalkFlag::Triangles | WalkFlag::Points);
  ASSERT_TRUE(both.Run());
  EXPECT_EQ(both.Visited(), BruteForce(n, 2.5, 3.5, 5.5, 8.5, true));
  int points = 0;
  for (int y = 0; y <= n; ++y)
    for (int x = 0; x <= n; ++x) {
      // Grid points lie on whole metres, so 3 to 5 by 4 to 8 remain, 3 times 5 = 15 points.
      const bool inside = x >= 3 && x <= 5 && y >= 4 && y <= 8;
      EXPECT_EQ(both.pointVisits[std::size_t(y * (n + 1) + x)].load(), inside ? 1 : 0) << x << " " << y;
      points += inside;
    }
  EXPECT_EQ(points, 15);
}

TEST(EachPolygon, InvertedEmptyShapeSelectsNothingUnlessUntested) {
  Grid grid(4);
  qpcd::SelectionFlagChecker checker;
  ASSERT_TRUE(checker.SelectRange(qpcd::ShapeKind::None, {}, 1, grid.file, false, 0, {}));
  for (const std::uint8_t mode : {kCheckTouches, kCheckInside, kCheckNone}) {
    Recorder walk(&checker, grid.file, false, mode, nullptr, WalkFlag::Triangles | WalkFlag::Points);
    ASSERT_TRUE(walk.Run());
    // Without a test the checker is not consulted, so all 2 * 4 * 4 = 32 triangles are visited.
    EXPECT_EQ(walk.VisitCount(), mode == kCheckNone ? 32 : 0) << int(mode);
  }
}

/// Hides every triangle it visits.
class Hider : public Recorder {
 public:
  using Recorder::Recorder;
  void VisitTriangle(std::int64_t i, TriPolygon& t, const TriPolygonPoint& p0, const TriPolygonPoint& p1,
                     const TriPolygonPoint& p2) override {
    Recorder::VisitTriangle(i, t, p0, p1, p2);
    t.SetHidden(true);
  }
};

TEST(EachPolygon, CancelFailedPostProcessingAndFailedRewriteLeaveTheFile) {
  Grid grid(160);  // 51200 triangles
  const std::string before = qel::test::ReadFile(grid.path);
  {
    // Calls: the start (0), counter 0 (1), counter 10000 (2) cancels.
    qel::RangeStackCallback progress(&ProgressRecorder::Callback);
    // The argument is the index of the call that cancels, counted from 0.
    ProgressRecorder::Reset(2);
    Recorder walk(nullptr, grid.file, false, kCheckNone, &progress,
                  kWalkParallelTriangles | WalkFlag::Rewrite);
    // The log keeps growing across walks, so its length is noted first and only the text added by
    // this walk is searched.
    const std::size_t logged = test::ErrorLog().size();
    EXPECT_FALSE(walk.Run());
    EXPECT_TRUE(walk.IsCancelled());
    // Other threads may finish some visits after the cancel, so only an upper bound can be
    // expected.
    EXPECT_LT(walk.VisitCount(), 51200);
    EXPECT_EQ(walk.postCalls, 0);
    EXPECT_NE(test::ErrorLog().substr(logged).find("Cancel"), std::string::npos);
  }
  {
    const std::size_t logged = test::ErrorLog().size();
    // The walk hides every triangle in memory, but the refused PostExecute must keep the rewrite
    // from reaching the file.
    Hider walk(nullptr, grid.file, false, kCheckNone, nullptr, kWalkTrianglesAndRewrite, false);
    EXPECT_FALSE(walk.Run());
    EXPECT_EQ(walk.postCalls, 1);
    EXPECT_EQ(test::ErrorLog().size(), logged) << "a refusing PostExecute logs nothing";
  }
  EXPECT_EQ(qel::test::ReadFile(grid.path), before);
  {
    const std::size_t logged = test::ErrorLog().size();
    // With the stream in a bad state the walk itself succeeds and the rewrite is the step that
    // fails.
    grid.file.GetStream().setstate(std::ios::badbit);
    // Hidden triangles are included because the walk before this one has already hidden them all
    // in memory; without that, none would be visited.
    Hider walk(nullptr, grid.file, true, kCheckNone, nullptr, kWalkTrianglesAndRewrite);
    EXPECT_FALSE(walk.Run());
    EXPECT_NE(test::ErrorLog().substr(logged).find("Cancel"), std::string::npos);
  }
  EXPECT_EQ(qel::test::ReadFile(grid.path), before);
}

TEST(EachPolygon, RewritesTheFileAfterASuccessfulEdit) {
  Grid grid(3);
  qpcd::SelectionFlagChecker checker;
  // Only the points 0 and 1 in each direction lie inside, which leaves one cell and its triangles
  // 0 and 1.
  ASSERT_TRUE(checker.SelectRange(qpcd::ShapeKind::XyPolygon, Rectangle(-0.5, -0.5, 1.5, 1.5), 0, grid.file,
                                  false, 0, {}));
  Hider walk(&checker, grid.file, true, kCheckInside, nullptr, kWalkTrianglesAndRewrite);
  ASSERT_TRUE(walk.Run());
  // A second QtplFile reads the flags from disk, so the edit still held in grid.file cannot make
  // the test pass.
  QtplFile reread;
  ASSERT_TRUE(reread.Load(qel::test::Wide(grid.path)));
  std::set<std::int64_t> hidden;
  for (std::int64_t i = 0; i < reread.GetData().GetTriangles().GetCount(); ++i)
    if (reread.GetData().GetTriangles()[i].IsHidden()) hidden.insert(i);
  EXPECT_EQ(hidden, (std::set<std::int64_t>{0, 1}));
}

TEST(EachPolygon, OneThreadAndManyVisitTheSameTriangles) {
  constexpr int n = 150;
  Grid grid(n, 5);
  qpcd::SelectionFlagChecker checker;
  ASSERT_TRUE(checker.SelectRange(qpcd::ShapeKind::XyPolygon, Rectangle(10.2, 20.7, 140.3, 99.9), 0,
                                  grid.file, false, 0, {}));
  std::set<std::int64_t> results[2];
  int slot = 0;
  for (const int threads : {1, 8}) {
    // The arena limits the walk to the given number of threads. execute returns only when the body
    // is done, so `slot` needs no protection.
    tbb::task_arena arena(threads);
    arena.execute([&] {
      Recorder walk(&checker, grid.file, false, kCheckTouches, nullptr, kWalkParallelTriangles);
      ASSERT_TRUE(walk.Run());
      results[slot++] = walk.Visited();
    });
  }
  // Two empty sets would also be equal, so the first result must contain something.
  EXPECT_FALSE(results[0].empty());
  EXPECT_EQ(results[0], results[1]);
}

}  // namespace
}  // namespace qtrp
