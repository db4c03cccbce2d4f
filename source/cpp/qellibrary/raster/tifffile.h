#pragma once
// An open libtiff file with its own message handlers: warnings are dropped and errors are kept as text, so
// that a refused write shows at Close and nothing reaches libtiff's process-wide handlers, which belong to
// the host.

#include <tiffio.h>

#include <string>
#include <string_view>

namespace qel {

class TiffFile {
 public:
  enum class Mode { Read, Write };

  /// Opens `path` ("r" or "w"); Ok() tells whether it opened.
  TiffFile(std::wstring_view path, Mode mode);
  ~TiffFile();
  TiffFile(const TiffFile&) = delete;
  TiffFile& operator=(const TiffFile&) = delete;

  bool Ok() const { return tiff_ != nullptr; }
  TIFF* Get() const { return tiff_; }
  /// libtiff's first error message for this file; empty when it reported none.
  const std::string& Error() const { return error_; }

  /// Flushes and closes the file; false when libtiff could not write its directory or data.
  bool Close();

 private:
  static int OnError(TIFF*, void* self, const char* module, const char* format, va_list arguments);
  static int OnWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

  TIFF* tiff_ = nullptr;
  Mode mode_;
  std::string error_;
};

}  // namespace qel
