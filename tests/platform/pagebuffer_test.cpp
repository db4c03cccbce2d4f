/*
 * Exercises a resizable byte buffer that hands its memory back to the system. One test follows the
 * contents through growing, shrinking, moving and a refused size. The other compares the resident
 * memory of the process around each step, so the order of its measurements matters.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <utility>

#include "platform/platform.h"
#include "support/support.h"

namespace qel::platform {
namespace {

using qel::test::ResidentBytes;

TEST(PageBufferTest, GrowsAndShrinksKeepingItsBytesAndFreshBytesReadZero) {
  PageBuffer buffer;
  EXPECT_EQ(buffer.Data(), nullptr);
  ASSERT_TRUE(buffer.Resize(10));
  EXPECT_EQ(buffer.Size(), 10u);
  std::memcpy(buffer.Data(), "0123456789", 10);
  // Past one page and back below it: the first bytes stay, the rest of the grown part is zero.
  ASSERT_TRUE(buffer.Resize(3 << 20));
  EXPECT_EQ(std::memcmp(buffer.Data(), "0123456789", 10), 0);
  EXPECT_EQ(buffer.Data()[10], 0);
  EXPECT_EQ(buffer.Data()[(3 << 20) - 1], 0);
  ASSERT_TRUE(buffer.Resize(4));
  EXPECT_EQ(std::memcmp(buffer.Data(), "0123", 4), 0);

  PageBuffer moved = std::move(buffer);
  EXPECT_EQ(buffer.Data(), nullptr);  // NOLINT(bugprone-use-after-move): a moved-from buffer is empty
  EXPECT_EQ(buffer.Size(), 0u);
  EXPECT_EQ(std::memcmp(moved.Data(), "0123", 4), 0);
  ASSERT_TRUE(moved.Resize(0));
  EXPECT_EQ(moved.Data(), nullptr);
  EXPECT_FALSE(moved.Resize(~std::size_t{0}));
  EXPECT_EQ(moved.Data(), nullptr);
}

TEST(PageBufferTest, ReleasedAndShrunkPagesGoBackToTheSystem) {
  constexpr std::size_t kBytes = std::size_t{64} << 20;
  PageBuffer buffer;
  ASSERT_TRUE(buffer.Resize(kBytes));
  // Taken after Resize but before memset: pages count as resident once they are written, so a
  // Resize that touched them would raise this figure and fail the check below.
  const std::size_t before = ResidentBytes();
  std::memset(buffer.Data(), 1, kBytes);
  const std::size_t filled = ResidentBytes();
  EXPECT_GE(filled, before + kBytes - (std::size_t{4} << 20));
  ASSERT_TRUE(buffer.Resize(kBytes / 4));
  const std::size_t shrunk = ResidentBytes();
  // Going from 64 to 16 MiB gives back 48; asking for 32 leaves slack for other memory use in the
  // process.
  EXPECT_LE(shrunk + kBytes / 2, filled);
  buffer = PageBuffer();
  EXPECT_LE(ResidentBytes() + kBytes / 8, shrunk);
}

}  // namespace
}  // namespace qel::platform
