#pragma once
// A colour ramp as a one-row OpenGL texture, drawn with texture coordinates from ColorRamp::GetPosition.

#include <GL/gl.h>

#include <cstdint>

#include "qellibrary/array/array2demul.h"
#include "qellibrary/coloring/color.h"

namespace qel {

/// A texture that a viewer binds around its drawing. Owned and destroyed as its concrete type.
class ITexture {
 public:
  /// Makes the texture current and ready for drawing.
  virtual bool Bind() = 0;
  /// Releases the texture binding.
  virtual bool Unbind() = 0;
  /// A hash of the texture's content, for change detection.
  virtual std::uint64_t GetHash() const = 0;

 protected:
  ITexture() = default;
  ITexture(const ITexture&) = default;
  ITexture& operator=(const ITexture&) = default;
  ~ITexture() = default;
};

/// One row of texels filled by ColorRamp::MakeTexture, uploaded as an RGB texture on every Bind. The object
/// owns its OpenGL texture name from the first Bind to its destruction; a texture never bound makes no
/// OpenGL call, so it may be destroyed without a current context. Must be used on the thread that owns the
/// context.
class ColorRampTexture : public ITexture {
 public:
  static constexpr std::uint32_t kNoTexture = 0xFFFFFFFF;

  ColorRampTexture() = default;
  /// A copy has the texels but no texture name of its own until it is bound.
  ColorRampTexture(const ColorRampTexture& other) : ITexture(), texels(other.texels) {}
  /// Takes the texels; keeps its own texture name.
  ColorRampTexture& operator=(const ColorRampTexture& other) {
    texels = other.texels;
    return *this;
  }
  /// Deletes the texture name when one was generated, which unbinds it if it is bound; another texture
  /// bound to GL_TEXTURE_2D stays bound.
  virtual ~ColorRampTexture();

  /// Generates the texture name on first use, binds GL_TEXTURE_2D and uploads the texels (width × 1, GL_RGB,
  /// unsigned bytes) with GL_CLAMP wrapping and GL_NEAREST filtering, so that a coordinate of 1.0 shows the
  /// last texel. No pixel-store state is changed: a single row needs no unpack alignment. Always true.
  bool Bind() override;
  /// Binds texture 0. Always true.
  bool Unbind() override;
  /// From seed 0, for each texel in storage order the hash of (red, green, blue) folded in; 0 without texels.
  std::uint64_t GetHash() const override;

  Raster<QRGB> texels;                   ///< One row: width = number of texels, height 1, no mirroring.
  std::uint32_t textureId = kNoTexture;  ///< The OpenGL texture name; kNoTexture until the first Bind.
};

}  // namespace qel
