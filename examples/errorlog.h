#pragma once
// The libraries' error log, "LogErrors.txt" in the data folder that they share with this program:
// $XDG_DATA_HOME (else ~/.local/share; a relative one is ignored), "Veltrane", then the program's file name.

#include <cstdint>
#include <filesystem>
#include <string>

namespace demo {

class ErrorLog {
 public:
  /// Remembers how long the log is now.
  ErrorLog();
  const std::filesystem::path& Path() const { return path_; }
  /// The lines written since construction (or since the previous call).
  std::string NewLines();

 private:
  std::filesystem::path path_;
  std::uintmax_t seen_ = 0;
};

}  // namespace demo
