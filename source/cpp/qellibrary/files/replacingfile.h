#pragma once
// A file that a make writes beside the one it replaces, under a free name, and puts in that file's place only
// once it is whole: until then the old file stays as it was, and a make that fails or is cancelled leaves no
// trace. The rename is atomic on one file system, so a reader sees the old file or the new one, never part.
//
//   qel::ReplacingFile made(output, L".qras");
//   if (!Write(made.Path())) return false;  // the old output untouched, the temporary file removed
//   return made.PutInPlace();
//
// A symbolic link at the target stays a link, whether or not the file that it names exists: that file is
// made or replaced, as `cp` writes through a link, provided that its folder exists. A file with further hard
// links is replaced under the target's name only; its other names keep the old file. The new file keeps the
// old one's mode bits (its owner and group are the writing process's).

#include <optional>
#include <source_location>
#include <span>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace qel {

/// The file that a make over `target` replaces: the one that a symbolic link there names, so that the link
/// stays a link, also where that file does not exist yet (a dangling link); `target` itself where nothing is,
/// and where the links lead nowhere (a loop), so that the make fails where it creates its file.
std::wstring ReplacedFile(std::wstring_view target);

/// A file that a make wrote, and the file whose place it takes.
struct MadeFile {
  std::wstring made;
  std::wstring target;
};
/// What became of the targets when files were put in place together.
enum class Placing {
  Done,    ///< Every made file is in its target's place.
  Undone,  ///< One could not be put in place: the targets are as they were, the made files where they were.
  Broken,  ///< One could not be put in place, nor could an earlier one be taken back (logged).
};
/// Puts each made file in the place of its target, in order, all or none: the made file takes the mode bits
/// of the file it replaces, and a symbolic link at a target stays a link (see ReplacedFile). When one cannot
/// be put in place, those put before are taken back, so that every target holds its old file again and every
/// made file lies at its own name, for its maker to remove. An old file replaced is removed only once all are
/// in place. Each failure is logged with its reason.
Placing PutInPlaceTogether(std::span<const MadeFile> files,
                           std::source_location where = std::source_location::current());

/// Why no file can be created at `path`, in words: its folder is missing or may not be written, or a folder
/// or a file that may not be written is there already. Empty when none of these holds.
std::string WhyNotCreatable(std::wstring_view path);
/// Logs at `where` why the file at `path` could not be created, right after the open that failed: the
/// reason of WhyNotCreatable, else `detail` (a file library's own message), else the system's (a full disk,
/// say). The line stands ahead of the numbered lines of the failed creation.
void LogNotCreated(std::wstring_view path, std::string_view detail = {},
                   std::source_location where = std::source_location::current());

class ReplacingFile {
 public:
  /// Takes a free name beside `target` (its title, "_temp" and `extension`, numbered when taken), never
  /// a name where anything is already, a symbolic link that names no file included, by creating an empty
  /// file there: a file that another process makes under the chosen name meanwhile is neither written over
  /// nor removed, and nothing is written through a link. For a target that is a folder or a file that this
  /// process may not write, Path is the target itself, so that the make fails where it creates its file and
  /// a file that is kept from writing is not replaced. Where the folder refuses new files, Path names a free
  /// name that is not reserved (Reserved is false), and the make fails where it creates it.
  ReplacingFile(std::wstring_view target, std::wstring_view extension);
  /// Removes the temporary file unless it was put in place: only the file that it created there, which the
  /// make wrote into.
  ~ReplacingFile();
  ReplacingFile(const ReplacingFile&) = delete;
  ReplacingFile& operator=(const ReplacingFile&) = delete;

  /// Where the make writes.
  const std::wstring& Path() const { return temporary_; }
  /// The file that the make replaces, links followed.
  const std::wstring& Target() const { return target_; }
  /// Whether Path is a file that this object created, for the make to write.
  bool Reserved() const { return created_.has_value(); }
  /// Why Path is not reserved, in words (see WhyNotCreatable); empty when it is.
  std::string WhyNotReserved() const;
  /// Renames the written file over the target, giving it the mode bits of the file it replaces. False
  /// (logged) when that fails; the temporary file is then removed and the target stays as it was.
  bool PutInPlace();

 private:
  /// Removes the file at the temporary name when it is still the one that was created there.
  void RemoveTemporary() const;

  std::wstring target_;
  std::wstring temporary_;
  std::optional<platform::FileIdentity> created_;  ///< The file made at the temporary name, if one was.
  int error_ = 0;                                  ///< Of the creation that failed, when none was made.
  bool placed_ = false;
};

}  // namespace qel
