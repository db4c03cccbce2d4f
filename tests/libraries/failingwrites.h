#pragma once
// A seam that fails the writes into the files of a folder from one on, as a disk that filled up fails them:
// the process's own definitions of write, writev and pwrite stand in front of the C library's, so that the
// standard library, libtiff and every loaded library write through them. Outside an armed run they pass every
// write on.

#include <cstdint>
#include <filesystem>
#include <string>

namespace qel::test {

/// While it lives, counts the writes into regular files below `folder` (never the logs, standard output or
/// pipes) and fails the write numbered `failAt` (from 1) and every later one with ENOSPC, as a full disk
/// does; 0 fails none. One seam at a time.
class FailingWrites {
 public:
  FailingWrites(const std::filesystem::path& folder, std::uint64_t failAt);
  ~FailingWrites();
  FailingWrites(const FailingWrites&) = delete;
  FailingWrites& operator=(const FailingWrites&) = delete;

  /// Writes into the folder counted so far, the failed one among them.
  std::uint64_t Writes() const;
};

/// While it lives, fails with EACCES every opening through the C library's streams (which the standard
/// library's file streams use) of a file in `folder` whose name starts with `prefix`, as a folder that
/// refuses that one file would: it reaches a file whose name the code chooses itself. One seam at a time.
class FailingOpens {
 public:
  FailingOpens(const std::filesystem::path& folder, const std::string& prefix);
  ~FailingOpens();
  FailingOpens(const FailingOpens&) = delete;
  FailingOpens& operator=(const FailingOpens&) = delete;

  /// The openings refused so far.
  std::uint64_t Refused() const;
};

}  // namespace qel::test
