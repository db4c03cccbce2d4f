#include "pdf3d/bytefile.h"

#include <system_error>

namespace pdf3d {

std::filesystem::path Utf8Path(const std::string& path) {
  return std::filesystem::path(reinterpret_cast<const char8_t*>(path.c_str()));
}

void RemoveFile(const std::string& path) {
  std::error_code ignored;
  std::filesystem::remove(Utf8Path(path), ignored);
}

bool ByteFile::Create(const std::string& path, Creation creation) {
  auto mode = std::ios::in | std::ios::out | std::ios::binary | std::ios::trunc;
  // The standard library's exclusive creation (O_EXCL), ahead of its C++23 name.
  if (creation == Creation::New) mode |= std::ios::__noreplace;
  stream_.open(Utf8Path(path), mode);
  good_ = stream_.is_open();
  return good_;
}

void ByteFile::Write(const void* data, std::size_t size) {
  if (size == 0) return;
  if (!stream_.write(static_cast<const char*>(data), static_cast<std::streamsize>(size))) good_ = false;
}

void ByteFile::Seek(std::uint64_t offset) {
  if (!stream_.seekp(static_cast<std::streamoff>(offset))) good_ = false;
}

void ByteFile::SeekToEnd() {
  if (!stream_.seekp(0, std::ios::end)) good_ = false;
}

bool ByteFile::Read(void* data, std::size_t size) {
  return static_cast<bool>(stream_.read(static_cast<char*>(data), static_cast<std::streamsize>(size)));
}

void ByteFile::Flush() {
  if (!stream_.flush()) good_ = false;
}

bool ByteFile::Close() {
  if (!stream_.is_open()) return false;
  Flush();
  stream_.close();
  if (stream_.fail()) good_ = false;
  return good_;
}

}  // namespace pdf3d
