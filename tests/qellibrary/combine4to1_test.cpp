/*
 * Checks the reduction of 2 x 2 equally sized child rasters to one raster of a single child's
 * size, each output pixel being the mean of a 2 x 2 block. Expected values come from reading the
 * children as one mosaic of twice the size. The reduction depends on the global
 * Combine4to1Scratch, so the tests share state: the first must see it untouched, and the last
 * frees it and has to make it again.
 */
#include "qellibrary/raster/combine4to1.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace qel {
namespace {

// First in the file: the reductions below leave their last pixels in the grid.
TEST(Combine4to1, TheScratchGridIsMadeAtLoadWithFourDefaultPixels) {
  ASSERT_EQ(Combine4to1Scratch.GetSize(), (TPoint2d<int>{2, 2}));
  for (int x = 0; x < 2; ++x)
    for (int y = 0; y < 2; ++y) EXPECT_EQ(Combine4to1Scratch[x][y], QRGBA(128, 128, 128, 255));
}

/// 2 x 2 children of `size` with random pixels, alpha included.
Array2d<Raster<QRGBA>> RandomChildren(const TPoint2d<int>& size, std::uint32_t seed) {
  Array2d<Raster<QRGBA>> children({2, 2});
  std::mt19937 random(seed);
  for (int a = 0; a < 2; ++a)
    for (int b = 0; b < 2; ++b) {
      Raster<QRGBA>& child = children.At(a, b);
      EXPECT_TRUE(child.Create(size));
      for (QRGBA& p : child)
        p = QRGBA(std::uint8_t(random()), std::uint8_t(random()), std::uint8_t(random()),
                  std::uint8_t(random()));
    }
  return children;
}

// Copies the raster's storage as it lies in memory, so a comparison covers alpha too and does not
// go through the mirror flags.
std::vector<std::uint8_t> Bytes(const Raster<QRGBA>& raster) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(raster.Data());
  return {p, p + raster.GetByteSize()};
}

TEST(Combine4to1, EachPixelIsTheTruncatedMeanOfItsFourInTheMosaic) {
  // Odd sides put the four pixels of an output pixel in different children; mirrored rasters are read and
  // written through their mirrors.
  const struct {
    TPoint2d<int> size;
    bool mirrored = false;
  } cases[] = {{{4, 2}, false},     {{3, 3}, false}, {{5, 2}, false}, {{1, 1}, false},
               {{128, 128}, false}, {{5, 3}, true},  {{4, 4}, true}};
  for (const auto& c : cases) {
    const TPoint2d<int> size = c.size;
    // The seed follows from the size, 3003 for 3 x 3, so a failing case repeats with the same
    // pixels.
    Array2d<Raster<QRGBA>> children = RandomChildren(size, size.x * 1000 + size.y);
    Raster<QRGBA> out;
    if (c.mirrored) {
      children.At(1, 0).flipX = children.At(0, 1).flipY = true;
      children.At(1, 1).flipX = children.At(1, 1).flipY = true;
      out.flipX = out.flipY = true;
    }
    // The quotient picks the child and the remainder the pixel in it. With 3 x 3 children, output
    // column 1 reads u = 2 and 3: the last column of child 0 and the first of child 1.
    const auto mosaic = [&](int u, int v) {
      return children.At(u / size.x, v / size.y)(u % size.x, v % size.y);
    };
    ASSERT_TRUE(out.Create({7, 1}));  // another size before: the output takes a child's
    ASSERT_TRUE(out.Combine4to1(children));
    ASSERT_EQ(out.size, size);
    for (int l = 0; l < size.y; ++l)
      for (int k = 0; k < size.x; ++k) {
        const QRGBA p = mosaic(2 * k, 2 * l), q = mosaic(2 * k + 1, 2 * l), r = mosaic(2 * k, 2 * l + 1),
                    s = mosaic(2 * k + 1, 2 * l + 1);
        // The shift drops the remainder: 1 + 2 + 2 + 2 = 7 gives 1, where rounding would give 2.
        // Alpha is averaged like the colours and does not weight them.
        const QRGBA want((p.red + q.red + r.red + s.red) >> 2, (p.green + q.green + r.green + s.green) >> 2,
                         (p.blue + q.blue + r.blue + s.blue) >> 2,
                         (p.alpha + q.alpha + r.alpha + s.alpha) >> 2);
        ASSERT_EQ(out(k, l), want) << size.x << "x" << size.y << (c.mirrored ? " mirrored" : "") << " at "
                                   << k << "," << l;
      }
  }
}

TEST(Combine4to1, RefusesWhatItCannotReduceAndLeavesTheOutput) {
  Raster<QRGBA> out;
  ASSERT_TRUE(out.Create({2, 2}));
  out.Fill(QRGBA(1, 2, 3, 4));
  const std::vector<std::uint8_t> before = Bytes(out);
  // A successful call resizes the output, so a refusal has to be decided before that; both size
  // and bytes are compared.
  const auto unchanged = [&] { return out.size == TPoint2d<int>{2, 2} && Bytes(out) == before; };

  Array2d<Raster<QRGBA>> row({2, 1});
  for (int a = 0; a < 2; ++a) ASSERT_TRUE(row.At(a, 0).Create({2, 2}));
  EXPECT_FALSE(out.Combine4to1(row));
  EXPECT_TRUE(unchanged());

  Array2d<Raster<QRGBA>> uneven = RandomChildren({4, 4}, 1);
  ASSERT_TRUE(uneven.At(1, 0).Create({4, 3}));
  EXPECT_FALSE(out.Combine4to1(uneven)) << "a smaller child would be read beyond its end";
  EXPECT_TRUE(unchanged());
  // A freed child among three full ones must be refused as well.
  uneven.At(1, 0).Free();
  EXPECT_FALSE(out.Combine4to1(uneven));
  EXPECT_TRUE(unchanged());

  // Without its scratch grid (refused at load) the reduction cannot work.
  const Array2d<Raster<QRGBA>> children = RandomChildren({4, 4}, 2);
  Combine4to1Scratch.Free();
  EXPECT_FALSE(out.Combine4to1(children));
  EXPECT_TRUE(unchanged());
  // The grid is global, so it is made again here for the call below and for tests that run later
  // in the process.
  ASSERT_TRUE(Combine4to1Scratch.Create({2, 2}));
  EXPECT_TRUE(out.Combine4to1(children));
}

}  // namespace
}  // namespace qel
