#pragma once
// Text labels as pictures: the 3D stream has no text, so a label is a rectangle textured with its text.
// Glyphs come from FreeType; fonts are found by family name through Fontconfig, character by character, so
// that a family without Japanese falls back on an installed font that has the character.

#include <map>
#include <memory>
#include <string>
#include <utility>

#include "pdf3d/scene.h"

namespace pdf3d {

class LabelRenderer {
 public:
  LabelRenderer();
  ~LabelRenderer();
  LabelRenderer(const LabelRenderer&) = delete;
  LabelRenderer& operator=(const LabelRenderer&) = delete;

  /// The label's text in RGBA, rows bottom first: every texel has the colour's red, green and blue, and as
  /// alpha the glyph coverage times the colour's alpha. An em is fontSize x resolution / 72 pixels; each line
  /// feed starts a new line, lines are placed by the horizontal anchor, and a clear border of one pixel runs
  /// round the text. Without any usable font the texture holds the border only.
  Texture Render(const Label& label, Rgba colour);

 private:
  struct Fonts;
  std::unique_ptr<Fonts> fonts_;
};

}  // namespace pdf3d
