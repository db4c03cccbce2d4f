/*
 * Maps a continuous logical byte stream onto 1024-byte pages, each ending in a checksum over its
 * first 1020 bytes. The reader loads up to 64 pages at once, checks them and serves copies from
 * that chunk. The writer gathers bytes in `page_` and writes it out when full, so the newest bytes
 * may exist only in memory; `Overwrite` handles both places. `Finish` must come last, since it
 * pads the partial page and closes the file.
 */
#include "e57/pages.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "e57/crc32c.h"

namespace e57 {
namespace {

// Pages verified and kept per load: large enough that sequential reading costs one call per 64 KiB.
constexpr std::uint64_t kChunkPages = 64;

// The checksum is the one number of the format that is stored most significant byte first.
std::array<std::byte, 4> ChecksumBytes(std::span<const std::byte> payload) {
  const std::uint32_t crc = Crc32c(payload.data(), payload.size());
  return {std::byte(crc >> 24), std::byte(crc >> 16), std::byte(crc >> 8), std::byte(crc)};
}

}  // namespace

// Offset 2058 is byte 10 of page 2, so it becomes 2 * 1020 + 10 = 2050; offset 1022 falls in the
// checksum of page 0 and throws.
std::uint64_t ToLogical(std::uint64_t physical) {
  if (physical % kPageSize >= kPagePayload)
    throw Error("offset " + std::to_string(physical) + " lies in a checksum");
  return physical / kPageSize * kPagePayload + physical % kPageSize;
}

PagedReader::PagedReader(const std::filesystem::path& path) {
  file_.open(path, std::ios::binary);
  if (!file_) throw Error("cannot open " + path.string());
  file_.seekg(0, std::ios::end);
  const auto end = file_.tellg();
  if (end < 0) throw Error("cannot size " + path.string());
  physicalSize_ = static_cast<std::uint64_t>(end);
  if (physicalSize_ == 0 || physicalSize_ % kPageSize != 0)
    throw Error("file size " + std::to_string(physicalSize_) + " is not a whole number of pages");
}

void PagedReader::LoadChunk(std::uint64_t firstPage) {
  const std::uint64_t pageCount = physicalSize_ / kPageSize;
  // The last chunk is shorter: page 100 of a 130-page file loads 30 pages. `firstPage` must be
  // below the page count, or the subtraction wraps.
  const std::uint64_t pages = std::min(kChunkPages, pageCount - firstPage);
  std::vector<std::byte> raw(pages * kPageSize);
  // Clears the state of an earlier failed read, which would otherwise make this one fail too.
  file_.clear();
  file_.seekg(static_cast<std::streamoff>(firstPage * kPageSize));
  file_.read(reinterpret_cast<char*>(raw.data()), static_cast<std::streamsize>(raw.size()));
  if (!file_ || file_.gcount() != static_cast<std::streamsize>(raw.size())) throw Error("short read");
  chunk_.resize(pages * kPagePayload);
  // Marks the chunk empty while it is refilled, so that a bad checksum leaves no half-filled chunk
  // for a later `Read` to use.
  chunkPages_ = 0;
  for (std::uint64_t i = 0; i < pages; ++i) {
    const std::span<const std::byte> page(raw.data() + i * kPageSize, kPageSize);
    const auto expected = ChecksumBytes(page.first(kPagePayload));
#ifndef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION  // a fuzzer reaches the parsers behind the checksums
    if (!std::equal(expected.begin(), expected.end(), page.begin() + kPagePayload))
      throw Error("checksum of page " + std::to_string(firstPage + i) + " is wrong");
#endif
    std::memcpy(chunk_.data() + i * kPagePayload, page.data(), kPagePayload);
  }
  chunkFirstPage_ = firstPage;
  chunkPages_ = pages;
}

void PagedReader::Read(std::uint64_t logical, std::span<std::byte> out) {
  if (logical > LogicalSize() || out.size() > LogicalSize() - logical)
    throw Error("read beyond the end of the file");
  std::size_t done = 0;
  while (done < out.size()) {
    const std::uint64_t position = logical + done;
    const std::uint64_t page = position / kPagePayload;
    if (chunkPages_ == 0 || page < chunkFirstPage_ || page >= chunkFirstPage_ + chunkPages_) LoadChunk(page);
    const std::uint64_t inChunk = position - chunkFirstPage_ * kPagePayload;
    // A request that crosses the chunk's end is copied in parts; the next turn finds its page
    // outside the chunk and loads from there.
    const std::size_t take =
        static_cast<std::size_t>(std::min<std::uint64_t>(out.size() - done, chunk_.size() - inChunk));
    std::memcpy(out.data() + done, chunk_.data() + inChunk, take);
    done += take;
  }
}

PagedWriter::PagedWriter(const std::filesystem::path& path) {
  // `Overwrite` reads pages back, hence `in`; `trunc` lets the open create a file that does not
  // exist.
  file_.open(path, std::ios::binary | std::ios::in | std::ios::out | std::ios::trunc);
  if (!file_) throw Error("cannot create " + path.string());
  page_.reserve(kPagePayload);
}

void PagedWriter::WritePage(std::uint64_t index, std::span<const std::byte> payload) {
  const auto checksum = ChecksumBytes(payload);
  // Seeks each time because `Overwrite` moves the file position. The payload must be 1020 bytes,
  // or the checksum lands in the wrong place.
  file_.seekp(static_cast<std::streamoff>(index * kPageSize));
  file_.write(reinterpret_cast<const char*>(payload.data()), static_cast<std::streamsize>(payload.size()));
  file_.write(reinterpret_cast<const char*>(checksum.data()), 4);
  if (!file_) throw Error("write failed");
}

void PagedWriter::Append(std::span<const std::byte> bytes) {
  if (!file_.is_open()) throw Error("the file is closed");
  while (!bytes.empty()) {
    const std::size_t take = std::min<std::size_t>(bytes.size(), kPagePayload - page_.size());
    page_.insert(page_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(take));
    bytes = bytes.subspan(take);
    // A full page leaves at once, so `page_` holds fewer than 1020 bytes between calls and its
    // index is `pagesWritten_`.
    if (page_.size() == kPagePayload) {
      WritePage(pagesWritten_++, page_);
      page_.clear();
    }
  }
}

void PagedWriter::AppendZeros(std::size_t count) {
  const std::vector<std::byte> zeros(count);
  Append(zeros);
}

void PagedWriter::Overwrite(std::uint64_t logical, std::span<const std::byte> bytes) {
  if (logical > LogicalSize() || bytes.size() > LogicalSize() - logical)
    throw Error("overwrite beyond the end");
  while (!bytes.empty()) {
    const std::uint64_t page = logical / kPagePayload;
    const std::size_t at = static_cast<std::size_t>(logical % kPagePayload);
    const std::size_t take = std::min<std::size_t>(bytes.size(), kPagePayload - at);
    if (page == pagesWritten_) {
      std::memcpy(page_.data() + at, bytes.data(), take);
    } else {
      // The page is already on disk and its checksum covers the whole payload, so the unchanged
      // bytes are read back before the page is rewritten.
      std::vector<std::byte> payload(kPagePayload);
      file_.seekg(static_cast<std::streamoff>(page * kPageSize));
      file_.read(reinterpret_cast<char*>(payload.data()), static_cast<std::streamsize>(kPagePayload));
      if (!file_) throw Error("read back failed");
      std::memcpy(payload.data() + at, bytes.data(), take);
      WritePage(page, payload);
    }
    logical += take;
    bytes = bytes.subspan(take);
  }
}

std::uint64_t PagedWriter::Finish() {
  if (!file_.is_open()) throw Error("the file is closed");
  // A stream that ends exactly on a page boundary gets no extra page.
  if (!page_.empty()) {
    page_.resize(kPagePayload);
    WritePage(pagesWritten_++, page_);
    page_.clear();
  }
  file_.flush();
  if (!file_) throw Error("write failed");
  file_.close();
  if (file_.fail()) throw Error("close failed");
  return pagesWritten_ * kPageSize;
}

}  // namespace e57
