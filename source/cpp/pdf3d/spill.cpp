#include "pdf3d/spill.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <utility>

namespace pdf3d {

namespace {

constexpr std::size_t kPiece = std::size_t{1} << 20;

std::filesystem::path Utf8Path(const std::string& path) {
  return std::filesystem::path(reinterpret_cast<const char8_t*>(path.c_str()));
}

}  // namespace

Spill::~Spill() { Close(); }

Spill::Spill(Spill&& other) noexcept
    : memory_(std::move(other.memory_)),
      file_(std::exchange(other.file_, nullptr)),
      stem_(std::move(other.stem_)),
      path_(std::move(other.path_)),
      limit_(other.limit_),
      inFile_(std::exchange(other.inFile_, 0)),
      good_(std::exchange(other.good_, true)) {
  other.path_.clear();
}

Spill& Spill::operator=(Spill&& other) noexcept {
  if (this != &other) {
    Close();
    memory_ = std::move(other.memory_);
    file_ = std::exchange(other.file_, nullptr);
    stem_ = std::exchange(other.stem_, std::string());
    path_ = std::exchange(other.path_, std::string());
    limit_ = other.limit_;
    inFile_ = std::exchange(other.inFile_, 0);
    good_ = std::exchange(other.good_, true);
  }
  return *this;
}

void Spill::Close() {
  if (file_) {
    std::fclose(file_);
    file_ = nullptr;
    std::error_code ignored;
    std::filesystem::remove(Utf8Path(path_), ignored);
  }
  memory_.clear();
  inFile_ = 0;
}

void Spill::SetScratch(std::string stem, std::size_t limit) {
  stem_ = std::move(stem);
  limit_ = limit;
}

void Spill::MoveToFile() {
  // A file found under a name may be someone's data: it is never opened, another number is taken.
  for (int number = 0; !file_ && number < 1000; ++number) {
    path_ = stem_ + std::to_string(number);
    file_ = std::fopen(path_.c_str(), "w+bx");
    if (!file_ && errno != EEXIST) break;
  }
  if (!file_) {
    path_.clear();
    good_ = false;
    return;
  }
  WriteToFile(memory_.data(), memory_.size());
  std::vector<std::uint8_t>().swap(memory_);
}

void Spill::WriteToFile(const std::uint8_t* data, std::size_t size) {
  if (std::fwrite(data, 1, size, file_) != size) good_ = false;
  inFile_ += size;
}

void Spill::Append(const std::uint8_t* data, std::size_t size) {
  if (!good_ || size == 0) return;
  if (file_) {  // once spilled, every byte goes straight on to the file
    WriteToFile(data, size);
    return;
  }
  memory_.insert(memory_.end(), data, data + size);
  if (!stem_.empty() && memory_.size() > limit_) MoveToFile();
}

void Spill::Patch32(std::uint64_t offset, std::uint32_t value) {
  const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                                 static_cast<std::uint8_t>(value >> 16),
                                 static_cast<std::uint8_t>(value >> 24)};
  for (int i = 0; i < 4; ++i) {
    const std::uint64_t at = offset + static_cast<std::uint64_t>(i);
    if (at >= inFile_) {
      memory_[static_cast<std::size_t>(at - inFile_)] = bytes[i];
    } else if (good_) {
      // The file ends where memory begins: write the byte in place and return to the end.
      const bool written = fseeko(file_, static_cast<off_t>(at), SEEK_SET) == 0 &&
                           std::fputc(bytes[i], file_) != EOF && fseeko(file_, 0, SEEK_END) == 0;
      if (!written) good_ = false;
    }
  }
}

bool Spill::CopyTo(const ByteSink& sink) const {
  if (!good_) return false;
  if (file_) {
    if (std::fflush(file_) != 0 || fseeko(file_, 0, SEEK_SET) != 0) return false;
    std::vector<std::uint8_t> piece(kPiece);
    std::uint64_t left = inFile_;
    while (left > 0) {
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, kPiece));
      if (std::fread(piece.data(), 1, want, file_) != want) return false;
      sink(piece.data(), want);
      left -= want;
    }
    if (fseeko(file_, 0, SEEK_END) != 0) return false;
  }
  for (std::size_t at = 0; at < memory_.size(); at += kPiece)
    sink(memory_.data() + at, std::min(kPiece, memory_.size() - at));
  return true;
}

}  // namespace pdf3d
