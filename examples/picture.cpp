/*
 * Checks the pixel buffer, then streams it through libpng one row at a time, so only a single
 * converted row is held besides the input.
 */
#include "picture.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <memory>

namespace demo {

bool WritePng(const std::filesystem::path& path, int width, int height,
              const std::vector<std::uint8_t>& rgba) {
  // The size must match exactly, since the loops below index without checks: 960 x 540 needs
  // 2,073,600 bytes.
  if (width <= 0 || height <= 0 || rgba.size() != static_cast<std::size_t>(width) * height * 4) return false;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "wb"), std::fclose);
  if (!file) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return false;
  }
  // Made before setjmp, because a longjmp past its construction would skip its destructor.
  std::vector<std::uint8_t> row(static_cast<std::size_t>(width) * 3);
  // libpng reports errors by longjmp; nothing with a destructor is made between here and the end.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_init_io(png, file.get());
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  // Starts at the last row in memory, which is the top of the picture.
  for (int y = height - 1; y >= 0; --y) {
    const std::uint8_t* source = &rgba[static_cast<std::size_t>(y) * width * 4];
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < 3; ++c) row[static_cast<std::size_t>(x) * 3 + c] = source[x * 4 + c];
    png_write_row(png, row.data());
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  // The error flag must be read while the stream is open. release() prevents a second close, and
  // fclose flushes, so its result also reveals a failed last write.
  const bool written = !std::ferror(file.get());
  return std::fclose(file.release()) == 0 && written;
}

}  // namespace demo
