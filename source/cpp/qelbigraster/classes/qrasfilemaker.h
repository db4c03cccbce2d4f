#pragma once
// qras::QrasFileMaker builds a big-raster file from georeferenced TIFF images:
//
// 1. The images' world files give one pixel size (the finest over all images) and one extent (their union);
//    the level grids follow, level 0 in 128-pixel blocks and each further level halved until it fits a
//    15 x 9 block screen.
// 2. Every image in turn paints the level-0 blocks it covers. Each block pixel takes the source pixel under
//    its centre; where images overlap, the image whose centre is nearest wins (a later image over an equal
//    distance), and pixels within a tolerance of a background colour can be left out so that another image
//    shows through. A block touched by several images is read back and rewritten once per image.
// 3. Each coarser level is reduced from the level below, four blocks into one, averaging every channel
//    (transparency too, so edges of the image fade).
//
// Memory stays at one image raster and a few blocks, whatever the number of images. The maker keeps no state
// between calls.

#include <cstdint>
#include <string>
#include <vector>

#include "qelbigraster/classes/qrasfile.h"
#include "qellibrary/coloring/color.h"
#include "qellibrary/coloring/coloringclass.h"
#include "qellibrary/rangestackcallback/rangestackcallback.h"
#include "qellibrary/raster/combine4to1.h"

namespace qras {

/// Four child blocks, [column offset][row offset], reduced into one with BlockRaster::Combine4to1.
using ChildBlocks = qel::Array2d<BlockRaster>;

class QrasFileMaker {
 public:
  /// Bits of the options.
  static constexpr std::uint64_t kSkipBackground = 1;

  /// Makes `output` from the images at `inputs`. False, with nothing written, when no input is an image
  /// with a world file whose pixels can be read, or when the images' placements lay out a grid whose block
  /// header table is larger than `memoryLimit` bytes or than the memory available. An image whose read fails
  /// lays out nothing, whatever its tags promised: a layout that does not fit first reads the images that
  /// set its edges and pixel size, and a read that fails while level 0 is painted, where the images left lay
  /// out another grid or win other overlaps, has the others read and the make begin again. The file is
  /// written beside the output under a free name and put in its place once whole, so that a cancel or a write
  /// failure leaves the old output as it was; only when the disk has no room for both is it written over
  /// the old output, and a make that then fails leaves a file with an end time of 0, which Load refuses.
  static bool MakeNew(const std::vector<std::wstring>& inputs, const std::wstring& output,
                      std::uint64_t options, QRGB background, std::uint8_t tolerance,
                      qel::RangeStackCallback& progress, std::int64_t memoryLimit = kDefaultMemoryLimit);

  /// The grids of an image of (width, height) level-0 pixels: level 0 in whole blocks, then halved (at least
  /// 2 and at most level 0 per axis) until the halved grid fits 15 x 9 blocks.
  static LevelGrids CalculateLevelGrids(const qel::TPoint2d<int>& imageSize);

  /// What a make knows of the pixels of each image of its list: not read yet, read whole, or a read that
  /// failed (logged): such an image is no longer `readable` and lays out nothing.
  enum class ImageRead : std::uint8_t { NotYet, Read, Failed };
  /// How the painting of level 0 ended: done, failed (logged), or stopped at an image whose read failed and
  /// without which the images lay out another grid or win other overlaps, so that the make must begin again.
  enum class Painting : std::uint8_t { Done, Failed, LayOutAgain };

  static bool MakeNewQrasFile(const std::wstring& path, const LevelGrids& grids,
                              const qel::TMinMax2d<double>& range, double pixelSize, QrasFile& file);
  /// Paints every image that can be read into level 0, in list order, each image's read recorded in `reads`.
  static Painting SaveFirstZoom(qel::ColoringClass& images, std::vector<ImageRead>& reads, QrasFile& file,
                                std::uint64_t options, qel::RangeStackCallback& progress);
  static bool SaveGreaterZooms(QrasFile& file, qel::RangeStackCallback& progress);
};

}  // namespace qras
