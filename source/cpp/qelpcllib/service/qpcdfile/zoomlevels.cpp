/*
 * Turns an XY range and a cell edge into a pyramid of block grids and writes the result into the
 * headers of a file being made. CalculateHeaders drives it: it fills the main header, gets the
 * level count and base grid, trims the count by the option flags, derives one grid per level, and
 * creates the block table only once its size has passed the budget. The level count and the grids
 * halve by the same rounding, so they must change together. The view origin is worked out
 * separately, from an already open file.
 */
#include "qelpcllib/service/qpcdfile/zoomlevels.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include <fmt/format.h>

#include "qellibrary/files/paths.h"
#include "qellibrary/log/log.h"
#include "qellibrary/text/text.h"
#include "qelpcllib/service/qpcdfile/qpcdfile.h"

namespace qpcd {

namespace {
constexpr int kScreenWidth = 1920;
constexpr int kScreenHeight = 1080;
constexpr int kMakerPixelSize = 128;

// For non-negative `a` and positive `b`. At 128 pixels a block the screen is CeilDiv(1920, 128) =
// 15 blocks wide and CeilDiv(1080, 128) = 9 high.
int CeilDiv(int a, int b) { return (a + b - 1) / b; }
int Halved(int v) { return static_cast<int>(std::ceil(v * 0.5)); }

/// The bytes of the block tables of every level, and a point counter for each detail block.
std::uint64_t BlockTableBytes(const qel::Array<qel::TPoint2d<int>>& sizes) {
  std::uint64_t bytes = 0;
  // The factors are widened before they are multiplied: a grid of 65535 x 65535 has 4294836225
  // blocks, more than an int holds.
  for (std::int64_t l = 0; l < sizes.GetCount(); ++l)
    bytes += static_cast<std::uint64_t>(sizes[l].x) * static_cast<std::uint64_t>(sizes[l].y) *
             (sizeof(BlockHeader) + (l == 0 ? sizeof(std::uint64_t) : 0));
  return bytes;
}

bool IsLasPath(const std::wstring& path) {
  // Lowered in a copy, so the case of the extension does not matter; the comparison expects it
  // without its dot.
  std::wstring ext = qel::GetExtension(path);
  std::transform(ext.begin(), ext.end(), ext.begin(), [](wchar_t c) { return std::towlower(c); });
  return ext == L"las";
}
}  // namespace

bool CalculateZoomLevelCount(const qel::TMinMax2d<double>& range, double distance, int pixelSize, int& count,
                             qel::TPoint2d<int>& base) {
  count = 0;
  base = {0, 0};
  const int limX = CeilDiv(kScreenWidth, pixelSize);
  const int limY = CeilDiv(kScreenHeight, pixelSize);
  const double cellsX = (range.max.x - range.min.x) / distance;
  const double cellsY = (range.max.y - range.min.y) / distance;
  // A zero `distance` ends here, since the division gives infinity or NaN.
  if (!std::isfinite(cellsX) || !std::isfinite(cellsY)) return false;
  // One block more than the whole cells need, so that a range of exactly k blocks still has room for its
  // outermost points; a range narrower than a cell (or empty) gives one block.
  const double bx = std::floor(std::max(0.0, cellsX) / pixelSize) + 1;
  // With P = 128, 100 cells give 1 block, and 256 cells, exactly two blocks' worth, give 3.
  const double by = std::floor(std::max(0.0, cellsY) / pixelSize) + 1;
  // Tested while still double: converting a value beyond int would be undefined.
  if (bx > MaxBlocksPerSide || by > MaxBlocksPerSide) return false;
  base = {static_cast<int>(bx), static_cast<int>(by)};
  count = 1;
  int x = base.x;
  int y = base.y;
  // Example with limits 15 x 9: a 40 x 20 base halves to 20 x 10 and then 10 x 5, so the loop
  // leaves count = 3. Halving rounds up and settles at 1, and the limits are at least 1, so the
  // loop ends.
  while (x > limX || y > limY) {
    x = Halved(x);
    y = Halved(y);
    ++count;
  }
  // Level 0 repeats the grid of level 1 and needs a place of its own: the example ends with 4
  // levels, and a base that already fits the screen with 2.
  ++count;
  return true;
}

void CalculateZoomSizes(int count, qel::TPoint2d<int> base, qel::Array<qel::TPoint2d<int>>& sizes) {
  if (count <= 0) {
    sizes.Free();
    return;
  }
  // A failed allocation is not reported here; CalculateHeaders finds it by comparing the array's
  // count with the one it asked for.
  if (!sizes.Create(count)) return;
  qel::TPoint2d<int> s = base;
  // Base 40 x 20 with count 4 gives 40 x 20, 40 x 20, 20 x 10, 10 x 5: filling starts at level 1,
  // and level 0 is copied from it afterwards.
  for (int i = count <= 1 ? 0 : 1; i < count; ++i) {
    sizes[i] = s;
    s = {Halved(s.x), Halved(s.y)};
  }
  if (count > 1) sizes[0] = sizes[1];
}

qel::TPoint3d<double> GetCentralBlockPosition(const IDataFile& file) {
  const qel::Array<qel::TPoint2d<int>>& sizes = file.GetZoomSizes();
  const qel::TPoint2d<int> base = sizes.GetCount() > 0 ? sizes[0] : qel::TPoint2d<int>{};
  // Integer halves: a 40 x 20 grid gives block (20, 10).
  const qel::TPoint2d<double> corner = file.GetBlockOrigin(0, {base.x / 2, base.y / 2});
  const int top = file.GetZoomsCount() - 1;
  double sum = 0;
  int n = 0;
  if (top >= 0 && top < sizes.GetCount())
    for (int x = 0; x < sizes[top].x; ++x)
      for (int y = 0; y < sizes[top].y; ++y) {
        if (!file.BlockExists(top, {x, y})) continue;
        const Box3dRange r = file.GetBlockRange3d(top, {x, y});
        sum += (r.min.z + r.max.z) / 2;
        ++n;
      }
  double z = 0;
  // Without a block at the coarsest level, the middle of the file's whole height range stands in.
  if (n > 0) {
    z = sum / n;
  } else {
    const Box3dRange r = file.GetXYZRange();
    z = (r.min.z + r.max.z) / 2;
  }
  qel::Matrix4d inverse = file.GetMatrix();
  inverse.Invert();
  return inverse.Transformed({corner.x, corner.y, z});
}

bool CalculateHeaders(QpcdFile& file, const qel::TMinMax2d<double>& range, double distance,
                      const qel::Matrix4d& matrix, const HeaderCalculationOptions& options) {
  MainHeader& main = file.Main();
  main.blockPixelSize = kMakerPixelSize;
  main.blockLength = kMakerPixelSize * kMakerPixelSize;
  main.xyRange = range;
  main.blockCountMin = {static_cast<std::uint64_t>(CeilDiv(kScreenWidth, kMakerPixelSize)),
                        static_cast<std::uint64_t>(CeilDiv(kScreenHeight, kMakerPixelSize))};
  main.distCoeff = distance;
  // Assigned, not combined, so flags from earlier use are dropped; the Set calls must come after
  // it.
  main.flags =
      static_cast<std::uint32_t>(FileFlag::V2header) | static_cast<std::uint32_t>(FileFlag::ZoomsUpdated);
  if (options.makerOptions & 1) main.Set(FileFlag::NoZooms);
  if (options.makerOptions & 2) main.Set(FileFlag::NoGreaterZooms);
  if (options.hasUserStructFields) main.Set(FileFlag::HasUserStruct);
  if (std::any_of(options.inputPaths.begin(), options.inputPaths.end(), IsLasPath))
    main.Set(FileFlag::HasLasInfo);
  main.padding = 0;
  main.filler1 = 0;
  main.filler2 = 0;
  main.reserved2 = {0, 0, 0};
  main.version = CurrentFormatVersion;

  int count = 0;
  qel::TPoint2d<int> base;
  const double side = distance * kMakerPixelSize;
  if (!CalculateZoomLevelCount(range, distance, kMakerPixelSize, count, base)) {
    main.zoomsCount = 0;
    return qel::Fail(
        fmt::format("the points need a block grid of {:.0f} x {:.0f} blocks of {:.6g}, more than {} a side",
                    std::floor((range.max.x - range.min.x) / side) + 1,
                    std::floor((range.max.y - range.min.y) / side) + 1, side, MaxBlocksPerSide));
  }
  if (count > 2 && main.Has(FileFlag::NoGreaterZooms)) count = 2;
  // Applied after the cap at 2, so NoZooms wins when both option bits are set.
  if (count > 1 && main.Has(FileFlag::NoZooms)) count = 1;
  main.zoomsCount = count;
  CalculateZoomSizes(count, base, file.ZoomSizes());
  // Refused before anything is allocated: a grid that the points do not fill would otherwise cost hours
  // and the disk, one block at a time.
  if (const std::uint64_t bytes = BlockTableBytes(file.ZoomSizes());
      options.blockTableBudget > 0 && bytes > options.blockTableBudget) {
    main.zoomsCount = 0;
    file.ZoomSizes().Free();
    return qel::Fail(
        fmt::format("the points need a block grid of {} x {} blocks of {:.6g}, whose tables take {} "
                    "of the {} that the memory budget leaves them",
                    base.x, base.y, side, qel::FormatByteSize(static_cast<std::int64_t>(bytes)),
                    qel::FormatByteSize(static_cast<std::int64_t>(options.blockTableBudget))));
  }
  if (file.ZoomSizes().GetCount() != count || !file.Blocks().Create(file.ZoomSizes())) {
    file.Blocks().Free();
    return qel::Fail(qel::Site{167, "qpcd::QpcdMaker::CalculateHeaders"});
  }
  SecondHeader& second = file.Second();
  second.matrix = matrix;
  // Under the identity an empty projected range (no points measured) stands for the range.
  second.projectedRange =
      matrix.IsIdentity() && options.projectedRange.IsEmpty() ? range : options.projectedRange;
  std::int32_t id = 1;
  file.Blocks().ForEach([&](int, BlockIndex, BlockHeader& h) {
    // The reset must come first, as it would wipe the ID. IDs run from 1 in ForEach order.
    h = BlockHeader{};
    h.ID = id++;
  });
  file.AttachHeightHistogram();
  return true;
}

}  // namespace qpcd
