#pragma once
// The time stamp that point-file headers carry. It is written into files as it lies in memory, so its layout
// is a file format: 24 bytes, little-endian.

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <type_traits>

namespace qel {

/// A local date and time. The month counts from 0 (January 0, December 11), as stored files do; the log
/// lines print it from 1.
struct DateTime {
  std::int64_t year = 0;   ///< Calendar year, e.g. 2024.
  std::uint8_t month = 0;  ///< 0 to 11.
  std::uint8_t day = 0;    ///< 1 to 31.
  std::uint8_t hour = 0;
  std::uint8_t minute = 0;
  std::uint8_t second = 0;       ///< 0 to 59; 60 only where the clock reports a leap second.
  std::uint8_t padding[3] = {};  ///< Zero, so that no stray memory reaches a file; readers ignore it.
  std::uint64_t reserved = 0;

  /// The current local time.
  DateTime();
  /// The local time of a given moment.
  explicit DateTime(std::time_t moment);
};
static_assert(std::is_trivially_copyable_v<DateTime> && sizeof(DateTime) == 24);
static_assert(offsetof(DateTime, month) == 8 && offsetof(DateTime, second) == 12 &&
              offsetof(DateTime, reserved) == 16);

}  // namespace qel
