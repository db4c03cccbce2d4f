#pragma once
// The header of qpoi point files, the system's own point format: 360 bytes, then the field description as
// qel::UserStruct::Write writes it, then per point the 32-byte ColoredPoint and its field record.

#include <cstddef>
#include <cstdint>
#include <istream>
#include <ostream>
#include <type_traits>

#include "qellibrary/datetime/datetime.h"

namespace qpcd {

struct QpoiHeader {
  char signature[5] = {'q', 'p', 'o', 'i', '\0'};
  std::uint8_t reserved1[3] = {};
  std::int32_t version = 0;  ///< Readers refuse anything above 0.
  std::uint8_t reserved2[4] = {};
  qel::DateTime created;   ///< Local time of the header write; the month counts from 0.
  double minimum[3] = {};  ///< Smallest x, y, z of the points.
  double maximum[3] = {};
  std::uint64_t count = 0;
  std::int32_t gap = 0;  ///< Bytes between the header and the field description.
  char text[255] = {};
  std::uint8_t reserved3[5] = {};

  /// Signature, version 0, the current time, the empty range and count 0.
  QpoiHeader();
  QpoiHeader(const double min[3], const double max[3], std::uint64_t pointCount);

  /// Reads the header and passes over the gap. False, logged, for another signature, a newer version or a
  /// short read.
  bool LoadFromFile(std::istream& stream);
  /// Writes the header and passes over the gap; false, logged, when the stream fails.
  bool SaveToFile(std::ostream& stream) const;
};
static_assert(sizeof(QpoiHeader) == 360 && std::is_trivially_copyable_v<QpoiHeader>);
static_assert(offsetof(QpoiHeader, version) == 8 && offsetof(QpoiHeader, created) == 16 &&
              offsetof(QpoiHeader, minimum) == 40 && offsetof(QpoiHeader, maximum) == 64 &&
              offsetof(QpoiHeader, count) == 88 && offsetof(QpoiHeader, gap) == 96 &&
              offsetof(QpoiHeader, text) == 100 && offsetof(QpoiHeader, reserved3) == 355);

}  // namespace qpcd
