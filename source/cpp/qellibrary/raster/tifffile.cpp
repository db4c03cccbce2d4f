/*
 * Ties a libtiff handle to an object that collects its errors, from the opening call until Close
 * or the destructor releases it.
 */
#include "qellibrary/raster/tifffile.h"

#include <cstdarg>
#include <cstdio>
#include <memory>

#include "platform/platform.h"

namespace qel {

TiffFile::TiffFile(std::wstring_view path, Mode mode) : mode_(mode) {
  std::unique_ptr<TIFFOpenOptions, decltype(&TIFFOpenOptionsFree)> options(TIFFOpenOptionsAlloc(),
                                                                           &TIFFOpenOptionsFree);
  if (!options) return;
  // libtiff hands `this` back to OnError, so the object must stay at its address while the file is
  // open.
  TIFFOpenOptionsSetErrorHandlerExtR(options.get(), &TiffFile::OnError, this);
  TIFFOpenOptionsSetWarningHandlerExtR(options.get(), &TiffFile::OnWarning, this);
  tiff_ = TIFFOpenExt(platform::NativePath(path).c_str(), mode == Mode::Read ? "r" : "w", options.get());
}

TiffFile::~TiffFile() {
  if (tiff_) TIFFClose(tiff_);
}

bool TiffFile::Close() {
  if (!tiff_) return false;
  // TIFFClose returns no result, so a failed final write is caught by flushing first.
  const bool flushed = mode_ == Mode::Read || TIFFFlush(tiff_) == 1;
  TIFFClose(tiff_);
  tiff_ = nullptr;
  // Tested after TIFFClose, so an error raised while closing also fails a write.
  return flushed && (mode_ == Mode::Read || error_.empty());
}

int TiffFile::OnError(TIFF*, void* self, const char* module, const char* format, va_list arguments) {
  auto* file = static_cast<TiffFile*>(self);
  if (file->error_.empty()) {
    // A message longer than 511 characters is cut.
    char text[512];
    std::vsnprintf(text, sizeof text, format, arguments);
    file->error_ = module ? std::string(module) + ": " + text : std::string(text);
  }
  return 1;  // handled: libtiff's global handler stays silent
}

}  // namespace qel
