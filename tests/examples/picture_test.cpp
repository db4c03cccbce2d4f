// The example host's picture writer, read back by an outside decoder.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "picture.h"
#include "support/support.h"

namespace {

/// The pixels of a PNG as RGB bytes, top row first, decoded by ImageMagick; empty without it.
std::string DecodeWithImageMagick(const std::filesystem::path& png) {
  const std::string command = "convert '" + png.string() + "' -depth 8 rgb:- 2>/dev/null";
  std::FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return {};
  std::string bytes;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) bytes.append(buffer, n);
  return pclose(pipe) == 0 ? bytes : std::string();
}

TEST(Picture, IsWrittenTopRowFirstWithoutAlpha) {
  if (std::system("command -v convert >/dev/null 2>&1") != 0) GTEST_SKIP() << "ImageMagick is not installed";
  // Three columns and two rows, bottom row first as OpenGL reads them; alpha varies and must be dropped.
  const std::vector<std::uint8_t> rgba = {1,  2,  3,  0, 4,  5,  6,  100, 7,   8,   9,   255,  //
                                          10, 11, 12, 7, 13, 14, 15, 9,   250, 251, 252, 1};
  const std::filesystem::path path = qel::test::TempDir() / "picture.png";
  ASSERT_TRUE(demo::WritePng(path, 3, 2, rgba));
  const std::string expected = {10, 11, 12, 13, 14, 15, char(250), char(251), char(252),
                                1,  2,  3,  4,  5,  6,  7,         8,         9};
  EXPECT_EQ(DecodeWithImageMagick(path), expected);

  EXPECT_FALSE(demo::WritePng(path, 3, 3, rgba));  // fewer pixels than the size says
  EXPECT_FALSE(demo::WritePng(qel::test::TempDir() / "missing" / "picture.png", 3, 2, rgba));
}

}  // namespace
