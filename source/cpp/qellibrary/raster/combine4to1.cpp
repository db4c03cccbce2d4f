#include "qellibrary/raster/combine4to1.h"

#include <bit>
#include <cstdint>

#include "qellibrary/log/log.h"

namespace qel {

Array2d<QRGBA> Combine4to1Scratch{TPoint2d<int>{2, 2}};

namespace {

/// The pixel as one word, red in the lowest byte.
std::uint32_t Word(const QRGBA& p) { return std::bit_cast<std::uint32_t>(p); }

/// Channel by channel (sum of the four bytes) >> 2. The sums of red and blue, and of green and alpha, are
/// taken side by side in 16-bit lanes, which hold the largest sum, 1020.
QRGBA Mean(const QRGBA& p, const QRGBA& q, const QRGBA& r, const QRGBA& s) {
  constexpr std::uint32_t kLanes = 0x00FF00FF;
  const std::uint32_t a = Word(p), b = Word(q), c = Word(r), d = Word(s);
  const std::uint32_t even = (a & kLanes) + (b & kLanes) + (c & kLanes) + (d & kLanes);
  const std::uint32_t odd =
      ((a >> 8) & kLanes) + ((b >> 8) & kLanes) + ((c >> 8) & kLanes) + ((d >> 8) & kLanes);
  const std::uint32_t mean = ((even >> 2) & kLanes) | (((odd >> 2) & kLanes) << 8);
  return std::bit_cast<QRGBA>(mean);
}

}  // namespace

template <>
bool Raster<QRGBA>::Combine4to1(const Array2d<Raster<QRGBA>>& children) {
  if (children.GetSize() != TPoint2d<int>{2, 2}) return Fail();
  const TPoint2d<int> childSize = children.At(0, 0).size;
  for (int a = 0; a < 2; ++a)
    for (int b = 0; b < 2; ++b)
      if (children.At(a, b).IsEmpty() || children.At(a, b).size != childSize)
        return Fail("the children are empty or differ in size");
  Array2d<QRGBA>& scratch = Combine4to1Scratch;
  if (scratch.GetSize() != TPoint2d<int>{2, 2}) return Fail("no scratch grid for the reduction");
  if (!Create(childSize)) return Fail();
  const int w = childSize.x, h = childSize.y;
  QRGBA* const gathered[2] = {scratch[0], scratch[1]};
  // Pixel x of a row through the raster's mirror in x: start[step x].
  struct Line {
    const QRGBA* start;
    std::int64_t step;
  };
  const auto line = [w](const Raster<QRGBA>& r, int y) {
    const QRGBA* row = r.Data() + std::int64_t{w} * (r.flipY ? r.size.y - 1 - y : y);
    return r.flipX ? Line{row + w - 1, -1} : Line{row, 1};
  };
  // Mosaic pixel (u, v) is pixel (u mod w, v mod h) of child (u / w, v / h); u < 2w and v < 2h.
  for (int l = 0; l < h; ++l) {
    Line source[2][2];  // [a][j]: mosaic row 2l + j in the children of column offset a
    for (int j = 0; j < 2; ++j) {
      const int v = 2 * l + j;
      const int b = v >= h ? 1 : 0;
      for (int a = 0; a < 2; ++a) source[a][j] = line(children.At(a, b), v - b * h);
    }
    QRGBA* const row = Data() + std::int64_t{w} * (flipY ? h - 1 - l : l);
    QRGBA* const target = flipX ? row + w - 1 : row;
    const std::int64_t step = flipX ? -1 : 1;
    const auto put = [&](int k) {
      target[step * k] = Mean(gathered[0][0], gathered[1][0], gathered[0][1], gathered[1][1]);
    };
    // Columns 2k and 2k + 1 lie in the same children except at the middle of an odd width.
    const auto run = [&](int from, int to, int a) {
      const Line s0 = source[a][0], s1 = source[a][1];
      for (int k = from; k < to; ++k) {
        const std::int64_t x = 2 * std::int64_t{k} - std::int64_t{a} * w;
        gathered[0][0] = s0.start[s0.step * x];
        gathered[0][1] = s1.start[s1.step * x];
        gathered[1][0] = s0.start[s0.step * (x + 1)];
        gathered[1][1] = s1.start[s1.step * (x + 1)];
        put(k);
      }
    };
    run(0, w / 2, 0);
    if (w % 2 == 1) {
      const int k = w / 2;
      for (int j = 0; j < 2; ++j) {
        gathered[0][j] = source[0][j].start[source[0][j].step * (w - 1)];
        gathered[1][j] = source[1][j].start[0];
      }
      put(k);
    }
    run((w + 1) / 2, w, 1);
  }
  return true;
}

}  // namespace qel
