#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace e57 {

/// Every failure of this layer: a damaged or unsupported file, a failed read or write, a value that does not
/// fit.
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// A file is laid over pages of 1020 payload bytes and a 4-byte checksum. Offsets stored in a file are
/// physical (checksums counted); lengths are logical.
inline constexpr std::uint64_t kPageSize = 1024;
inline constexpr std::uint64_t kPagePayload = 1020;

/// The logical position of a physical offset; throws when the offset points into a checksum.
std::uint64_t ToLogical(std::uint64_t physical);
/// The physical offset of a logical position.
constexpr std::uint64_t ToPhysical(std::uint64_t logical) {
  return logical / kPagePayload * kPageSize + logical % kPagePayload;
}

/// Reads the logical stream of a paged file and verifies the checksum of every page it loads.
class PagedReader {
 public:
  /// Opens the file; throws when it cannot be opened or its size is not a whole number of pages.
  explicit PagedReader(const std::filesystem::path& path);

  /// Size of the file on disk, in bytes.
  std::uint64_t PhysicalSize() const { return physicalSize_; }
  /// Number of logical bytes, checksums left out.
  std::uint64_t LogicalSize() const { return physicalSize_ / kPageSize * kPagePayload; }

  /// Copies `out.size()` logical bytes from logical position `logical`; throws on a short file or a bad page.
  void Read(std::uint64_t logical, std::span<std::byte> out);

 private:
  void LoadChunk(std::uint64_t firstPage);

  std::ifstream file_;
  std::uint64_t physicalSize_ = 0;
  std::vector<std::byte> chunk_;  // verified payloads of consecutive pages, back to back
  std::uint64_t chunkFirstPage_ = 0;
  std::uint64_t chunkPages_ = 0;
};

/// Writes a logical stream as checksummed pages. Bytes already written can be changed afterwards; their
/// pages get new checksums.
class PagedWriter {
 public:
  /// Creates or truncates the file; throws when that fails.
  explicit PagedWriter(const std::filesystem::path& path);

  /// Logical bytes written so far.
  std::uint64_t LogicalSize() const { return pagesWritten_ * kPagePayload + page_.size(); }

  void Append(std::span<const std::byte> bytes);
  void AppendZeros(std::size_t count);
  /// Replaces bytes that were written before, from logical position `logical`.
  void Overwrite(std::uint64_t logical, std::span<const std::byte> bytes);
  /// Fills the last page with zeros, writes it and closes the file; gives the size on disk.
  std::uint64_t Finish();
  bool IsOpen() const { return file_.is_open(); }

 private:
  void WritePage(std::uint64_t index, std::span<const std::byte> payload);

  std::fstream file_;
  std::vector<std::byte> page_;  // the payload of the page being filled
  std::uint64_t pagesWritten_ = 0;
};

}  // namespace e57
