#pragma once
// qel::FileBufferedArrays<T>: any number of variable-length arrays of T kept in one temporary file. Each
// array is appended at the end of the file as raw elements, and only its position and count stay in memory
// (16 bytes an array), so that any array can be read back by its index. The owner chooses the file's path;
// the file is deleted when the set closes it.
//
// qel::FileBufferedArraysExtended<T, H> adds one header of type H per array, collected while arrays are
// added and laid out by FinishHeaders so that header k belongs to array k.
//
// An array is recorded (and its header kept) only after its elements were written without a fault; a failed
// write leaves the stream failed, so every later operation fails too. Indices keep counting across Open.

#include <algorithm>
#include <cstdint>
#include <deque>
#include <fstream>
#include <iterator>
#include <limits>
#include <list>
#include <ranges>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/platform.h"
#include "qellibrary/array/array.h"
#include "qellibrary/files/paths.h"
#include "qellibrary/log/log.h"

namespace qel {

template <typename T>
class FileBufferedArrays {
  static_assert(std::is_trivially_copyable_v<T>, "elements go to the file as raw bytes");

 public:
  /// Where an array lies in the file and how many elements it has.
  struct Entry {
    std::uint64_t position = 0;  ///< Byte offset of its first element.
    std::int64_t count = 0;
  };
  /// The result of AddArray when nothing was recorded.
  static constexpr std::int64_t kNoIndex = std::numeric_limits<std::int64_t>::max();

  FileBufferedArrays() = default;
  FileBufferedArrays(const FileBufferedArrays&) = delete;
  FileBufferedArrays& operator=(const FileBufferedArrays&) = delete;
  /// Deletes the file when it is open.
  virtual ~FileBufferedArrays() { DeleteSwapFile(); }

  /// Creates (or truncates) the file at `path` and opens it for reading and writing. An open file is
  /// closed first, not deleted. True when the stream is open and good. The largest count starts again; the
  /// entries do not, so indices continue.
  bool Open(const std::wstring& path) {
    path_ = path;
    if (stream_.is_open()) stream_.close();
    stream_.clear();
    unflushed_ = 0;
    stream_ = OpenFile(path_, std::ios::out | std::ios::binary | std::ios::trunc);
    if (stream_.is_open()) {
      stream_.close();
      stream_ = OpenFile(path_, std::ios::in | std::ios::out | std::ios::binary);
    }
    largestCount_ = 0;
    return stream_.is_open() && stream_.good();
  }

  /// Appends `values` (an ArrayBuffer, vector, deque or list of T) at the end of the file. The index of the
  /// new array, or kNoIndex when the stream is not usable or the write failed.
  template <std::ranges::input_range Sequence>
  std::int64_t AddArray(const Sequence& values) {
    if (!stream_.is_open() || !stream_.good()) return kNoIndex;
    // Reading moves the one file position; arrays always go after the last one.
    stream_.seekp(0, std::ios::end);
    const auto position = stream_.tellp();
    if (position < 0) return kNoIndex;
    std::int64_t count = 0;
    if constexpr (std::ranges::contiguous_range<Sequence>) {
      count = static_cast<std::int64_t>(std::ranges::distance(values));
      stream_.write(reinterpret_cast<const char*>(std::to_address(std::ranges::begin(values))),
                    static_cast<std::streamsize>(count * sizeof(T)));
    } else {
      for (const T& value : values) {
        stream_.write(reinterpret_cast<const char*>(&value), sizeof(T));
        ++count;
      }
    }
    const std::uint64_t bytes = static_cast<std::uint64_t>(count) * sizeof(T);
    if (!stream_.good()) {
      LogNotWritten(path_, unflushed_ + bytes);  // says why, before the step's lines
      return kNoIndex;
    }
    unflushed_ += bytes;
    entries_.push_back({static_cast<std::uint64_t>(position), count});
    largestCount_ = std::max(largestCount_, count);
    return static_cast<std::int64_t>(entries_.size()) - 1;
  }

  /// Replaces `out` with array `index`. False (logged, 243) for a closed or failed stream or an unknown
  /// index, `out` untouched; false (logged, 261) when reading fails, `out` holding what was read.
  bool Get(std::int64_t index, std::deque<T>& out) {
    if (!Flush() || index < 0 || index >= GetArrayCount())
      return Fail(Site{243, TemplateMemberName<T>("qel::FileBufferedArrays", "Get")});
    const Entry& entry = entries_[static_cast<std::size_t>(index)];
    stream_.seekg(static_cast<std::streamoff>(entry.position));
    out.clear();
    T chunk[kChunk];
    for (std::int64_t left = entry.count; left > 0 && stream_.good();) {
      const std::int64_t n = std::min<std::int64_t>(left, kChunk);
      stream_.read(reinterpret_cast<char*>(chunk), static_cast<std::streamsize>(n * sizeof(T)));
      const auto got = static_cast<std::int64_t>(stream_.gcount()) / static_cast<std::int64_t>(sizeof(T));
      out.insert(out.end(), chunk, chunk + got);
      left -= n;
    }
    if (!stream_.good()) return Fail(Site{261, TemplateMemberName<T>("qel::FileBufferedArrays", "Get")});
    return true;
  }

  /// Closes the stream when it is open (a failing close sets its fail state) and deletes the file. Nothing
  /// happens when it is not open.
  void DeleteSwapFile() {
    if (!stream_.is_open()) return;
    stream_.close();
    platform::DeleteFile(path_);
  }

  /// Puts the arrays added so far on disk, so that they can be read back. False for a closed or failed
  /// stream; when this flush fails, a line says why (the bytes that were waiting, and those free).
  bool Flush() {
    if (!stream_.is_open() || !stream_.good()) return false;
    if (unflushed_ == 0) return true;
    if (!stream_.flush()) {
      LogNotWritten(path_, unflushed_);
      return false;
    }
    unflushed_ = 0;
    return true;
  }

  std::int64_t GetArrayCount() const { return static_cast<std::int64_t>(entries_.size()); }
  const Entry& GetEntry(std::int64_t index) const { return entries_[static_cast<std::size_t>(index)]; }
  /// The largest count added since the file was opened, to size one buffer for every array.
  std::int64_t GetLargestCount() const { return largestCount_; }
  /// The file's stream, for callers that read an array straight into an Array<T> (Array::ReadAt at the
  /// entry's position).
  std::fstream& Stream() { return stream_; }
  const std::wstring& GetPath() const { return path_; }

 private:
  static constexpr std::int64_t kChunk = 256;

  std::wstring path_;
  std::fstream stream_;
  std::vector<Entry> entries_;
  std::int64_t largestCount_ = 0;
  std::uint64_t unflushed_ = 0;  ///< Bytes added since the stream last went to disk.
};

template <typename T, typename H>
class FileBufferedArraysExtended : public FileBufferedArrays<T> {
 public:
  FileBufferedArraysExtended() = default;
  ~FileBufferedArraysExtended() override { Close(); }

  /// FileBufferedArrays::Open; the headers start again.
  bool Open(const std::wstring& path) {
    const bool opened = FileBufferedArrays<T>::Open(path);
    pending_.clear();
    headers_.Free();
    return opened;
  }
  /// Appends an array and, when it was recorded, its header.
  template <std::ranges::input_range Sequence>
  std::int64_t AddArray(const Sequence& values, const H& header) {
    const std::int64_t index = FileBufferedArrays<T>::AddArray(values);
    if (index != this->kNoIndex) pending_.push_back(header);
    return index;
  }
  /// Moves the collected headers into the header array, in order of adding. False when the array cannot be
  /// created (reported); the previous header array and the collected headers then stay.
  bool FinishHeaders() {
    Array<H> fresh;
    if (!fresh.Create(static_cast<std::int64_t>(pending_.size()))) return false;
    std::copy(pending_.begin(), pending_.end(), fresh.begin());
    headers_.Free();
    headers_ = std::move(fresh);
    pending_.clear();
    return true;
  }
  /// DeleteSwapFile, and the headers are dropped. The entries stay.
  void Close() {
    this->DeleteSwapFile();
    pending_.clear();
    headers_.Free();
  }

  const Array<H>& GetHeaders() const { return headers_; }

 private:
  std::list<H> pending_;
  Array<H> headers_;
};

}  // namespace qel
