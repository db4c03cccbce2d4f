/*
 * Supplies the memory checks and swap-file handling that the array templates share. Before
 * allocating, a container turns its count into bytes with ArrayBytes and passes them to
 * FitsAvailableMemory. Swapping out writes a file named by a fresh number; swapping in reopens it,
 * compares BytesLeft with the expected size and then removes it.
 */
#include "qellibrary/array/array.h"

#include <fmt/format.h>
#include <fmt/xchar.h>

#include <atomic>

#include "platform/platform.h"
#include "qellibrary/files/paths.h"

namespace qel {

std::uint64_t GetAvailableMemory() { return platform::AvailableMemory(); }

std::optional<std::uint64_t> ArrayBytes(std::int64_t count, std::uint64_t itemSize) {
  if (count < 0) return std::nullopt;
  std::uint64_t bytes = 0;
  if (__builtin_mul_overflow(static_cast<std::uint64_t>(count), itemSize, &bytes)) return std::nullopt;
  // A product can pass the overflow test and still be refused: 2^60 elements of 8 bytes give 2^63,
  // one above the int64 maximum.
  if (bytes > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
  return bytes;
}

bool FitsAvailableMemory(std::uint64_t bytes) {
  // The rest must stay above 0: a request of exactly the available memory is refused.
  return platform::MemoryFits(bytes);
}

namespace detail {

std::wstring SwapFilePath(std::uint64_t number, bool create) {
  const std::wstring name = fmt::format(L"Array Buffer/{}-{}.tmp", platform::ProcessId(), number);
  return GetDataFolderPath(name, create);
}

std::uint64_t NewSwapFileNumber() {
  // One counter per library, as every library has its own copy of this file.
  static std::atomic<std::uint64_t> counter{0};
  for (;;) {
    // Counting starts at 1 because Array keeps 0 for a swap file not yet named.
    const std::uint64_t number = ++counter;
    const std::wstring path = SwapFilePath(number, false);
    if (path.empty() || !platform::FileExists(path)) return number;
  }
}

void RemoveSwapFile(std::uint64_t number) {
  const std::wstring path = SwapFilePath(number, false);
  if (!path.empty()) platform::DeleteFile(path);
}

std::fstream OpenSwapFile(std::uint64_t number, bool forWriting) {
  const std::wstring path = SwapFilePath(number, forWriting);
  // The unopened stream fails the caller's is_open() test, so the swap is refused.
  if (path.empty()) return {};
  const auto mode =
      forWriting ? std::ios::out | std::ios::binary | std::ios::trunc : std::ios::in | std::ios::binary;
  return OpenFile(path, mode);
}

std::optional<std::uint64_t> BytesLeft(std::istream& stream) {
  const auto here = stream.tellg();
  if (here < 0 || !stream.seekg(0, std::ios::end)) return std::nullopt;
  const auto end = stream.tellg();
  // With 8 bytes of a 48-byte file already read, the position returns to 8 and the result is 40.
  stream.seekg(here);
  if (end < here || !stream) return std::nullopt;
  return static_cast<std::uint64_t>(end - here);
}

}  // namespace detail
}  // namespace qel
