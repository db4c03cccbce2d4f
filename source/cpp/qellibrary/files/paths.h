#pragma once
// Paths and files: the per-user data folder, path parts, folder creation, listings, the host's list of input
// files, file resizing and the clean-up of swap files left by earlier runs. '/' separates path elements.

#include <cstdint>
#include <fstream>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace qel {

inline constexpr wchar_t kPathSeparator = L'/';

/// The data folder (application data, "Veltrane", the host program's name) joined with subPath; creates the
/// folders on the way when `create` is set (never subPath's last element). Empty without an application-data
/// folder.
std::wstring GetDataFolderPath(std::wstring_view subPath, bool create);

/// base + "/" + subPath; with `create` every folder level of the result but its last element is created.
std::wstring MakePath(std::wstring_view base, std::wstring_view subPath, bool create);
/// Creates the folders on the way to `path`; its last element (normally a file name) is not created.
void MakeDirectories(std::wstring_view path);

/// Appends the pieces of text between separators to out (not cleared): empty pieces count, the last piece is
/// always appended, and a separator that is the text's last character stays on the last piece.
void Split(std::wstring_view text, wchar_t separator, std::vector<std::wstring>& out);

/// The text before the last separator; empty without one.
std::wstring GetDirectory(std::wstring_view path);
/// The text up to and including the first separator.
std::wstring GetFirstPathElement(std::wstring_view path);
/// The last path element's text after its last '.'; empty when it has no dot.
std::wstring GetExtension(std::wstring_view path);
/// The last path element without its extension; the whole element when it has no dot.
std::wstring GetFileTitle(std::wstring_view path);
/// The path of the file `name` in the folder of `otherFile`; in the current folder when otherFile has no
/// folder.
std::wstring PathBeside(std::wstring_view otherFile, std::wstring_view name);

/// A scratch file of one call beside the file that it serves, under a name that nothing held: the name is
/// taken by creating an empty file there exclusively, so that whatever is found under a name (a file, a
/// folder, a symbolic link, a dangling one too) is passed over, never written through nor removed, and two
/// calls beside each other each take their own. It is removed when it goes, but only while its name still
/// holds the file made there: the owner may have removed it or put it in place by a rename already. The file
/// is held open meanwhile, so that no other file can pass for it under its identity.
///
///   qel::ScratchFile pool;
///   pool.TakeBeside(output, L"out_pool.tmp", L"out_pool_", L".tmp");
///   if (!Write(pool.Path())) return false;  // the file made for this call, opened by its name
class ScratchFile {
 public:
  ScratchFile() = default;
  ~ScratchFile() { Remove(); }
  ScratchFile(ScratchFile&& other) noexcept;
  ScratchFile& operator=(ScratchFile&& other) noexcept;
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;

  /// Removes the file held, then takes `name` beside `otherFile` (in the current folder when it has none),
  /// else `numbered` followed by 1, 2, ... and `extension`, passing over the path `never` as well. False when
  /// no file could be made: Path() is then the name where the folder refused it (errno says why), so that the
  /// open that the caller goes on with fails there with its reason, and empty when every name was taken.
  bool TakeBeside(std::wstring_view otherFile, std::wstring_view name, std::wstring_view numbered,
                  std::wstring_view extension, std::wstring_view never = {});
  /// Removes the file held, then takes `path` itself; false when anything is there (errno EEXIST) or no file
  /// can be made there.
  bool Take(std::wstring_view path);
  /// Whether the name still holds the file made there.
  bool Held() const;
  /// The name taken (or tried last); empty before any.
  const std::wstring& Path() const { return path_; }
  /// Removes the file made when its name still holds it; afterwards nothing is held.
  void Remove();

 private:
  std::wstring path_;
  int made_ = -1;  ///< The file made at the name, held open; -1 while none is.
};

/// Logs at `where` why `bytes` could not be written to the file at `path`, right after the write that failed:
/// the system's reason (a full disk, say) and the bytes still free where the file lies. The line stands ahead
/// of the numbered lines of the failed step.
void LogNotWritten(std::wstring_view path, std::uint64_t bytes,
                   std::source_location where = std::source_location::current());

/// Free bytes where `path` would be written (the file's own folder is asked); empty when unknown.
std::optional<std::uint64_t> FreeDiskSpaceFor(std::wstring_view path);

/// Paths (folder + "/" + name) of the entries matching mask ('*' and '?', case ignored), sorted by name with
/// case ignored; with `recursive` then those of every sub-folder, depth first. Linked folders are not
/// entered.
std::vector<std::wstring> ListFiles(std::wstring_view folder, std::wstring_view mask, bool recursive);

/// Parses the host's list of input files: one path; quoted paths; or quoted paths each after a number. The
/// numbers are kept only when there are two or more and they differ. Text without any quote is one name.
void ParseQuotedList(std::wstring_view text, std::vector<std::wstring>& names,
                     std::vector<std::int32_t>& numbers);

/// Opens a file stream on a wide path.
std::fstream OpenFile(std::wstring_view path, std::ios::openmode mode);

/// Cuts or extends the file to `size` bytes. An open `stream` on it is closed first and reopened afterwards
/// for reading and writing at the start; when the resize fails the stream's fail state is set.
void SetFileSize(std::wstring_view path, std::uint64_t size, std::fstream* stream = nullptr);

/// Deletes the "*.tmp" files of the data folder's "Array Buffer" folder once per library, sparing the swap
/// files of every running process (their names begin with the process id and a '-').
void DeleteStaleSwapFiles();
/// The work of DeleteStaleSwapFiles, each time it is called.
void DeleteSwapFilesOfEndedProcesses();

}  // namespace qel
