#include "qellibrary/coloring/coloringclass.h"

#include <algorithm>
#include <cstdlib>

#include "qellibrary/array/array.h"
#include "qellibrary/files/paths.h"
#include "qellibrary/log/log.h"

namespace qel {

namespace {

bool Meet(const TMinMax2d<double>& a, const TMinMax2d<double>& b) {
  return a.min.x <= b.max.x && b.min.x <= a.max.x && a.min.y <= b.max.y && b.min.y <= a.max.y;
}

}  // namespace

bool ColoringClass::ReadFolder(const std::wstring& imageFolder, bool subFolders) {
  folder = imageFolder;
  const std::vector<std::wstring> paths = ListFiles(imageFolder, L"*.tif", subFolders);
  return !paths.empty() && ReadFileList(paths);
}

bool ColoringClass::ReadFileList(const std::vector<std::wstring>& paths) {
  images.clear();
  currentImage = -1;
  for (const std::wstring& path : paths) {
    TiffImageHeader header;
    // An image that cannot be read keeps its place, and its read fails with the reason; its stated size and
    // placement would lay out grids and rasters for pixels that no read gives.
    if (header.LoadFromFile(path) && header.worldFileRead == 1) images.push_back(std::move(header));
  }
  const TPoint2d<int> largest = MeasureReadable();
  if (images.empty()) return Fail(Site{175});
  // Sized for the image of the most pixels: every read sizes it to its own image anyway. The largest width
  // times the largest height would be far more than any one image where a long strip meets a tall one
  // (a raster of terabytes for two images of megabytes), and its refusal would leave no image readable.
  // An image that cannot be read sizes nothing; a list of such images alone gets one pixel, so that each
  // read tells why it fails. A raster beyond the memory is left to the read of its image, which refuses it
  // with the memory check's report, once, and leaves the other images theirs.
  const TPoint2d<int> size{std::max(largest.x, 1), std::max(largest.y, 1)};
  if (FitsAvailableMemory(std::uint64_t(size.x) * std::uint64_t(size.y) * sizeof(QRGBA)))
    workRaster.Create(size);
  return true;
}

TPoint2d<int> ColoringClass::MeasureReadable() {
  imageSizeRange = {{INT32_MAX, INT32_MAX}, {INT32_MIN, INT32_MIN}};
  extent = {{DBL_MAX, DBL_MAX}, {-DBL_MAX, -DBL_MAX}};
  pixelSizeRange = extent;
  TPoint2d<int> largest{0, 0};  // the image of the most pixels that can be read
  for (const TiffImageHeader& header : images) {
    if (!header.readable) continue;
    const int w = static_cast<int>(std::min<std::uint32_t>(header.width, INT32_MAX));
    const int h = static_cast<int>(std::min<std::uint32_t>(header.height, INT32_MAX));
    imageSizeRange = {{std::min(imageSizeRange.min.x, w), std::min(imageSizeRange.min.y, h)},
                      {std::max(imageSizeRange.max.x, w), std::max(imageSizeRange.max.y, h)}};
    pixelSizeRange = {{std::min(pixelSizeRange.min.x, header.pixelWidth),
                       std::min(pixelSizeRange.min.y, header.pixelHeight)},
                      {std::max(pixelSizeRange.max.x, header.pixelWidth),
                       std::max(pixelSizeRange.max.y, header.pixelHeight)}};
    extent = {{std::min(extent.min.x, header.extent.min.x), std::min(extent.min.y, header.extent.min.y)},
              {std::max(extent.max.x, header.extent.max.x), std::max(extent.max.y, header.extent.max.y)}};
    if (std::int64_t{w} * h > std::int64_t{largest.x} * largest.y) largest = {w, h};
  }
  LinkNeighbours();
  return largest;
}

void ColoringClass::LinkNeighbours() {
  for (std::size_t i = 0; i < images.size(); ++i) {
    images[i].neighbours.clear();
    // An image that cannot be read paints and colours nothing, so it wins no overlap.
    for (std::size_t j = 0; j < images.size(); ++j)
      if (j != i && images[j].readable && Meet(images[i].extent, images[j].extent))
        images[i].neighbours.push_back(&images[j]);
  }
}

bool ColoringClass::ColorDistance(const QRGBA& pixel) const {
  const int d = std::abs(int(pixel.red) - int(noDataColour.red)) +
                std::abs(int(pixel.green) - int(noDataColour.green)) +
                std::abs(int(pixel.blue) - int(noDataColour.blue));
  return d / 3 <= noDataTolerance;
}

}  // namespace qel
