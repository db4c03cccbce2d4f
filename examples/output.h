#pragma once
// What the example host leaves behind: files in its output folder, each noted for the closing report, and
// pictures of the frame that the libraries drew.

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "headless.h"

namespace demo {

/// The size of every picture.
inline constexpr int kFrameWidth = 960, kFrameHeight = 540;

/// Clears the frame to a pale sky and switches on the depth test, as a host starts each frame.
void BeginFrame();

class Output {
 public:
  explicit Output(std::filesystem::path folder) : folder_(std::move(folder)) {}

  /// Makes the folder when it is missing. False when it cannot be made.
  bool MakeFolder() const;
  /// `name` in the folder, as an absolute path for the libraries.
  std::filesystem::path Path(const std::string& name) const {
    return std::filesystem::absolute(folder_ / name);
  }
  /// Notes `path` under `what` for the report.
  void Wrote(const std::string& what, const std::filesystem::path& path) {
    written_.emplace_back(what, path);
  }
  /// Writes the finished frame of `context` to `name` in the folder as a PNG and notes it. Throws when the
  /// file cannot be written.
  bool SavePicture(const HeadlessContext& context, const std::string& name, const std::string& what);
  /// Lists every file noted, in order, with its size.
  void Report() const;

 private:
  std::filesystem::path folder_;
  std::vector<std::pair<std::string, std::filesystem::path>> written_;
};

}  // namespace demo
