#pragma once
// What every library does when it is loaded into a process.

namespace qel {

/// Options of a library's load-time work.
struct LibraryTraits {
  /// The viewer libraries reset the defaults of the progress record first.
  bool resetsProgressDefaults;
  /// The namespace that the log names the library's exports in ("qtrm::CloseTriMeshFile").
  const char* exportNamespace;
};

/// Builds the log paths (creating the data folder), resets the progress defaults when asked, and deletes the
/// stale swap files of earlier runs, once per process.
void AttachLibrary(LibraryTraits traits);

/// Runs AttachLibrary when the library is loaded; define one at namespace scope in each library.
struct LibraryEntry {
  explicit LibraryEntry(LibraryTraits traits) { AttachLibrary(traits); }
};

}  // namespace qel
