#pragma once
// The one way the page writer reaches its files: the PDF it writes and the scratch files of its 3D stream. A
// file remembers whether any byte was refused, so that a full disk shows at the end instead of at every call.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

namespace pdf3d {

/// The path of a UTF-8 file name.
std::filesystem::path Utf8Path(const std::string& path);

/// Removes a file if it is there; nothing is reported.
void RemoveFile(const std::string& path);

class ByteFile {
 public:
  enum class Creation : std::uint8_t {
    Replace,  ///< An existing file of that name is cut to nothing.
    New,      ///< An existing file of that name is never opened: it may be someone's data.
  };

  /// Opens the file for writing and reading back; false when it cannot be made.
  bool Create(const std::string& path, Creation creation);
  bool IsOpen() const { return stream_.is_open(); }
  /// False once a byte was refused or a seek failed.
  bool Good() const { return good_; }

  void Write(const void* data, std::size_t size);
  void Seek(std::uint64_t offset);
  void SeekToEnd();
  /// Reads exactly `size` bytes at the current place; false when they are not there.
  bool Read(void* data, std::size_t size);
  void Flush();
  /// Closes the file; false when any byte could not be written.
  bool Close();

 private:
  std::fstream stream_;
  bool good_ = true;
};

}  // namespace pdf3d
