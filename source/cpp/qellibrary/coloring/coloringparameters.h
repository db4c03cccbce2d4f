#pragma once
// How the points of a block are coloured when blocks are converted or drawn. Hosts hand this record over as
// 84 raw bytes, so its layout is fixed; the block conversion gives the fields their meaning.

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "qellibrary/coloring/color.h"
#include "qellibrary/geometry/point.h"

namespace qel {

#pragma pack(push, 4)
struct ColoringParameters {
  /// 0 keep the stored colours, 1 every active point gets `color`, 2 the height ramp over
  /// `rangeMin`..`rangeMax`, 3 the ramp of user-struct field `fieldIndex`, 4 white.
  std::uint8_t colorMode = 0;
  /// 0 off; otherwise points outside the main mode are coloured by kind (1: from `kindColors`) and marked
  /// points take `markedColor`.
  std::uint8_t kindColoring = 0;
  QRGB color{128, 128, 128};
  /// ColorRampMode of the height ramp of colour mode 2.
  std::uint8_t rampMode = 0;
  std::uint8_t padding[2] = {};
  double rangeMin = std::numeric_limits<double>::max();  ///< The default range is empty.
  double rangeMax = std::numeric_limits<double>::lowest();
  /// User-struct field of colour mode 3; out of range (negative included) means no field.
  std::int32_t fieldIndex = 0;
  /// 0 off; n of 2 or more fills cells of zoom blocks that fail the flag test in up to n - 1 passes.
  std::uint32_t fillPasses = 0;
  /// One colour per point kind, the low four bits of a point's flag byte.
  std::array<QRGB, 16> kindColors = DefaultKindColors();
  /// 0 off; 1 or 2 overwrites each flag byte with an opacity from the flag test after colouring.
  std::uint8_t alphaMode = 0;
  QRGB markedColor{128, 128, 128};

  ColoringParameters() = default;
  /// Every field from the arguments; `alphaMode` is 0.
  ColoringParameters(std::uint8_t colorMode, std::uint8_t kindColoring, QRGB color, std::uint8_t rampMode,
                     const TMinMax<double>& range, std::int32_t fieldIndex, std::uint32_t fillPasses,
                     const std::array<QRGB, 16>& kindColors, QRGB markedColor);

  TMinMax<double> ValueRange() const { return {rangeMin, rangeMax}; }

  /// Change detection for previews and viewers; covers every field but the padding.
  std::uint64_t GetHash() const;

 private:
  static constexpr std::array<QRGB, 16> DefaultKindColors() {
    std::array<QRGB, 16> colors;
    colors.fill(QRGB(128, 128, 128));
    return colors;
  }
};
#pragma pack(pop)

static_assert(sizeof(ColoringParameters) == 84 && std::is_trivially_copyable_v<ColoringParameters>);
static_assert(offsetof(ColoringParameters, kindColoring) == 1 && offsetof(ColoringParameters, color) == 2 &&
              offsetof(ColoringParameters, rampMode) == 5 && offsetof(ColoringParameters, rangeMin) == 8 &&
              offsetof(ColoringParameters, rangeMax) == 16 &&
              offsetof(ColoringParameters, fieldIndex) == 24 &&
              offsetof(ColoringParameters, fillPasses) == 28 &&
              offsetof(ColoringParameters, kindColors) == 32 &&
              offsetof(ColoringParameters, alphaMode) == 80 &&
              offsetof(ColoringParameters, markedColor) == 81);

}  // namespace qel

namespace qpcd {
/// The block conversion's name of the colouring record.
using BlockConversionParameters = qel::ColoringParameters;
}  // namespace qpcd
