// The scratch file of a large stream part: taken under the first number where nothing is, a symbolic link
// that names no file included, and removed with the spill.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <vector>

#include "pdf3d/spill.h"
#include "support/support.h"

namespace {

namespace fs = std::filesystem;

TEST(Spill, PassesOverALinkThatNamesNoFile) {
  const fs::path dir = qel::test::TestFolder();
  fs::create_symlink(dir / "elsewhere" / "planted", dir / "x.pdf~3d0");
  std::vector<std::uint8_t> bytes(100);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i);
  {
    pdf3d::Spill spill;
    spill.SetScratch((dir / "x.pdf~3d").string(), 16);
    spill.Append(bytes);
    ASSERT_TRUE(spill.Good());
    EXPECT_TRUE(fs::is_regular_file(dir / "x.pdf~3d1"));
    std::vector<std::uint8_t> back;
    ASSERT_TRUE(spill.CopyTo(
        [&](const std::uint8_t* data, std::size_t size) { back.insert(back.end(), data, data + size); }));
    EXPECT_EQ(back, bytes);
  }
  EXPECT_FALSE(fs::exists(dir / "x.pdf~3d1"));
  EXPECT_TRUE(fs::is_symlink(dir / "x.pdf~3d0"));
  EXPECT_FALSE(fs::exists(dir / "elsewhere"));
}

}  // namespace
