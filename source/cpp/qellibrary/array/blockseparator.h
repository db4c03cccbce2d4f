#pragma once
// qel::TBlockSeparator<P, Buf>: the points of one square block sorted into a side x side grid of cells by
// their x and y, without copying them: each cell is a list of pointers into the block's point buffer, in
// buffer order. Only P's x and y are read.
//
// Cell i along x covers [i x s + origin.x, (i + 1) x s + origin.x) with s = blockSize / side, each end being
// exactly the neighbour's start, so every point of the block square [origin, origin + blockSize) lies in
// exactly one list and every other point (NaN included) in none. The cell table keeps one grid per level
// (2, 4, ... side cells a side) for its memory figure; only the finest level holds pointers.

#include <algorithm>
#include <bit>
#include <cstdint>
#include <vector>

#include "qellibrary/array/array.h"
#include "qellibrary/array/array3dvariable.h"
#include "qellibrary/array/arraybuffer.h"
#include "qellibrary/geometry/point.h"

namespace qel {

template <typename P, typename Buf = ArrayBuffer<P>>
class TBlockSeparator {
 public:
  using List = std::vector<P*>;

  TBlockSeparator() = default;
  TBlockSeparator(const TBlockSeparator&) = default;
  /// Copies every field; the copy's lists hold the same pointers into the same buffer. A source without
  /// cells leaves the copy's cell table as it was.
  TBlockSeparator& operator=(const TBlockSeparator&) = default;
  TBlockSeparator(TBlockSeparator&&) noexcept = default;
  TBlockSeparator& operator=(TBlockSeparator&&) noexcept = default;
  ~TBlockSeparator() = default;

  /// Gives the grid the smallest power of two of cells a side that is at least `wanted` (up to 2^30); a
  /// wanted count of 1 or less gives a single cell. The present side with cells changes nothing. When the
  /// memory check refuses the cell table (reported), the counts are set but there are no cells, and
  /// Distribute places nothing.
  void Create(std::int32_t wanted) {
    if (wanted == side_ && cells_.HasCells()) return;
    const std::uint32_t clamped =
        static_cast<std::uint32_t>(std::clamp<std::int32_t>(wanted, 1, kLargestSide));
    Array<TPoint2d<int>> sizes;
    if (clamped == 1) {
      levels_ = 1;
      side_ = 1;
      if (sizes.Create(1)) sizes[0] = {1, 1};
    } else {
      levels_ = static_cast<std::int32_t>(std::bit_width(clamped - 1));
      side_ = 1 << levels_;
      if (sizes.Create(levels_))
        for (int l = 0; l < levels_; ++l) sizes[l] = {2 << l, 2 << l};
    }
    lastLevel_ = levels_ - 1;
    cells_.Create(sizes);
    memoryEstimate_ = static_cast<std::int64_t>(cells_.GetByteSize()) + 168 + 109 * cells_.GetCount();
  }

  /// Sorts the used points of `points` into the cells of the square [origin, origin + blockSize), replacing
  /// the previous lists. With a single cell every point goes to it untested, and origin and block size stay
  /// as they were. The pointers stay valid while the buffer is neither grown nor freed.
  void Distribute(Buf& points, const TPoint2d<double>& origin, double blockSize) {
    source_ = &points;
    pointCount_ = points.GetCount();
    Clear();
    if (!cells_.HasCells()) return;
    if (side_ == 1) {
      List& only = cells_(0, 0, 0);
      for (std::int64_t k = 0; k < pointCount_; ++k) only.push_back(&points[k]);
      distributedCount_ = pointCount_;
      return;
    }
    origin_ = origin;
    blockSize_ = blockSize;
    const double cell = blockSize / side_;
    const double endX = Border(side_, cell, origin.x);
    const double endY = Border(side_, cell, origin.y);
    for (std::int64_t k = 0; k < pointCount_; ++k) {
      P& p = points[k];
      if (!(p.x >= origin.x && p.x < endX && p.y >= origin.y && p.y < endY)) continue;
      const int i = CellOf(p.x, cell, origin.x);
      const int j = CellOf(p.y, cell, origin.y);
      cells_(lastLevel_, i, j).push_back(&p);
      ++distributedCount_;
    }
  }

  /// Empties every list (keeping its capacity) and sets the distributed count to 0.
  void Clear() {
    distributedCount_ = 0;
    if (!cells_.HasCells()) return;
    // Only the finest level is ever filled.
    const TPoint2d<int> size = cells_.LevelSize(lastLevel_);
    for (int i = 0; i < size.x; ++i) {
      List* column = cells_.Column(lastLevel_, i);
      for (int j = 0; j < size.y; ++j) column[j].clear();
    }
  }

  /// The list of finest cell (i, j); null outside 0 ... side - 1 or without cells.
  List* CellList(int i, int j) {
    if (!cells_.HasCells() || i < 0 || j < 0 || i >= side_ || j >= side_) return nullptr;
    return &cells_(lastLevel_, i, j);
  }
  /// The index in the distributed buffer of a pointer from the lists; -1 for any other pointer.
  std::int64_t IndexOf(const P* point) const {
    if (!source_ || !source_->Data()) return -1;
    const auto first = reinterpret_cast<std::uintptr_t>(source_->Data());
    const auto at = reinterpret_cast<std::uintptr_t>(point);
    if (at < first || (at - first) % sizeof(P) != 0) return -1;
    const auto index = static_cast<std::int64_t>((at - first) / sizeof(P));
    return index < pointCount_ ? index : -1;
  }

  std::int32_t GetSideCount() const { return side_; }
  std::int32_t GetLevelCount() const { return levels_; }
  std::int32_t GetLastLevel() const { return lastLevel_; }
  std::int64_t GetPointCount() const { return pointCount_; }
  std::int64_t GetDistributedCount() const { return distributedCount_; }
  /// Bytes charged for the separator: the cell table's figure + 168 + 109 per cell of all levels.
  std::int64_t GetMemoryEstimate() const { return memoryEstimate_; }
  double GetBlockSize() const { return blockSize_; }
  const Array3dVariable<List>& GetCells() const { return cells_; }

 private:
  static constexpr std::int32_t kLargestSide = 1 << 30;

  static double Border(int i, double cell, double origin) { return i * cell + origin; }
  /// The cell of a coordinate inside the square: the quotient, corrected against the two borders as
  /// computed, since rounding may put the quotient one cell off.
  int CellOf(double v, double cell, double origin) const {
    int i = static_cast<int>(std::min<double>((v - origin) / cell, side_ - 1));
    while (i > 0 && v < Border(i, cell, origin)) --i;
    while (i < side_ - 1 && v >= Border(i + 1, cell, origin)) ++i;
    return i;
  }

  std::int32_t side_ = 0;
  std::int32_t levels_ = 0;
  std::int64_t pointCount_ = 0;
  std::int32_t lastLevel_ = 0;
  Array3dVariable<List> cells_;
  Buf* source_ = nullptr;
  std::int64_t memoryEstimate_ = 0;
  std::int64_t distributedCount_ = 0;
  TPoint2d<double> origin_;
  double blockSize_ = 0;
};

}  // namespace qel
