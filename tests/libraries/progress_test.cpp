// Every long operation of the five libraries as a host's progress bar shows it: the part of the whole that a
// report stands for (rangeStart + fraction x rangeSize) never goes back, and a run that succeeds ends with
// the whole done.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "libraries/long_operations.h"
#include "libraries/trimesh_fixture.h"
#include "support/headlessgl.h"

namespace qel::test {
namespace {

constexpr std::uint64_t kProgressBits = 2;

std::vector<double> wholes;

void ExpectForwardToTheWhole() {
  ASSERT_FALSE(wholes.empty()) << "no report";
  std::string shown;
  for (double whole : wholes) shown += fmt::format(" {:.4f}", whole);
  const auto back =
      std::is_sorted_until(wholes.begin(), wholes.end(), [](double a, double b) { return a < b - 1e-12; });
  const auto backAt = static_cast<std::size_t>(back - wholes.begin());
  EXPECT_EQ(backAt, wholes.size()) << "went back at report " << backAt + 1 << ":" << shown;
  EXPECT_NEAR(wholes.back(), 1.0, 1e-12) << "ended short:" << shown;
}

std::uint32_t RecordingProgress(std::uint64_t code, std::int64_t, std::uint32_t, std::uint32_t,
                                double fraction, double rangeStart, double rangeSize) {
  // Messages and questions stand for no part of the whole.
  if ((code & kProgressBits) != 0) wholes.push_back(rangeStart + fraction * rangeSize);
  return 1;
}

TEST_F(LongOperations, ProgressNeverGoesBackAndEndsWithTheWhole) {
  for (const LongOperation& operation : Table()) {
    SCOPED_TRACE(operation.name);
    if (operation.prepare) operation.prepare();
    wholes.clear();
    ASSERT_TRUE(operation.run(RecordingProgress)) << RecentLogLines();
    ExpectForwardToTheWhole();
  }
}

// The one-point removal from the screen searches the blocks under the click, then builds the mesh around the
// point again: the second goes on where the first ended.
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
  const double origin[3] = {500000, 4000000, 0};
  ASSERT_TRUE(select(id) && setSelection(0, nullptr, 0, 0, origin));
  const HeadlessGl gl(64, 64);
  if (!gl.Ok()) GTEST_SKIP() << "no drawing context";
  gl.TopView(10.0, 0);
  ASSERT_TRUE(view(id, origin, nullptr, 0));
  wholes.clear();
  const QelTriMesh::Point3d from{origin[0], origin[1], origin[2]};
  ASSERT_TRUE(removeAtPixel({30, 30}, 0, &from, RecordingProgress)) << RecentLogLines();
  ExpectForwardToTheWhole();
  EXPECT_TRUE(close(id));
}

}  // namespace
}  // namespace qel::test
