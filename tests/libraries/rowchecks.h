#pragma once
// What one row of a table test found wrong: the first check that failed, in words, so that a row runs to its
// end and the table reports each row once.

#include <filesystem>
#include <string>

#include "support/support.h"

namespace qel::test {

struct RowChecks {
  std::string why;  ///< Empty while every check holds.

  void Expect(bool holds, const std::string& what) {
    if (!holds && why.empty()) why = what;
  }
  /// `file` is still there and holds `before`.
  void Unchanged(const std::filesystem::path& file, const std::string& before) {
    Expect(std::filesystem::exists(file) && ReadFile(file) == before,
           file.filename().string() + " was changed");
  }
};

}  // namespace qel::test
