// Every long operation of the five libraries as a host's progress bar shows it: the part of the whole that a
// report stands for (rangeStart + fraction x rangeSize) never goes back, and a run that succeeds ends with
// the whole done.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "libraries/contours_support.h"
#include "libraries/long_operations.h"
#include "libraries/trimesh_fixture.h"
#include "support/headlessgl.h"

namespace qel::test {
namespace {

constexpr std::uint64_t kProgressBits = 2;

struct Shown {
  double whole;  ///< rangeStart + fraction x rangeSize, as a host computes it
  double fraction;
  std::uint32_t total;
};
std::vector<Shown> shown;

// Compared exactly: a bar that stops at 0.9999999999999999 never shows done. A step that still reports its
// own work (a fraction below 1) once the bar is full is work the bar did not count.
void ExpectForwardToTheWhole() {
  ASSERT_FALSE(shown.empty()) << "no report";
  std::string listed;
  std::vector<double> wholes;
  for (const Shown& s : shown) {
    listed += fmt::format(" {:.17g}", s.whole);
    wholes.push_back(s.whole);
  }
  const auto back = std::is_sorted_until(wholes.begin(), wholes.end());
  const auto backAt = static_cast<std::size_t>(back - wholes.begin());
  EXPECT_EQ(backAt, wholes.size()) << "went back at report " << backAt + 1 << ":" << listed;
  EXPECT_EQ(wholes.back(), 1.0) << "ended short:" << listed;
  const auto full = std::find(wholes.begin(), wholes.end(), 1.0);
  const auto working = std::find_if(shown.begin() + (full - wholes.begin()), shown.end(),
                                    [](const Shown& s) { return s.fraction < 1; });
  EXPECT_TRUE(working == shown.end()) << "a step below 1 after the bar was full:" << listed;
  EXPECT_EQ(std::count_if(shown.begin(), shown.end(), [](const Shown& s) { return s.total == 0; }), 0)
      << "reports of a total 0, which a host divides by:" << listed;
}

std::uint32_t RecordingProgress(std::uint64_t code, std::int64_t, std::uint32_t, std::uint32_t total,
                                double fraction, double rangeStart, double rangeSize) {
  // Messages and questions stand for no part of the whole.
  if ((code & kProgressBits) != 0) shown.push_back({rangeStart + fraction * rangeSize, fraction, total});
  return 1;
}

TEST_F(LongOperations, ProgressNeverGoesBackAndEndsWithTheWhole) {
  for (const LongOperation& operation : Table()) {
    SCOPED_TRACE(operation.name);
    if (operation.prepare) operation.prepare();
    shown.clear();
    ASSERT_TRUE(operation.run(RecordingProgress)) << RecentLogLines();
    ExpectForwardToTheWhole();
  }
}

// With nothing selected an operation that makes a file of the selection refuses; every other one succeeds
// doing nothing, and says so with the whole.
TEST_F(LongOperations, ProgressEndsWithTheWholeWhereNothingIsSelected) {
  const std::set<std::string> refusing = {"mesh contours", "mesh contours over several blocks",
                                          "point export to a block file", "point check image"};
  std::size_t ran = 0;
  for (const LongOperation& operation : Table()) {
    SCOPED_TRACE(operation.name);
    if (operation.prepare) operation.prepare();
    SelectNothing();
    shown.clear();
    const bool succeeded = operation.run(RecordingProgress);
    if (refusing.contains(operation.name)) continue;
    EXPECT_TRUE(succeeded) << RecentLogLines();
    if (!succeeded) continue;
    ++ran;
    ExpectForwardToTheWhole();
  }
  EXPECT_EQ(ran + refusing.size(), Table().size());
}

// The one-point removal from the screen searches the blocks under the click, then builds the mesh around the
// point again, and again the blocks beside it whose border that changed: each goes on where the one before
// ended. Where no point is near the click the search is all there is, and it too ends with the whole.
TEST(OnePointRemoval, ProgressNeverGoesBackAndEndsWithTheWhole) {
  MeshLibrary library;
  ASSERT_TRUE(library.Loaded());
  auto* open = library.Get<QelTriMesh::OpenTriMeshFile>("OpenTriMeshFile");
  auto* close = library.Get<QelTriMesh::CloseTriMeshFile>("CloseTriMeshFile");
  auto* select = library.Get<QelTriMesh::SelectTriMeshFile>("SelectTriMeshFile");
  auto* setSelection = library.Get<QelTriMesh::SetSelection>("SetSelection");
  auto* view = library.Get<QelTriMesh::View>("View");
  auto* removeAtPixel =
      library.Get<QelTriMesh::RemoveOrRetrievePointFromScreen>("RemoveOrRetrievePointFromScreen");
  const std::wstring path = MakePatchMesh(library, "onepoint", 0.05);
  ASSERT_FALSE(path.empty());
  const std::int32_t id = open(path.c_str());
  const HeadlessGl gl(64, 64);
  if (!gl.Ok()) GTEST_SKIP() << "no drawing context";
  // The world point under the clicked pixel, the middle of the view; the patch of points covers 0 to 10 m.
  struct Click {
    const char* name;
    double x, y;
  };
  const Click clicks[] = {
      {"a point inside its block", 2.0, 3.0},
      {"a point whose block border moves", 7.4, 3.0},
      {"no point near the pixel", 50.0, 50.0},
      {"no block under the pixel", 5000.0, 5000.0},
  };
  for (const Click& click : clicks) {
    SCOPED_TRACE(click.name);
    const double origin[3] = {500000 + click.x, 4000000 + click.y, 0};
    ASSERT_TRUE(select(id) && setSelection(0, nullptr, 0, 0, origin));
    gl.TopView(10.0, 0);
    ASSERT_TRUE(view(id, origin, nullptr, 0));
    shown.clear();
    const QelTriMesh::Point3d from{origin[0], origin[1], origin[2]};
    ASSERT_TRUE(removeAtPixel({32, 32}, 0, &from, RecordingProgress)) << RecentLogLines();
    ExpectForwardToTheWhole();
  }
  EXPECT_TRUE(close(id));
}

// A contour file whose last blocks hold nothing: the crossed-point walk passes over them and still ends
// with the whole.
TEST(CrossedPoints, ProgressEndsWithTheWholeWhereTheLastBlocksAreEmpty) {
  contours::Contours library;
  ASSERT_TRUE(library.Loaded());
  const std::filesystem::path file = TempDir() / "crossed-corners.qctr";
  // Index contours (level 5) round three corners of a square 2 km wide, none at the fourth, which the walk
  // comes to last.
  std::vector<contours::Route> routes;
  for (const auto& [x, y] : {std::pair{0.0, 0.0}, {2000.0, 0.0}, {0.0, 2000.0}})
    routes.push_back({contours::DenseSquare(500000 + x, 4000000 + y, 100), 0, true});
  ASSERT_TRUE(library.Make(file, {5}, routes));
  const std::uint32_t id = library.Open(file);
  ASSERT_NE(id, contours::kNoId);
  ASSERT_TRUE(library.select(id) && library.setSelection(0, nullptr, 0, 0));
  const double segment[4] = {500000 - 130, 4000000, 500000 + 2130, 4000000};
  std::uint64_t points = 0;
  std::uint32_t count = 0;
  shown.clear();
  ASSERT_TRUE(library.crossedPoints(segment, &points, &count, RecordingProgress)) << RecentLogLines();
  EXPECT_EQ(count, 4u);
  ExpectForwardToTheWhole();
  EXPECT_TRUE(library.close(static_cast<std::int32_t>(id)));
}

}  // namespace
}  // namespace qel::test
