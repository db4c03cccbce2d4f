#pragma once
// A file that lives for one step: removed when the guard goes, unless the step kept it.

#include <string>

#include "platform/platform.h"

namespace qpcd {

class TemporaryFileGuard {
 public:
  explicit TemporaryFileGuard(std::wstring path) : path_(std::move(path)) {}
  ~TemporaryFileGuard() {
    if (!path_.empty()) qel::platform::DeleteFile(path_);
  }
  TemporaryFileGuard(const TemporaryFileGuard&) = delete;
  TemporaryFileGuard& operator=(const TemporaryFileGuard&) = delete;
  /// The file stays.
  void Keep() { path_.clear(); }

 private:
  std::wstring path_;
};

}  // namespace qpcd
