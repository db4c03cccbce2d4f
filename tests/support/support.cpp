/*
 * Gives the test process a private temporary folder, and builds the per-test folders, the search
 * for error logs and the cleanup at the end on TempDir(). The first call of TempDir() makes the
 * folder and points XDG_DATA_HOME into it, so it has to come before any code that reads that
 * variable. The other helpers read and patch files, draw seeded points and take memory figures
 * from /proc; InChildWithAddressSpace() builds its limit on one of those figures.
 */
#include "support/support.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/platform.h"

namespace qel::test {
namespace {

std::filesystem::path MakeTempDir() {
  // mkdtemp writes the final name over the six X in place, so the pattern has to be a writable
  // string.
  std::string pattern = (std::filesystem::temp_directory_path() / "qel-test-XXXXXX").string();
  if (!mkdtemp(pattern.data())) std::abort();
  return pattern;
}

// Every test process gets its own data folder, never the user's, so that tests run in parallel.
class TestEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {}
  void TearDown() override {
    // The overload with an error code keeps a failed removal from throwing out of the teardown.
    std::error_code ignored;
    std::filesystem::remove_all(TempDir(), ignored);
  }
};

// Runs during static initialisation, before main; googletest takes ownership of the environment
// and deletes it.
const bool registered = [] {
  ::testing::AddGlobalTestEnvironment(new TestEnvironment);
  return true;
}();

}  // namespace

const std::filesystem::path& TempDir() {
  static const std::filesystem::path dir = [] {
    std::filesystem::path made = MakeTempDir();
    setenv("XDG_DATA_HOME", (made / "data").c_str(), 1);
    return made;
  }();
  return dir;
}

std::filesystem::path SharedFile(const std::string& relative) {
  const char* root = std::getenv("QEL_SHARED");
  // An empty variable counts as unset; otherwise `relative` would be looked up from the current
  // folder.
  if (!root || !*root) return {};
  std::filesystem::path path = std::filesystem::path(root) / relative;
  return std::filesystem::exists(path) ? path : std::filesystem::path();
}

std::filesystem::path LibraryDir() { return QEL_TEST_LIBRARY_DIR; }

// Paths are UTF-8 bytes here; std::filesystem would convert through the C locale and fail on Japanese names.
std::wstring Wide(const std::filesystem::path& path) { return platform::FromNative(path.native()); }

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void Touch(const std::filesystem::path& path) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path) << "x";
}

// Bytes 4 to 7 hold the directory's offset; there a 2-byte count precedes entries of 12 bytes,
// each with its id at 0, type at 2 and value at 8. With the directory at 8, entry 1 starts at 22
// and its value at 30.
void RestateTiffTag(const std::filesystem::path& path, std::uint16_t tag, std::uint32_t value) {
  std::string bytes = ReadFile(path);
  std::uint32_t ifd = 0;
  std::uint16_t entries = 0;
  std::memcpy(&ifd, &bytes[4], 4);
  std::memcpy(&entries, &bytes[ifd], 2);
  for (std::uint16_t e = 0; e < entries; ++e) {
    char* entry = &bytes[ifd + 2 + 12 * e];
    std::uint16_t id = 0, type = 0;
    std::memcpy(&id, entry, 2);
    std::memcpy(&type, entry + 2, 2);
    if (id != tag) continue;
    if (type == 3) {  // SHORT
      const auto shortValue = static_cast<std::uint16_t>(value);
      std::memcpy(entry + 8, &shortValue, 2);
    } else {
      std::memcpy(entry + 8, &value, 4);
    }
  }
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::filesystem::path TestFolder() {
  // Needs a running test: current_test_info() is null outside one.
  std::filesystem::path folder = TempDir() / ::testing::UnitTest::GetInstance()->current_test_info()->name();
  std::filesystem::create_directories(folder);
  return folder;
}

std::vector<std::pair<int, int>> SpreadMillimetres(int count, double side, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> u(0, static_cast<int>(side * 1000));
  std::set<std::pair<int, int>> taken;
  std::vector<std::pair<int, int>> spread;
  // Ends for certain only while there is room: each taken point blocks up to 25 positions, and a
  // side of 1 offers 1001 x 1001.
  while (static_cast<int>(spread.size()) < count) {
    const int mx = u(random), my = u(random);
    bool close = false;
    // Looks up the 25 neighbours instead of scanning all points: (10, 10) rules out (12, 8) but
    // not (13, 10).
    for (int dx = -2; dx <= 2 && !close; ++dx)
      for (int dy = -2; dy <= 2 && !close; ++dy) close = taken.contains({mx + dx, my + dy});
    if (close) continue;
    taken.insert({mx, my});
    spread.emplace_back(mx, my);
  }
  return spread;
}

std::string ErrorLogText() {
  std::string text;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(TempDir()))
    if (entry.path().filename() == "LogErrors.txt") text += ReadFile(entry.path());
  return text;
}

std::uint64_t MappedBytes() {
  std::ifstream status("/proc/self/status");
  // The number follows the 7 characters of the label, in units of 1024 bytes; strtoull skips the
  // blanks before it and stops at the unit.
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmSize:")) return std::strtoull(line.c_str() + 7, nullptr, 10) * 1024;
  return 0;
}

std::uint64_t ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  std::uint64_t total = 0, resident = 0;
  statm >> total >> resident;
  return resident * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
}

int InChildWithAddressSpace(std::uint64_t left, const std::function<int()>& body) {
  const std::uint64_t mapped = MappedBytes();
  const pid_t child = fork();
  if (child == 0) {
    // Only the soft limit is lowered.
    const rlimit limit{mapped + left, RLIM_INFINITY};
    if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(100);
    // Nothing may leave the child but its status: the test runner would go on with the next test in it.
    try {
      // _exit skips exit handlers and the flushing of output buffers copied from the parent. Only
      // the low 8 bits arrive, so 256 reads as 0.
      _exit(body());
    } catch (...) {
      _exit(102);
    }
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child) return 101;
  // A child ended by SIGKILL (9) gives 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace qel::test
