#pragma once
// The angle and anchor alignments of text labels, as the geometry export hands them on. They cross the
// exporter's C interface by value, with the same values as the public header's enumerations.

#include <cstdint>
#include <type_traits>

namespace qel {

/// An angle held as one value; at the geometry-export boundary it is in degrees.
template <typename T>
struct TAngle {
  T value{};

  static constexpr TAngle Degrees(T degrees) { return {degrees}; }
  friend bool operator==(const TAngle&, const TAngle&) = default;
};
static_assert(std::is_trivially_copyable_v<TAngle<double>> && sizeof(TAngle<double>) == 8);

/// Which side of the label's text the anchor point is on, across the text.
namespace HorizontalAlignment {
enum Enum : std::int32_t { Right = 0, Center = 1, Left = 2 };
}  // namespace HorizontalAlignment

/// Which side of the label's text the anchor point is on, along its height.
namespace VerticalAlignment {
enum Enum : std::int32_t { Bottom = 0, Center = 1, Top = 2 };
}  // namespace VerticalAlignment

}  // namespace qel
