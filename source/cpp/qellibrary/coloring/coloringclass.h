#pragma once
// qel::ColoringClass: a folder of georeferenced TIFF images (with ".tfw" world files) from which points and
// rasters take their colours: the images' placements, which of them touch, and the pixels of the one image
// being worked on. Where images overlap, the caller gives a point the colour of the image whose centre is
// nearest; a near-white pixel can count as "no data", so that a neighbouring image fills in.
//
//   qel::ColoringClass coloring(folder);
//   if (!coloring.ReadFolder(folder, false)) return false;     // no image with a world file
//   for (int i = 0; i < coloring.images.size(); ++i) ... coloring.images[i].ReadRaster(coloring.workRaster)
//   ...

#include <cfloat>
#include <cstdint>
#include <string>
#include <vector>

#include "qellibrary/array/array2demul.h"
#include "qellibrary/coloring/color.h"
#include "qellibrary/geometry/point.h"
#include "qellibrary/raster/tiffimage.h"

namespace qel {

class ColoringClass {
 public:
  ColoringClass() = default;
  explicit ColoringClass(std::wstring imageFolder) : folder(std::move(imageFolder)) {}
  ColoringClass(const ColoringClass&) = delete;
  ColoringClass& operator=(const ColoringClass&) = delete;

  /// Lists the "*.tif" files of the folder (and its sub-folders when asked) and reads them as ReadFileList
  /// does. False without a report when the folder holds none.
  bool ReadFolder(const std::wstring& imageFolder, bool subFolders);
  /// Keeps the images whose header and complete world file can be read, in list order, links the neighbours,
  /// and takes the union of the extents, the ranges of pixel and image sizes and the work raster's size from
  /// the images that ReadRaster can take (TiffImageHeader::readable). An image that it cannot is kept too,
  /// widening nothing, and its read fails with the reason. False (logged) when no image is kept. A work
  /// raster beyond the memory is not made: it stays empty until a read sizes it for its own image, and the
  /// read of the largest image reports the refusal.
  bool ReadFileList(const std::vector<std::wstring>& paths);
  /// Takes the union of the extents and the ranges of pixel and image sizes from the images that can be read
  /// (TiffImageHeader::readable) and links the neighbours again, so that an image found unreadable since
  /// widens nothing and wins no overlap. Answers the size of the image of the most pixels among them,
  /// (0, 0) when none can be read.
  TPoint2d<int> MeasureReadable();
  /// Every image's neighbours: the other images that can be read whose extents meet its own, touching edges
  /// included.
  void LinkNeighbours();
  /// Whether a pixel counts as no data: the mean of its three channel distances to `noDataColour`, in
  /// whole numbers, is at most `noDataTolerance`. Alpha does not count.
  bool ColorDistance(const QRGBA& pixel) const;

  std::wstring folder;
  std::int32_t currentImage = -1;  ///< The image whose pixels are in workRaster.
  Raster<QRGBA> workRaster;
  /// Over the images that can be read; empty when none can.
  TMinMax2d<double> extent{{DBL_MAX, DBL_MAX}, {-DBL_MAX, -DBL_MAX}};
  TMinMax2d<double> pixelSizeRange{{DBL_MAX, DBL_MAX}, {-DBL_MAX, -DBL_MAX}};
  TMinMax2d<int> imageSizeRange{{INT32_MAX, INT32_MAX}, {INT32_MIN, INT32_MIN}};
  /// Kept in place once read: the neighbour pointers point into it.
  std::vector<TiffImageHeader> images;
  std::uint8_t noDataTolerance = 13;
  QRGB noDataColour{255, 255, 255};
};

}  // namespace qel
