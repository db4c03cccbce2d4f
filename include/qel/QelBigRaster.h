#pragma once
/// @file
/// QelBigRaster: builds tiled image pyramids from georeferenced images, draws them as textures within a
/// memory budget and exports regions to TIFF.
///
/// A host loads the library by name (dlopen with RTLD_LOCAL) and looks its exports up by their plain names.
/// This header gives each export's type under the namespace QelBigRaster, so that a host can include the
/// headers of all five libraries in one file, although several of them export functions of the same name:
///
///   auto* getVersion = reinterpret_cast<QelBigRaster::GetDllVersion*>(dlsym(library, "GetDllVersion"));
///
/// Texts are null-terminated wide strings; a null text counts as empty. No export throws: failures come back
/// as the failure value named with each export, after a line in "LogErrors.txt" of the data folder.
///
/// A big-raster file holds one RGBA image as a pyramid: level 0 has the finest pixels (the finest pixel size
/// of the images it was made from), each further level halves the resolution, and every level is cut into
/// blocks of 128 x 128 pixels laid out from the image's south-west corner. Blocks that no image touched are
/// absent and read as transparent.
///
/// Open files have ids counted from 0; a failed open uses no id. The first file opened while none is current
/// becomes current; the commands without an id (constants, view parameters, TIFF export) work on it.

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "QelHostTypes.h"

namespace QelBigRaster {

/// A colour as three bytes.
struct [[gnu::packed]] Rgb {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
};
/// A point in the coordinates of the images' world files.
struct Point3d {
  double x = 0;
  double y = 0;
  double z = 0;
};
/// A rectangle in world coordinates by its south-west and north-east corners.
struct Range {
  double minX = 0;
  double minY = 0;
  double maxX = 0;
  double maxY = 0;
};
static_assert(sizeof(Rgb) == 3 && sizeof(Point3d) == 24 && sizeof(Range) == 32);

/// The summary of the current file, as GetQrasConstants copies it. The padding carries no value.
struct QrasConstants {
  std::uint32_t blockCount = 0;  ///< Level-0 blocks that hold pixels.
  std::int32_t columns = 0;      ///< Level-0 grid, in blocks.
  std::int32_t rows = 0;
  std::int32_t padding0 = 0;
  Range range;               ///< The union of the images' rectangles.
  double blockSize = 0;      ///< Side of a level-0 block in world units: 128 x the pixel size.
  std::uint8_t version = 0;  ///< File version: 2.
  std::uint8_t padding1[3] = {};
  std::int32_t levelCount = 0;  ///< Levels, level 0 included.
  std::int64_t startTime = 0;   ///< When making began, seconds since 1970-01-01 UTC.
  std::int64_t endTime = 0;     ///< When making finished; a file whose making never did does not open.
};
static_assert(std::is_trivially_copyable_v<QrasConstants> && sizeof(QrasConstants) == 80 &&
              offsetof(QrasConstants, range) == 16 && offsetof(QrasConstants, blockSize) == 48 &&
              offsetof(QrasConstants, version) == 56 && offsetof(QrasConstants, levelCount) == 60 &&
              offsetof(QrasConstants, startTime) == 64 && offsetof(QrasConstants, endTime) == 72);

/// Bits of ViewParameters::flags.
enum class ViewFlag : std::uint64_t {
  LinearFiltering = 4,  ///< Linear texture filtering; nearest texel without it.
};
/// How the current file is drawn.
struct ViewParameters {
  std::uint64_t flags = 4;        ///< ViewFlag bits.
  std::uint64_t textureName = 0;  ///< The host's OpenGL texture (low 32 bits) that each block is loaded into.
  double height = 0;              ///< Z at which the image is drawn.
};
static_assert(sizeof(ViewParameters) == 24);

/// Bits of ViewTestParameters::flags.
enum class ViewTestFlag : std::uint8_t {
  // Either outline bit outlines every drawn block in the colour of its level.
  BlockOutlines = 1,
  LevelOutlines = 2,
  KeepSelection = 8,  ///< Draw the blocks chosen last time instead of choosing again.
};
/// Diagnostics of the viewers. Only the first byte is read.
struct ViewTestParameters {
  std::uint8_t flags = 0;  ///< ViewTestFlag bits.
  std::uint8_t reserved[23] = {};
};
static_assert(sizeof(ViewTestParameters) == 24);

/// Bits of MakeQrasFile's options.
enum class MakeOption : std::uint64_t {
  SkipBackground = 1,  ///< Leave out source pixels within the tolerance of the background colour.
};

/// The host's progress function: called as (2, -1, current, total, fraction, rangeStart, rangeSize). An
/// answer of 0 cancels the operation, which then fails.
using ProgressCallback = QelHostTypes::ProgressCallback;

/// Writes the library's version (1.1.0.2). Null pointers are skipped.
using GetDllVersion = void(std::uint32_t* major, std::uint32_t* minor, std::uint32_t* build,
                           std::uint32_t* revision);

/// Records the calling thread as the one that owns the OpenGL context; only there do the viewers read the
/// current matrices. Until then it is the thread that loaded the library.
using SetAsMainThread = void();

/// Makes a big-raster file at `outputPath` from georeferenced TIFF images (8-bit RGB or RGBA, each with a
/// ".tfw" world file beside it; not rotated). `inputList` is one path, or several paths each in double
/// quotes, optionally each after a number (ignored). Where images overlap, the image whose centre is nearest
/// wins. With MakeOption::SkipBackground, a source pixel whose mean channel difference from `background` is
/// at most `tolerance` is left out, so that an image beneath shows; `background` may be null without it.
/// Images that cannot be read are skipped (logged) and lay out nothing: the grid, the memory and the blocks
/// follow the images whose pixels are read, and only these win where images overlap, also where an image's
/// tags promise pixels that its read cannot give (blocks that do not decode, a raster beyond the memory).
/// An image whose strips or tiles cannot hold the size it states cannot be read, nor one that stores none
/// of them; a sparse image, which stores some and leaves the others empty (byte count 0, read as no data),
/// is read whole, as a dense one of its size. False, with nothing written, when `outputPath` is an
/// input image or an input's world file (by any name or link), or when no image could be used: none with a
/// world file, or none whose samples can be read (8-bit RGB or RGBA, interleaved). False on cancel or on a
/// write failure. The pyramid is written beside `outputPath` under a free name and put in its place once
/// whole, so that a failed or cancelled make leaves the file that was there as it was; only when the disk
/// has room for the new pyramid alone is the old one emptied first, and a make that then fails leaves a file
/// with an end time of 0, which OpenQras refuses. A symbolic link at `outputPath` stays, and the file it
/// names is replaced; a file with further hard links is replaced under `outputPath` only; the new file keeps
/// the old one's mode bits. The folder must be writable: a folder or a file that may not be written fails
/// the make, the error log saying which. Files open under the output path (by any name or link) are loaded
/// again afterwards and show the new image; one opened under another hard link of the old file is loaded from
/// `outputPath`.
using MakeQrasFile = bool(const wchar_t* inputList, const wchar_t* outputPath, ProgressCallback progress,
                          std::uint64_t options, const Rgb* background, std::uint8_t tolerance);

/// Opens a big-raster file under the next id; 0xFFFFFFFF when it cannot be loaded, also when its making did
/// not finish (its end time is 0). A relative `path` is resolved against the current folder once, at the
/// open: the id keeps that file however the current folder changes later.
using OpenQras = std::uint32_t(const wchar_t* path);
/// Closes an open file and frees its viewer's memory. False when the id is not open.
using CloseQras = bool(std::int32_t id);
/// Makes an open file current. False when the id is not open.
using SelectQras = bool(std::uint32_t id);
/// The id of the current file; 0xFFFFFFFF when none is current.
using GetSelectedQrasId = std::uint32_t();
/// Copies the current file's summary. False without a current file or with a null pointer.
using GetQrasConstants = bool(QrasConstants* constants);

/// Writes one level of the current file as an 8-bit RGB TIFF at `path` with a ".tfw" world file beside it
/// (pixel size, 0, 0, minus the pixel size, the west edge and the north edge, without half-pixel shift).
/// Without `useRange` the whole level is written; with it, `range` (required then) widened to whole blocks.
/// Exactly the empty range (minima DBL_MAX, maxima -DBL_MAX) also writes the whole level. Pixels where the
/// file has no data are white. `level` is clamped to the file's levels. False without a current file, for
/// any other inverted range (a minimum above its maximum on either axis, wherever it lies), a non-finite or
/// too large range, on cancel or when a file cannot be written (the error log says which range, folder or
/// file, and why). The image and the world file are written
/// beside `path` under free names and renamed over the old ones only once both are whole, the image first:
/// a failed or cancelled export leaves an image and a world file that were there as they were, and a
/// replaced file keeps its mode bits. Should the world file's rename fail after the image's (a rare fault of
/// the file system), the call answers false with the new image beside the old world file, if any. False,
/// with nothing written, when the image or its world file would be a big-raster file open in this library,
/// or when `path` is its own world file's name (a ".tfw" path).
using ExportToTiff = bool(const wchar_t* path, std::int32_t level, bool useRange, const Range* range,
                          ProgressCallback progress);

/// Draws an open file with OpenGL in the current context: the blocks on screen at the level that suits the
/// view, textured into the host's texture, blended by their alpha, at the height of the view parameters.
/// Call on the thread that owns the context (SetAsMainThread). World point P appears where P - origin would.
/// `flags` bit 0 chooses the level from the distance to `eye` (required then) instead of from the projected
/// size of a block. Read blocks stay cached until ViewerRemoveRedundantData. False for an id that is not
/// open, a null origin, a view in which no block size can be measured, or a block that cannot be read; false,
/// drawing nothing, for an origin or eye that is not finite. The host's drawing state is as it left it
/// afterwards, as the host guide lists it.
using View = bool(std::uint32_t id, const Point3d* origin, const Point3d* eye, std::uint8_t flags);
/// Sets how the current file is drawn. False without a current file or with a null pointer.
using SetViewParameters = bool(const ViewParameters* parameters);
/// Writes the memory report of the viewers into `buffer`, which holds `size` + 1 characters. False, with the
/// buffer untouched, when the text is longer than `size`.
using GetViewStatistics = bool(wchar_t* buffer, std::int32_t size);
/// Sets the diagnostics of every open viewer. A null pointer is ignored.
using SetViewTestParameters = void(const ViewTestParameters* parameters);
/// Frees cached blocks, oldest first, while the viewers together hold more than the budget; blocks read since
/// the previous call stay.
using ViewerRemoveRedundantData = void();
/// Sets the viewers' memory budget in bytes (524,288,000 at load). Always true.
using SetMaxBufferBytes = bool(std::uint64_t bytes);

}  // namespace QelBigRaster
