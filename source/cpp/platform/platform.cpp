/*
 * Wraps Linux system calls, /proc files and the dynamic loader behind functions that take wide
 * text and report failure by a return value. Nearly all of them turn the path into bytes with
 * NativePath on the way in, and text from the kernel comes back through FromNative. Memory
 * questions run from MemoryFits to AvailableMemory, which takes the least of several readings.
 * Shared state sits in function-local statics: the test overrides, which are consulted before the
 * real system, the memory groups found once, and the last memory reading. Functions that return a
 * raw descriptor or module handle leave its release to the caller.
 */
#include "platform/platform.h"

#include "platform/unicode.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <utility>

namespace qel::platform {
namespace {

std::optional<std::uint64_t>& PretendedMemory() {
  static std::optional<std::uint64_t> bytes;
  return bytes;
}
std::optional<std::uint64_t>& PretendedDisk() {
  static std::optional<std::uint64_t> bytes;
  return bytes;
}
std::vector<testing::MessageBox>*& CaptureTarget() {
  static std::vector<testing::MessageBox>* target = nullptr;
  return target;
}

// A variable that is set but empty counts as unset, so callers need only one test.
std::wstring Environment(const char* name) {
  const char* value = std::getenv(name);
  return value && *value ? FromNative(value) : std::wstring();
}

}  // namespace

// On Linux a wchar_t holds a whole code point, so each one is encoded by itself with no surrogate
// pairs to join. The reserved size is exact for ASCII and only a starting point for other text,
// whose characters take two bytes or more.
std::string NativePath(std::wstring_view path) {
  std::string out;
  out.reserve(path.size());
  for (wchar_t c : path) unicode::AppendUtf8(out, static_cast<char32_t>(c));
  return out;
}

std::wstring FromNative(std::string_view bytes) {
  const std::u32string points = unicode::DecodeUtf8(bytes);
  return std::wstring(points.begin(), points.end());
}

std::wstring ApplicationDataFolder() {
  // A relative folder would follow the host's current folder, and the logs and swap files with it: the
  // base-directory rules of the desktop ignore such a value, and so do we.
  std::wstring data = Environment("XDG_DATA_HOME");
  // An unset variable arrives as empty text, which does not start with '/' either, so one test
  // covers both cases. With HOME=/home/u and no XDG_DATA_HOME the result is /home/u/.local/share.
  // The folder is only named here, not created.
  if (data.starts_with(L'/')) return data;
  std::wstring home = Environment("HOME");
  return home.starts_with(L'/') ? home + L"/.local/share" : std::wstring();
}

std::wstring ExecutablePath() {
  std::array<char, 4096> buffer{};
  // readlink writes no terminating zero, so the text is built from the returned length.
  const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  return length > 0 ? FromNative(std::string_view(buffer.data(), static_cast<std::size_t>(length)))
                    : std::wstring();
}

std::wstring ModuleFolder(const void* address) {
  Dl_info info{};
  if (!dladdr(address, &info) || !info.dli_fname) return {};
  std::array<char, 4096> resolved{};
  // The loader may report the library by a relative or linked name; realpath makes it absolute and
  // resolves the links. If that fails, the loader's own name is used, and a bare file name without
  // a slash then gives ".".
  std::wstring path =
      FromNative(realpath(info.dli_fname, resolved.data()) ? resolved.data() : info.dli_fname);
  const auto slash = path.rfind(L'/');
  return slash == std::wstring::npos ? std::wstring(L".") : path.substr(0, slash);
}

namespace {

// MemAvailable counts the page cache as free; swap takes what does not fit in it.
std::uint64_t SystemAvailableMemory() {
  std::ifstream meminfo("/proc/meminfo");
  std::string key;
  std::uint64_t value = 0;
  std::string unit;
  std::uint64_t available = 0;
  std::uint64_t swapFree = 0;
  while (meminfo >> key >> value) {
    // Reads the rest of the line, usually " kB". Some lines of this file have a count and no unit;
    // reading the unit with >> would swallow the key of the next line there and put the loop out
    // of step.
    std::getline(meminfo, unit);
    if (key == "MemAvailable:") available = value * 1024;
    if (key == "SwapFree:") swapFree = value * 1024;
  }
  // An unreadable file leaves both figures at 0, so the answer is that nothing is available.
  return available + swapFree;
}

// What the address-space limit leaves beside what the process maps already (reserved but untouched
// mappings, such as thread stacks and heap arenas, count against the limit too). Empty without a limit.
std::optional<std::uint64_t> AddressSpaceRoom() {
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
  std::ifstream status("/proc/self/status");
  std::string line;
  std::uint64_t mapped = 0;
  // The 7 skips "VmSize:"; strtoull then passes over the blanks before the number, which is in
  // units of 1024 bytes.
  while (std::getline(status, line))
    if (line.starts_with("VmSize:")) mapped = std::strtoull(line.c_str() + 7, nullptr, 10) * 1024;
  const std::uint64_t cap = limit.rlim_cur;
  // The limit can be lowered below what is mapped already; the unsigned subtraction would then
  // wrap to a huge room, so it gives 0 instead.
  return cap > mapped ? cap - mapped : 0;
}

// A figure of a memory-group file: a count of bytes, or empty for "max" (no limit) and for what cannot be
// read.
std::optional<std::uint64_t> GroupFigure(const std::string& path) {
  std::ifstream file(path);
  std::string text;
  // The digit test is what turns "max" into no limit; strtoull alone would read it as 0, a group
  // with no memory at all.
  if (!(file >> text) || text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  return std::strtoull(text.c_str(), nullptr, 10);
}

// The figure of `key` in a memory group's statistics ("key value" lines); empty when it is not there.
std::optional<std::uint64_t> StatFigure(const std::string& path, std::string_view key) {
  std::ifstream file(path);
  std::string name;
  std::uint64_t value = 0;
  while (file >> name >> value)
    if (name == key) return value;
  return std::nullopt;
}

// Empty parts are kept: "a,,b" gives "a", "" and "b", and empty text gives one empty part. The
// result is therefore never empty, and callers may address fields by position.
std::vector<std::string> Split(std::string_view text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t at = text.find(separator); at != std::string_view::npos;
       at = text.find(separator, start)) {
    parts.emplace_back(text.substr(start, at - start));
    start = at + 1;
  }
  parts.emplace_back(text.substr(start));
  return parts;
}

}  // namespace

// Works in two passes: the group list tells which group the process is in, then the mount table
// tells where that hierarchy can be read. The result runs from the process's own group upwards for
// each matching mount, and is empty if either file cannot be read.
std::vector<MemoryGroupFiles> FindMemoryGroups(const std::string& root) {
  // The process's group in each hierarchy: "0::/path" for the unified one, "N:memory,...:/path" for the
  // memory controller's own.
  std::string unified, controller;
  bool inUnified = false, inController = false;
  std::ifstream groups(root + "/proc/self/cgroup");
  for (std::string line; std::getline(groups, line);) {
    const std::size_t first = line.find(':'), second = line.find(':', first + 1);
    if (first == std::string::npos || second == std::string::npos) continue;
    const std::string id = line.substr(0, first), names = line.substr(first + 1, second - first - 1);
    const std::string path = line.substr(second + 1);
    if (id == "0" && names.empty()) {
      unified = path, inUnified = true;
    } else {
      // One hierarchy may carry several controllers, as in "4:cpu,memory:/path", so the names are
      // compared one by one.
      for (const std::string& name : Split(names, ','))
        if (name == "memory") controller = path, inController = true;
    }
  }
  std::vector<MemoryGroupFiles> found;
  // A mount line: "id parent device root mount-point options [tags] - type source super-options".
  std::ifstream mounts(root + "/proc/self/mountinfo");
  for (std::string line; std::getline(mounts, line);) {
    // The number of optional tags before the dash varies, so the file-system type and its options
    // are counted from the dash and not from the start of the line.
    const std::size_t dash = line.find(" - ");
    if (dash == std::string::npos) continue;
    const std::vector<std::string> fields = Split(std::string_view(line).substr(0, dash), ' ');
    const std::vector<std::string> tail = Split(std::string_view(line).substr(dash + 3), ' ');
    if (fields.size() < 5 || tail.size() < 3) continue;
    // A mount counts only if the process has a group in that kind of hierarchy; both kinds may be
    // mounted side by side, and each then adds its own groups.
    const bool v2 = tail[0] == "cgroup2" && inUnified;
    bool v1 = false;
    if (tail[0] == "cgroup" && inController)
      for (const std::string& option : Split(tail[2], ',')) v1 = v1 || option == "memory";
    if (!v2 && !v1) continue;
    // The group path is written from the hierarchy's root; a mount of a part of it (as in a container)
    // shows the group below its own root.
    std::string group = v2 ? unified : controller;
    const std::string& mountedRoot = fields[3];
    // With a mounted root of /box/1 and a group of /box/1/job, the folder below the mount point is
    // /job. A mounted root of "/" must stay out of this, as erasing it would take the leading
    // slash that joins the group to the mount point.
    if (mountedRoot != "/" && group.starts_with(mountedRoot)) group.erase(0, mountedRoot.size());
    const std::string top = root + fields[4];
    std::string folder = top + (group == "/" ? "" : group);
    // Every group up to the mounted root limits the process: a limit is set on a parent as often as on the
    // group itself.
    while (true) {
      // For a mount point /sys/fs/cgroup and a group /a/b this adds /sys/fs/cgroup/a/b, then
      // /sys/fs/cgroup/a, then /sys/fs/cgroup itself, and stops there. The entry is added before
      // the test for the end, so the top folder is included.
      found.push_back(v2 ? MemoryGroupFiles{folder + "/memory.max", folder + "/memory.current",
                                            folder + "/memory.stat", "inactive_file"}
                         : MemoryGroupFiles{folder + "/memory.limit_in_bytes",
                                            folder + "/memory.usage_in_bytes", folder + "/memory.stat",
                                            "total_inactive_file"});
      if (folder.size() <= top.size()) break;
      const std::size_t slash = folder.rfind('/');
      if (slash == std::string::npos || slash < top.size()) break;
      folder.erase(std::max(slash, top.size()));
    }
  }
  return found;
}

std::optional<std::uint64_t> MemoryGroupRoom(const std::vector<MemoryGroupFiles>& groups) {
  std::optional<std::uint64_t> room;
  for (const MemoryGroupFiles& group : groups) {
    const std::optional<std::uint64_t> limit = GroupFigure(group.limit);
    // No readable limit means that this group does not constrain the process; the groups above it
    // are still asked.
    if (!limit) continue;
    // The usage counts the group's page cache, whose inactive part the kernel drops before it refuses an
    // allocation: a process that has just read a large point file is not out of memory.
    const std::uint64_t usage = GroupFigure(group.usage).value_or(0);
    const std::uint64_t reclaimable = StatFigure(group.stat, group.reclaimable).value_or(0);
    // With a limit of 1000, a usage of 900 and 300 reclaimable, 600 count as used and 400 are
    // left. The figures come from separate reads and may not agree with each other, so both
    // subtractions stop at 0 rather than wrap. A usage or statistic that cannot be read counts as
    // 0.
    const std::uint64_t used = usage > reclaimable ? usage - reclaimable : 0;
    const std::uint64_t left = *limit > used ? *limit - used : 0;
    room = room ? std::min(*room, left) : left;
  }
  return room;
}

std::uint64_t AvailableMemory() {
  if (const auto pretended = PretendedMemory()) return *pretended;
  // A process stays in its groups, and the hierarchies stay mounted where they were: found once, the group
  // files are read at each call.
  static const std::vector<MemoryGroupFiles> groups = FindMemoryGroups("");
  std::uint64_t available = SystemAvailableMemory();
  if (const auto room = AddressSpaceRoom()) available = std::min(available, *room);
  if (const auto room = MemoryGroupRoom(groups)) available = std::min(available, *room);
  return available;
}

// The comparison is strict: a request for exactly what is available is refused.
bool MemoryFits(std::uint64_t bytes) {
  static std::atomic<std::uint64_t> recentReading{0};
  static std::atomic<std::int64_t> readAt{0};
  // A pretended figure is answered before the stored reading is touched, so a test neither sees an
  // old real reading nor leaves its own behind.
  if (const auto pretended = PretendedMemory()) return bytes < *pretended;
  const std::int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now().time_since_epoch())
                               .count();
  const std::uint64_t reading = recentReading.load(std::memory_order_relaxed);
  // Only a yes can come from the stored reading; a refusal always rests on a new one. After a
  // reading of 16 GiB, requests below 1 GiB pass for the next second without a look at the system.
  // The first call finds a reading of 0, below which no request lies, and so goes on to the real
  // figures. Requests answered here are not deducted from the reading.
  if (bytes < reading / 16 && now - readAt.load(std::memory_order_relaxed) < 1000) return true;
  const std::uint64_t available = AvailableMemory();
  recentReading.store(available, std::memory_order_relaxed);
  readAt.store(now, std::memory_order_relaxed);
  return bytes < available;
}

PageBuffer::~PageBuffer() {
  if (data_) munmap(data_, mapped_);
}

// The source is left empty with a null pointer, so its destructor unmaps nothing and the pages
// have one owner.
PageBuffer::PageBuffer(PageBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      mapped_(std::exchange(other.mapped_, 0)) {}

PageBuffer& PageBuffer::operator=(PageBuffer&& other) noexcept {
  // Without this test, moving a buffer onto itself would unmap the pages it is meant to keep.
  if (this != &other) {
    if (data_) munmap(data_, mapped_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    mapped_ = std::exchange(other.mapped_, 0);
  }
  return *this;
}

bool PageBuffer::Resize(std::size_t bytes) {
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  // Keeps the rounding below from wrapping around to a small size for a huge request.
  if (bytes > SIZE_MAX - page) return false;
  // With pages of 4096 bytes, 5000 bytes give (5000 + 4095) / 4096 * 4096 = 8192.
  const std::size_t mapped = (bytes + page - 1) / page * page;
  // The system refuses a mapping of length 0, so an empty buffer holds none: assigning a fresh one
  // unmaps the pages.
  if (mapped == 0) {
    *this = PageBuffer();
    return true;
  }
  // A new length within the same number of pages needs no system call; only the size changes.
  // Otherwise the pages may move to another address, so pointers taken from Data() before the call
  // must not be used after it.
  if (mapped != mapped_) {
    void* moved = data_ ? mremap(data_, mapped_, mapped, MREMAP_MAYMOVE)
                        : mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // A failed mremap leaves the old mapping in place, and the members are not written until after
    // this test, so the buffer is still whole.
    if (moved == MAP_FAILED) return false;
    data_ = static_cast<unsigned char*>(moved);
    mapped_ = mapped;
  }
  size_ = bytes;
  return true;
}

std::optional<std::uint64_t> FreeDiskSpace(std::wstring_view path) {
  if (const auto pretended = PretendedDisk()) return pretended;
  std::string folder = NativePath(path);
  struct statvfs info{};
  // A file that is still to be written has no entry yet: ask the nearest folder that exists.
  while (folder.empty() || statvfs(folder.c_str(), &info) != 0) {
    // The end of the climb: /data/new/a.bin is tried first, then /data/new, /data and "/"; a
    // relative a.bin leads to ".". Once one of these two has failed there is nothing above to ask,
    // and without this test the loop would not end.
    if (folder.empty() || folder == "/" || folder == ".") return std::nullopt;
    const auto slash = folder.find_last_of('/');
    folder = slash == std::string::npos ? std::string(".")
             : slash == 0               ? std::string("/")
                                        : folder.substr(0, slash);
  }
  // Blocks open to ordinary users, without those reserved for the superuser. The widening comes
  // first so that the product is computed in 64 bits.
  return static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
}

void ShowMessageBox(std::wstring_view title, std::wstring_view text) {
  if (auto* target = CaptureTarget()) {
    target->push_back({std::wstring(title), std::wstring(text)});
    return;
  }
  const std::string line = NativePath(title) + ": " + NativePath(text) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

std::vector<DirectoryEntry> ListDirectory(std::wstring_view folder) {
  std::vector<DirectoryEntry> entries;
  const std::string native = NativePath(folder);
  DIR* dir = opendir(native.empty() ? "." : native.c_str());
  if (!dir) return entries;
  while (const dirent* entry = readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat info{};
    const std::string full = native + "/" + std::string(name);
    // An entry may be removed between the listing and this call; it is left out instead of failing
    // the whole listing.
    if (lstat(full.c_str(), &info) != 0) continue;
    DirectoryEntry item{FromNative(name), S_ISDIR(info.st_mode), S_ISLNK(info.st_mode)};
    if (item.isLink) {
      struct stat target{};
      // lstat described the link itself, so its target is asked here. A link whose target is
      // missing is listed as no folder.
      item.isFolder = stat(full.c_str(), &target) == 0 && S_ISDIR(target.st_mode);
    }
    entries.push_back(std::move(item));
  }
  closedir(dir);
  return entries;
}

bool CreateFolder(std::wstring_view path) {
  const std::string native = NativePath(path);
  if (native.empty()) return false;
  if (mkdir(native.c_str(), 0777) == 0) return true;
  struct stat info{};
  // Only the last element is created; a missing parent makes the call fail. A name that is already
  // there counts as success if it leads to a folder, so two callers that create the same one both
  // succeed. errno is tested before stat can overwrite it.
  return errno == EEXIST && stat(native.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool DeleteFile(std::wstring_view path) { return unlink(NativePath(path).c_str()) == 0; }

bool CreateNewFile(std::wstring_view path) {
  // O_EXCL makes the test for an existing name and the creation one step, so of two processes that
  // try the same name only one succeeds.
  const int descriptor = open(NativePath(path).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (descriptor < 0) return false;
  close(descriptor);
  return true;
}

bool RenameFile(std::wstring_view from, std::wstring_view to) {
  return std::rename(NativePath(from).c_str(), NativePath(to).c_str()) == 0;
}

bool ExchangeFiles(std::wstring_view a, std::wstring_view b) {
  return renameat2(AT_FDCWD, NativePath(a).c_str(), AT_FDCWD, NativePath(b).c_str(), RENAME_EXCHANGE) == 0;
}

bool LinkFile(std::wstring_view existing, std::wstring_view name) {
  return link(NativePath(existing).c_str(), NativePath(name).c_str()) == 0;
}

bool NameTaken(std::wstring_view path) {
  struct stat info{};
  return !path.empty() && lstat(NativePath(path).c_str(), &info) == 0;
}

std::wstring FollowLinks(std::wstring_view path) {
  std::string at = NativePath(path);
  // As many links as the system follows in one open before it gives up with ELOOP.
  constexpr int kLinks = 40;
  // The loop looks at up to 41 names: the starting one and those that 40 links lead to. The last
  // look lets a chain of exactly 40 links still end at its file.
  for (int links = 0; links <= kLinks; ++links) {
    struct stat info{};
    // A name where nothing exists ends the chain as well, so a link to a file still to be written
    // gives that file's path.
    if (lstat(at.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return FromNative(at);
    std::array<char, 4096> target{};
    const ssize_t length = readlink(at.c_str(), target.data(), target.size() - 1);
    if (length <= 0) return {};
    const std::string named(target.data(), static_cast<std::size_t>(length));
    const std::size_t slash = at.rfind('/');
    // A relative target is meant from the folder of the link, not from the current one: /a/b that
    // links to c becomes /a/c. A link name without a slash already lies in the current folder, so
    // the target replaces it whole.
    if (named.front() == '/' || slash == std::string::npos) {
      at = named;
    } else {
      at.resize(slash + 1);
      at += named;
    }
  }
  return {};
}

bool CopyModeBits(std::wstring_view from, std::wstring_view to) {
  struct stat info{};
  // Both calls follow links, so the bits go from file to file. The mask drops the file-type bits,
  // which st_mode also carries; owner and group are not copied.
  return stat(NativePath(from).c_str(), &info) == 0 &&
         chmod(NativePath(to).c_str(),
               info.st_mode & (S_ISUID | S_ISGID | S_ISVTX | S_IRWXU | S_IRWXG | S_IRWXO)) == 0;
}

bool FileExists(std::wstring_view path) {
  struct stat info{};
  return stat(NativePath(path).c_str(), &info) == 0;
}

bool IsDirectory(std::wstring_view path) {
  struct stat info{};
  return stat(NativePath(path).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool FileNameFits(std::wstring_view path) {
  const std::filesystem::path native(NativePath(path));
  const std::filesystem::path folder = native.has_parent_path() ? native.parent_path() : ".";
  const long longest = pathconf(folder.c_str(), _PC_NAME_MAX);
  // The limit is counted in bytes of the stored name, not in characters: 200 letters of two bytes
  // each make 400 and do not fit a limit of 255. A negative answer stands for both no limit and a
  // failed query.
  return longest < 0 || native.filename().string().size() <= static_cast<std::size_t>(longest);
}

bool IsWritableFile(std::wstring_view path) {
  struct stat info{};
  const std::string native = NativePath(path);
  return stat(native.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(native.c_str(), W_OK) == 0;
}

bool IsWritableFolder(std::wstring_view path) {
  struct stat info{};
  const std::string native = NativePath(path);
  // Adding or removing an entry needs both the right to write the folder and the right to pass
  // through it.
  return stat(native.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
         access(native.c_str(), W_OK | X_OK) == 0;
}

bool ResizeFile(std::wstring_view path, std::uint64_t size) {
  const int fd = open(NativePath(path).c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool resized = ftruncate(fd, static_cast<off_t>(size)) == 0;
  // close stands first so that it runs even when the resize failed; the other way round, the
  // short-circuit would leave the descriptor open.
  return close(fd) == 0 && resized;
}

std::optional<FileIdentity> IdentifyFile(std::wstring_view path) {
  struct stat info{};
  if (path.empty() || stat(NativePath(path).c_str(), &info) != 0) return std::nullopt;
  return FileIdentity{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

int CreateNewFileKept(std::wstring_view path) {
  return open(NativePath(path).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
}

bool StillNamedBy(int descriptor, std::wstring_view path) {
  struct stat held{};
  struct stat named{};
  // A link count of 0 means that the file has lost its last name, so no path can name it.
  // Otherwise device and inode must both match, since an inode number is unique only within one
  // file system.
  return descriptor >= 0 && fstat(descriptor, &held) == 0 && held.st_nlink > 0 &&
         lstat(NativePath(path).c_str(), &named) == 0 && named.st_dev == held.st_dev &&
         named.st_ino == held.st_ino;
}

void CloseKeptFile(int descriptor) {
  if (descriptor >= 0) close(descriptor);
}

std::wstring AbsolutePath(std::wstring_view path) {
  if (path.empty() || path.front() == L'/') return std::wstring(path);
  std::error_code error;
  const std::filesystem::path folder = std::filesystem::current_path(error);
  // Without a current folder (it was removed) the name stays as it is: an open of it fails as it would have.
  if (error) return std::wstring(path);
  // The parts are only joined. Folding ".." as text could name another file where the element
  // before it is a symbolic link.
  return FromNative((folder / NativePath(path)).string());
}

std::wstring NormalPath(std::wstring_view path) {
  if (path.empty()) return {};
  std::error_code error;
  const std::filesystem::path native(NativePath(path));
  // The path is made absolute first, because weakly_canonical can leave a relative path relative
  // when no part of it exists.
  std::filesystem::path normal =
      std::filesystem::weakly_canonical(std::filesystem::absolute(native, error), error);
  // When links cannot be resolved, for example in a loop, the path is folded as text alone.
  if (error) normal = std::filesystem::absolute(native, error).lexically_normal();
  return FromNative(normal.string());
}

namespace {

/// Up to `bytes` of the first bytes of the file that descriptor `fd` holds, read through the descriptor's
/// own entry (which reaches the file whatever became of its name) or, where that may not be opened, by the
/// descriptor itself without moving its offset.
std::string ReadHead(int fd, const std::string& entry, std::size_t bytes) {
  std::string head(bytes, '\0');
  if (bytes == 0) return head;
  const int own = open(entry.c_str(), O_RDONLY | O_CLOEXEC);
  // Opening the entry gives a descriptor that can read even where `fd` was opened for writing
  // only. pread takes its own position, so the offset that the owner of `fd` relies on does not
  // move.
  const ssize_t read = pread(own >= 0 ? own : fd, head.data(), bytes, 0);
  if (own >= 0) close(own);
  head.resize(read > 0 ? static_cast<std::size_t>(read) : 0);
  return head;
}

}  // namespace

std::vector<OpenFile> FilesOpenInProcess(std::size_t headBytes) {
  std::vector<OpenFile> files;
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return files;
  const int own = dirfd(dir);
  while (const dirent* entry = readdir(dir)) {
    char* end = nullptr;
    const long fd = std::strtol(entry->d_name, &end, 10);
    // Passes over "." and "..", which are not numbers, and the descriptor of this very listing.
    if (end == entry->d_name || *end != '\0' || fd == own) continue;
    struct stat info{};
    if (fstat(static_cast<int>(fd), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    const std::string link = std::string("/proc/self/fd/") + entry->d_name;
    std::array<char, 4096> target{};
    const ssize_t length = readlink(link.c_str(), target.data(), target.size() - 1);
    if (length <= 0) continue;
    std::string name(target.data(), static_cast<std::size_t>(length));
    const FileIdentity identity{static_cast<std::uint64_t>(info.st_dev),
                                static_cast<std::uint64_t>(info.st_ino)};
    // The system marks a name that was removed; the file may live on under another name or none.
    constexpr std::string_view kDeleted = " (deleted)";
    if (name.ends_with(kDeleted)) {
      struct stat named{};
      // A file may really be called "x (deleted)". If the full name still leads to the same device
      // and inode, the ending belongs to the name and stays; otherwise it is the system's mark and
      // is cut off.
      const bool stillThere =
          stat(name.c_str(), &named) == 0 && named.st_dev == info.st_dev && named.st_ino == info.st_ino;
      if (!stillThere) name.resize(name.size() - kDeleted.size());
    }
    files.push_back({FromNative(name), identity, ReadHead(static_cast<int>(fd), link, headBytes)});
  }
  closedir(dir);
  return files;
}

std::uint32_t ProcessId() { return static_cast<std::uint32_t>(getpid()); }

bool IsProcessRunning(std::uint32_t processId) {
  // To kill, 0 means the caller's whole process group, which would make the answer always true.
  if (processId == 0) return false;
  // Signal 0 sends nothing and only checks the target. EPERM means that the process exists but
  // belongs to someone else.
  return kill(static_cast<pid_t>(processId), 0) == 0 || errno == EPERM;
}

// RTLD_NOW resolves all functions at load, so a library with a missing one fails here and not at a
// later call.
void* LoadModule(std::wstring_view path) { return dlopen(NativePath(path).c_str(), RTLD_NOW | RTLD_LOCAL); }

void UnloadModule(void* module) {
  if (module) dlclose(module);
}

// The loader takes a null handle as a search through the global symbols, which could find a name
// in some other library; null is answered here instead.
void* FindSymbol(void* module, const char* name) { return module ? dlsym(module, name) : nullptr; }

std::string LastModuleError() {
  // Reading the error also clears it, so a second call without a new failure gives empty text.
  const char* text = dlerror();
  return text ? text : "";
}

namespace testing {
void PretendAvailableMemory(std::optional<std::uint64_t> bytes) { PretendedMemory() = bytes; }
void PretendFreeDiskSpace(std::optional<std::uint64_t> bytes) { PretendedDisk() = bytes; }

// Registers the address of a member, so the object must stay where it is while it captures; its
// copies are deleted for that reason. The destructor clears the target and does not bring back an
// earlier one, so use one capture at a time.
CaptureMessageBoxes::CaptureMessageBoxes() { CaptureTarget() = &boxes_; }
CaptureMessageBoxes::~CaptureMessageBoxes() { CaptureTarget() = nullptr; }
}  // namespace testing

}  // namespace qel::platform
