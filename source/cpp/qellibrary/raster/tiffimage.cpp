// Reading and writing TIFF images with libtiff, rows turned over so that raster row 0 is the image's bottom.
#include "qellibrary/raster/tiffimage.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "qellibrary/files/paths.h"
#include "qellibrary/files/replacingfile.h"
#include "qellibrary/log/log.h"
#include "qellibrary/raster/tifffile.h"
#include "qellibrary/text/text.h"

namespace qel {
namespace {

constexpr QRGBA kNoData{0, 0, 0, 255};  // opaque black in tiled images means "no pixel here"
/// The reads of pixels are logged under this name, from whichever step finds the failure.
constexpr std::string_view kReadRaster = "qel::TiffImageHeader::ReadRaster";

/// What ReadRaster needs to know of an image's layout, read from its tags.
struct SampleLayout {
  std::uint16_t bitsPerSample = 0;
  std::uint16_t samples = 0;
  std::uint16_t planar = PLANARCONFIG_CONTIG;
  std::uint16_t photometric = 0;
  std::uint16_t compression = COMPRESSION_NONE;
  bool tiled = false;
};

SampleLayout ReadLayout(TIFF* tiff) {
  SampleLayout layout;
  TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &layout.bitsPerSample);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &layout.samples);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &layout.planar);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &layout.compression);
  if (!TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &layout.photometric)) layout.photometric = 0xFFFF;
  layout.tiled = TIFFIsTiled(tiff) != 0;
  return layout;
}

/// The bytes of the image are interleaved 8-bit RGB or RGBA, or it is refused with the reason. JPEG-coded
/// YCbCr is asked to decode to RGB; other YCbCr, CMYK, grey, palette and separate planes would be taken for
/// RGB bytes and give wrong colours. Without `log` the reason is not logged.
bool AcceptLayout(TIFF* tiff, SampleLayout& layout, bool log = true) {
  if (layout.bitsPerSample != 8) return log && Fail(Site{279, "qel::TiffImageHeader::ReadRaster"});
  if (layout.samples != 3 && layout.samples != 4) return log && Fail("only RGB and RGBA images are read");
  if (layout.planar != PLANARCONFIG_CONTIG) return log && Fail("samples in separate planes are not read");
  if (layout.photometric == PHOTOMETRIC_YCBCR && layout.compression == COMPRESSION_JPEG &&
      TIFFSetField(tiff, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB) == 1)
    layout.photometric = PHOTOMETRIC_RGB;
  if (layout.photometric != PHOTOMETRIC_RGB) return log && Fail("the photometric interpretation is not RGB");
  return true;
}

/// The most bytes that one stored byte of a codec can decode to. A stated image size beyond what its strips
/// can decode to is refused before a raster of that size is made. The bounds are the codecs' own: PackBits
/// repeats one byte 128 times for a 2-byte run; an LZW code of at least 9 bits stands for at most 4096
/// bytes; Deflate reaches 1032 to 1; a baseline JPEG block needs at least 2 bits for 64 pixels of 3 bytes
/// (1 bit in a progressive DC scan). Codecs without a known bound get a generous one (a Zstandard run block
/// gives 32768 to 1), so that a uniform image is never taken for a damaged one.
std::uint64_t LargestExpansion(std::uint16_t compression) {
  switch (compression) {
    case COMPRESSION_NONE:
      return 1;
    case COMPRESSION_PACKBITS:
      return 64;
    case COMPRESSION_LZW:
      return 3641;  // 4096 bytes for 9 bits
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE:
      return 1033;
    case COMPRESSION_OJPEG:
    case COMPRESSION_JPEG:
      return 1536;  // 64 pixels of 3 bytes for 1 bit
    default:
      return 32768;
  }
}

/// The entries that the file's strip or tile byte-count table lists, read from the image's directory; none
/// when the directory does not list one. libtiff pads a table shorter than the image's blocks with zeros:
/// such a block is missing, not one that its writer left empty.
std::optional<std::uint64_t> ListedByteCounts(TIFF* tiff) {
  const TIFFSeekProc seek = TIFFGetSeekProc(tiff);
  const TIFFReadWriteProc read = TIFFGetReadProc(tiff);
  const thandle_t handle = TIFFClientdata(tiff);
  const bool big = TIFFIsBigTIFF(tiff) != 0, swapped = TIFFIsByteSwapped(tiff) != 0;
  const std::uint16_t wanted = TIFFIsTiled(tiff) ? TIFFTAG_TILEBYTECOUNTS : TIFFTAG_STRIPBYTECOUNTS;
  auto at = [&](std::uint64_t offset, void* into, std::size_t bytes) {
    return seek(handle, static_cast<toff_t>(offset), SEEK_SET) == offset &&
           read(handle, into, static_cast<tmsize_t>(bytes)) == static_cast<tmsize_t>(bytes);
  };
  const std::uint64_t directory = TIFFCurrentDirOffset(tiff);
  std::uint64_t entries = 0;
  if (big) {
    if (!at(directory, &entries, 8)) return std::nullopt;
    if (swapped) TIFFSwabLong8(&entries);
  } else {
    std::uint16_t count = 0;
    if (!at(directory, &count, 2)) return std::nullopt;
    if (swapped) TIFFSwabShort(&count);
    entries = count;
  }
  const std::uint64_t first = directory + (big ? 8 : 2), size = big ? 20 : 12;
  // libtiff has read the directory already, so every entry lies in the file.
  for (std::uint64_t e = 0; e < entries && e < 65536; ++e) {
    unsigned char entry[20] = {};
    if (!at(first + e * size, entry, static_cast<std::size_t>(size))) return std::nullopt;
    std::uint16_t tag = 0;
    std::memcpy(&tag, entry, 2);
    if (swapped) TIFFSwabShort(&tag);
    if (tag != wanted) continue;
    if (big) {
      std::uint64_t count = 0;
      std::memcpy(&count, entry + 4, 8);
      if (swapped) TIFFSwabLong8(&count);
      return count;
    }
    std::uint32_t count = 0;
    std::memcpy(&count, entry + 4, 4);
    if (swapped) TIFFSwabLong(&count);
    return count;
  }
  return std::nullopt;
}

/// Why the strips or tiles that the tags give cannot hold the stated image; empty when they can. They must
/// lie inside the file and hold the stated image: uncompressed, each holds at least the bytes of its rows;
/// compressed, all of them together can decode to the image's bytes at the codec's largest expansion. A
/// strip or tile of byte count 0 is one that its writer left empty: it reads as zeros and needs no bytes,
/// so a sparse image is held as long as it stores at least one block. Its raster then costs what a dense
/// image of its size costs, and the memory check of the raster refuses one that does not fit. Checked before
/// anything of the stated size is made, as the size tags alone would have a 49 KB file make a raster of
/// gigabytes.
std::string StatedImageFault(TIFF* tiff) {
  const TIFFSizeProc sizeOf = TIFFGetSizeProc(tiff);
  const std::uint64_t fileSize = sizeOf ? sizeOf(TIFFClientdata(tiff)) : 0;
  std::uint32_t width = 0, height = 0, rowsPerStrip = 0;
  std::uint16_t compression = COMPRESSION_NONE, planar = PLANARCONFIG_CONTIG;
  TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
  if (width == 0 || height == 0) return fmt::format("an image of {} x {} pixels holds none", width, height);

  const bool tiled = TIFFIsTiled(tiff) != 0;
  const char* const block = tiled ? "tile" : "strip";
  const std::uint32_t count = tiled ? TIFFNumberOfTiles(tiff) : TIFFNumberOfStrips(tiff);
  // Strips per sample plane: with separate planes the strips of each plane follow one another.
  const std::uint32_t rows = std::clamp<std::uint32_t>(rowsPerStrip, 1, height);
  const std::uint32_t perPlane = height / rows + (height % rows != 0);
  if (count == 0) return fmt::format("an image of {} x {} pixels without strips or tiles", width, height);
  // Blocks beyond the listed ones read as empty in libtiff, but their data are missing. libtiff may also
  // cut one uncompressed strip into several of its own, each with its bytes.
  const std::optional<std::uint64_t> listed = ListedByteCounts(tiff);
  std::uint64_t stored = 0, decoded = 0;
  // Saturated: strips may share their bytes, and a stated size may be beyond any count.
  const auto add = [](std::uint64_t& sum, std::uint64_t bytes) {
    sum = bytes > UINT64_MAX - sum ? UINT64_MAX : sum + bytes;
  };
  for (std::uint32_t s = 0; s < count; ++s) {
    const std::uint64_t offset = TIFFGetStrileOffset(tiff, s), bytes = TIFFGetStrileByteCount(tiff, s);
    std::uint64_t size = 0;
    if (tiled) {
      size = TIFFTileSize64(tiff);
    } else {
      const std::uint32_t first = (planar == PLANARCONFIG_SEPARATE ? s % perPlane : s) * rows;
      size = first < height ? TIFFVStripSize64(tiff, std::min(rows, height - first)) : 0;
    }
    if (bytes == 0) {
      if (!listed || s >= *listed)
        return fmt::format("{} {} of the {} x {} pixel image is missing from its table of {}", block, s,
                           width, height, listed.value_or(0));
      continue;
    }
    if (offset > fileSize || bytes > fileSize - offset)
      return fmt::format(
          "{} {} of the {} x {} pixel image, {} bytes at {}, lies outside the file of {} bytes", block, s,
          width, height, bytes, offset, fileSize);
    if (compression == COMPRESSION_NONE && bytes < size)
      return fmt::format("{} {} of the {} x {} pixel image holds {} of its {} bytes", block, s, width, height,
                         bytes, size);
    add(stored, bytes);
    add(decoded, size);
  }
  if (stored == 0)
    return fmt::format("the {} x {} pixel image stores no pixel data: its {} {}s are all empty", width,
                       height, count, block);
  // Blocks that share their bytes hold them once: all of them together hold at most the file.
  stored = std::min(stored, fileSize);
  if (decoded / LargestExpansion(compression) > stored)
    return fmt::format("the {} x {} pixel image needs {} bytes, more than its {} stored bytes can decode to",
                       width, height, decoded, stored);
  return {};
}

/// StatedImageFault, its reason logged.
bool HoldsStatedImage(TIFF* tiff) {
  const std::string fault = StatedImageFault(tiff);
  return fault.empty() || Fail(fault);
}

/// Whether the strip or tile `index` was left empty by its writer: it stores nothing and reads as zeros.
bool IsEmptyBlock(TIFF* tiff, std::uint32_t index) { return TIFFGetStrileByteCount(tiff, index) == 0; }

/// Every raster that ReadRaster fills has width × height pixels; the header's size must be the file's.
bool MatchFileSize(TIFF* tiff, const TiffImageHeader& header) {
  std::uint32_t width = 0, height = 0;
  TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
  if (width == header.width && height == header.height) return true;
  return Fail("the image's size differs from its header's");
}

bool FitsRasterSize(std::uint32_t width, std::uint32_t height) {
  constexpr std::uint32_t kLargest = std::numeric_limits<std::int32_t>::max();
  return width <= kLargest && height <= kLargest;
}

/// Sizes the raster to the image unless it has that size already (its content is then kept).
bool ShapeForImage(Raster<QRGBA>& raster, const TiffImageHeader& header) {
  if (!FitsRasterSize(header.width, header.height)) return Fail("too many pixels for a raster");
  const TPoint2d<int> size{static_cast<int>(header.width), static_cast<int>(header.height)};
  if (!raster.IsEmpty() && raster.size == size) return true;
  return raster.Create(size);  // a refusal is reported by the raster
}

/// Why a row or tile of the image cannot be read: libtiff's reason, as it gave it for this file.
std::string UndecodedReason(const TiffFile& file, const TiffImageHeader& header, std::string_view what,
                            std::uint32_t index) {
  return fmt::format("{} {} of \"{}\" cannot be decoded: {}", what, index, ToNarrow(header.path),
                     file.Error().empty() ? std::string("libtiff gives no reason") : file.Error());
}

/// Strip images with 4 samples: each TIFF row straight into the raster's storage, bottom row first.
bool ReadScanlines(TiffFile& file, const TiffImageHeader& header, Raster<QRGBA>& raster) {
  TIFF* tiff = file.Get();
  if (TIFFScanlineSize64(tiff) != std::int64_t(header.width) * 4) return Fail("unexpected scanline size");
  for (std::uint32_t r = 0; r < header.height; ++r) {
    QRGBA* row = raster.Data() + std::int64_t(header.height - 1 - r) * header.width;
    if (IsEmptyBlock(tiff, TIFFComputeStrip(tiff, r, 0)))
      std::memset(static_cast<void*>(row), 0, std::size_t(header.width) * 4);
    else if (TIFFReadScanline(tiff, row, r, 0) < 0)
      return Fail(UndecodedReason(file, header, "row", r));
  }
  return true;
}

/// Strip images with 3 samples: each TIFF row through a line buffer, every pixel made opaque.
bool ReadBuffered(TiffFile& file, const TiffImageHeader& header, Raster<QRGBA>& raster) {
  TIFF* tiff = file.Get();
  if (TIFFScanlineSize64(tiff) != std::int64_t(header.width) * 3) return Fail("unexpected scanline size");
  std::unique_ptr<std::uint8_t[]> line(new (std::nothrow) std::uint8_t[std::size_t(header.width) * 3]);
  if (!line) return Fail("no memory for a line buffer");
  for (std::uint32_t r = 0; r < header.height; ++r) {
    if (IsEmptyBlock(tiff, TIFFComputeStrip(tiff, r, 0)))
      std::memset(line.get(), 0, std::size_t(header.width) * 3);
    else if (TIFFReadScanline(tiff, line.get(), r, 0) < 0)
      return Fail(UndecodedReason(file, header, "row", r));
    const int y = static_cast<int>(header.height - 1 - r);
    for (std::uint32_t column = 0; column < header.width; ++column) {
      const std::uint8_t* p = line.get() + std::size_t(column) * 3;
      raster[raster.GetIndex({static_cast<int>(column), y})] = QRGBA(p[0], p[1], p[2], 255);
    }
  }
  return true;
}

/// Tiled images, tile by tile. Opaque black is "no data"; the raster is first filled with the default pixel,
/// so that such a pixel is grey whether the raster is fresh or held another image.
bool ReadTiles(TiffFile& file, const TiffImageHeader& header, std::uint16_t samples, Raster<QRGBA>& raster) {
  TIFF* tiff = file.Get();
  std::uint32_t tileWidth = 0, tileLength = 0;
  TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &tileWidth);
  TIFFGetField(tiff, TIFFTAG_TILELENGTH, &tileLength);
  const std::int64_t tileBytes = std::int64_t(tileWidth) * tileLength * samples;
  if (tileWidth == 0 || tileLength == 0 || TIFFTileSize64(tiff) != std::uint64_t(tileBytes))
    return Fail("unexpected tile size");
  std::unique_ptr<std::uint8_t[]> tile(new (std::nothrow) std::uint8_t[std::size_t(tileBytes)]);
  if (!tile) return Fail(Site{446, "qel::TiffImageHeader::ReadRaster_Tiled"});

  raster.Fill(QRGBA{});
  const std::int64_t width = header.width, height = header.height;
  for (std::uint32_t tx = 0; tx < header.width; tx += tileWidth) {
    for (std::uint32_t ty = 0; ty < header.height; ty += tileLength) {
      if (!TIFFCheckTile(tiff, tx, ty, 0, 0)) continue;
      const std::uint32_t index = TIFFComputeTile(tiff, tx, ty, 0, 0);
      if (IsEmptyBlock(tiff, index))
        std::memset(tile.get(), 0, std::size_t(tileBytes));
      else if (TIFFReadEncodedTile(tiff, index, tile.get(), tileBytes) < 0) {
        LogError(UndecodedReason(file, header, "tile", index));
        return Fail(Site{469, "qel::TiffImageHeader::ReadRaster_Tiled"});
      }
      for (std::uint32_t row = 0; row < tileLength; ++row) {
        // Tile row `row` from the top is raster row height − 1 − (ty + row) from the bottom.
        const std::int64_t y = height - 1 - (std::int64_t(ty) + row);
        if (y < 0) break;
        for (std::uint32_t column = 0; column < tileWidth; ++column) {
          const std::int64_t x = std::int64_t(tx) + column;
          if (x >= width) break;
          const std::uint8_t* p = tile.get() + (std::size_t(row) * tileWidth + column) * samples;
          const QRGBA pixel(p[0], p[1], p[2], samples == 4 ? p[3] : 255);
          if (pixel == kNoData) continue;
          raster[raster.GetIndex({static_cast<int>(x), static_cast<int>(y)})] = pixel;
        }
      }
    }
  }
  return true;
}

/// Opens the image for its pixels and checks, before any raster is sized for it, that its data hold the size
/// it states, that it has the header's size and that its samples are a layout the readers take: the stated
/// size alone could ask for gigabytes.
bool OpenForPixels(const TiffImageHeader& header, TiffFile& file, SampleLayout& layout) {
  if (!file.Ok() || !HoldsStatedImage(file.Get())) return Fail(Site{266, kReadRaster});
  if (!MatchFileSize(file.Get(), header)) return false;
  layout = ReadLayout(file.Get());
  return AcceptLayout(file.Get(), layout);
}

/// The pixels of an image that OpenForPixels accepted, into a raster of its size. Each reader's failure is
/// logged under its own number, after the reader's line that says why.
bool ReadPixels(TiffFile& file, const TiffImageHeader& header, const SampleLayout& layout,
                Raster<QRGBA>& raster) {
  if (layout.tiled) {
    if (!ReadTiles(file, header, layout.samples, raster))
      return Fail(Site{layout.samples == 3 ? 308u : 315u, kReadRaster});
  } else if (layout.samples == 4) {
    if (!ReadScanlines(file, header, raster)) return Fail(Site{291, kReadRaster});
  } else if (!ReadBuffered(file, header, raster)) {
    return Fail(Site{298, kReadRaster});
  }
  file.Close();
  return !raster.IsEmpty();
}

}  // namespace

bool TiffImageHeader::LoadFromFile(std::wstring_view imagePath) {
  if (imagePath.data() != path.data()) path = imagePath;
  TiffFile file(path, TiffFile::Mode::Read);
  if (!file.Ok()) {
    worldFileFound = 0;
    LogError(Site{146, "qel::TiffImageHeader::LoadTags"});
    return Fail(Site{130});
  }
  TIFFGetField(file.Get(), TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(file.Get(), TIFFTAG_IMAGELENGTH, &height);
  // An image whose data cannot fill its size keeps its place; its read tells why it fails.
  sizeHeld = StatedImageFault(file.Get()).empty() ? 1 : 0;
  SampleLayout layout = ReadLayout(file.Get());
  readable = sizeHeld && AcceptLayout(file.Get(), layout, false) ? 1 : 0;
  file.Close();
  worldFileRead = LoadWorldFile() ? 1 : 0;
  return true;
}

bool TiffImageHeader::ReadRaster(Raster<QRGBA>& raster) const {
  TiffFile file(path, TiffFile::Mode::Read);
  SampleLayout layout;
  if (!OpenForPixels(*this, file, layout) || !ShapeForImage(raster, *this)) return false;
  return ReadPixels(file, *this, layout, raster);
}

bool TiffImageHeader::CanReadRaster(bool logReason) const {
  TiffFile file(path, TiffFile::Mode::Read);
  if (!file.Ok()) return logReason && Fail(Site{266, "qel::TiffImageHeader::ReadRaster"});
  SampleLayout layout = ReadLayout(file.Get());
  return AcceptLayout(file.Get(), layout, logReason);
}

bool TiffImageHeader::MakeAndReadRaster(Raster<QRGBA>& raster) const {
  TiffFile file(path, TiffFile::Mode::Read);
  SampleLayout layout;
  if (!OpenForPixels(*this, file, layout)) return false;
  if (!ShapeForImage(raster, *this)) return Fail(Site{171});
  if (raster.IsEmpty()) return Fail(Site{176});
  return ReadPixels(file, *this, layout, raster);
}

bool TiffImageHeader::GetPixelAt(const Raster<QRGBA>& raster, TPoint2d<double> position,
                                 QRGBA& colour) const {
  if (raster.IsEmpty() || raster.size.x < std::int64_t(width) || raster.size.y < std::int64_t(height))
    return false;
  // In double first: a position far outside would not fit an integer.
  const double column = std::floor((position.x - extent.min.x) / (extent.max.x - extent.min.x) * width);
  const double row = std::floor((position.y - extent.min.y) / (extent.max.y - extent.min.y) * height);
  if (!(column >= 0 && column < width && row >= 0 && row < height)) return false;
  colour = raster[raster.GetIndex({static_cast<int>(column), static_cast<int>(row)})];
  return true;
}

bool TiffImageHeader::SaveToFile(const Raster<QRGB>& raster, std::wstring_view outputPath) const {
  if (width == 0 || height == 0 || !FitsRasterSize(width, height))
    return Fail("an image without pixels or too large for a raster");
  if (raster.size != TPoint2d<int>{static_cast<int>(width), static_cast<int>(height)} ||
      raster.GetCount() < std::int64_t(width) * height)
    return Fail("the raster's size differs from the image's");

  MakeDirectories(outputPath);
  TiffFile tiff(outputPath, TiffFile::Mode::Write);
  if (!tiff.Ok()) {
    LogNotCreated(outputPath, tiff.Error());
    return Fail(Site{201});
  }
  TIFF* out = tiff.Get();
  TIFFSetField(out, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(out, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(out, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(out, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
  TIFFSetField(out, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(out, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(out, width * 3));

  std::unique_ptr<QRGB[]> line(new (std::nothrow) QRGB[width]);
  if (!line) return Fail("no memory for a line buffer");
  for (std::uint32_t r = 0; r < height; ++r) {
    // libtiff may change the buffer it is given (byte swapping, coding), so each row goes through a copy.
    std::memcpy(line.get(), raster.Data() + std::int64_t(height - 1 - r) * width, std::size_t(width) * 3);
    if (TIFFWriteScanline(out, line.get(), r, 0) != 1)
      return Fail(
          fmt::format("row {} of \"{}\" cannot be written: {}", r, ToNarrow(outputPath), tiff.Error()));
  }
  // What libtiff reported goes to the log with the step, never to the console.
  if (!tiff.Close())
    return Fail(fmt::format("\"{}\" cannot be completed: {}", ToNarrow(outputPath), tiff.Error()));
  return true;
}

bool SaveToTiff(const Raster<QRGB>& raster, std::wstring_view outputPath) {
  // Logged as the raster's own member, as hosts look it up.
  const Site failed{42, TemplateMemberName<QRGB>("qel::Raster", "SaveToTiff")};
  if (raster.size.x < 0 || raster.size.y < 0) {
    LogError(Site{190, "qel::TiffImageHeader::SaveToFile"});
    return Fail(failed);
  }
  TiffImageHeader header;
  header.width = static_cast<std::uint32_t>(raster.size.x);
  header.height = static_cast<std::uint32_t>(raster.size.y);
  header.worldFileFound = 1;
  if (!header.SaveToFile(raster, outputPath)) return Fail(failed);
  return true;
}

}  // namespace qel
