// A contour file whose route headers state more than the file holds: it opens, its figures count only what
// it holds, and what its damaged part does not touch still reads.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "libraries/contours_support.h"

namespace contours {
namespace {

class ContoursHeldCounts : public ContoursSuite {
 protected:
  /// The figures of `file` and the points of the pieces that GetContours gives for `levels` over every
  /// block; `read` is false when the file does not open or the walk fails.
  struct Reading {
    bool opened = false, read = false;
    QelContours::QctrConstants constants{};
    std::size_t points = 0;
  };
  Reading Read(const fs::path& file, const std::vector<std::int32_t>& levels) {
    Reading r;
    const std::uint32_t id = lib.Open(file);
    r.opened = id != kNoId;
    if (!r.opened) return r;
    EXPECT_TRUE(lib.select(id));
    EXPECT_TRUE(lib.constants(&r.constants));
    Delivered().clear();
    r.read = lib.setSelection(0, nullptr, 0, 0) &&
             lib.getContours(levels.data(), static_cast<std::int32_t>(levels.size()), 2, Collect, nullptr);
    for (const Piece& p : Delivered()) r.points += p.points.size();
    lib.close(static_cast<std::int32_t>(id));
    return r;
  }
};

TEST_F(ContoursHeldCounts, RouteHeadersStatingMoreThanTheFileHoldsCountNothingAndLeaveTheRestReadable) {
  // Concentric dense squares at levels 1 to 10, large enough to cross several blocks.
  std::vector<Route> routes;
  std::vector<double> levels;
  for (std::uint32_t k = 0; k < 10; ++k) {
    routes.push_back({DenseSquare(500000, 4000000, 200 + 40.0 * k), k, true});
    levels.push_back(k + 1.0);
  }
  const fs::path good = dir / "good.qctr";
  ASSERT_TRUE(lib.Make(good, levels, routes));
  const std::string bytes = qel::test::ReadFile(good);
  const std::vector<std::int32_t> all{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, sound{0, 1, 2, 3, 4, 5, 6, 7, 8};
  const Reading before = Read(good, all), beforeSound = Read(good, sound);
  ASSERT_TRUE(before.read && beforeSound.read);
  ASSERT_EQ(before.constants.wholeRouteCount, 10u);

  auto with = [&](std::size_t offset, auto value) {
    std::string copy = bytes;
    std::memcpy(copy.data() + offset, &value, sizeof value);
    return copy;
  };
  const auto wholeHeaders = At<std::uint64_t>(bytes, 368 + 5 * 8);
  const auto firstPoints = At<std::uint32_t>(bytes, wholeHeaders + 40);
  // The first block with pieces of level index 9 (the largest square) in its block grid.
  const auto gridOf9 = At<std::uint64_t>(bytes, At<std::uint64_t>(bytes, 368 + 7 * 8) + 9 * 8);
  const auto blocks = static_cast<std::size_t>(before.constants.gridX) * before.constants.gridY;
  std::size_t block = 0;
  while (block < blocks && At<std::int32_t>(bytes, gridOf9 + 16 * block + 8) <= 0) ++block;
  ASSERT_LT(block, blocks);
  const auto pieces = static_cast<std::uint64_t>(At<std::int32_t>(bytes, gridOf9 + 16 * block + 8));

  const struct {
    const char* what;
    std::string content;
    std::uint64_t wholeRoutes, wholePoints, blockRoutes;
  } cases[] = {
      {"the first whole route states two billion points",
       with(wholeHeaders + 40, std::uint32_t{2'000'000'000}), 9,
       before.constants.wholeRoutePoints - firstPoints, before.constants.blockRouteCount},
      {"the first whole route's points lie beyond their section",
       with(wholeHeaders, std::uint64_t{bytes.size() - 16}), 9,
       before.constants.wholeRoutePoints - firstPoints, before.constants.blockRouteCount},
      {"a block of the last level states a billion pieces",
       with(gridOf9 + 16 * block + 8, std::int32_t{1'000'000'000}), 10, before.constants.wholeRoutePoints,
       before.constants.blockRouteCount - pieces},
      {"a block's pieces lie beyond the block details",
       with(gridOf9 + 16 * block, std::uint64_t{bytes.size()}), 10, before.constants.wholeRoutePoints,
       before.constants.blockRouteCount - pieces},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path file = dir / "damaged.qctr";
    WriteBytes(file, c.content);
    const Reading after = Read(file, all);
    ASSERT_TRUE(after.opened) << qel::test::ErrorLogText();
    EXPECT_EQ(after.constants.wholeRouteCount, c.wholeRoutes);
    EXPECT_EQ(after.constants.wholeRoutePoints, c.wholePoints);
    EXPECT_EQ(after.constants.blockRouteCount, c.blockRoutes);
    // The block pieces do not depend on the whole routes; a damaged block fails the walk that reads it,
    // and the levels it does not hold still read as before.
    EXPECT_EQ(after.read, c.blockRoutes == before.constants.blockRouteCount);
    const Reading rest = Read(file, sound);
    EXPECT_TRUE(rest.read) << qel::test::ErrorLogText();
    EXPECT_EQ(rest.points, beforeSound.points);
  }
}

}  // namespace
}  // namespace contours
