#pragma once

#include <cstdint>
#include <type_traits>

namespace qpcd {

/// How delimited text point files are laid out; 12 bytes, as the host hands them over.
struct TxtReaderSettings {
  std::int32_t headerLines = 0;  ///< Reading: lines skipped before the first point; writing: see the writer.
  std::int32_t delimiter = 0;    ///< 0 comma, 1 space, 2 tab; any other value the NUL character.
  std::int32_t minimumLineLength = 0;  ///< Reading only: shorter lines are rejected.

  /// The delimiter character the choice stands for.
  char DelimiterCharacter() const {
    switch (delimiter) {
      case 0:
        return ',';
      case 1:
        return ' ';
      case 2:
        return '\t';
      default:
        return '\0';
    }
  }
};
static_assert(sizeof(TxtReaderSettings) == 12 && std::is_trivially_copyable_v<TxtReaderSettings>);

}  // namespace qpcd
