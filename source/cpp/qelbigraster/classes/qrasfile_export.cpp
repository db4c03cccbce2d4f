// One level of a big-raster file as an RGB TIFF image with its world file.

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include <fmt/format.h>

#include "qelbigraster/classes/qrasfile.h"
#include "qellibrary/files/paths.h"
#include "qellibrary/files/replacingfile.h"
#include "qellibrary/log/log.h"
#include "qellibrary/raster/tiffimage.h"

namespace qras {
namespace {

/// Pixels where the file holds no image: they stay white in the export.
constexpr QRGBA kEmptyPixel{255, 255, 255, 0};
constexpr QRGB kWhite{255, 255, 255};

/// A side within this fraction of a block of a block edge takes in no further block.
constexpr double kEdgeTolerance = 1e-9;

/// Blocks bx0 .. bx1 - 1 by by0 .. by1 - 1 of one level, before clamping to its grid.
struct BlockSpan {
  std::int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

/// The blocks that cover `range`, widened to whole blocks. Why no image can be made for the range, for one
/// that is inverted, not finite or too large for one classic TIFF image (4 GiB of RGB pixels); empty when
/// one can.
std::string CoveringBlocks(const qel::TMinMax2d<double>& range, double mx, double my, double s,
                           BlockSpan& span) {
  const double x0 = std::floor((range.min.x - mx) / s + kEdgeTolerance);
  const double y0 = std::floor((range.min.y - my) / s + kEdgeTolerance);
  const double x1 = std::ceil((range.max.x - mx) / s - kEdgeTolerance);
  const double y1 = std::ceil((range.max.y - my) / s - kEdgeTolerance);
  constexpr double kLimit = std::numeric_limits<std::int32_t>::max();
  const std::string corners =
      fmt::format("the range ({}, {}) to ({}, {})", range.min.x, range.min.y, range.max.x, range.max.y);
  for (double v : {x0, y0, x1, y1})
    if (!std::isfinite(v) || std::fabs(v) > kLimit) return corners + " is not finite or lies too far out";
  // A range within one block would otherwise give that block whichever way round its corners are.
  if (range.min.x > range.max.x || range.min.y > range.max.y) return corners + " is inverted";
  if (!(x1 > x0 && y1 > y0)) return corners + " covers no block";
  const double pixels = (x1 - x0) * (y1 - y0) * double{kBlockPixels};
  if ((x1 - x0) * kBlockEdge > kLimit || (y1 - y0) * kBlockEdge > kLimit || pixels * 3 >= 4294967296.0)
    return fmt::format("{} needs an image of {} x {} blocks, beyond one TIFF image", corners, x1 - x0,
                       y1 - y0);
  span = {static_cast<std::int64_t>(x0), static_cast<std::int64_t>(y0), static_cast<std::int64_t>(x1),
          static_cast<std::int64_t>(y1)};
  return {};
}

/// Copies the block's pixels that hold image into the export at (ox, oy), red, green and blue only.
void PaintBlock(const BlockRaster& block, std::int64_t ox, std::int64_t oy, qel::Raster<QRGB>& image) {
  const std::int64_t width = image.size.x, height = image.size.y;
  for (int j = 0; j < kBlockEdge; ++j) {
    const std::int64_t y = oy + j;
    if (y < 0 || y >= height) continue;
    const QRGBA* row = block.Data() + std::int64_t{j} * kBlockEdge;
    QRGB* out = image.Data() + y * width;
    for (int i = 0; i < kBlockEdge; ++i) {
      const std::int64_t x = ox + i;
      if (x < 0 || x >= width || row[i] == kEmptyPixel) continue;
      out[x] = {row[i].red, row[i].green, row[i].blue};
    }
  }
}

}  // namespace

bool QrasFile::ExportToTiff(std::wstring_view path, int level, qel::RangeStackCallback& progress,
                            const qel::TMinMax2d<double>* requested) {
  if (!loaded_) return qel::Fail(qel::Site{225});
  level = std::clamp(level, 0, header_.levelCount - 1);
  const double s = blockSizes_[level];
  const qel::TPoint2d<int> grid = grids_[level];
  // No range, or exactly the empty range (minima DBL_MAX, maxima -DBL_MAX), stands for the whole level; any
  // other inverted range is refused below.
  const bool whole = requested == nullptr || *requested == qel::TMinMax2d<double>{};
  const qel::TMinMax2d<double> range =
      whole ? qel::TMinMax2d<double>{GetBlockOrigin(level, {0, 0}), GetBlockOrigin(level, grid)} : *requested;

  // No image can be made for such a range: refused before its size is computed, which would not fit the
  // image's counts.
  BlockSpan span;
  if (const std::string why = CoveringBlocks(range, header_.minX, header_.minY, s, span); !why.empty()) {
    qel::LogError(why);
    return qel::Fail(qel::Site{263});
  }
  const qel::TMinMax2d<double> exported{GetBlockOrigin(level, {int(span.x0), int(span.y0)}),
                                        GetBlockOrigin(level, {int(span.x1), int(span.y1)})};
  const double pixelSize = static_cast<double>(std::int64_t{1} << level) * header_.pixelSize;
  const qel::TPoint2d<int> imageSize{int((span.x1 - span.x0) * kBlockEdge),
                                     int((span.y1 - span.y0) * kBlockEdge)};
  const std::int64_t cx0 = std::clamp<std::int64_t>(span.x0, 0, grid.x);
  const std::int64_t cx1 = std::clamp<std::int64_t>(span.x1, 0, grid.x);
  const std::int64_t cy0 = std::clamp<std::int64_t>(span.y0, 0, grid.y);
  const std::int64_t cy1 = std::clamp<std::int64_t>(span.y1, 0, grid.y);

  qel::Raster<QRGB> image;
  if (!image.Create(imageSize) || image.IsEmpty()) return qel::Fail(qel::Site{263});
  image.Fill(kWhite);
  progress.SetStage(0);

  BlockRaster block;
  const qel::TPoint2d<std::int32_t> cells{std::int32_t(cx1 - cx0), std::int32_t(cy1 - cy0)};
  for (std::int64_t x = cx0; x < cx1; ++x) {
    for (std::int64_t y = cy0; y < cy1; ++y) {
      const BlockIndex index{int(x), int(y)};
      if (!BlockExists(level, index)) continue;
      if (!LoadBlock(level, index, block)) return qel::Fail(qel::Site{293});
      PaintBlock(block, (x - span.x0) * kBlockEdge, (y - span.y0) * kBlockEdge, image);
      if (!progress.ReportBlockDone({std::int32_t(x - cx0), std::int32_t(y - cy0)}, cells))
        return qel::Fail(qel::Site{305}, "Cancel");
    }
  }

  // The image's folders are made on the way, as for every image written, before its free name is taken there.
  qel::MakeDirectories(qel::ReplacedFile(path));
  // Both written beside the files they replace under free names, and put in place only once both are whole:
  // a failed or cancelled export leaves an image and a world file that were there as they were.
  qel::ReplacingFile madeImage(path, L".tif");
  qel::ReplacingFile madeWorld(qel::WorldFilePath(path), L".tfw");
  if (!qel::SaveToTiff(image, madeImage.Path())) return qel::Fail(qel::Site{312});
  qel::TiffImageHeader placement;
  placement.pixelWidth = pixelSize;
  placement.pixelHeight = pixelSize;
  placement.extent = exported;
  // An image without its placement would pass for a finished export.
  if (!placement.SaveWorldFileAs(madeWorld.Path())) return qel::Fail(qel::Site{325});
  // The image first: should the world file then fail to move, the new image stands beside the old world
  // file, and the call says so.
  if (!madeImage.PutInPlace() || !madeWorld.PutInPlace()) return false;
  // Absent blocks at the end of the region report nothing: the host sees the export whole once it is.
  progress.ReportStageDone();
  return true;
}

}  // namespace qras
