#pragma once
// The two records with which a host steers a mesh viewer: what is drawn and how it is coloured
// (TriMeshViewParameters, 72 bytes) and the drawing style (TriMeshDrawStyle, 24 bytes). Hosts pass them as
// raw C records, so their layouts are fixed.

#include <cfloat>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "qellibrary/coloring/color.h"
#include "qellibrary/userstruct/userstruct.h"

namespace qtrm {

/// Colouring of level-0 triangles.
enum class MeshColorMode : std::uint8_t {
  PointColors = 0,
  FixedColor = 1,
  Height = 2,  ///< Through the height ramp.
  Field = 3,   ///< An additional point field through that field's ramp.
  Slope = 4,   ///< Through the slope ramp.
};

struct TriMeshViewParameters {
  std::uint8_t colorMode = 0;  ///< MeshColorMode.
  /// How hidden triangles look while `showHidden` is set: 0 like kept ones; 1 apart, faces in
  /// `highlightColor`; any other value apart, in the mode colours.
  std::uint8_t hiddenDisplay = 1;
  double valueMin = DBL_MAX;  ///< Value range of the ramp modes.
  double valueMax = -DBL_MAX;
  std::int32_t fieldIndex = -1;  ///< Field of MeshColorMode::Field.
  std::uint64_t cellBudget = ~std::uint64_t{0};
  std::uint64_t cellBudgetFlagged = ~std::uint64_t{0};  ///< Used instead while View's flags have bit 1.
  std::uint8_t levelOption = 1;  ///< 0: the overview layers draw nothing while View's flags have bit 1.
  double levelFactor = 1.0;      ///< Of the distance-based level rule.
  qel::QRGB highlightColor{255, 0, 0};
  std::uint8_t normalMode = 2;  ///< 0 none and no lighting, 1 per triangle, 2 the stored point normals.
  std::uint8_t showRemovedPoints = 0;
  std::uint8_t showHidden = 0;

  /// The field index means something only in field mode: -1 otherwise.
  void Normalize() {
    if (colorMode != static_cast<std::uint8_t>(MeshColorMode::Field)) fieldIndex = -1;
  }
  /// Whether vertices get ramp texture coordinates rather than colours.
  bool UsesRampTexture(const qel::UserStruct& fields) const;
  std::uint64_t GetHash() const;
};
static_assert(sizeof(TriMeshViewParameters) == 72 && std::is_trivially_copyable_v<TriMeshViewParameters>);
static_assert(offsetof(TriMeshViewParameters, valueMin) == 8 &&
              offsetof(TriMeshViewParameters, fieldIndex) == 24 &&
              offsetof(TriMeshViewParameters, cellBudget) == 32 &&
              offsetof(TriMeshViewParameters, levelOption) == 48 &&
              offsetof(TriMeshViewParameters, levelFactor) == 56 &&
              offsetof(TriMeshViewParameters, highlightColor) == 64 &&
              offsetof(TriMeshViewParameters, showHidden) == 69);

/// Draw modes, the bits of TriMeshDrawStyle::drawModes.
namespace DrawMode {
inline constexpr int Lines = 0;
inline constexpr int Faces = 1;
inline constexpr int Points = 2;
}  // namespace DrawMode

struct TriMeshModeColor {
  std::uint8_t useColor = 0;  ///< Non-zero: this draw mode uses `color` whatever the colouring.
  qel::QRGB color{128, 128, 128};
};

struct TriMeshDrawStyle {
  TriMeshModeColor modeColors[3];                   ///< By draw mode.
  std::uint32_t drawModes = 1u << DrawMode::Faces;  ///< Low byte: bit per draw mode.
  float pointSize = 1.0f;
  float lineWidth = 1.0f;

  bool Draws(int mode) const { return (drawModes & 0xFF & (1u << mode)) != 0; }
};
static_assert(sizeof(TriMeshDrawStyle) == 24 && std::is_trivially_copyable_v<TriMeshDrawStyle>);
static_assert(offsetof(TriMeshDrawStyle, drawModes) == 12 && offsetof(TriMeshDrawStyle, lineWidth) == 20);

}  // namespace qtrm
