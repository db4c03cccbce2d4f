/*
 * Converts between PNG or JPEG bytes and 8-bit pixels. LoadImageFile reads a whole file into
 * memory and picks a decoder by its leading bytes; EncodePng and EncodeJpeg check the sizes, then
 * hand plain pointers to WritePng and WriteJpeg. Both JPEG directions share JpegFailure and
 * JumpOut, which turn a libjpeg error into a jump back to the function that made the call. A
 * failure comes back as an empty optional or vector, without a reason.
 */
#include "pdf3d/imagecodec.h"

#include <jpeglib.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>

namespace pdf3d {

namespace {

void AppendToVector(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

// Given a null flush function, libpng would install its own, which treats the io pointer as a
// FILE; here that pointer is a vector.
void FlushNothing(png_structp) {}

std::optional<Image> DecodePng(const std::vector<std::uint8_t>& file) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, file.data(), file.size())) return std::nullopt;
  const bool alpha = (image.format & PNG_FORMAT_FLAG_ALPHA) != 0;
  // The format set here is what png_image_finish_read converts to, so grey, palette and 16-bit
  // files also end up as 8-bit RGB or RGBA. PNG_IMAGE_SIZE depends on it, so it has to be set
  // before the resize.
  image.format = alpha ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
  Image out{image.width, image.height, static_cast<std::uint8_t>(alpha ? 4 : 3), {}};
  out.pixels.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr)) {
    png_image_free(&image);
    return std::nullopt;
  }
  return out;
}

// The manager must stay the first member: libjpeg hands back only its address, and JumpOut casts
// that to the whole struct.
struct JpegFailure {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

// Takes the place of libjpeg's default error_exit, which ends the process. It must not return,
// because libjpeg cannot carry on after an error.
[[noreturn]] void JumpOut(j_common_ptr info) {
  std::longjmp(reinterpret_cast<JpegFailure*>(info->err)->jump, 1);
}

std::optional<Image> DecodeJpeg(const std::vector<std::uint8_t>& file) {
  jpeg_decompress_struct info{};
  JpegFailure failure{};
  info.err = jpeg_std_error(&failure.manager);
  failure.manager.error_exit = JumpOut;
  // Set before setjmp and never reassigned, so the jump back finds it intact; the image lives on the heap.
  const std::unique_ptr<Image> out = std::make_unique<Image>();
  // The jump point comes before jpeg_create_decompress because that call can already fail. Since
  // info starts zeroed, destroying it is valid even then.
  if (setjmp(failure.jump)) {
    jpeg_destroy_decompress(&info);
    return std::nullopt;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, file.data(), static_cast<unsigned long>(file.size()));
  jpeg_read_header(&info, TRUE);
  // Goes after the header is read, which sets a default, and before decompression starts, which
  // fixes the conversion. A conversion that libjpeg lacks, such as CMYK to RGB, ends in JumpOut.
  info.out_color_space = JCS_RGB;
  jpeg_start_decompress(&info);
  // Counted in 64 bits, since 30000 x 30000 pixels take 2,700,000,000 bytes, which the limit of 2
  // GiB then refuses.
  const std::uint64_t bytes = std::uint64_t{info.output_width} * info.output_height * 3;
  if (bytes == 0 || bytes >= (std::uint64_t{1} << 31)) {
    jpeg_destroy_decompress(&info);
    return std::nullopt;
  }
  out->width = info.output_width;
  out->height = info.output_height;
  out->pixels.resize(static_cast<std::size_t>(bytes));
  while (info.output_scanline < info.output_height) {
    // jpeg_read_scanlines advances output_scanline, so the row pointer has to be worked out anew
    // for each call.
    JSAMPROW row = out->pixels.data() + static_cast<std::size_t>(info.output_scanline) * out->width * 3;
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return std::move(*out);
}

/// libpng reports failures by longjmp, so this frame holds nothing with a destructor.
bool WritePng(std::uint32_t width, std::uint32_t height, std::uint8_t channels, const png_const_bytep* rows,
              std::vector<std::uint8_t>* out) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  // The order matters: png_jmpbuf is reached only once both structs exist. A later libpng error
  // lands here too, with part of the file perhaps already in the output, which EncodePng then
  // drops.
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, out, AppendToVector, FlushNothing);
  png_set_IHDR(png, info, width, height, 8, channels == 4 ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, 6);
  png_write_info(png, info);
  for (std::uint32_t y = 0; y < height; ++y) png_write_row(png, rows[y]);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

/// As WritePng: libjpeg leaves by longjmp on failure.
bool WriteJpeg(std::uint32_t width, std::uint32_t height, const std::uint8_t* pixels, int quality,
               unsigned char** buffer, unsigned long* size) {
  jpeg_compress_struct info{};
  JpegFailure failure{};
  info.err = jpeg_std_error(&failure.manager);
  failure.manager.error_exit = JumpOut;
  if (setjmp(failure.jump)) {
    jpeg_destroy_compress(&info);
    return false;
  }
  jpeg_create_compress(&info);
  // The buffer starts out null, so libjpeg allocates and grows it; the final address and size are
  // stored by jpeg_finish_compress.
  jpeg_mem_dest(&info, buffer, size);
  info.image_width = width;
  info.image_height = height;
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, quality, TRUE);
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < info.image_height) {
    auto* row = const_cast<JSAMPROW>(pixels + static_cast<std::size_t>(info.next_scanline) * width * 3);
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  return true;
}

}  // namespace

std::vector<std::uint8_t> EncodeJpeg(std::uint32_t width, std::uint32_t height,
                                     const std::vector<std::uint8_t>& pixels, double quality) {
  if (width == 0 || height == 0 || pixels.size() != std::size_t{width} * height * 3) return {};
  // A quality of 0.85 becomes 85, and 0.004 rounds to 0, which the call below raises to 1. NaN and
  // infinity give 95.
  const int percent =
      std::isfinite(quality) ? static_cast<int>(std::lround(std::clamp(quality, 0.0, 1.0) * 100)) : 95;
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  const bool written = WriteJpeg(width, height, pixels.data(), std::max(percent, 1), &buffer, &size);
  std::vector<std::uint8_t> out;
  if (written && buffer) out.assign(buffer, buffer + size);
  std::free(buffer);
  return out;
}

std::vector<std::uint8_t> EncodePng(std::uint32_t width, std::uint32_t height, std::uint8_t channels,
                                    const std::uint8_t* pixels, std::size_t size, bool bottomUp) {
  const std::size_t stride = static_cast<std::size_t>(width) * channels;
  if ((channels != 3 && channels != 4) || width == 0 || height == 0 || !pixels || size != stride * height)
    return {};
  std::vector<png_const_bytep> rows(height);
  // Only pointers are turned round, no pixels are copied. With width 2, 3 channels and height 3
  // the stride is 6, so bottom-up output starts at byte 12.
  for (std::uint32_t y = 0; y < height; ++y) rows[y] = pixels + stride * (bottomUp ? height - 1 - y : y);
  std::vector<std::uint8_t> out;
  if (!WritePng(width, height, channels, rows.data(), &out)) return {};
  return out;
}

std::optional<Image> LoadImageFile(const std::string& path) {
  std::ifstream stream(path, std::ios::binary);
  if (!stream) return std::nullopt;
  // The extra parentheses keep this from being parsed as a function declaration.
  const std::vector<std::uint8_t> file((std::istreambuf_iterator<char>(stream)),
                                       std::istreambuf_iterator<char>());
  if (file.size() >= 8 && png_sig_cmp(file.data(), 0, 8) == 0) return DecodePng(file);
  if (file.size() >= 3 && file[0] == 0xFF && file[1] == 0xD8 && file[2] == 0xFF) return DecodeJpeg(file);
  return std::nullopt;
}

}  // namespace pdf3d
