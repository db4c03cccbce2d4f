#pragma once
// Georeferenced TIFF images: the size of an image and its placement in XY from the ".tfw" world file beside
// it, its pixels read into an RGBA raster, and RGB rasters written as TIFF files.
//
// Row 0 of every raster is the bottom row of the image (the southern edge of a north-up photograph), while
// TIFF stores the top row first; every reader and writer here turns the image over. libtiff does the coding.
// Its messages are kept per file (never through its process-wide handlers, which the host may own) and a
// refused image is logged with libtiff's reason.
//
//   qel::TiffImageHeader image;
//   if (image.LoadFromFile(path) && image.worldFileRead && image.MakeAndReadRaster(raster))
//     image.GetPixelAt(raster, {x, y}, colour);

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "qellibrary/array/array2demul.h"
#include "qellibrary/coloring/color.h"
#include "qellibrary/geometry/point.h"

namespace qel {

/// One image: its path, size in pixels and placement in XY. Filled by LoadFromFile and then only read; the
/// pixels live in a raster that the caller owns. A TIFF file is open only inside one call. Copying copies the
/// neighbour pointers, not the records they point to.
struct TiffImageHeader {
  std::wstring path;         ///< Full path of the TIFF file.
  double pixelWidth = 0;     ///< World-file line 1: width of a pixel in XY units.
  double pixelHeight = 0;    ///< World-file line 4 with its sign changed: positive for a north-up image.
  double rotation1 = 0;      ///< World-file line 2. Rotated images are not supported: kept, never used.
  double rotation2 = 0;      ///< World-file line 3, likewise.
  TPoint2d<double> centre;   ///< Centre of `extent`.
  std::uint32_t width = 0;   ///< ImageWidth, pixels.
  std::uint32_t height = 0;  ///< ImageLength, pixels.
  /// XY rectangle covered by the image. Lines 5 and 6 of the world file are taken as its left and top edges,
  /// with no half-pixel shift; SaveWorldFile writes them back the same way.
  TMinMax2d<double> extent;
  std::uint8_t worldFileFound = 0;  ///< 1 when the world file could be opened.
  /// Images whose extent touches this one; filled by the colouring's image list, which owns them.
  std::vector<TiffImageHeader*> neighbours;
  std::wstring title;  ///< File name of the image without folder and extension.
  /// 1 when all six world-file lines were read and give finite numbers with positive pixel sizes. Callers
  /// that place pixels check this flag, not the result of LoadFromFile.
  std::uint8_t worldFileRead = 0;
  /// 1 when the image's strips or tiles can hold the size it states. Without it the image keeps its place in
  /// a list, sizes nothing by `width` and `height`, and its read fails with the reason.
  std::uint8_t sizeHeld = 0;
  /// 1 when ReadRaster can take the image as far as its tags tell: `sizeHeld`, and samples of a layout that
  /// it reads. Without it the image keeps its place in a list and its read fails with the reason, but it
  /// widens no extent, sizes no raster and counts no block.
  std::uint8_t readable = 0;

  /// Reads the image's size and then its world file. False (logged) only when the TIFF cannot be opened.
  /// Whether its strips or tiles can hold the size it states (inside the file, no shorter than their rows,
  /// no more than their codec can decode the file's bytes to, at least one of them stored)
  /// shows in `sizeHeld`, whether ReadRaster takes it in `readable`; a missing, short or unusable world file
  /// in `worldFileRead`.
  bool LoadFromFile(std::wstring_view imagePath);

  /// Reads the world file beside `path`: the same folder (the current one for a bare file name), the image's
  /// title and ".tfw" in any letter case, LF or CR LF lines. Sets `title`, the pixel sizes, `extent` and
  /// `centre`; false when it is missing, has fewer than six readable lines, or gives a value that is not
  /// finite or a pixel size that is not above 0.
  bool LoadWorldFile();

  /// Writes the world file of an image (its folder, title and ".tfw"): six lines "{:0.6f}" with the pixel
  /// width, 0, 0, minus the pixel height, the minimum x and the maximum y of `extent`. False, logging
  /// nothing (the caller's failure line says what was not written), when it cannot be written; a world file
  /// cut short is removed.
  bool SaveWorldFile(std::wstring_view imagePath) const;
  /// SaveWorldFile to the file `worldPath` itself.
  bool SaveWorldFileAs(std::wstring_view worldPath) const;

  /// Reads the pixels of the image at `path` into `raster`, which is sized to (`width`, `height`) unless it
  /// has that size already. Reads 8-bit RGB and RGBA images, in strips or tiles, interleaved, any compression
  /// libtiff decodes (JPEG-coded YCbCr is converted to RGB by libtiff); RGB pixels get alpha 255. In tiled
  /// images opaque black (0, 0, 0, 255) is "no data" and leaves the default grey (128, 128, 128, 255). A
  /// strip or tile of byte count 0, which writers of sparse files leave empty, reads as zeros: black, opaque
  /// in RGB and transparent in RGBA images (so the default grey in a tiled RGB image). A sparse image, which
  /// stores some of its blocks, is read whole; one that stores no block holds no pixel and is refused. Its
  /// raster is sized as any image's, after the memory check, which refuses one that does not fit.
  /// False (logged) when the file cannot be opened, its data cannot hold its stated size, it does not have
  /// the header's size or has another sample layout (grey, palette, 16 bits, separate planes, CMYK, ...),
  /// all checked before the raster is sized, when the raster cannot be sized, or when a row or tile cannot
  /// be decoded.
  bool ReadRaster(Raster<QRGBA>& raster) const;
  /// Whether ReadRaster takes the image's sample layout (8-bit RGB or RGBA, interleaved), asked before
  /// anything is made of the image; false otherwise, with the reason logged when `logReason`. No pixel is
  /// decoded.
  bool CanReadRaster(bool logReason) const;

  /// ReadRaster into `raster` sized to the header's size, once the checks of ReadRaster have passed: an
  /// image that they refuse leaves the raster as it was. False (logged) when it cannot be sized.
  bool MakeAndReadRaster(Raster<QRGBA>& raster) const;

  /// The pixel under an XY position of a raster that holds this image: column floor((x − min x) / (max x −
  /// min x) × width), row likewise from min y, row 0 at the bottom. False outside the image (a position on
  /// max x or max y is outside), for a raster without pixels or one smaller than the image.
  bool GetPixelAt(const Raster<QRGBA>& raster, TPoint2d<double> position, QRGBA& colour) const;

  /// Writes `raster` as an uncompressed 8-bit RGB TIFF of (`width`, `height`) pixels, top row first, making
  /// the folders on the way. The raster's mirror flags are not consulted: its storage row height − 1 is the
  /// top row. False (logged) when the raster does not have that size, is empty, or the file cannot be created
  /// or fully written.
  bool SaveToFile(const Raster<QRGB>& raster, std::wstring_view outputPath) const;
};

/// The world file that SaveWorldFile writes for the image at `imagePath`: its folder, title and ".tfw".
std::wstring WorldFilePath(std::wstring_view imagePath);
/// The world file that LoadWorldFile reads for the image at `imagePath`: WorldFilePath, or a file whose name
/// differs from it only in letter case when that one is missing.
std::wstring FindWorldFile(std::wstring_view imagePath);

/// Writes an RGB raster as a TIFF file of its own size (TiffImageHeader::SaveToFile with a header of that
/// size, no placement). False, logged, when the raster cannot be written.
bool SaveToTiff(const Raster<QRGB>& raster, std::wstring_view outputPath);

}  // namespace qel
