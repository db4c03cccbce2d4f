#pragma once
// Bytes that are written once, in order, and read back whole: the large parts of a 3D stream, whose size
// must be known before the stream is written. They stay in memory up to a limit and go beyond it to a
// scratch file, so that the stream of a large scene never sits in memory whole.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace pdf3d {

/// Receives bytes in order.
using ByteSink = std::function<void(const std::uint8_t* data, std::size_t size)>;

class Spill {
 public:
  Spill();
  ~Spill();
  Spill(Spill&& other) noexcept;
  Spill& operator=(Spill&& other) noexcept;

  /// Bytes beyond `limit` go to a new file whose path (UTF-8) is `stem` followed by the first number that
  /// names no file yet; it is removed with the spill. Without a stem every byte stays in memory.
  void SetScratch(std::string stem, std::size_t limit);

  void Append(const std::uint8_t* data, std::size_t size);
  void Append(const std::vector<std::uint8_t>& bytes) { Append(bytes.data(), bytes.size()); }
  std::uint64_t Size() const { return inFile_ + memory_.size(); }
  /// Rewrites the four little-endian bytes at `offset`, which were appended earlier.
  void Patch32(std::uint64_t offset, std::uint32_t value);
  /// False once the scratch file could not be written; the spill then takes no more bytes.
  bool Good() const { return good_; }

  /// Hands every byte to `sink`, in order, in pieces; false when the scratch file cannot be read back.
  bool CopyTo(const ByteSink& sink) const;

 private:
  /// The file and its name, removed when the spill ends.
  struct ScratchFile;

  void MoveToFile();
  void WriteToFile(const std::uint8_t* data, std::size_t size);

  std::vector<std::uint8_t> memory_;  // every byte while there is no file
  std::unique_ptr<ScratchFile> file_;
  std::string stem_;
  std::size_t limit_ = 0;
  std::uint64_t inFile_ = 0;
  bool good_ = true;
};

}  // namespace pdf3d
