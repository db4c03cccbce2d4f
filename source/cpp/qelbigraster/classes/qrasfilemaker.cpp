#include "qelbigraster/classes/qrasfilemaker.h"

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <limits>
#include <optional>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "platform/platform.h"
#include "qellibrary/array/array.h"
#include "qellibrary/files/paths.h"
#include "qellibrary/files/replacingfile.h"
#include "qellibrary/log/log.h"

namespace qras {
namespace {

/// Where no image is: transparent white.
constexpr QRGBA kEmptyPixel{255, 255, 255, 0};
/// Level 0 is halved until it fits a screen of 1920 x 1080 pixels: ceil(1920 / 128) x ceil(1080 / 128).
constexpr qel::TPoint2d<int> kScreenBlocks{15, 9};

bool MakeBlockRaster(BlockRaster& raster) {
  if (!raster.Create(qel::TPoint2d<int>{kBlockEdge, kBlockEdge})) return false;
  raster.Fill(kEmptyPixel);
  return true;
}

int CeilHalf(int v) { return v / 2 + v % 2; }

/// Paints the level-0 blocks of one image. The source pixel of a block pixel depends on its column alone in
/// x and on its row alone in y, so both are worked out once per block.
class ImagePainter {
 public:
  ImagePainter(const qel::ColoringClass& images, const qel::TiffImageHeader& image, std::uint64_t options)
      : images_(images),
        image_(image),
        pixels_(images.workRaster.Data()),
        skipBackground_(options & QrasFileMaker::kSkipBackground) {}

  /// Paints the image into a block; `fresh` when the block held nothing before, so that no pixel of it can
  /// belong to another image yet.
  void Paint(const qel::TPoint2d<double>& origin, double blockSize, BlockRaster& work, bool fresh) {
    const double step = blockSize / kBlockEdge;
    // Pixel centres: a corner would skip the last column or row of a coarser image and leave seams.
    for (int i = 0; i < kBlockEdge; ++i) {
      x_[i] = origin.x + (i + 0.5) * step;
      sx_[i] = SourceIndex(x_[i], image_.extent.min.x, image_.extent.max.x, image_.width);
    }
    for (int j = 0; j < kBlockEdge; ++j) {
      y_[j] = origin.y + (j + 0.5) * step;
      sy_[j] = SourceIndex(y_[j], image_.extent.min.y, image_.extent.max.y, image_.height);
    }
    const std::int64_t width = image_.width;
    if (fresh && !skipBackground_) return Copy(work);
    for (int j = 0; j < kBlockEdge; ++j) {
      if (sy_[j] < 0) continue;
      const QRGBA* sourceRow = pixels_ + sy_[j] * width;
      QRGBA* row = work.Data() + std::int64_t{j} * kBlockEdge;
      for (int i = 0; i < kBlockEdge; ++i) {
        if (sx_[i] < 0) continue;
        if (row[i] != kEmptyPixel && !image_.neighbours.empty() && NeighbourIsNearer(x_[i], y_[j])) continue;
        const QRGBA source = sourceRow[sx_[i]];
        if (skipBackground_ && images_.ColorDistance(source)) continue;
        row[i] = source;
      }
    }
  }

 private:
  /// Painting without comparisons: every source pixel under the block is taken. The columns inside the
  /// image form one run; with equal pixel sizes it is a run of consecutive source pixels too.
  void Copy(BlockRaster& work) const {
    const auto inside = [](std::int64_t index) { return index >= 0; };
    const auto first = std::find_if(sx_.begin(), sx_.end(), inside);
    const auto last = std::find_if(first, sx_.end(), [](std::int64_t index) { return index < 0; });
    if (first == last) return;
    const std::int64_t i0 = first - sx_.begin(), count = last - first;
    const bool consecutive = sx_[i0 + count - 1] - sx_[i0] == count - 1;
    for (int j = 0; j < kBlockEdge; ++j) {
      if (sy_[j] < 0) continue;
      const QRGBA* source = pixels_ + sy_[j] * std::int64_t{image_.width};
      QRGBA* row = work.Data() + std::int64_t{j} * kBlockEdge;
      if (consecutive)
        std::copy_n(source + sx_[i0], count, row + i0);
      else
        for (std::int64_t i = i0; i < i0 + count; ++i) row[i] = source[sx_[i]];
    }
  }

  /// The image column (or row) under a world coordinate; -1 outside the image's half-open extent.
  static std::int64_t SourceIndex(double v, double min, double max, std::uint32_t count) {
    if (!(min <= v && v < max)) return -1;
    const double index = std::floor(count * ((v - min) / (max - min)));
    return index >= 0 && index < count ? static_cast<std::int64_t>(index) : -1;
  }

  bool NeighbourIsNearer(double x, double y) const {
    const qel::TPoint2d<double> p{x, y};
    const double own = qel::SquaredDistance(p, image_.centre);
    for (const qel::TiffImageHeader* n : image_.neighbours) {
      const auto& e = n->extent;
      if (e.min.x <= x && x < e.max.x && e.min.y <= y && y < e.max.y &&
          qel::SquaredDistance(p, n->centre) < own)
        return true;
    }
    return false;
  }

  const qel::ColoringClass& images_;
  const qel::TiffImageHeader& image_;
  const QRGBA* pixels_;
  bool skipBackground_;
  std::array<double, kBlockEdge> x_{}, y_{};
  std::array<std::int64_t, kBlockEdge> sx_{}, sy_{};
};

/// The level-0 blocks that an image touches, both ends inclusive.
qel::TMinMax2d<int> ImageBlocks(const qel::TMinMax2d<double>& extent, const qel::TMinMax2d<double>& all,
                                double pixelSize, const qel::TPoint2d<int>& grid) {
  auto block = [&](double v, double min, bool up, int count) {
    const double b = (v - min) / pixelSize * (1.0 / kBlockEdge);
    const double rounded = up ? std::ceil(b) : std::floor(b);
    return static_cast<int>(std::clamp(rounded, 0.0, double(count - 1)));
  };
  return {{block(extent.min.x, all.min.x, false, grid.x), block(extent.min.y, all.min.y, false, grid.y)},
          {block(extent.max.x, all.min.x, true, grid.x), block(extent.max.y, all.min.y, true, grid.y)}};
}

bool SaveFirstZoomBlock(ImagePainter& painter, QrasFile& file, const BlockIndex& block, BlockRaster& work) {
  const bool fresh = !file.BlockExists(0, block);
  if (!fresh) {
    if (!file.LoadBlock(0, block, work))
      return qel::Fail(qel::Site{282, "qras::QrasFileMaker::SaveFirstZoomBlock"});
  } else {
    work.Fill(kEmptyPixel);
  }
  painter.Paint(file.GetBlockOrigin(0, block), file.GetLevelBlockSize(0), work, fresh);
  return file.SaveBlock(0, block, work);
}

bool SaveFirstZoomOneImage(ImagePainter& painter, QrasFile& file, const qel::TMinMax2d<int>& blocks,
                           BlockRaster& work, qel::RangeStackCallback& progress) {
  const qel::TPoint2d<std::int32_t> cells{blocks.max.x - blocks.min.x + 1, blocks.max.y - blocks.min.y + 1};
  for (int x = blocks.min.x; x <= blocks.max.x; ++x)
    for (int y = blocks.min.y; y <= blocks.max.y; ++y) {
      if (!SaveFirstZoomBlock(painter, file, {x, y}, work))
        return qel::Fail(qel::Site{251, "qras::QrasFileMaker::SaveFirstZoomOneImage"});
      if (!progress.ReportBlockDone({x - blocks.min.x, y - blocks.min.y}, cells))
        return qel::Fail(qel::Site{256, "qras::QrasFileMaker::SaveFirstZoomOneImage"}, "Cancel");
    }
  return true;
}

bool SaveGreaterZoomBlock(QrasFile& file, int level, const BlockIndex& block, BlockRaster& work,
                          ChildBlocks& children) {
  // Where no image is, the coarser block stays absent as the level-0 blocks there do: every reader takes an
  // absent block for empty pixels, and the viewer descends only into blocks that exist. The file then grows
  // with the painted blocks, not with the square of the distance between images.
  const bool anyChild = file.BlockExists(level - 1, {2 * block.x, 2 * block.y}) ||
                        file.BlockExists(level - 1, {2 * block.x + 1, 2 * block.y}) ||
                        file.BlockExists(level - 1, {2 * block.x, 2 * block.y + 1}) ||
                        file.BlockExists(level - 1, {2 * block.x + 1, 2 * block.y + 1});
  if (!anyChild) return true;
  for (int a = 0; a < 2; ++a)
    for (int b = 0; b < 2; ++b) {
      const BlockIndex child{2 * block.x + a, 2 * block.y + b};
      if (file.BlockExists(level - 1, child)) {
        if (!file.LoadBlock(level - 1, child, children.At(a, b)))
          return qel::Fail(qel::Site{428, "qras::QrasFileMaker::SaveGreaterZoomBlock"});
      } else {
        children.At(a, b).Fill(kEmptyPixel);
      }
    }
  work.Fill(kEmptyPixel);
  if (!work.Combine4to1(children))
    return qel::Fail(qel::Site{442, "qras::QrasFileMaker::SaveGreaterZoomBlock"});
  return file.SaveBlock(level, block, work);
}

bool SaveGreaterZoom(QrasFile& file, int level, BlockRaster& work, ChildBlocks& children,
                     qel::RangeStackCallback& progress) {
  const qel::TPoint2d<int> grid = file.GetZoomSizes()[level];
  for (int x = 0; x < grid.x; ++x)
    for (int y = 0; y < grid.y; ++y) {
      if (!SaveGreaterZoomBlock(file, level, {x, y}, work, children))
        return qel::Fail(qel::Site{391, "qras::QrasFileMaker::SaveGreaterZoom"});
      if (!progress.ReportBlockDone({x, y}, grid))
        return qel::Fail(qel::Site{396, "qras::QrasFileMaker::SaveGreaterZoom"}, "Cancel");
    }
  return true;
}

/// The block header table of the grids is held in memory while the file is made and opened, and written
/// whole: images placed far apart with fine pixels would lay out a table of terabytes. Refused before the
/// output is touched, naming the grid when `log`.
bool TableFits(const LevelGrids& grids, std::int64_t memoryLimit, bool log) {
  std::int64_t headers = 0;  // level 0 has at most 2^24 x 2^24 blocks: no overflow
  for (const auto& g : grids) headers += std::int64_t{g.x} * g.y;
  const std::int64_t bytes = headers * std::int64_t{sizeof(QrasBlockHeader)};
  const std::uint64_t available = qel::GetAvailableMemory();
  const auto level0 = grids[0];
  if (bytes > memoryLimit)
    return log && qel::Fail(fmt::format(
                      "a grid of {} x {} blocks needs {} block headers ({} bytes), beyond the memory "
                      "budget of {} bytes",
                      level0.x, level0.y, headers, bytes, memoryLimit));
  if (static_cast<std::uint64_t>(bytes) >= available)
    return log &&
           qel::Fail(fmt::format("a grid of {} x {} blocks needs {} block headers ({} bytes), beyond the {} "
                                 "bytes of memory available",
                                 level0.x, level0.y, headers, bytes, available));
  return true;
}

/// Where the new file fits: beside the old one, which then stays until the new one is whole, or only in the
/// old one's place.
enum class Room : std::uint8_t { None, Beside, InPlace };

/// The bytes of the file that the images make: the table and every block that the making writes, the
/// level-0 blocks of each image's rectangle and, above them, the coarser blocks with a child. An image of
/// coarse pixels among fine ones paints every fine block it covers; on a disk without room for them the make
/// fails at once instead of filling the disk first, saying so when `log`.
Room FitsOnDisk(const qel::ColoringClass& images, const LevelGrids& grids, double pixelSize,
                const std::wstring& output, bool log) {
  const std::optional<std::uint64_t> free = qel::FreeDiskSpaceFor(output);
  if (!free) return Room::Beside;  // the writes report a disk that cannot be asked
  // The table fits the memory budget, so one bit a block of it does too.
  qel::TPoint2d<int> grid = grids[0];
  std::vector<bool> painted(std::size_t(grid.x) * std::size_t(grid.y));
  for (const qel::TiffImageHeader& image : images.images) {
    if (!image.readable) continue;  // its read fails: it paints nothing
    const auto blocks = ImageBlocks(image.extent, images.extent, pixelSize, grid);
    for (int x = blocks.min.x; x <= blocks.max.x; ++x)
      std::fill_n(painted.begin() + std::ptrdiff_t(std::size_t(x) * grid.y + blocks.min.y),
                  blocks.max.y - blocks.min.y + 1, true);
  }
  std::uint64_t headers = painted.size(), blocks = std::count(painted.begin(), painted.end(), true);
  for (std::int64_t l = 1; l < grids.GetCount(); ++l) {
    const qel::TPoint2d<int> coarse = grids[l];
    std::vector<bool> above(std::size_t(coarse.x) * std::size_t(coarse.y));
    for (int x = 0; x < grid.x; ++x)
      for (int y = 0; y < grid.y; ++y)
        if (painted[std::size_t(x) * grid.y + y] && x / 2 < coarse.x && y / 2 < coarse.y)
          above[std::size_t(x / 2) * coarse.y + y / 2] = true;
    headers += above.size();
    blocks += std::count(above.begin(), above.end(), true);
    painted.swap(above);
    grid = coarse;
  }
  const std::uint64_t bytes = std::uint64_t(kGridsOffset) + 8 * grids.GetCount() +
                              sizeof(QrasBlockHeader) * headers + std::uint64_t(kBlockBytes) * blocks;
  if (bytes <= *free) return Room::Beside;
  // Without room for both, a file made over is emptied first: its bytes count as free, and a make that
  // then fails leaves a file without an end time, which no open takes.
  std::error_code unknown;
  const std::uintmax_t old = std::filesystem::file_size(qel::platform::NativePath(output), unknown);
  if (bytes <= *free + (unknown ? 0 : old)) return Room::InPlace;
  if (log)
    qel::Fail(
        fmt::format("the images paint {} blocks of a grid of {} x {} ({} bytes), beyond the {} bytes "
                    "free on the disk",
                    blocks, grids[0].x, grids[0].y, bytes, *free));
  return Room::None;
}

/// The pyramid that the images that can be read lay out: the finest pixel size over them, the union of their
/// extents and the grids of that many pixels. The grids are empty where the extent gives no size that they
/// can hold.
struct Layout {
  double pixelSize = 0;
  qel::TMinMax2d<double> extent;
  LevelGrids grids;
};

double FinestPixel(const qel::TMinMax2d<double>& pixelSizes) {
  return std::min(pixelSizes.min.x, pixelSizes.min.y);
}

Layout LayOut(const qel::ColoringClass& images) {
  Layout layout{FinestPixel(images.pixelSizeRange), images.extent, {}};
  // Rounded: a width worked out as 128.9999 pixels is 129 pixels and needs its second block.
  const double width = std::round((layout.extent.max.x - layout.extent.min.x) / layout.pixelSize);
  const double height = std::round((layout.extent.max.y - layout.extent.min.y) / layout.pixelSize);
  constexpr double kLargest = std::numeric_limits<std::int32_t>::max() - kBlockEdge;
  if (layout.pixelSize > 0 && width >= 1 && width <= kLargest && height >= 1 && height <= kLargest)
    layout.grids = QrasFileMaker::CalculateLevelGrids({static_cast<int>(width), static_cast<int>(height)});
  return layout;
}

/// Where the layout's file fits, checked before the output is touched: grids that hold its size, a block
/// table within the memory budget and the memory, and room on the disk of `target`. Room::None when it does
/// not fit, the reason logged when `log`.
Room LayoutRoom(const Layout& layout, const qel::ColoringClass& images, std::int64_t memoryLimit,
                const std::wstring& target, bool log) {
  if (layout.grids.IsEmpty()) {
    if (log) qel::Fail("image extent out of range");
    return Room::None;
  }
  if (!TableFits(layout.grids, memoryLimit, log)) return Room::None;
  return FitsOnDisk(images, layout.grids, layout.pixelSize, target, log);
}

using ImageRead = QrasFileMaker::ImageRead;

/// Reads image `i` into the image raster, as the painting reads it. A read that fails is logged as the
/// painting logs an image that it skips, and the image lays out nothing from then on.
void ReadImage(qel::ColoringClass& images, std::vector<ImageRead>& reads, std::size_t i) {
  images.currentImage = -1;
  qel::TiffImageHeader& image = images.images[i];
  if (image.ReadRaster(images.workRaster)) {
    reads[i] = ImageRead::Read;
    images.currentImage = static_cast<std::int32_t>(i);
    return;
  }
  qel::LogError(qel::Site{208, "qras::QrasFileMaker::SaveFirstZoom"});
  reads[i] = ImageRead::Failed;
  image.readable = 0;
}

/// Reads, for each edge of the layout and for its pixel size, the images that set it, in list order, until
/// one of them reads, unless an image that was read sets it already: an image whose read fails lays out
/// nothing, and the images left may lay out a pyramid that fits. True when a read failed, with the list's
/// extent and ranges taken again from the images left.
bool ReadLayoutBounds(qel::ColoringClass& images, std::vector<ImageRead>& reads) {
  const qel::TMinMax2d<double> e = images.extent;
  const double finest = FinestPixel(images.pixelSizeRange);
  using Header = qel::TiffImageHeader;
  const std::array<bool (*)(const Header&, const qel::TMinMax2d<double>&, double), 5> setters = {
      [](const Header& h, const qel::TMinMax2d<double>& all, double) { return h.extent.min.x == all.min.x; },
      [](const Header& h, const qel::TMinMax2d<double>& all, double) { return h.extent.min.y == all.min.y; },
      [](const Header& h, const qel::TMinMax2d<double>& all, double) { return h.extent.max.x == all.max.x; },
      [](const Header& h, const qel::TMinMax2d<double>& all, double) { return h.extent.max.y == all.max.y; },
      [](const Header& h, const qel::TMinMax2d<double>&, double pixel) {
        return std::min(h.pixelWidth, h.pixelHeight) == pixel;
      }};
  bool failed = false;
  const std::size_t n = images.images.size();
  for (const auto sets : setters) {
    const auto setsIt = [&](std::size_t i) {
      return images.images[i].readable && sets(images.images[i], e, finest);
    };
    bool held = false;
    for (std::size_t i = 0; i < n && !held; ++i) held = setsIt(i) && reads[i] == ImageRead::Read;
    for (std::size_t i = 0; i < n && !held; ++i) {
      if (!setsIt(i) || reads[i] != ImageRead::NotYet) continue;
      ReadImage(images, reads, i);
      held = reads[i] == ImageRead::Read;
      failed = failed || !held;
    }
  }
  if (failed) images.MeasureReadable();
  return failed;
}

/// Reads every image that can be read and has not been yet; those whose read fails lay out nothing.
void ReadEveryImage(qel::ColoringClass& images, std::vector<ImageRead>& reads) {
  bool failed = false;
  for (std::size_t i = 0; i < images.images.size(); ++i)
    if (images.images[i].readable && reads[i] == ImageRead::NotYet) {
      ReadImage(images, reads, i);
      failed = failed || reads[i] == ImageRead::Failed;
    }
  if (failed) images.MeasureReadable();
}

/// Whether two extents share more than an edge or a corner.
bool Overlap(const qel::TMinMax2d<double>& a, const qel::TMinMax2d<double>& b) {
  return a.min.x < b.max.x && b.min.x < a.max.x && a.min.y < b.max.y && b.min.y < a.max.y;
}

/// Records that the read of image `i` failed, in the painting of level 0: it lays out nothing from now on.
/// True when what was laid out or painted without it would differ: the images left give another pixel size
/// or extent, or it overlaps an image painted before it, which gave way to it where its centre was nearer.
bool DropFromPainting(qel::ColoringClass& images, std::vector<ImageRead>& reads, std::size_t i,
                      const std::vector<bool>& painted) {
  reads[i] = ImageRead::Failed;
  qel::TiffImageHeader& image = images.images[i];
  if (!image.readable) return false;  // it laid out nothing
  bool overlapsPainted = false;
  for (const qel::TiffImageHeader* neighbour : image.neighbours)
    overlapsPainted = overlapsPainted || (painted[std::size_t(neighbour - images.images.data())] &&
                                          Overlap(neighbour->extent, image.extent));
  const qel::TMinMax2d<double> extent = images.extent;
  const double pixel = FinestPixel(images.pixelSizeRange);
  image.readable = 0;
  images.MeasureReadable();
  return overlapsPainted || images.extent != extent || FinestPixel(images.pixelSizeRange) != pixel;
}

/// Whether any image of the list has pixels that can be read: without one the make would write a file that
/// holds nothing in place of the output. The painting logs each image that it skips; when none is left to
/// paint, each image's reason is logged here.
bool AnyImageReadable(const qel::ColoringClass& images) {
  for (const qel::TiffImageHeader& image : images.images)
    if (image.CanReadRaster(false)) return true;
  for (const qel::TiffImageHeader& image : images.images) image.CanReadRaster(true);
  return qel::Fail("no image could be read");
}

}  // namespace

LevelGrids QrasFileMaker::CalculateLevelGrids(const qel::TPoint2d<int>& imageSize) {
  const qel::TPoint2d<int> level0{static_cast<int>(std::ceil(imageSize.x * 0.0078125)),
                                  static_cast<int>(std::ceil(imageSize.y * 0.0078125))};
  std::vector<qel::TPoint2d<int>> grids{level0};
  qel::TPoint2d<int> c = level0;
  while (!(c.x <= kScreenBlocks.x && c.y <= kScreenBlocks.y)) {
    c = {CeilHalf(c.x), CeilHalf(c.y)};
    grids.push_back({std::min(std::max(c.x, 2), level0.x), std::min(std::max(c.y, 2), level0.y)});
  }
  return LevelGrids(grids.data(), static_cast<std::int64_t>(grids.size()));
}

bool QrasFileMaker::MakeNewQrasFile(const std::wstring& path, const LevelGrids& grids,
                                    const qel::TMinMax2d<double>& range, double pixelSize, QrasFile& file) {
  if (!file.Create(path)) {
    qel::LogNotCreated(path);
    return qel::Fail(qel::Site{117});
  }
  QrasMainHeader header;
  header.version = kVersion;
  header.levelCount = static_cast<std::int32_t>(grids.GetCount());
  header.SetRange(range);
  header.pixelSize = pixelSize;
  header.blockEdge = kBlockEdge;
  header.startTime = static_cast<std::int64_t>(std::time(nullptr));
  if (!file.SaveMainHeader(header)) return qel::Fail(qel::Site{131});
  if (!file.SaveBlockSizes(grids)) return qel::Fail(qel::Site{137});
  const BlockHeaderTable empty(grids);
  if (!empty.HasCells() || !file.SaveBlockHeaders(empty)) return qel::Fail(qel::Site{144});
  return true;
}

QrasFileMaker::Painting QrasFileMaker::SaveFirstZoom(qel::ColoringClass& images,
                                                     std::vector<ImageRead>& reads, QrasFile& file,
                                                     std::uint64_t options,
                                                     qel::RangeStackCallback& progress) {
  BlockRaster work;
  if (!MakeBlockRaster(work)) return Painting::Failed;
  file.SetWritePosition(file.DataStart(), 0);
  const std::size_t n = images.images.size();
  if (n == 0) {
    qel::LogError(qel::Site{199});
    return Painting::Failed;
  }
  const double pixelSize = file.GetDistCoeff();
  const qel::TPoint2d<int> grid = file.GetZoomSizes()[0];
  std::vector<bool> painted(n);
  for (std::size_t i = 0; i < n; ++i) {
    qel::ScopedProgressRange share(progress, qel::EqualShare(i, n));
    // An image whose read failed before is passed over: its reason is in the log once.
    if (reads[i] == ImageRead::Failed) continue;
    const qel::TiffImageHeader& image = images.images[i];
    images.currentImage = -1;
    // Each read sizes the image raster to its own image: one that the list could not size for the largest
    // image keeps no other image from being painted.
    if (!image.ReadRaster(images.workRaster)) {
      qel::LogError(qel::Site{208});
      if (DropFromPainting(images, reads, i, painted)) return Painting::LayOutAgain;
      continue;
    }
    reads[i] = ImageRead::Read;
    images.currentImage = static_cast<std::int32_t>(i);
    ImagePainter painter(images, image, options);
    const auto blocks = ImageBlocks(image.extent, images.extent, pixelSize, grid);
    if (!SaveFirstZoomOneImage(painter, file, blocks, work, progress)) {
      qel::LogError(qel::Site{220});
      return Painting::Failed;
    }
    painted[i] = true;
  }
  if (std::none_of(painted.begin(), painted.end(), [](bool p) { return p; })) {
    qel::LogError("no image could be read");
    return Painting::Failed;
  }
  return file.ReSaveBlockHeaders() ? Painting::Done : Painting::Failed;
}

bool QrasFileMaker::SaveGreaterZooms(QrasFile& file, qel::RangeStackCallback& progress) {
  BlockRaster work;
  ChildBlocks children;
  if (!MakeBlockRaster(work) || !children.Create({2, 2})) return false;
  for (int a = 0; a < 2; ++a)
    for (int b = 0; b < 2; ++b)
      if (!MakeBlockRaster(children.At(a, b))) return false;
  const int levels = file.GetZoomsCount();
  for (int l = 1; l < levels; ++l) {
    qel::ScopedProgressRange share(progress, qel::EqualShare(l - 1, levels - 1));
    if (!SaveGreaterZoom(file, l, work, children, progress)) return qel::Fail(qel::Site{362});
  }
  return file.ReSaveBlockHeaders();
}

bool QrasFileMaker::MakeNew(const std::vector<std::wstring>& inputs, const std::wstring& output,
                            std::uint64_t options, QRGB background, std::uint8_t tolerance,
                            qel::RangeStackCallback& progress, std::int64_t memoryLimit) {
  qel::ColoringClass images;
  // Without one usable image there is no extent to lay out: stop before the output is touched, with the
  // lines of an image list found empty.
  if (inputs.empty() || !images.ReadFileList(inputs)) {
    qel::LogError(qel::Site{199, "qras::QrasFileMaker::SaveFirstZoom"});
    return qel::Fail(qel::Site{53});
  }
  if (!AnyImageReadable(images)) return qel::Fail(qel::Site{53});
  images.noDataTolerance = tolerance;
  images.noDataColour = background;
  // An image that cannot be read keeps its place in the list and is skipped when its read fails with the
  // reason; it lays out nothing, and without one that can be read nothing would be painted or written.
  if (std::none_of(images.images.begin(), images.images.end(),
                   [](const qel::TiffImageHeader& image) { return image.readable != 0; })) {
    for (const qel::TiffImageHeader& image : images.images)
      if (!image.ReadRaster(images.workRaster))
        qel::LogError(qel::Site{208, "qras::QrasFileMaker::SaveFirstZoom"});
    return qel::Fail(qel::Site{53});
  }

  const auto noneLeft = [&images] {
    if (std::any_of(images.images.begin(), images.images.end(),
                    [](const qel::TiffImageHeader& image) { return image.readable != 0; }))
      return false;
    qel::LogError("no image could be read");
    return true;
  };
  std::vector<ImageRead> reads(images.images.size(), ImageRead::NotYet);
  // The layout follows the images whose tags promise pixels; where it cannot be made, the images that set
  // its edges and pixel size are read first, so that one whose read fails does not refuse the others.
  const std::wstring target = qel::ReplacedFile(output);
  Layout layout = LayOut(images);
  Room room = LayoutRoom(layout, images, memoryLimit, target, false);
  while (room == Room::None && ReadLayoutBounds(images, reads)) {
    layout = LayOut(images);
    room = LayoutRoom(layout, images, memoryLimit, target, false);
  }
  if (noneLeft()) return qel::Fail(qel::Site{53});
  if (room == Room::None) {
    if (layout.grids.IsEmpty()) return qel::Fail("image extent out of range");
    LayoutRoom(layout, images, memoryLimit, target, true);
    return false;
  }
  // Made beside the output under a free name and put in its place once whole, so that a make that fails or
  // is cancelled leaves the old file as it was.
  qel::ReplacingFile replacement(output, L".qras");

  QrasFile file;
  const std::wstring& path = room == Room::Beside ? replacement.Path() : replacement.Target();
  progress.SetStage(0);
  for (;;) {
    if (!MakeNewQrasFile(path, layout.grids, layout.extent, layout.pixelSize, file))
      return qel::Fail(qel::Site{45});
    qel::ScopedProgressRange first(progress, 0, 0.5);
    const Painting painting = SaveFirstZoom(images, reads, file, options, progress);
    if (painting == Painting::Done) break;
    if (painting == Painting::Failed) return qel::Fail(qel::Site{53});
    // An image whose read failed laid out a grid or won overlaps that the others do not: the others are
    // read first, so that the make begins again once, on the images whose pixels are known to be read. The
    // new layout needs no more memory or disk than the one checked.
    ReadEveryImage(images, reads);
    if (noneLeft()) return qel::Fail(qel::Site{53});
    layout = LayOut(images);
    if (layout.grids.IsEmpty()) return qel::Fail("image extent out of range");
  }
  {
    qel::ScopedProgressRange greater(progress, 0.5, 0.5);
    if (!SaveGreaterZooms(file, progress)) return qel::Fail(qel::Site{61});
  }
  if (!file.UpdateTimeStampEnd()) return qel::Fail(qel::Site{68});
  file.Close();
  if (room != Room::InPlace && !replacement.PutInPlace()) return false;
  // A pyramid of one level has no coarser levels to report: the host sees the file whole once it is.
  progress.ReportStageDone();
  return true;
}

}  // namespace qras
