/*
 * Starts a frame, saves the finished one as a picture, and prints a closing list of files.
 * SavePicture notes a file only after it is written, and Report walks those notes.
 */
#include "output.h"

#include <GL/gl.h>

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <system_error>

#include "picture.h"

namespace demo {

namespace fs = std::filesystem;

void BeginFrame() {
  glClearColor(0.93f, 0.95f, 0.98f, 1);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  glEnable(GL_DEPTH_TEST);
}

// create_directories answers false for a folder that already exists, so that case is tested first.
bool Output::MakeFolder() const { return fs::is_directory(folder_) || fs::create_directories(folder_); }

bool Output::SavePicture(const HeadlessContext& context, const std::string& name, const std::string& what) {
  const fs::path path = folder_ / name;
  if (!WritePng(path, context.Width(), context.Height(), context.ReadPixels()))
    throw std::runtime_error("cannot write " + path.string());
  Wrote(what, path);
  return true;
}

void Output::Report() const {
  std::printf("Wrote:\n");
  for (const auto& [what, path] : written_) {
    std::error_code error;
    // With an error code a vanished file doesn't throw; it is listed as 0.0 MB.
    const std::uintmax_t bytes = fs::file_size(path, error);
    std::printf("  %-32s %s (%.1f MB)\n", what.c_str(), path.c_str(),
                error ? 0.0 : static_cast<double>(bytes) / 1e6);
  }
}

}  // namespace demo
