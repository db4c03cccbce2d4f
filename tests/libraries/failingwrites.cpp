#include "failingwrites.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace qel::test {
namespace {

// Plain globals: the writes come before and after any test, from every thread and every library.
std::atomic<bool> armed{false};
std::atomic<std::uint64_t> writes{0};
std::uint64_t failAtWrite = 0;
char watched[4096];  ///< The folder with a trailing slash.

/// Whether `fd` is a regular file below the watched folder.
bool Watched(int fd) {
  struct stat info{};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return false;
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char target[4096];
  const ssize_t length = readlink(link, target, sizeof target - 1);
  const std::size_t prefix = std::strlen(watched);
  return length > 0 && static_cast<std::size_t>(length) > prefix &&
         std::strncmp(target, watched, prefix) == 0;
}

/// True when this write is to fail; counts it.
bool Fails(int fd) {
  if (!armed.load(std::memory_order_acquire) || !Watched(fd)) return false;
  const std::uint64_t number = writes.fetch_add(1) + 1;
  if (failAtWrite == 0 || number < failAtWrite) return false;
  errno = ENOSPC;
  return true;
}

std::atomic<bool> opensArmed{false};
std::atomic<std::uint64_t> refused{0};
char openFolder[4096];  ///< The folder with a trailing slash.
char openPrefix[256];

/// True when opening `path` is to fail; counts it.
bool OpenFails(const char* path) {
  if (!opensArmed.load(std::memory_order_acquire) || path == nullptr) return false;
  const char* slash = std::strrchr(path, '/');
  if (slash == nullptr || std::strncmp(slash + 1, openPrefix, std::strlen(openPrefix)) != 0) return false;
  const std::string folder(path, static_cast<std::size_t>(slash - path));
  char resolved[PATH_MAX];
  if (realpath(folder.empty() ? "/" : folder.c_str(), resolved) == nullptr) return false;
  if (std::string(resolved) + "/" != openFolder) return false;
  refused.fetch_add(1);
  errno = EACCES;
  return true;
}

}  // namespace

FailingWrites::FailingWrites(const std::filesystem::path& folder, std::uint64_t failAt) {
  const std::string canonical = std::filesystem::canonical(folder).string() + "/";
  if (armed.load() || canonical.size() >= sizeof watched) std::abort();
  std::memcpy(watched, canonical.c_str(), canonical.size() + 1);
  failAtWrite = failAt;
  writes.store(0);
  armed.store(true, std::memory_order_release);
}

FailingWrites::~FailingWrites() { armed.store(false, std::memory_order_release); }

std::uint64_t FailingWrites::Writes() const { return writes.load(); }

FailingOpens::FailingOpens(const std::filesystem::path& folder, const std::string& prefix) {
  const std::string canonical = std::filesystem::canonical(folder).string() + "/";
  if (opensArmed.load() || canonical.size() >= sizeof openFolder || prefix.size() >= sizeof openPrefix)
    std::abort();
  std::memcpy(openFolder, canonical.c_str(), canonical.size() + 1);
  std::memcpy(openPrefix, prefix.c_str(), prefix.size() + 1);
  refused.store(0);
  opensArmed.store(true, std::memory_order_release);
}

FailingOpens::~FailingOpens() { opensArmed.store(false, std::memory_order_release); }

std::uint64_t FailingOpens::Refused() const { return refused.load(); }

}  // namespace qel::test

// The stand-ins. Visible, and exported from the test program by the build, so that the dynamic linker binds
// every library's calls here, in front of the C library and of the sanitizers' interceptors.
extern "C" {

[[gnu::visibility("default")]] ssize_t write(int fd, const void* buffer, std::size_t count) {
  if (qel::test::Fails(fd)) return -1;
  return syscall(SYS_write, fd, buffer, count);
}

[[gnu::visibility("default")]] ssize_t writev(int fd, const struct iovec* vector, int count) {
  if (qel::test::Fails(fd)) return -1;
  return syscall(SYS_writev, fd, vector, count);
}

[[gnu::visibility("default")]] ssize_t pwrite(int fd, const void* buffer, std::size_t count, off_t offset) {
  if (qel::test::Fails(fd)) return -1;
  return syscall(SYS_pwrite64, fd, buffer, count, offset);
}

[[gnu::visibility("default")]] ssize_t pwrite64(int fd, const void* buffer, std::size_t count,
                                                off64_t offset) {
  if (qel::test::Fails(fd)) return -1;
  return syscall(SYS_pwrite64, fd, buffer, count, offset);
}

[[gnu::visibility("default")]] FILE* fopen(const char* path, const char* mode) {
  if (qel::test::OpenFails(path)) return nullptr;
  static auto* const next = reinterpret_cast<FILE* (*)(const char*, const char*)>(dlsym(RTLD_NEXT, "fopen"));
  return next(path, mode);
}

[[gnu::visibility("default")]] FILE* fopen64(const char* path, const char* mode) {
  if (qel::test::OpenFails(path)) return nullptr;
  static auto* const next =
      reinterpret_cast<FILE* (*)(const char*, const char*)>(dlsym(RTLD_NEXT, "fopen64"));
  return next(path, mode);
}

}  // extern "C"
