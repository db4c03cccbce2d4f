#pragma once
// The records of a tri-polygon file: its 39-byte header, the 28-byte point and 17-byte triangle records, and
// the 72-byte constants handed to the host. The layouts are fixed; the point and triangle records are
// packed, so copy their fields instead of binding references to them.
//
// On disk a colour is stored blue, green, red; in memory it is a QRGB (red, green, blue). The tables swap
// bytes 0 and 2 of every colour after reading and around every write.

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <type_traits>

#include "qellibrary/coloring/color.h"
#include "qellibrary/files/signatures.h"

namespace qtrp {

/// The file's signature, stored with one terminating zero byte.
inline constexpr const auto& kQtplSignature = qel::kTriPolygonSignature;
/// Bytes of the header, where the point table starts.
inline constexpr std::int64_t kQtplHeaderSize = 39;

/// One point: position, colour and a flag byte that is kept as read.
struct [[gnu::packed]] TriPolygonPoint {
  double x = 0;
  double y = 0;
  double z = 0;
  QRGB color;
  std::uint8_t flags = 255;
};
static_assert(sizeof(TriPolygonPoint) == 28 && offsetof(TriPolygonPoint, y) == 8 &&
              offsetof(TriPolygonPoint, z) == 16 && offsetof(TriPolygonPoint, color) == 24 &&
              offsetof(TriPolygonPoint, flags) == 27 && std::is_trivially_copyable_v<TriPolygonPoint>);

/// Bit 0 of a triangle's flags.
inline constexpr std::uint8_t kHiddenFlag = 1;

/// One triangle: three 0-based point indices, its own colour and whether the viewer's colouring applies.
struct [[gnu::packed]] TriPolygon {
  std::int32_t i0 = 0;
  std::int32_t i1 = 0;
  std::int32_t i2 = 0;
  std::uint8_t useDefaultColor = 0;  ///< 1: coloured as the mesh is; 0: drawn in `color`.
  QRGB color;
  std::uint8_t flags = 0;  ///< Bit 0 hidden; the others kept as read.

  /// The point index of corner 0, 1 or 2.
  std::int32_t Index(int corner) const { return corner == 0 ? i0 : (corner == 1 ? i1 : i2); }
  bool IsHidden() const { return (flags & kHiddenFlag) != 0; }
  void SetHidden(bool hidden) {
    flags = static_cast<std::uint8_t>(hidden ? (flags | kHiddenFlag) : (flags & ~kHiddenFlag));
  }
  bool IsVisible(bool includeHidden) const { return includeHidden || !IsHidden(); }
};
static_assert(sizeof(TriPolygon) == 17 && offsetof(TriPolygon, i1) == 4 && offsetof(TriPolygon, i2) == 8 &&
              offsetof(TriPolygon, useDefaultColor) == 12 && offsetof(TriPolygon, color) == 13 &&
              offsetof(TriPolygon, flags) == 16 && std::is_trivially_copyable_v<TriPolygon>);

/// The colour and flags that go with a point of a cross section.
struct TriPolygonPointColor {
  QRGB color;
  std::uint8_t flags = 255;

  TriPolygonPointColor() = default;
  TriPolygonPointColor(QRGB c, std::uint8_t f) : color(c), flags(f) {}
  /// Bits 2 to 7 set and bit 0 = `marked`.
  static std::uint8_t FlagsOf(bool marked) { return static_cast<std::uint8_t>(252 + (marked ? 1 : 0)); }
};

/// The figures of an open file as the host receives them: 72 bytes.
struct TriPolygonsConstants {
  std::uint64_t pointCount = 0;
  std::uint64_t triangleCount = 0;
  double min[3] = {};        ///< Minimum x, y, z over all points.
  double max[3] = {};        ///< Maximum x, y, z over all points.
  std::uint8_t version = 0;  ///< Low byte of the header's version.
  std::uint8_t padding[7] = {};
};
static_assert(sizeof(TriPolygonsConstants) == 72 && offsetof(TriPolygonsConstants, min) == 16 &&
              offsetof(TriPolygonsConstants, max) == 40 && offsetof(TriPolygonsConstants, version) == 64 &&
              std::is_trivially_copyable_v<TriPolygonsConstants>);

/// The 39 header bytes exactly as stored. A new header is all zeros.
class QtplFileHeader {
 public:
  /// Reads 39 bytes and checks the signature (up to its zero byte) and that the version is not above 0.
  /// False, logged, for a foreign signature, a later version or a file shorter than the header.
  bool Load(std::istream& stream);
  /// Writes the 39 bytes at the put position; false when the stream has failed.
  bool Save(std::ostream& stream) const;
  /// All 39 bytes zero.
  void Clear() { record_ = Record{}; }

  std::int32_t GetVersion() const { return record_.version; }
  std::uint32_t GetPointCount() const { return record_.pointCount; }
  std::uint32_t GetTriangleCount() const { return record_.triangleCount; }
  void SetPointCount(std::uint32_t count) { record_.pointCount = count; }
  void SetTriangleCount(std::uint32_t count) { record_.triangleCount = count; }

 private:
  struct [[gnu::packed]] Record {
    char signature[27] = {};
    std::int32_t version = 0;
    std::uint32_t pointCount = 0;
    std::uint32_t triangleCount = 0;
  };
  static_assert(sizeof(Record) == 39 && offsetof(Record, version) == 27 &&
                offsetof(Record, pointCount) == 31 && offsetof(Record, triangleCount) == 35);

  Record record_;
};

}  // namespace qtrp
