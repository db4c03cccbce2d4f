#pragma once
// Helpers shared by all tests: a private data folder per test process, temporary files, the sample files.

#include <dlfcn.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace qel::test {

/// The id that the libraries' opens answer for a file they could not open (-1 as an unsigned id).
inline constexpr std::uint32_t kNoId = 0xFFFFFFFF;

/// The pieces of a cross section as (station, height) ends, two a piece.
struct SectionPieces {
  std::vector<double> stations, heights;
  /// The length that the pieces cover along the line.
  double Covered() const {
    double covered = 0;
    for (std::size_t i = 1; i < stations.size(); i += 2) covered += std::fabs(stations[i] - stations[i - 1]);
    return covered;
  }
};

/// A fresh folder of this test process, removed when it ends. The data folder lies inside it.
const std::filesystem::path& TempDir();

/// A folder of the running test's own inside TempDir(), named after the test; made when missing.
std::filesystem::path TestFolder();

/// The path of a sample file below the folder named by QEL_SHARED, e.g. SharedFile("data/las/simple1_1.las");
/// empty when QEL_SHARED is unset or the file is missing. Tests skip themselves then.
std::filesystem::path SharedFile(const std::string& relative);

/// The folder that holds the built shared libraries.
std::filesystem::path LibraryDir();

/// A library of the build loaded by file name as a host loads it, unloaded at the end.
class LoadedLibrary {
 public:
  explicit LoadedLibrary(const char* name)
      : handle_(dlopen((LibraryDir() / name).c_str(), RTLD_NOW | RTLD_LOCAL)) {}
  ~LoadedLibrary() {
    if (handle_) dlclose(handle_);
  }
  LoadedLibrary(const LoadedLibrary&) = delete;
  LoadedLibrary& operator=(const LoadedLibrary&) = delete;
  template <class Export>
  Export* Get(const char* name) const {
    return reinterpret_cast<Export*>(dlsym(handle_, name));
  }
  bool Loaded() const { return handle_ != nullptr; }

 private:
  void* handle_;
};

/// Wide form of a path, as the libraries take it.
std::wstring Wide(const std::filesystem::path& path);

/// Reads a whole file as bytes; empty when it cannot be read.
std::string ReadFile(const std::filesystem::path& path);

/// Writes a file of one byte at `path`, with the folders on the way.
void Touch(const std::filesystem::path& path);

/// Overwrites the value of tag `tag` in the first directory of the little-endian TIFF file at `path`, as the
/// SHORT or LONG that the entry stores: an image whose header states what its data do not hold.
void RestateTiffTag(const std::filesystem::path& path, std::uint16_t tag, std::uint32_t value);

/// `count` positions in whole millimetres within 0 .. `side` metres, drawn from `seed`, no two within 2 mm of
/// each other on both axes: a point file of them holds every coordinate exactly and has no duplicate.
std::vector<std::pair<int, int>> SpreadMillimetres(int count, double side, unsigned seed);

/// The process's current folder is `folder` while this lives; the old one comes back after.
class CurrentFolder {
 public:
  explicit CurrentFolder(const std::filesystem::path& folder) : old_(std::filesystem::current_path()) {
    std::filesystem::current_path(folder);
  }
  ~CurrentFolder() { std::filesystem::current_path(old_); }
  CurrentFolder(const CurrentFolder&) = delete;
  CurrentFolder& operator=(const CurrentFolder&) = delete;

 private:
  std::filesystem::path old_;
};

/// Everything this process wrote to its error logs so far, to show with a failure.
std::string ErrorLogText();

/// Bytes of address space that this process maps.
std::uint64_t MappedBytes();
/// Bytes of this process resident in memory.
std::uint64_t ResidentBytes();
/// Runs `body` in a child process whose address space is limited to what this process maps now plus `left`
/// bytes, so that the limit binds nothing else. The child's exit status (the value `body` returns), 100 when
/// the limit cannot be set, 101 when no child could be made or waited for, 102 when `body` throws, or 128
/// plus the signal that ended the child. Nothing but its status leaves the child.
int InChildWithAddressSpace(std::uint64_t left, const std::function<int()>& body);

}  // namespace qel::test

/// Skips the test when a sample file is not at hand.
#define QEL_REQUIRE_SHARED(path)                                                 \
  do {                                                                           \
    if ((path).empty()) GTEST_SKIP() << "sample files not at hand (QEL_SHARED)"; \
  } while (false)
