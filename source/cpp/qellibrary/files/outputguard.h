#pragma once
// Where a writer may not write: the files that its own call reads, the files that the writing library holds
// open and their companions. Every export that creates, truncates or appends to a file asks before it
// writes anything, so that a refused call leaves every file as it was.
//
//   qel::OutputGuard guard;
//   guard.Keep(mesh, "the open mesh file").Keep(CompanionPath(mesh), "the open mesh's overview file");
//   if (!guard.Allows(output)) return false;  // logged: the output "..." is the open mesh file "..."

#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace qel {

/// Whether two paths name one file: the same device and inode where a file exists, otherwise the same normal
/// path, so that ".", "..", "//", symbolic and hard links are seen through. A path that names a file and one
/// that names none are different files.
bool IsSameFile(std::wstring_view a, std::wstring_view b);

/// Whether a file named `path` that begins with `head` (its first kLongestSignature bytes, or all that it
/// has) is of a kind that the libraries keep open: a mesh, route, contour, tri-polygon or pyramid file by
/// the signature that it begins with, a block file or overview by its extension (".qpcd", ".qpcz"), as
/// block files carry no signature.
bool IsLibraryFile(std::wstring_view path, std::string_view head);

/// The files that the outputs of one call must not be, each with the words that name it in a refusal.
class OutputGuard {
 public:
  /// Keeps `path` from being written; `what` names it in the refusal ("an input", "the open pyramid file").
  /// `opened` is what the file was when a library opened it: that file is kept too under whatever name it
  /// has since, so pass it only while the library holds the file open. An empty path is ignored.
  OutputGuard& Keep(std::wstring_view path, std::string_view what,
                    const std::optional<platform::FileIdentity>& opened = std::nullopt);
  /// Keeps every file of the libraries' own kinds that this process holds open (see IsLibraryFile): for a
  /// writer that holds no file of its own but writes beside libraries that do. The host's other open files
  /// are not kept: a writer that puts its file in place by a rename leaves their readers what they read.
  OutputGuard& KeepLibraryFilesOpenInProcess();

  /// The words of the kept file that `output` is, or null when it is none of them.
  const std::string* Find(std::wstring_view output) const;
  /// True when `output` is none of the kept files. Otherwise logs at `where` a line that names the output and
  /// the file that it is, and returns false.
  bool Allows(std::wstring_view output, std::source_location where = std::source_location::current()) const;

 private:
  struct Kept {
    std::wstring path;
    std::string what;
    std::optional<platform::FileIdentity> identity;  ///< Empty while nothing is there.
    std::optional<platform::FileIdentity> opened;    ///< What the file was when its library opened it.
    std::wstring normal;                             ///< Compared when neither side exists.
  };
  const Kept* FindKept(std::wstring_view output) const;

  std::vector<Kept> kept_;
};

}  // namespace qel
