#pragma once
// The point record that every point file reader and writer exchanges and that the detail blocks of the block
// file store: 32 bytes, little-endian, written and read byte for byte.

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace qpcd {

/// Bits of a point's flag byte.
enum class PointFlag : std::uint8_t {
  KindMask = 0x0F,  ///< The point kind 0 to 15 (qel::PointKindNames) when NoKind is clear.
  Mark = 0x10,      ///< An extra mark; such a point needs the qualifier's acceptFlag4.
  Spare = 0x20,     ///< Not interpreted by readers and writers.
  NoKind = 0x40,    ///< The point has no kind; the qualifier's acceptSpecial decides.
  Active = 0x80,    ///< A point without it fails every flag test and counts as inactive.
};

constexpr bool HasFlag(std::uint8_t flags, PointFlag flag) {
  return (flags & static_cast<std::uint8_t>(flag)) != 0;
}

/// The flag byte of points read from or written to a format that stores none: active, without a kind.
inline constexpr std::uint8_t kActiveWithoutKind =
    static_cast<std::uint8_t>(PointFlag::Active) | static_cast<std::uint8_t>(PointFlag::NoKind);

/// Colour, flag byte and position of one point. A default point is grey with flags 0 at the origin.
struct ColoredPoint {
  std::uint8_t red = 128;
  std::uint8_t green = 128;
  std::uint8_t blue = 128;
  std::uint8_t flags = 0;
  std::uint8_t reserved[4] = {};  ///< Zero, so that no stray memory reaches a file.
  double x = 0.0;
  double y = 0.0;
  double z = 0.0;  ///< Height.

  void SetColor(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    red = r;
    green = g;
    blue = b;
  }
  bool SameColor(const ColoredPoint& other) const {
    return red == other.red && green == other.green && blue == other.blue;
  }
};
static_assert(sizeof(ColoredPoint) == 32 && std::is_trivially_copyable_v<ColoredPoint>);
static_assert(offsetof(ColoredPoint, flags) == 3 && offsetof(ColoredPoint, x) == 8 &&
              offsetof(ColoredPoint, y) == 16 && offsetof(ColoredPoint, z) == 24);

/// Which points take part, judged by their flag byte alone. 5 bytes, packed, as hosts hand it over.
struct [[gnu::packed]] ActivePointQualifier {
  std::uint8_t acceptSpecial = 1;  ///< Non-zero: active points without a kind may pass.
  /// A point with a kind passes when its kind's bit in classMask equals this value (0 or 1).
  std::uint8_t classMatch = 0;
  std::uint8_t acceptFlag4 = 1;      ///< Non-zero: points with the extra mark may pass.
  std::uint16_t classMask = 0xFFFF;  ///< Bit k stands for point kind k.

  /// The flag test: active; then without a kind acceptSpecial decides, with one the kind's bit must equal
  /// classMatch; a marked point also needs acceptFlag4.
  bool Accepts(std::uint8_t flags) const {
    if (!HasFlag(flags, PointFlag::Active)) return false;
    if (HasFlag(flags, PointFlag::NoKind)) {
      if (acceptSpecial == 0) return false;
    } else {
      const std::uint8_t bit = (classMask >> (flags & static_cast<std::uint8_t>(PointFlag::KindMask))) & 1u;
      if (bit != classMatch) return false;
    }
    return !HasFlag(flags, PointFlag::Mark) || acceptFlag4 != 0;
  }

  friend bool operator==(const ActivePointQualifier&, const ActivePointQualifier&) = default;
};
static_assert(sizeof(ActivePointQualifier) == 5 && std::is_trivially_copyable_v<ActivePointQualifier>);

/// Every active point passes: what the maker's parameters start with.
inline constexpr ActivePointQualifier kAllActivePoints{1, 1, 1, 0xFFFF};

}  // namespace qpcd
