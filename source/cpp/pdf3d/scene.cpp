/*
 * Builds the values that a scene is made of: unit vectors and eye frames that stay finite, clamped
 * colour channels, and the lists of a model. The model methods only append or replace; they
 * neither check indices nor compare list lengths, and the bindings stay as the caller set them.
 */
#include "pdf3d/scene.h"

#include <algorithm>
#include <cmath>

namespace pdf3d {

double Length(Vec3 a) { return std::sqrt(Dot(a, a)); }

bool IsFinite(Vec3 a) { return std::isfinite(a.x) && std::isfinite(a.y) && std::isfinite(a.z); }

double Channel(double value) { return std::isfinite(value) ? std::clamp(value, 0.0, 1.0) : 0.0; }

std::uint8_t ChannelByte(double value) {
  // Channel runs first, so lround never sees a NaN or a value outside 0 to 255; 0.5 gives 127.5,
  // which rounds to 128.
  return static_cast<std::uint8_t>(std::lround(Channel(value) * 255));
}

Vec3 Normalized(Vec3 a, Vec3 fallback) {
  const double length = Length(a);
  // The negated test also catches NaN. Finite components near 1e200 overflow when squared, so they
  // give the fallback too.
  if (!(length > 0) || !std::isfinite(length)) return fallback;
  return a * (1 / length);
}

Frame FrameFromVectors(Vec3 position, Vec3 direction, Vec3 up) {
  Frame frame;
  frame.position = IsFinite(position) ? position : Vec3{};
  frame.forward = Normalized(direction, {0, 0, -1});
  const auto perpendicular = [&](Vec3 candidate) {
    return Normalized(candidate - frame.forward * Dot(candidate, frame.forward), {});
  };
  // u is now a unit vector or zero, and 0.5 tells them apart. A nearly parallel up can leave
  // rounding noise that is scaled to unit length, hence the second test on the sine of the angle.
  Vec3 u = IsFinite(up) ? perpendicular(up) : Vec3{};
  // Parallel to the direction (to rounding) leaves no usable up vector; take the axis the direction
  // departs from most.
  if (Length(u) < 0.5 || Length(Cross(frame.forward, Normalized(up, {}))) < 1e-9) {
    const Vec3 f = frame.forward;
    // Ties go to x first: forward (0, 0, -1) with up (0, 0, 1) takes (1, 0, 0), and left becomes
    // (0, 1, 0).
    const Vec3 axis = std::abs(f.x) <= std::abs(f.y) && std::abs(f.x) <= std::abs(f.z) ? Vec3{1, 0, 0}
                      : std::abs(f.y) <= std::abs(f.z)                                 ? Vec3{0, 1, 0}
                                                                                       : Vec3{0, 0, 1};
    u = perpendicular(axis);
  }
  frame.up = u;
  frame.left = Cross(frame.up, frame.forward);
  return frame;
}

// Set the binding before appending: with None, colours go to the vertex list.
void Model::AppendColour(Rgba c) {
  (colourBinding == ColourBinding::PerTriangle ? triangleColours : vertexColours).push_back(c);
}

void Model::AppendNormal(Vec3 n) {
  (normalBinding == NormalBinding::PerFace ? faceNormals : vertexNormals).push_back(n);
}

void Model::AddVertex(Vec3 p, const Rgba* colour, const Vec3* normal, const Vec2* textureCoordinate) {
  positions.push_back(p);
  if (colour) vertexColours.push_back(*colour);
  if (normal) vertexNormals.push_back(*normal);
  if (textureCoordinate) textureCoordinates.push_back(*textureCoordinate);
}

void Model::AddTriangle(std::int64_t a, std::int64_t b, std::int64_t c, Rgba colour) {
  AppendTriangle(a, b, c);
  triangleColours.push_back(colour);
}

Vec3 Model::GetPoint(std::int64_t index) const {
  if (index < 0 || static_cast<std::uint64_t>(index) >= positions.size()) return {};
  return positions[static_cast<std::size_t>(index)];
}

void Model::SetTexture(std::uint32_t width, std::uint32_t height, std::uint8_t channels,
                       std::vector<std::uint8_t> pixels) {
  texture = Texture{width, height, channels, std::move(pixels)};
}

void Model::BorrowTexture(std::uint32_t width, std::uint32_t height, std::uint8_t channels,
                          const std::uint8_t* pixels, std::size_t size) {
  texture = Texture{width, height, channels, {}, pixels, size};
}

std::size_t Scene::AddModel(Model model) {
  models_.push_back(std::move(model));
  // Models are only ever appended, so an index stays valid.
  return models_.size() - 1;
}

}  // namespace pdf3d
