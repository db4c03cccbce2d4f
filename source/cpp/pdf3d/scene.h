#pragma once
// The plain scene that the 3D page is made from: models (groups, meshes, line sets, point sets and text
// labels) in a tree, views and lights. Coordinates are doubles in the caller's units; the encoder shifts
// them to one scene origin before it narrows them to the stream's 32-bit floats.
//
// A model is filled in one of two ways: indexed, by appending positions, attributes and elements to separate
// lists; or vertex by vertex, each vertex carrying its own attributes. Both end in the same lists. Which
// lists the encoder uses is said by the model's bindings; a list whose length does not match what it binds
// to is left out, and elements with an index outside the positions are left out. A list may instead read
// its values from the caller's own arrays (List::View), so that a large layer is never copied.

#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace pdf3d {

struct Vec2 {
  double u = 0;
  double v = 0;
};

struct Vec3 {
  double x = 0;
  double y = 0;
  double z = 0;
};

inline Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vec3 operator*(Vec3 a, double s) { return {a.x * s, a.y * s, a.z * s}; }
inline double Dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Vec3 Cross(Vec3 a, Vec3 b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
double Length(Vec3 a);
bool IsFinite(Vec3 a);
/// a / |a|; `fallback` when a has no direction (zero, or not finite).
Vec3 Normalized(Vec3 a, Vec3 fallback);

/// Red, green, blue and alpha from 0 to 1.
struct Rgba {
  double r = 0;
  double g = 0;
  double b = 0;
  double a = 1;
};

/// A colour channel as it is written: within 0 to 1, and 0 when it is not finite.
double Channel(double value);
/// The channel in eight bits, from 0 to 255.
std::uint8_t ChannelByte(double value);

/// An eye and the unit vectors of its right-handed frame: ahead, up, and left = up x ahead.
struct Frame {
  Vec3 position;
  Vec3 forward{0, 0, -1};
  Vec3 up{0, 1, 0};
  Vec3 left{-1, 0, 0};
};

/// The frame of an eye at `position` looking along `direction`, with `up` made perpendicular to it. Always
/// finite: a direction without length looks along -z, and an up vector parallel to the direction (or
/// without length) is replaced by the coordinate axis least aligned with the direction.
Frame FrameFromVectors(Vec3 position, Vec3 direction, Vec3 up);

/// An image; rows run from v = 0 upwards (the first row is the bottom of the picture), as OpenGL holds them.
struct Texture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint8_t channels = 3;  ///< 3 RGB or 4 RGBA, 8 bits each.
  std::vector<std::uint8_t> pixels;
  /// In place of `pixels`: `size` bytes of the caller's own, kept unchanged until the scene is encoded.
  const std::uint8_t* borrowed = nullptr;
  std::size_t size = 0;

  const std::uint8_t* Data() const { return borrowed ? borrowed : pixels.data(); }
  std::size_t Size() const { return borrowed ? size : pixels.size(); }
};

struct Material {
  Rgba ambient{0.5, 0.5, 0.5, 1};
  Rgba diffuse{0.5, 0.5, 0.5, 1};
  Rgba specular{0, 0, 0, 0};
  Rgba emissive{0, 0, 0, 0};
};

enum class NormalBinding : std::uint8_t { None, PerVertex, PerFace };
enum class ColourBinding : std::uint8_t { None, PerVertex, PerTriangle };

/// How a label is turned in its plane.
enum class LabelRotation : std::uint8_t {
  QuarterTurn = 0,  ///< 90 degrees anticlockwise.
  None = 1,
  Angle = 2,  ///< By the label's angle.
};

/// A text shown on a rectangle that faces the viewer, anchored at the model's translation.
struct Label {
  std::string text;      ///< UTF-8; a line feed starts a new line.
  std::string font;      ///< Font family name; a missing family or character falls back on an installed font.
  double fontSize = 12;  ///< In points.
  double resolution = 96;  ///< Pixels per inch of the label's texture.
  double anchorX = 0;      ///< Fraction of the width left of the anchor: 0 text starts at it, 1 ends at it.
  double anchorY = 0;      ///< Fraction of the height below the anchor.
  LabelRotation rotation = LabelRotation::None;
  double angle = 0;  ///< Radians, for LabelRotation::Angle.
};

/// The values of one list of a model: held by the list, or read through a function from memory that the
/// caller keeps unchanged until the page is written.
template <class T>
class List {
 public:
  List() = default;
  List(std::initializer_list<T> values) : items_(values) {}

  std::size_t size() const { return at_ ? count_ : items_.size(); }
  bool empty() const { return size() == 0; }
  T operator[](std::size_t index) const { return at_ ? at_(index) : items_[index]; }

  /// Appends a held value; a list that reads through a function takes none.
  void push_back(const T& value) {
    if (!at_) items_.push_back(value);
  }
  void reserve(std::size_t count) {
    if (!at_) items_.reserve(count);
  }
  /// From now on the list has `count` values, value i being at(i); held values are dropped.
  void View(std::size_t count, std::function<T(std::size_t)> at) {
    std::vector<T>().swap(items_);
    count_ = count;
    at_ = std::move(at);
  }

 private:
  std::vector<T> items_;
  std::size_t count_ = 0;
  std::function<T(std::size_t)> at_;
};

using Triangle = std::array<std::int64_t, 3>;
using Segment = std::array<std::int64_t, 2>;

struct Model {
  std::string name;  ///< UTF-8, the name in the model tree.
  /// Index of the parent in the scene, or -1 for the top. A parent must have been added before the child.
  std::int64_t parent = -1;
  bool group = false;     ///< A node of the tree without geometry of its own.
  bool pointSet = false;  ///< Every position is a point; elements are ignored.
  Material material;
  NormalBinding normalBinding = NormalBinding::PerVertex;
  ColourBinding colourBinding = ColourBinding::None;
  bool useTextureCoordinates = false;  ///< Use the texture coordinates and the texture.
  Vec3 translation;                    ///< Where the model's origin lies in its parent.

  List<Vec3> positions;
  List<Vec3> vertexNormals;
  List<Vec3> faceNormals;
  List<Rgba> vertexColours;
  List<Rgba> triangleColours;
  List<Vec2> textureCoordinates;
  List<Triangle> triangles;
  List<Segment> segments;
  std::optional<Texture> texture;
  std::optional<Label> label;

  // Indexed filling; a colour or normal goes to the list that the current binding names.
  void AppendPoint(Vec3 p) { positions.push_back(p); }
  void AppendColour(Rgba c);
  void AppendNormal(Vec3 n);
  void AppendTextureCoordinate(Vec2 t) { textureCoordinates.push_back(t); }
  void AppendTriangle(std::int64_t a, std::int64_t b, std::int64_t c) { triangles.push_back({a, b, c}); }
  void AppendLineSegment(std::int64_t a, std::int64_t b) { segments.push_back({a, b}); }

  // Vertex by vertex: each vertex brings the attributes whose pointer is not null.
  void AddVertex(Vec3 p, const Rgba* colour, const Vec3* normal, const Vec2* textureCoordinate);
  void AddTriangle(std::int64_t a, std::int64_t b, std::int64_t c) { AppendTriangle(a, b, c); }
  void AddTriangle(std::int64_t a, std::int64_t b, std::int64_t c, Rgba colour);
  void AddLineSegment(std::int64_t a, std::int64_t b) { AppendLineSegment(a, b); }

  Vec3 GetPoint(std::int64_t index) const;  ///< (0, 0, 0) for an index outside the positions.
  void SetTexture(std::uint32_t width, std::uint32_t height, std::uint8_t channels,
                  std::vector<std::uint8_t> pixels);
  /// The texture reads `size` bytes of pixels from the caller's memory.
  void BorrowTexture(std::uint32_t width, std::uint32_t height, std::uint8_t channels,
                     const std::uint8_t* pixels, std::size_t size);
};

enum class LightType : std::uint8_t {
  Ambient = 1,
  Directional = 2,  ///< Shines along its frame's forward vector.
};

struct Light {
  std::string name;
  LightType type = LightType::Directional;
  bool on = true;
  Rgba colour{1, 1, 1, 1};
  double intensity = 1;
  Frame frame;
};

enum class Projection : std::uint8_t { Perspective = 1 };

struct View {
  std::string name;
  Rgba background{1, 1, 1, 1};
  /// Keep the frame's direction and up vector but place the eye and the clipping planes so that the whole
  /// scene is in sight.
  bool fitToScene = true;
  Projection projection = Projection::Perspective;
  Frame frame;
  double nearClip = 1;
  double farClip = 10;
  double fieldOfView = 70;  ///< Degrees, vertical.
};

class Scene {
 public:
  /// Appends the model and returns its index, which children name as their parent.
  std::size_t AddModel(Model model);
  void AddView(View view) { views_.push_back(std::move(view)); }
  void AddLight(Light light) { lights_.push_back(std::move(light)); }

  const std::vector<Model>& Models() const { return models_; }
  const std::vector<View>& Views() const { return views_; }
  const std::vector<Light>& Lights() const { return lights_; }

 private:
  std::vector<Model> models_;
  std::vector<View> views_;
  std::vector<Light> lights_;
};

}  // namespace pdf3d
