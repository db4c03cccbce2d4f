/*
 * Works by file length alone: the constructor stores the log's size in seen_, and NewLines returns
 * what lies past that mark and moves it on.
 */
#include "errorlog.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>

namespace demo {
namespace {

std::filesystem::path DataFolder() {
  // As the libraries take it: a relative folder is ignored, as the base-directory rules of the desktop say.
  const char* data = std::getenv("XDG_DATA_HOME");
  const char* home = std::getenv("HOME");
  std::filesystem::path base;
  if (data && *data == '/') {
    base = data;
  } else if (home && *home == '/') {
    base = std::filesystem::path(home) / ".local/share";
  }
  std::error_code error;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  return base / "Veltrane" / program.stem();
}

std::uintmax_t SizeOf(const std::filesystem::path& path) {
  std::error_code error;
  // A log that does not exist yet counts as empty, so once it appears its whole text is new.
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  return error ? 0 : size;
}

}  // namespace

ErrorLog::ErrorLog() : path_(DataFolder() / "LogErrors.txt"), seen_(SizeOf(path_)) {}

std::string ErrorLog::NewLines() {
  std::ifstream log(path_, std::ios::binary);
  const std::uintmax_t size = SizeOf(path_);
  if (!log || size <= seen_) return {};
  log.seekg(static_cast<std::streamoff>(seen_));
  // With 100 bytes seen and 140 there now, the call returns 40 bytes and the next one starts at
  // 140.
  seen_ = size;
  return {std::istreambuf_iterator<char>(log), std::istreambuf_iterator<char>()};
}

}  // namespace demo
