#pragma once
/// @file
/// QelHostTypes: the plain records that several libraries share at their boundary. Each library's header
/// names them again in its own namespace (QelTriMesh::Rgb is QelHostTypes::Rgb), so that a host may pass a
/// colour or a point from one library to another unchanged. Every record is trivially copyable and keeps the
/// size asserted below; the members are uninitialised until the host sets them.

#include <cstdint>

namespace QelHostTypes {

/// A colour as three bytes.
struct [[gnu::packed]] Rgb {
  std::uint8_t red;
  std::uint8_t green;
  std::uint8_t blue;
};
/// A colour as four bytes; alpha 255 is opaque.
struct [[gnu::packed]] Rgba {
  std::uint8_t red;
  std::uint8_t green;
  std::uint8_t blue;
  std::uint8_t alpha;
};
/// A point in the plane, in the library's coordinates (metres).
struct Point2d {
  double x;
  double y;
};
/// A point in space, in the library's coordinates (metres).
struct Point3d {
  double x;
  double y;
  double z;
};
/// A window position in pixels, or a size in pixels.
struct Point2i {
  std::int32_t x;
  std::int32_t y;
};
static_assert(sizeof(Rgb) == 3 && sizeof(Rgba) == 4 && sizeof(Point2d) == 16 && sizeof(Point3d) == 24 &&
              sizeof(Point2i) == 8);

/// Which points take part, by their flag byte: 5 bytes, packed. A point of class c (the low four bits) takes
/// part when bit c of `classMask` equals `classMatch`; points without a class need `acceptSpecial`, marked
/// points (bit 4) `acceptMarked`; inactive points (bit 7 clear) never do. The qualifier 1, 1, 1, 0xFFFF takes
/// every active point.
struct [[gnu::packed]] ActivePointQualifier {
  std::uint8_t acceptSpecial;
  std::uint8_t classMatch;
  std::uint8_t acceptMarked;
  std::uint16_t classMask;
};
static_assert(sizeof(ActivePointQualifier) == 5);

/// The host's progress callback: `code` says what is reported, `current` of `total` the step, `fraction` the
/// part done (0 to 1) within `rangeStart` .. `rangeStart + rangeSize` of the whole operation. Where an
/// operation may be cancelled, an answer of 0 cancels it and it then fails. A progress report's `total` is
/// never 0 (a step that has counted nothing yet is 0 of 1). Within one call the whole, `rangeStart +
/// fraction * rangeSize`, never goes back, and a call that succeeds ends with it at exactly 1; a step that
/// reports behind what was already shown comes with the range (the whole shown, 0).
using ProgressCallback = std::uint32_t (*)(std::uint64_t code, std::int64_t id, std::uint32_t current,
                                           std::uint32_t total, double fraction, double rangeStart,
                                           double rangeSize);

}  // namespace QelHostTypes
