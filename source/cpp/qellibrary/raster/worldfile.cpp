// The ".tfw" world file beside an image: six numbers, one a line, placing the image in XY.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <string>

#include <fmt/format.h>
#include <fmt/xchar.h>

#include "platform/platform.h"
#include "qellibrary/files/paths.h"
#include "qellibrary/files/replacingfile.h"
#include "qellibrary/log/log.h"
#include "qellibrary/raster/tiffimage.h"
#include "qellibrary/text/text.h"

namespace qel {
namespace {

constexpr std::wstring_view kWorldFileExtension = L".tfw";

/// A number the way strtod reads one, but without the locale: leading blanks skipped, an optional sign,
/// anything after the number ignored; 0 when the text starts with no number.
double ParseLeadingNumber(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size() && (text[start] == ' ' || (text[start] >= '\t' && text[start] <= '\r'))) ++start;
  text.remove_prefix(start);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error == std::errc::result_out_of_range) return std::signbit(value) ? -HUGE_VAL : HUGE_VAL;
  return error == std::errc() ? value : 0;
}

}  // namespace

std::wstring WorldFilePath(std::wstring_view imagePath) {
  return PathBeside(imagePath, GetFileTitle(imagePath) + std::wstring(kWorldFileExtension));
}

std::wstring FindWorldFile(std::wstring_view imagePath) {
  std::wstring exact = WorldFilePath(imagePath);
  if (platform::FileExists(exact)) return exact;
  std::wstring folder = GetDirectory(imagePath);
  if (folder.empty()) folder = imagePath.find(kPathSeparator) == std::wstring::npos ? L"." : L"/";
  const std::vector<std::wstring> matches =
      ListFiles(folder, GetFileTitle(exact) + std::wstring(kWorldFileExtension), false);
  return matches.empty() ? exact : matches.front();
}

bool TiffImageHeader::LoadWorldFile() {
  title = GetFileTitle(path);
  std::fstream file = OpenFile(FindWorldFile(path), std::ios::in);
  if (!file.is_open()) {
    worldFileFound = 0;
    return false;
  }

  // Lines of at most 254 characters; a longer one fails the stream and every later line then reads as 0.
  double values[6] = {};
  for (double& value : values) {
    char line[255] = {};
    file.getline(line, sizeof line);
    value = ParseLeadingNumber(line);
  }
  const bool allLinesRead = !file.fail();

  pixelWidth = values[0];
  rotation1 = values[1];
  rotation2 = values[2];
  pixelHeight = -values[3];
  extent.min.x = values[4];
  extent.max.y = values[5];
  extent.max.x = width * pixelWidth + extent.min.x;
  extent.min.y = extent.max.y - height * pixelHeight;
  centre = {(extent.min.x + extent.max.x) / 2, (extent.min.y + extent.max.y) / 2};
  worldFileFound = 1;

  file.close();
  // A pixel size of 0 or a number that is no number would be divided by when pixels are placed.
  const bool usable =
      std::all_of(std::begin(values), std::end(values), [](double v) { return std::isfinite(v); }) &&
      pixelWidth > 0 && pixelHeight > 0;
  return allLinesRead && !file.fail() && usable;
}

bool TiffImageHeader::SaveWorldFile(std::wstring_view imagePath) const {
  return SaveWorldFileAs(WorldFilePath(imagePath));
}

bool TiffImageHeader::SaveWorldFileAs(std::wstring_view worldPath) const {
  std::fstream file = OpenFile(worldPath, std::ios::out | std::ios::binary | std::ios::trunc);
  // A line says why; the export that writes the placement logs its own after it.
  if (!file.is_open()) {
    LogNotCreated(worldPath);
    return false;
  }
  std::string text;
  for (const double value : {pixelWidth, 0.0, 0.0, -pixelHeight, extent.min.x, extent.max.y})
    text += fmt::format("{:0.6f}\n", value);
  file << text;
  file.close();
  if (file.fail()) {
    LogNotWritten(worldPath, text.size());
    // Cut short, it would still be read, with the wrong placement.
    platform::DeleteFile(worldPath);
    return false;
  }
  return true;
}

}  // namespace qel
