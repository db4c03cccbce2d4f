#include "pdf3d/spill.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <system_error>
#include <utility>

#include "pdf3d/bytefile.h"

namespace pdf3d {

namespace {

constexpr std::size_t kPiece = std::size_t{1} << 20;

}  // namespace

struct Spill::ScratchFile {
  explicit ScratchFile(std::string name) : path(std::move(name)) {}
  ~ScratchFile() {
    file.Close();
    if (!path.empty()) RemoveFile(path);
  }
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;

  std::string path;
  ByteFile file;
};

Spill::Spill() = default;
Spill::~Spill() = default;
Spill::Spill(Spill&& other) noexcept = default;
Spill& Spill::operator=(Spill&& other) noexcept = default;

void Spill::SetScratch(std::string stem, std::size_t limit) {
  stem_ = std::move(stem);
  limit_ = limit;
}

void Spill::MoveToFile() {
  // A file found under a name may be someone's data: it is never opened, another number is taken.
  for (int number = 0; !file_ && number < 1000; ++number) {
    auto scratch = std::make_unique<ScratchFile>(stem_ + std::to_string(number));
    if (scratch->file.Create(scratch->path, ByteFile::Creation::New)) {
      file_ = std::move(scratch);
    } else {
      // A symbolic link there takes the name too, whether or not the file that it names exists.
      std::error_code error;
      const bool taken =
          std::filesystem::exists(std::filesystem::symlink_status(Utf8Path(scratch->path), error));
      scratch->path.clear();  // not ours to remove
      if (!taken) break;
    }
  }
  if (!file_) {
    good_ = false;
    return;
  }
  WriteToFile(memory_.data(), memory_.size());
  std::vector<std::uint8_t>().swap(memory_);
}

void Spill::WriteToFile(const std::uint8_t* data, std::size_t size) {
  file_->file.Write(data, size);
  if (!file_->file.Good()) good_ = false;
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
      ByteFile& file = file_->file;
      file.Seek(at);
      file.Write(&bytes[i], 1);
      file.SeekToEnd();
      if (!file.Good()) good_ = false;
    }
  }
}

bool Spill::CopyTo(const ByteSink& sink) const {
  if (!good_) return false;
  if (file_) {
    ByteFile& file = file_->file;
    file.Flush();
    file.Seek(0);
    if (!file.Good()) return false;
    std::vector<std::uint8_t> piece(kPiece);
    std::uint64_t left = inFile_;
    while (left > 0) {
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, kPiece));
      if (!file.Read(piece.data(), want)) return false;
      sink(piece.data(), want);
      left -= want;
    }
    file.SeekToEnd();
    if (!file.Good()) return false;
  }
  for (std::size_t at = 0; at < memory_.size(); at += kPiece)
    sink(memory_.data() + at, std::min(kPiece, memory_.size() - at));
  return true;
}

}  // namespace pdf3d
