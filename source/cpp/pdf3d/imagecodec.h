#pragma once
// PNG and JPEG: PNG for the stream's textures, both for loading the images that a sample page shows.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pdf3d {

/// 8-bit RGB or RGBA pixels, top row first.
struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint8_t channels = 3;
  std::vector<std::uint8_t> pixels;
};

/// A whole PNG file of `rows` rows of width x channels bytes (channels 3 or 4), written in the order given;
/// with `bottomUp` the last row is written first. Empty when the sizes do not match the pixels.
std::vector<std::uint8_t> EncodePng(std::uint32_t width, std::uint32_t height, std::uint8_t channels,
                                    const std::uint8_t* pixels, std::size_t size, bool bottomUp);

/// Reads a JPEG or PNG file (told apart by its first bytes) as RGB, or RGBA when the PNG has alpha.
/// Empty when the file cannot be read or decoded. The path is UTF-8.
std::optional<Image> LoadImageFile(const std::string& path);

}  // namespace pdf3d

namespace pdf3d {

/// A baseline JPEG of RGB rows, top row first, at `quality` from 0 to 1. Empty when the sizes do not match.
std::vector<std::uint8_t> EncodeJpeg(std::uint32_t width, std::uint32_t height,
                                     const std::vector<std::uint8_t>& pixels, double quality);

}  // namespace pdf3d
