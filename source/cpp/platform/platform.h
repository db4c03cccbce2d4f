#pragma once
// Every call to the operating system goes through here: folders, memory, disk, message boxes, directory
// listings, processes and modules. The rest of the system sees wide paths with '/' separators; this layer
// converts them to the UTF-8 bytes that Linux stores.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qel::platform {

/// UTF-8 bytes of a wide path, as the kernel takes them. Invalid code points become U+FFFD.
std::string NativePath(std::wstring_view path);
/// Wide text of UTF-8 bytes from the kernel or a file. Invalid sequences become U+FFFD.
std::wstring FromNative(std::string_view bytes);

/// The user's application-data folder: $XDG_DATA_HOME, else ~/.local/share. A relative value of either is
/// ignored. Empty when neither can be found.
std::wstring ApplicationDataFolder();
/// Full path of the running program.
std::wstring ExecutablePath();
/// Folder of the shared library (or program) that contains `address`; empty when unknown.
std::wstring ModuleFolder(const void* address);

/// Bytes that a new allocation can still take: the least of the system's MemAvailable plus SwapFree (which
/// counts the page cache as free), of what the process's address-space limit (RLIMIT_AS) leaves beside what
/// it maps already, and of what the limits of its memory groups leave beside their usage (memory.max and
/// memory.current in the unified hierarchy, memory.limit_in_bytes and memory.usage_in_bytes in the memory
/// controller's own, for its group and each group above it).
std::uint64_t AvailableMemory();
/// True when `bytes` leave some memory over (AvailableMemory() - bytes >= 1). A request below a sixteenth of
/// a reading taken within the last second reuses that reading: reading the system's figures costs far more
/// than the small allocations that ask most often.
bool MemoryFits(std::uint64_t bytes);
/// Bytes in whole pages straight from the system, for buffers of hundreds of megabytes that a long operation
/// fills and drops: they go back to the system when released or shrunk, whatever the heap holds around them,
/// and growing moves the pages instead of copying them. Fresh bytes read as zero and take memory once
/// written.
class PageBuffer {
 public:
  PageBuffer() = default;
  ~PageBuffer();
  PageBuffer(PageBuffer&& other) noexcept;
  PageBuffer& operator=(PageBuffer&& other) noexcept;
  PageBuffer(const PageBuffer&) = delete;
  PageBuffer& operator=(const PageBuffer&) = delete;

  /// Makes the buffer `bytes` long, keeping the bytes that both lengths hold; 0 releases it. False, with the
  /// buffer as it was, when the system has no room.
  bool Resize(std::size_t bytes);
  unsigned char* Data() const { return data_; }
  std::size_t Size() const { return size_; }

 private:
  unsigned char* data_ = nullptr;
  std::size_t size_ = 0;    ///< Bytes asked for.
  std::size_t mapped_ = 0;  ///< Bytes mapped: `size_` rounded up to whole pages.
};

/// Free bytes on the file system that holds `path` (a file or folder; its nearest existing folder is asked).
/// Empty when the file system cannot be asked.
std::optional<std::uint64_t> FreeDiskSpace(std::wstring_view path);

/// Shows a fatal message to the user. Without a desktop it writes title and text to standard error and
/// returns.
void ShowMessageBox(std::wstring_view title, std::wstring_view text);

struct DirectoryEntry {
  std::wstring name;  ///< Name within the folder, never "." or "..".
  bool isFolder = false;
  bool isLink = false;  ///< A symbolic link; listings do not descend into linked folders.
};
/// The entries of a folder in the order the file system gives them; empty when it cannot be read.
std::vector<DirectoryEntry> ListDirectory(std::wstring_view folder);

bool CreateFolder(std::wstring_view path);  ///< True when the folder exists afterwards.
bool DeleteFile(std::wstring_view path);    ///< True when the file was removed.
bool FileExists(std::wstring_view path);
/// True when `path` names a folder (a link to one included).
bool IsDirectory(std::wstring_view path);
/// Whether the last element of `path` is a file name that its folder's file system can hold; true when the
/// folder cannot tell.
bool FileNameFits(std::wstring_view path);
/// Whether this process may write into the existing regular file at `path`: false for a folder, for a path
/// where nothing is, and for a file that its permissions keep from this process.
bool IsWritableFile(std::wstring_view path);
/// Whether this process may create and remove files in the existing folder at `path`.
bool IsWritableFolder(std::wstring_view path);
/// Creates an empty regular file at `path` where nothing is (never one that is there, whoever made it in the
/// meantime); false when something is there or the file cannot be made, with errno saying which: EEXIST
/// where anything is, a symbolic link included, whether or not the file that it names exists.
bool CreateNewFile(std::wstring_view path);
/// Puts file `from` in the place of `to` in one step, replacing what was there; false when it cannot.
bool RenameFile(std::wstring_view from, std::wstring_view to);
/// Swaps the files at `a` and `b` in one step, both of which must be there; false when they cannot be
/// swapped, also where the file system has no such step.
bool ExchangeFiles(std::wstring_view a, std::wstring_view b);
/// Gives the file at `existing` the further name `name` where nothing is (never one that is there); false
/// when something is there or the file system cannot.
bool LinkFile(std::wstring_view existing, std::wstring_view name);
/// Whether anything is at `path` itself, a symbolic link included whether or not it names a file: a name
/// that is taken.
bool NameTaken(std::wstring_view path);
/// The path that `path` leads to through the symbolic links at its last element, one after another, the
/// file that the last one names whether or not it exists; `path` itself where no link is. Empty when the
/// links do not end (a loop) or one cannot be read.
std::wstring FollowLinks(std::wstring_view path);
/// Gives file `to` the mode bits of file `from` (read, write and run for owner, group and others, and the
/// set-id and sticky bits); false when either cannot be reached or the bits cannot be set.
bool CopyModeBits(std::wstring_view from, std::wstring_view to);
/// Cuts or extends the file to `size` bytes; false when it cannot be opened or resized.
bool ResizeFile(std::wstring_view path, std::uint64_t size);

/// What every name of one file shares, hard and symbolic links included: its device and inode.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};
/// The identity of the file that `path` names, links followed; empty when nothing is there.
std::optional<FileIdentity> IdentifyFile(std::wstring_view path);
/// Creates an empty regular file at `path` where nothing is, as CreateNewFile does, and keeps it open: the
/// descriptor (closed on exec), or -1 with errno set (EEXIST where anything is, a symbolic link included).
/// While it is open the file cannot be replaced by another under its identity, as its inode stays in use.
int CreateNewFileKept(std::wstring_view path);
/// Whether `path` itself (a link there not followed) still names the file that `descriptor` holds open.
bool StillNamedBy(int descriptor, std::wstring_view path);
/// Closes a descriptor of CreateNewFileKept; -1 is ignored.
void CloseKeptFile(int descriptor);
/// `path` made absolute against the current folder as an open of it would resolve it now: nothing is folded
/// and no link followed, so the result names the same file after the current folder changes. Empty for an
/// empty path.
std::wstring AbsolutePath(std::wstring_view path);
/// `path` made absolute against the current folder, with ".", ".." and repeated separators folded and the
/// symbolic links of the part that exists resolved: two names of one file that does not exist yet give the
/// same text. Empty for an empty path.
std::wstring NormalPath(std::wstring_view path);

/// A regular file that this process holds open: the name the system gives it, its identity, and its first
/// bytes read through the descriptor, so that a file whose name is gone is known all the same.
struct OpenFile {
  std::wstring path;  ///< Without the " (deleted)" that the system adds where the name is gone.
  FileIdentity identity;
  std::string head;  ///< Up to the bytes asked for; fewer for a shorter file or one that cannot be read.
};
/// Every regular file that some descriptor of this process holds open, in the order of the descriptors, each
/// with up to `headBytes` of its first bytes.
std::vector<OpenFile> FilesOpenInProcess(std::size_t headBytes = 0);

std::uint32_t ProcessId();
bool IsProcessRunning(std::uint32_t processId);

/// Loads a shared library with RTLD_LOCAL; null on failure.
void* LoadModule(std::wstring_view path);
/// Gives back a handle that LoadModule returned; null is ignored.
void UnloadModule(void* module);
void* FindSymbol(void* module, const char* name);
/// Text of the last module-loading failure.
std::string LastModuleError();

/// The limit and usage files of one memory group.
struct MemoryGroupFiles {
  std::string limit;
  std::string usage;
  std::string stat;         ///< The group's statistics.
  std::string reclaimable;  ///< The key of its inactive page cache there, which the usage counts.
};
/// The memory groups of this process, as its group list and mount table under `root` give them ("" for the
/// running system): each group with memory limits and every group above it, in both hierarchies.
std::vector<MemoryGroupFiles> FindMemoryGroups(const std::string& root);
/// The least that the groups' limits leave beside their usage; empty when none of them is limited.
std::optional<std::uint64_t> MemoryGroupRoom(const std::vector<MemoryGroupFiles>& groups);

/// Seams through which tests steer what the machine reports. Not for production callers.
namespace testing {
/// Pretends that only `bytes` of memory are available; std::nullopt restores the real reading.
void PretendAvailableMemory(std::optional<std::uint64_t> bytes);
/// Pretends that every file system has only `bytes` free; std::nullopt restores the real reading.
void PretendFreeDiskSpace(std::optional<std::uint64_t> bytes);

struct MessageBox {
  std::wstring title;
  std::wstring text;
};
/// Collects the message boxes shown while it lives instead of writing them to standard error.
class CaptureMessageBoxes {
 public:
  CaptureMessageBoxes();
  ~CaptureMessageBoxes();
  CaptureMessageBoxes(const CaptureMessageBoxes&) = delete;
  CaptureMessageBoxes& operator=(const CaptureMessageBoxes&) = delete;
  const std::vector<MessageBox>& Boxes() const { return boxes_; }

 private:
  std::vector<MessageBox> boxes_;
};
}  // namespace testing

}  // namespace qel::platform
