#pragma once
// Pictures as PNG files.

#include <cstdint>
#include <filesystem>
#include <vector>

namespace demo {

/// Writes `width` x `height` RGBA pixels, given bottom row first as OpenGL reads them, as an 8-bit RGB PNG
/// (top row first, alpha dropped). False when the file cannot be written in full.
bool WritePng(const std::filesystem::path& path, int width, int height,
              const std::vector<std::uint8_t>& rgba);

}  // namespace demo
