#include "qellibrary/geometry/sectionrectangle.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>

namespace qel {
namespace {

using P3 = TPoint3d<double>;

// The rectangle keeps a line that ends near the data exactly, cuts a far one to the data, spans great
// heights, and says which lines it cannot place.
TEST(SectionRectangle, PlacesTheLineOverTheDataOrSaysWhy) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const P3 low{500000, 4000000, 10}, high{500020, 4000020, 12};
  const double centre = 11;
  const struct {
    const char* name = nullptr;
    double line[4] = {};
    P3 lowest, highest;
    SectionCut cut = SectionCut::Misses;
    double x0 = 0, x1 = 0;  ///< The rectangle's start and end x when it crosses.
  } cases[] = {
      {"a line within the data",
       {500001, 4000010, 500019, 4000010},
       low,
       high,
       SectionCut::Crosses,
       500001,
       500019},
      {"ends 10,000 km away",
       {-9.5e6, 4000010, 1.05e7, 4000010},
       low,
       high,
       SectionCut::Crosses,
       low.x - std::hypot(20, 20, 2),
       high.x + std::hypot(20, 20, 2)},
      {"from within the data to 1e21 away",
       {500001, 4000010, 1e21, 4000010},
       low,
       high,
       SectionCut::Crosses,
       500001,
       high.x + std::hypot(20, 20, 2)},
      {"beside the data", {500001, 4000100, 500019, 4000100}, low, high, SectionCut::Misses, 0, 0},
      {"from within the data, longer than a double",
       {500001, 4000010, DBL_MAX, DBL_MAX},
       low,
       high,
       SectionCut::Unresolved,
       0,
       0},
      {"beside the data, ends 1e21 away",
       {-1e21, 4000100, 1e21, 4000100},
       low,
       high,
       SectionCut::Unresolved,
       0,
       0},
      {"data without points",
       {500001, 4000010, 500019, 4000010},
       {DBL_MAX, DBL_MAX, DBL_MAX},
       {-DBL_MAX, -DBL_MAX, -DBL_MAX},
       SectionCut::Misses,
       0,
       0},
      {"a NaN end", {500001, nan, 500019, 4000010}, low, high, SectionCut::Unresolved, 0, 0},
      {"ends 1e21 away", {-1e21, 4000010, 1e21, 4000010}, low, high, SectionCut::Unresolved, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Quad3d rectangle;
    ASSERT_EQ(MakeSectionRectangle(c.line, c.lowest, c.highest, centre, rectangle), c.cut);
    if (c.cut != SectionCut::Crosses) continue;
    // A cut end carries the rounding of the far ends it is computed from.
    EXPECT_NEAR(rectangle.corners[0].x, c.x0, 1e-8);
    EXPECT_NEAR(rectangle.corners[1].x, c.x1, 1e-8);
    EXPECT_EQ(rectangle.corners[0].y, 4000010);
    EXPECT_EQ(rectangle.corners[3].x, rectangle.corners[0].x);
    EXPECT_LT(rectangle.corners[0].z, low.z);
    EXPECT_GT(rectangle.corners[2].z, high.z);
  }

  // Heights near 1e30 whose extent their rounding swallows: the rectangle still spans them.
  const double flat[4] = {500001, 4000010, 500019, 4000010};
  Quad3d rectangle;
  ASSERT_EQ(MakeSectionRectangle(flat, {500000, 4000000, 1e30}, {500020, 4000020, 1e30}, 1e30, rectangle),
            SectionCut::Crosses);
  EXPECT_LT(rectangle.corners[0].z, 1e30);
  EXPECT_GT(rectangle.corners[2].z, 1e30);
}

}  // namespace
}  // namespace qel
