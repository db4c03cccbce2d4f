#include "pdf3d/u3dencoder.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <map>
#include <numbers>
#include <set>
#include <tuple>

#include "pdf3d/bitcoder.h"
#include "pdf3d/imagecodec.h"

namespace pdf3d {

namespace {

enum BlockType : std::uint32_t {
  kHeader = 0x00443355,
  kChain = 0xFFFFFF14,
  kGroupNode = 0xFFFFFF21,
  kModelNode = 0xFFFFFF22,
  kLightNode = 0xFFFFFF23,
  kViewNode = 0xFFFFFF24,
  kMeshDeclaration = 0xFFFFFF31,
  kPointSetDeclaration = 0xFFFFFF36,
  kLineSetDeclaration = 0xFFFFFF37,
  kMeshData = 0xFFFFFF3B,
  kPointSetData = 0xFFFFFF3E,
  kLineSetData = 0xFFFFFF3F,
  kShadingModifier = 0xFFFFFF45,
  kLightResource = 0xFFFFFF51,
  kViewResource = 0xFFFFFF52,
  kShader = 0xFFFFFF53,
  kMaterial = 0xFFFFFF54,
  kTextureDeclaration = 0xFFFFFF55,
  kTextureData = 0xFFFFFF5C,
};

enum class ChainKind : std::uint32_t { Node = 0, Resource = 1, Texture = 2 };

constexpr std::uint32_t kUtf8 = 106;
constexpr std::uint32_t kVisibleFront = 1;
constexpr std::uint32_t kVisibleBothSides = 3;
constexpr std::uint32_t kShaderLit = 1;
constexpr std::uint32_t kShaderVertexColours = 4;
constexpr std::size_t kMostSetColours = 4096;
constexpr std::array<double, 16> kIdentity{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

/// A stream string holds at most 65535 bytes of UTF-8 without NUL; longer names are cut at a character.
std::string StreamText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c != '\0') out += c;
  }
  if (out.size() > 65535) {
    std::size_t end = 65535;
    while (end > 0 && (static_cast<unsigned char>(out[end]) & 0xC0) == 0x80) --end;
    out.resize(end);
  }
  return out;
}

float ToF32(double value) {
  const auto narrowed = static_cast<float>(value);
  return std::isfinite(narrowed) ? narrowed : 0.0f;
}

bool FitsF32(Vec3 p) {
  return std::isfinite(static_cast<float>(p.x)) && std::isfinite(static_cast<float>(p.y)) &&
         std::isfinite(static_cast<float>(p.z));
}

double Unit(double value) { return std::isfinite(value) ? std::clamp(value, 0.0, 1.0) : 0.0; }

class Bytes {
 public:
  std::vector<std::uint8_t> data;

  void U8(std::uint8_t v) { data.push_back(v); }
  void U16(std::uint16_t v) {
    U8(static_cast<std::uint8_t>(v));
    U8(static_cast<std::uint8_t>(v >> 8));
  }
  void U32(std::uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8) U8(static_cast<std::uint8_t>(v >> shift));
  }
  void U64(std::uint64_t v) {
    U32(static_cast<std::uint32_t>(v));
    U32(static_cast<std::uint32_t>(v >> 32));
  }
  void F32(double v) { U32(std::bit_cast<std::uint32_t>(ToF32(v))); }
  void String(std::string_view text) {
    const std::string clean = StreamText(text);
    U16(static_cast<std::uint16_t>(clean.size()));
    data.insert(data.end(), clean.begin(), clean.end());
  }
  void Matrix(const std::array<double, 16>& m) {
    for (double v : m) F32(v);
  }
  void Rgb(Rgba c) {
    F32(Unit(c.r));
    F32(Unit(c.g));
    F32(Unit(c.b));
  }
  void Append(const std::vector<std::uint8_t>& more) { data.insert(data.end(), more.begin(), more.end()); }
  void Pad() { data.resize((data.size() + 3) / 4 * 4, 0); }
};

void AppendBlock(std::vector<std::uint8_t>& out, std::uint32_t type, const std::vector<std::uint8_t>& data) {
  Bytes block;
  block.U32(type);
  block.U32(static_cast<std::uint32_t>(data.size()));
  block.U32(0);
  block.Append(data);
  block.Pad();
  out.insert(out.end(), block.data.begin(), block.data.end());
}

using InnerBlocks = std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>>;

/// A chain and all its inner blocks carry the same name; the readers of the subset find blocks only there.
void AppendChain(std::vector<std::uint8_t>& out, const std::string& name, ChainKind kind,
                 const InnerBlocks& inner) {
  Bytes chain;
  chain.String(name);
  chain.U32(static_cast<std::uint32_t>(kind));
  chain.U32(0);
  chain.Pad();
  chain.U32(static_cast<std::uint32_t>(inner.size()));
  for (const auto& [type, data] : inner) AppendBlock(chain.data, type, data);
  AppendBlock(out, kChain, chain.data);
}

std::array<double, 16> AxesMatrix(Vec3 x, Vec3 y, Vec3 z, Vec3 translation) {
  return {x.x, x.y, x.z, 0, y.x,           y.y,           y.z,           0,
          z.x, z.y, z.z, 0, translation.x, translation.y, translation.z, 1};
}

struct Rgb8 {
  std::uint8_t r, g, b;
  auto operator<=>(const Rgb8&) const = default;
};

std::uint8_t Byte(double unit) { return static_cast<std::uint8_t>(std::lround(Unit(unit) * 255)); }
Rgb8 ToRgb8(Rgba c) { return {Byte(c.r), Byte(c.g), Byte(c.b)}; }
std::uint8_t RoundTo17(std::uint8_t v) { return static_cast<std::uint8_t>((v + 8) / 17 * 17); }

/// The smallest power of two for which every coordinate is at most 2^23 steps from 0 (1 for an all-zero set).
double PositionStep(const std::vector<Vec3>& positions) {
  double largest = 0;
  for (const Vec3& p : positions) largest = std::max({largest, std::abs(p.x), std::abs(p.y), std::abs(p.z)});
  if (largest == 0) return 1.0;
  double step = std::ldexp(1.0, std::ilogb(largest) - 23);
  while (largest / step > 8388608.0) step *= 2;
  while (largest / (step / 2) <= 8388608.0) step /= 2;
  return step;
}

struct MaterialValues {
  Rgba ambient, diffuse, specular, emissive;
};

}  // namespace

class SceneEncoder {
 public:
  SceneEncoder(const Scene& scene, LabelRenderer& labels, ConvertedScene& out,
               const std::function<void(int)>& progress, bool strict)
      : scene_(scene), labels_(labels), out_(out), progress_(progress), strict_(strict) {}

  bool Run() {
    PlaceScene();
    PlanProgress();
    for (std::size_t i = 0; i < scene_.Models().size(); ++i) {
      if (!EncodeModel(i)) return false;
      Advance(Work(scene_.Models()[i]));
    }
    EncodeLights();
    EncodeView();
    for (const auto& block : shaderBlocks_) AppendBlock(out_.declarations_, kShader, block);
    for (const auto& block : materialBlocks_) AppendBlock(out_.declarations_, kMaterial, block);
    for (const auto& block : lightBlocks_) AppendBlock(out_.declarations_, kLightResource, block);
    if (!viewBlock_.empty()) AppendBlock(out_.declarations_, kViewResource, viewBlock_);
    for (auto& [key, data] : textureData_) AppendBlock(out_.continuations_, kTextureData, data);
    for (const auto& data : meshData_) AppendBlock(out_.continuations_, kMeshData, data);
    return true;
  }

 private:
  using Node = ConvertedScene::Node;
  using NodeKind = ConvertedScene::NodeKind;

  // Scene origin and box ------------------------------------------------------------------------------

  void PlaceScene() {
    const auto& models = scene_.Models();
    offsets_.resize(models.size());
    constexpr double kInfinity = std::numeric_limits<double>::infinity();
    Vec3 low{kInfinity, kInfinity, kInfinity}, high{-kInfinity, -kInfinity, -kInfinity};
    const auto extend = [&](Vec3 p) {
      if (!IsFinite(p)) return;
      low = {std::min(low.x, p.x), std::min(low.y, p.y), std::min(low.z, p.z)};
      high = {std::max(high.x, p.x), std::max(high.y, p.y), std::max(high.z, p.z)};
    };
    for (std::size_t i = 0; i < models.size(); ++i) {
      const Model& model = models[i];
      const Vec3 own = IsFinite(model.translation) ? model.translation : Vec3{};
      offsets_[i] = ParentOf(i) >= 0 ? offsets_[static_cast<std::size_t>(ParentOf(i))] + own : own;
      if (model.label) {
        extend(offsets_[i]);
      } else if (!model.group) {
        for (const Vec3& p : model.positions) extend(p + offsets_[i]);
      }
    }
    const bool empty = !(low.x <= high.x);
    if (!empty) {
      const Vec3 centre = (low + high) * 0.5;
      out_.origin_ = {std::round(centre.x), std::round(centre.y), std::round(centre.z)};
      centre_ = centre - out_.origin_;
      radius_ = Length(high - low) / 2;
    }
    if (!(radius_ > 0) || !std::isfinite(radius_)) radius_ = 1;
  }

  /// The parent's index when it is a valid, earlier model; -1 otherwise.
  std::int64_t ParentOf(std::size_t index) const {
    const std::int64_t parent = scene_.Models()[index].parent;
    return parent >= 0 && static_cast<std::size_t>(parent) < index ? parent : -1;
  }

  Vec3 Shift(std::size_t model) const { return offsets_[model] - out_.origin_; }

  // Progress -----------------------------------------------------------------------------------------

  static std::uint64_t Work(const Model& model) {
    return 1 + model.positions.size() + model.triangles.size() + model.segments.size();
  }
  void PlanProgress() {
    for (const Model& model : scene_.Models()) totalWork_ += Work(model);
  }
  void Advance(std::uint64_t work) {
    doneWork_ += work;
    const int step = static_cast<int>(100 * doneWork_ / std::max<std::uint64_t>(totalWork_, 1));
    if (progress_ && step != lastStep_) progress_(step);
    lastStep_ = step;
  }

  // Names --------------------------------------------------------------------------------------------

  /// Node names are what the user sees, and a repeated or empty one would replace another node or the
  /// world: an empty name becomes one space, and spaces are added until the name is new.
  std::string UniqueNodeName(const std::string& wanted) {
    std::string name = StreamText(wanted);
    if (name.empty()) name = " ";
    while (nodeNames_.contains(name)) {
      if (name.size() >= 65535) name.resize(name.size() / 2);
      name += ' ';
    }
    nodeNames_.insert(name);
    return name;
  }

  std::string MaterialName(const MaterialValues& values) {
    std::array<float, 12> key{};
    const Rgba* colours[] = {&values.ambient, &values.diffuse, &values.specular, &values.emissive};
    for (std::size_t i = 0; i < 4; ++i) {
      key[i * 3] = ToF32(Unit(colours[i]->r));
      key[i * 3 + 1] = ToF32(Unit(colours[i]->g));
      key[i * 3 + 2] = ToF32(Unit(colours[i]->b));
    }
    if (const auto found = materials_.find(key); found != materials_.end()) return found->second;
    const std::string name = "M" + std::to_string(materials_.size());
    materials_.emplace(key, name);
    Bytes block;
    block.String(name);
    block.U32(0x3F);
    for (const Rgba* colour : colours) block.Rgb(*colour);
    block.F32(0);  // shininess
    block.F32(1);  // opacity
    materialBlocks_.push_back(std::move(block.data));
    return name;
  }

  std::string ShaderName(const MaterialValues& material, bool vertexColours, const std::string& texture,
                         bool textureAlpha) {
    const std::string materialName = MaterialName(material);
    const auto key = std::make_tuple(vertexColours, materialName, texture, textureAlpha);
    if (const auto found = shaders_.find(key); found != shaders_.end()) return found->second;
    const std::string name = "S" + std::to_string(shaders_.size());
    shaders_.emplace(key, name);
    Bytes block;
    block.String(name);
    block.U32(kShaderLit | (vertexColours ? kShaderVertexColours : 0));
    block.F32(0);      // alpha test reference
    block.U32(0x617);  // alpha test: always
    block.U32(0x606);  // blend: alpha
    block.U32(1);      // render passes
    block.U32(texture.empty() ? 0 : 1);
    block.U32(textureAlpha ? 1 : 0);
    block.String(materialName);
    if (!texture.empty()) {
      block.String(texture);
      block.F32(1.0);  // intensity
      block.U8(2);     // multiply
      block.U8(1);     // blend source: the texture's alpha
      block.F32(1.0);  // blend constant
      block.U8(0);     // use the mesh's coordinates
      block.Matrix(kIdentity);
      block.Matrix(kIdentity);
      block.U8(3);  // repeat in u and v
    }
    shaderBlocks_.push_back(std::move(block.data));
    return name;
  }

  /// The texture's name, or empty when its pixels do not match its size.
  std::string AddTexture(const Texture& texture) {
    const std::vector<std::uint8_t> png =
        EncodePng(texture.width, texture.height, texture.channels, texture.pixels, true);
    if (png.empty()) return {};
    const std::string name = "T" + std::to_string(textureData_.size());
    const std::uint8_t type = texture.channels == 4 ? 0x0F : 0x0E;
    Bytes declaration;
    declaration.String(name);
    declaration.U32(texture.height);
    declaration.U32(texture.width);
    declaration.U8(type);
    declaration.U32(1);  // one image
    declaration.U8(2);   // PNG
    declaration.U8(type);
    declaration.U16(0);
    declaration.U32(static_cast<std::uint32_t>(png.size()));
    AppendChain(out_.textures_, name, ChainKind::Texture, {{kTextureDeclaration, declaration.data}});
    Bytes data;
    data.String(name);
    data.U32(0);
    data.Append(png);
    textureData_.emplace_back(name, std::move(data.data));
    return name;
  }

  std::string NextResourceName() { return "G" + std::to_string(resourceCount_++); }

  // Models -------------------------------------------------------------------------------------------

  bool EncodeModel(std::size_t index) {
    const Model& model = scene_.Models()[index];
    Node node;
    node.name = UniqueNodeName(model.name);
    node.sourceName = model.name;
    const std::int64_t parent = ParentOf(index);
    node.parent = parent >= 0 ? modelNodeNames_[static_cast<std::size_t>(parent)] : std::string();
    modelNodeNames_.push_back(node.name);
    node.matrix = kIdentity;

    std::vector<Node> extra;
    if (model.label) {
      EncodeLabel(*model.label, model.material.diffuse, node);
      node.matrix[12] = Shift(index).x;
      node.matrix[13] = Shift(index).y;
      node.matrix[14] = Shift(index).z;
    } else if (model.group) {
      node.kind = NodeKind::Group;
    } else if (model.pointSet) {
      if (!EncodeSet(model, Shift(index), false, node)) return false;
    } else {
      const bool hasTriangles = !model.triangles.empty();
      if (hasTriangles && !EncodeMesh(model, Shift(index), ModelMaterial(model), node)) return false;
      if (!model.segments.empty()) {
        // A resource is of one kind: segments of a mesh go to a second node below it.
        Node lines;
        lines.name = hasTriangles ? std::string() : node.name;
        lines.parent = node.name;
        if (!EncodeSet(model, Shift(index), true, hasTriangles ? lines : node)) return false;
        if (hasTriangles && lines.kind == NodeKind::Model) {
          lines.name = UniqueNodeName(model.name);
          lines.sourceName = model.name;
          extra.push_back(std::move(lines));
        }
      }
    }
    out_.nodes_.push_back(std::move(node));
    for (Node& more : extra) out_.nodes_.push_back(std::move(more));
    return true;
  }

  static MaterialValues ModelMaterial(const Model& model) {
    return {model.material.ambient, model.material.diffuse, {0, 0, 0, 0}, {0, 0, 0, 0}};
  }

  /// Writes the mesh resource and makes `node` its model node; leaves `node` a group when no triangle is
  /// left. False only in strict mode, for a triangle that had to be left out.
  bool EncodeMesh(const Model& model, Vec3 shift, MaterialValues material, Node& node) {
    const std::size_t n = model.positions.size();
    const std::size_t t = model.triangles.size();

    // Positions that cannot be written are dropped; the rest keep their order.
    std::vector<std::uint32_t> remap(n, UINT32_MAX);
    std::vector<Vec3> shifted;
    shifted.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
      const Vec3 p = model.positions[i] + shift;
      if (IsFinite(p) && FitsF32(p)) {
        remap[i] = static_cast<std::uint32_t>(shifted.size());
        shifted.push_back(p);
      }
    }
    std::vector<std::uint32_t> kept;
    kept.reserve(t);
    for (std::size_t k = 0; k < t; ++k) {
      const Triangle& tri = model.triangles[k];
      const bool valid = std::all_of(tri.begin(), tri.end(), [&](std::int64_t v) {
        return v >= 0 && static_cast<std::uint64_t>(v) < n &&
               remap[static_cast<std::size_t>(v)] != UINT32_MAX;
      });
      if (valid) {
        kept.push_back(static_cast<std::uint32_t>(k));
      } else if (strict_) {
        return false;
      }
    }
    if (kept.empty()) {
      node.kind = NodeKind::Group;
      return true;
    }

    const bool perTriangleColours =
        model.colourBinding == ColourBinding::PerTriangle && model.triangleColours.size() == t;
    const bool perVertexColours =
        model.colourBinding == ColourBinding::PerVertex && model.vertexColours.size() == n;
    const bool faceNormals = model.normalBinding == NormalBinding::PerFace && model.faceNormals.size() == t;
    const bool vertexNormals =
        model.normalBinding == NormalBinding::PerVertex && model.vertexNormals.size() == n;
    std::string texture;
    bool textureAlpha = false;
    if (model.useTextureCoordinates && model.texture && model.textureCoordinates.size() == n) {
      texture = AddTexture(*model.texture);
      textureAlpha = model.texture->channels == 4;
    }
    const bool textured = !texture.empty();
    const bool coloured = perTriangleColours || perVertexColours;
    const std::size_t compact = shifted.size();

    const auto corner = [&](std::uint32_t k, int c) {
      return remap[static_cast<std::size_t>(model.triangles[k][c])];
    };

    // A triangle with a colour of its own gets three positions of its own, so that every position keeps
    // one colour.
    std::vector<Vec3> positions;
    std::vector<Rgba> colours;
    if (perTriangleColours) {
      positions.reserve(kept.size() * 3);
      colours.reserve(kept.size() * 3);
      for (std::uint32_t k : kept) {
        for (int c = 0; c < 3; ++c) {
          positions.push_back(shifted[corner(k, c)]);
          colours.push_back(model.triangleColours[k]);
        }
      }
    } else {
      positions = std::move(shifted);
      if (perVertexColours) {
        colours.reserve(compact);
        for (std::size_t i = 0; i < n; ++i) {
          if (remap[i] != UINT32_MAX) colours.push_back(model.vertexColours[i]);
        }
      }
    }
    const auto cornerPosition = [&](std::size_t slot, std::uint32_t k, int c) {
      return perTriangleColours ? static_cast<std::uint32_t>(slot * 3 + c) : corner(k, c);
    };
    const auto positionAt = [&](std::size_t slot, std::uint32_t k, int c) {
      return positions[cornerPosition(slot, k, c)];
    };

    std::vector<Vec3> normals;
    if (faceNormals) {
      normals.reserve(kept.size());
      for (std::size_t slot = 0; slot < kept.size(); ++slot) {
        const std::uint32_t k = kept[slot];
        const Vec3 a = positionAt(slot, k, 0), b = positionAt(slot, k, 1), c = positionAt(slot, k, 2);
        normals.push_back(Normalized(model.faceNormals[k], Normalized(Cross(b - a, c - a), {0, 0, 1})));
      }
    } else if (vertexNormals) {
      normals.assign(compact, Vec3{});
      std::vector<bool> missing(compact, false);
      for (std::size_t i = 0; i < n; ++i) {
        if (remap[i] == UINT32_MAX) continue;
        normals[remap[i]] = Normalized(model.vertexNormals[i], {});
        missing[remap[i]] = Length(normals[remap[i]]) == 0;
      }
      // A normal without length takes the face normal of the first triangle at its vertex.
      for (std::size_t slot = 0; slot < kept.size(); ++slot) {
        for (int c = 0; c < 3; ++c) {
          const std::uint32_t v = corner(kept[slot], c);
          if (missing[v]) {
            const Vec3 a = positionAt(slot, kept[slot], 0), b = positionAt(slot, kept[slot], 1),
                       d = positionAt(slot, kept[slot], 2);
            normals[v] = Normalized(Cross(b - a, d - a), {0, 0, 1});
            missing[v] = false;
          }
        }
      }
      for (std::size_t v = 0; v < compact; ++v) {
        if (missing[v]) normals[v] = {0, 0, 1};
      }
    }

    std::vector<Vec2> uvs;
    if (textured) {
      uvs.reserve(compact);
      for (std::size_t i = 0; i < n; ++i) {
        if (remap[i] != UINT32_MAX) uvs.push_back(model.textureCoordinates[i]);
      }
    }

    const std::string name = NextResourceName();
    const auto counts = [&](Bytes& block) {
      block.U32(static_cast<std::uint32_t>(kept.size()));
      block.U32(static_cast<std::uint32_t>(positions.size()));
      block.U32(static_cast<std::uint32_t>(normals.size()));
      block.U32(static_cast<std::uint32_t>(colours.size()));
      block.U32(0);  // specular colours
      block.U32(static_cast<std::uint32_t>(uvs.size()));
    };

    Bytes declaration;
    declaration.String(name);
    declaration.U32(0);
    declaration.U32(normals.empty() ? 1 : 0);
    counts(declaration);
    declaration.U32(1);  // one shading
    declaration.U32(coloured ? 1 : 0);
    if (textured) {
      declaration.U32(1);  // one texture layer
      declaration.U32(2);  // of two coordinates
    } else {
      declaration.U32(0);
    }
    declaration.U32(0);
    declaration.U32(static_cast<std::uint32_t>(positions.size()));  // no progressive resolutions
    declaration.U32(static_cast<std::uint32_t>(positions.size()));
    for (int i = 0; i < 3; ++i) declaration.U32(1000);
    for (int i = 0; i < 5; ++i) declaration.F32(1.0);
    declaration.F32(0.9);
    declaration.F32(0.5);
    declaration.F32(0.985);
    declaration.U32(0);  // bones
    AppendChain(out_.resources_, name, ChainKind::Resource, {{kMeshDeclaration, declaration.data}});

    Bytes data;
    data.String(name);
    data.U32(0);
    counts(data);
    for (const Vec3& p : positions) {
      data.F32(p.x);
      data.F32(p.y);
      data.F32(p.z);
    }
    for (const Vec3& v : normals) {
      data.F32(v.x);
      data.F32(v.y);
      data.F32(v.z);
    }
    for (const Rgba& c : colours) {
      data.F32(Unit(c.r));
      data.F32(Unit(c.g));
      data.F32(Unit(c.b));
      data.F32(Unit(c.a));
    }
    for (const Vec2& uv : uvs) {
      data.F32(std::isfinite(uv.u) ? uv.u : 0);
      data.F32(std::isfinite(uv.v) ? uv.v : 0);
      data.F32(0);
      data.F32(0);
    }
    {
      BitEncoder coder(data.data);
      DynamicContext shading;
      const auto positionCount = static_cast<std::uint32_t>(positions.size());
      const auto normalCount = static_cast<std::uint32_t>(normals.size());
      const auto colourCount = static_cast<std::uint32_t>(colours.size());
      const auto uvCount = static_cast<std::uint32_t>(uvs.size());
      for (std::size_t slot = 0; slot < kept.size(); ++slot) {
        const std::uint32_t k = kept[slot];
        coder.Dynamic32(shading, 0);
        for (int c = 0; c < 3; ++c) {
          const std::uint32_t p = cornerPosition(slot, k, c);
          coder.Static(p, positionCount);
          if (normalCount)
            coder.Static(faceNormals ? static_cast<std::uint32_t>(slot) : corner(k, c), normalCount);
          if (colourCount) coder.Static(p, colourCount);
          if (uvCount) coder.Static(corner(k, c), uvCount);
        }
      }
      coder.Finish();
    }
    meshData_.push_back(std::move(data.data));

    // Vertex colours and textures are multiplied with the material: it must be white, or they go black.
    if (coloured || textured) material.ambient = material.diffuse = {1, 1, 1, 1};
    node.kind = NodeKind::Model;
    node.resource = name;
    node.mesh = true;
    node.shaders = {ShaderName(material, coloured, texture, textureAlpha)};
    return true;
  }

  /// Writes a point set (every position) or a line set (the segments) and makes `node` its model node, or
  /// a group when nothing is left. Colours come from materials: one shading for each distinct colour.
  bool EncodeSet(const Model& model, Vec3 shift, bool lines, Node& node) {
    const std::size_t n = model.positions.size();
    std::vector<std::uint32_t> remap(n, UINT32_MAX);
    std::vector<Vec3> positions;
    std::vector<std::size_t> sourceOf;
    for (std::size_t i = 0; i < n; ++i) {
      const Vec3 p = model.positions[i] + shift;
      if (IsFinite(p) && FitsF32(p)) {
        remap[i] = static_cast<std::uint32_t>(positions.size());
        positions.push_back(p);
        sourceOf.push_back(i);
      }
    }
    // An element is (lower, higher) position for a segment, (i, i) for a point; `colourOf` its source vertex.
    std::vector<std::array<std::uint32_t, 2>> elements;
    std::vector<std::size_t> colourOf;
    if (lines) {
      for (const Segment& s : model.segments) {
        const bool valid = s[0] >= 0 && s[1] >= 0 && static_cast<std::uint64_t>(s[0]) < n &&
                           static_cast<std::uint64_t>(s[1]) < n &&
                           remap[static_cast<std::size_t>(s[0])] != UINT32_MAX &&
                           remap[static_cast<std::size_t>(s[1])] != UINT32_MAX;
        if (!valid) {
          if (strict_) return false;
          continue;
        }
        const std::uint32_t a = remap[static_cast<std::size_t>(s[0])],
                            b = remap[static_cast<std::size_t>(s[1])];
        if (a == b) continue;  // a segment from a position to itself cannot be written
        elements.push_back({std::min(a, b), std::max(a, b)});
        colourOf.push_back(static_cast<std::size_t>(s[0]));
      }
    } else {
      for (std::uint32_t i = 0; i < positions.size(); ++i) {
        elements.push_back({i, i});
        colourOf.push_back(sourceOf[i]);
      }
    }
    if (elements.empty()) {
      node.kind = NodeKind::Group;
      return true;
    }

    const bool perVertex = model.colourBinding == ColourBinding::PerVertex && model.vertexColours.size() == n;
    std::vector<Rgb8> elementColours(elements.size());
    for (std::size_t e = 0; e < elements.size(); ++e) {
      elementColours[e] = ToRgb8(perVertex ? model.vertexColours[colourOf[e]] : model.material.diffuse);
    }
    std::map<Rgb8, std::uint32_t> distinct;
    for (const Rgb8& c : elementColours) distinct.emplace(c, 0);
    if (distinct.size() > kMostSetColours) {
      distinct.clear();
      for (Rgb8& c : elementColours) {
        c = {RoundTo17(c.r), RoundTo17(c.g), RoundTo17(c.b)};
        distinct.emplace(c, 0);
      }
    }
    std::vector<Rgb8> palette;
    std::vector<std::uint32_t> shadingOf(elements.size());
    {
      std::map<Rgb8, std::uint32_t> order;
      for (std::size_t e = 0; e < elements.size(); ++e) {
        const auto [at, added] = order.emplace(elementColours[e], static_cast<std::uint32_t>(palette.size()));
        if (added) palette.push_back(elementColours[e]);
        shadingOf[e] = at->second;
      }
    }

    const std::string name = NextResourceName();
    const double step = PositionStep(positions);
    Bytes declaration;
    declaration.String(name);
    declaration.U32(0);
    declaration.U32(0);
    declaration.U32(static_cast<std::uint32_t>(elements.size()));
    declaration.U32(static_cast<std::uint32_t>(positions.size()));
    for (int i = 0; i < 4; ++i) declaration.U32(0);  // normals, colours, speculars, texture coordinates
    declaration.U32(static_cast<std::uint32_t>(palette.size()));
    for (std::uint32_t s = 0; s < palette.size(); ++s) {
      declaration.U32(0);
      declaration.U32(0);
      declaration.U32(s);
    }
    for (int i = 0; i < 3; ++i) declaration.U32(1000);
    declaration.F32(step);
    for (int i = 0; i < 4; ++i) declaration.F32(1.0);
    for (int i = 0; i < 3; ++i) declaration.U32(0);
    declaration.U32(0);  // bones

    Bytes data;
    data.String(name);
    data.U32(0);
    data.U32(0);
    data.U32(static_cast<std::uint32_t>(positions.size()));
    {
      // Segments grouped by their higher position, each group in the order given.
      std::vector<std::uint32_t> start(positions.size() + 1, 0);
      for (const auto& e : elements) ++start[e[1] + 1];
      for (std::size_t i = 0; i < positions.size(); ++i) start[i + 1] += start[i];
      std::vector<std::uint32_t> byHigher(elements.size());
      std::vector<std::uint32_t> fill(start.begin(), start.end() - 1);
      for (std::uint32_t e = 0; e < elements.size(); ++e) byHigher[fill[elements[e][1]]++] = e;

      BitEncoder coder(data.data);
      DynamicContext sign, x, y, z, normalCount, shared, normalIndex;
      std::int64_t previous[3] = {0, 0, 0};
      for (std::uint32_t i = 0; i < positions.size(); ++i) {
        const std::int64_t q[3] = {std::llround(positions[i].x / step), std::llround(positions[i].y / step),
                                   std::llround(positions[i].z / step)};
        const std::int64_t d[3] = {q[0] - previous[0], q[1] - previous[1], q[2] - previous[2]};
        coder.Static(i == 0 ? 0 : i - 1, std::max<std::uint32_t>(i, 1));
        coder.Dynamic8(
            sign, static_cast<std::uint8_t>((d[0] < 0 ? 1 : 0) | (d[1] < 0 ? 2 : 0) | (d[2] < 0 ? 4 : 0)));
        coder.Dynamic32(x, static_cast<std::uint32_t>(std::abs(d[0])));
        coder.Dynamic32(y, static_cast<std::uint32_t>(std::abs(d[1])));
        coder.Dynamic32(z, static_cast<std::uint32_t>(std::abs(d[2])));
        coder.Dynamic32(normalCount, 0);
        if (lines) {
          coder.Dynamic32(shared, start[i + 1] - start[i]);
          for (std::uint32_t at = start[i]; at < start[i + 1]; ++at) {
            const std::uint32_t e = byHigher[at];
            coder.Dynamic32(shared, shadingOf[e]);
            coder.Static(elements[e][0], i);
            coder.Dynamic32(normalIndex, 0);
            coder.Dynamic32(normalIndex, 0);
          }
        } else {
          coder.Dynamic32(shared, 1);
          coder.Dynamic32(shared, shadingOf[i]);
          coder.Dynamic32(normalIndex, 0);
        }
        std::copy(q, q + 3, previous);
      }
      coder.Finish();
    }
    AppendChain(out_.resources_, name, ChainKind::Resource,
                {{lines ? kLineSetDeclaration : kPointSetDeclaration, declaration.data},
                 {lines ? kLineSetData : kPointSetData, data.data}});

    node.kind = NodeKind::Model;
    node.resource = name;
    node.shaders.clear();
    for (const Rgb8& c : palette) {
      const Rgba colour{c.r / 255.0, c.g / 255.0, c.b / 255.0, 1};
      node.shaders.push_back(ShaderName({colour, colour, {0, 0, 0, 0}, colour}, false, {}, false));
    }
    return true;
  }

  /// A label is a rectangle in its node's xy plane, one unit to a texel, facing +z, with the anchor at the
  /// origin; the node's matrix (written by Assemble) turns it to the default view.
  void EncodeLabel(const Label& label, const Rgba colour, Node& node) {
    Model quad;
    quad.texture = labels_.Render(label, colour);
    const double w = quad.texture->width, h = quad.texture->height;
    const double ax = std::isfinite(label.anchorX) ? label.anchorX : 0;
    const double ay = std::isfinite(label.anchorY) ? label.anchorY : 0;
    const double angle = label.rotation == LabelRotation::None          ? 0.0
                         : label.rotation == LabelRotation::QuarterTurn ? std::numbers::pi / 2
                         : std::isfinite(label.angle)                   ? label.angle
                                                                        : 0.0;
    const double cosine = std::cos(angle), sine = std::sin(angle);
    const double xs[2] = {-ax * w, (1 - ax) * w}, ys[2] = {-ay * h, (1 - ay) * h};
    const int cornerOrder[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    for (const auto& [i, j] : cornerOrder) {
      quad.positions.push_back({xs[i] * cosine - ys[j] * sine, xs[i] * sine + ys[j] * cosine, 0});
      quad.vertexNormals.push_back({0, 0, 1});
      quad.textureCoordinates.push_back({static_cast<double>(i), static_cast<double>(j)});
    }
    quad.triangles = {{0, 1, 2}, {0, 2, 3}};
    quad.useTextureCoordinates = true;
    EncodeMesh(quad, {}, {{0, 0, 0, 1}, {0, 0, 0, 1}, {0, 0, 0, 0}, colour}, node);
    node.mesh = false;
    node.label = node.kind == NodeKind::Model;
  }

  // Lights and view ----------------------------------------------------------------------------------

  void EncodeLights() {
    for (const Light& light : scene_.Lights()) {
      const std::string resource = "L" + std::to_string(lightBlocks_.size());
      Bytes block;
      block.String(resource);
      block.U32(light.on ? 1 : 0);
      block.U8(light.type == LightType::Ambient ? 0 : 1);
      block.Rgb(light.colour);
      block.F32(1.0);
      block.F32(1.0);  // attenuation: constant, linear, quadratic
      block.F32(0.0);
      block.F32(0.0);
      block.F32(180);  // spot angle
      block.F32(std::isfinite(light.intensity) ? light.intensity : 0.0);
      lightBlocks_.push_back(std::move(block.data));

      Node node;
      node.kind = NodeKind::Light;
      node.name = UniqueNodeName(light.name);
      node.sourceName = light.name;
      node.resource = resource;
      if (light.type == LightType::Directional) {
        // The light shines along the node's -z; the frame's forward is where it shines.
        const Frame& f = light.frame;
        node.matrix = AxesMatrix(f.left * -1, f.up, f.forward * -1, {});
      }
      out_.nodes_.push_back(std::move(node));
    }
  }

  void EncodeView() {
    if (scene_.Views().empty()) return;
    const View& view = scene_.Views().front();
    StreamCamera& camera = out_.camera_;
    camera.name = view.name;
    camera.background = view.background;
    camera.fieldOfView = std::isfinite(view.fieldOfView) && view.fieldOfView > 0 && view.fieldOfView < 180
                             ? view.fieldOfView
                             : 70;
    const double halfAngle = camera.fieldOfView * std::numbers::pi / 360;
    camera.frame = FrameFromVectors({}, view.frame.forward, view.frame.up);
    if (view.fitToScene) {
      camera.orbit = radius_ / std::sin(halfAngle);
      camera.frame.position = centre_ - camera.frame.forward * camera.orbit;
      camera.farClip = camera.orbit + 2 * radius_;
      camera.nearClip = std::max(0.5 * (camera.orbit - radius_), camera.farClip * 1e-5);
    } else {
      camera.frame.position = (IsFinite(view.frame.position) ? view.frame.position : Vec3{}) - out_.origin_;
      camera.orbit = std::max(Length(centre_ - camera.frame.position), 1e-6);
      const bool usable = view.nearClip > 0 && view.farClip > view.nearClip && std::isfinite(view.farClip);
      camera.nearClip = usable ? view.nearClip : 0.1;
      camera.farClip = usable ? view.farClip : camera.orbit + 2 * radius_;
    }
    out_.hasCamera_ = true;

    Bytes resource;
    resource.String("V0");
    resource.U32(1);      // one pass
    resource.String("");  // of the world
    resource.U32(0);      // no fog
    resource.U32(1);
    for (int i = 0; i < 5; ++i) resource.F32(0);
    resource.F32(1000);
    viewBlock_ = std::move(resource.data);

    Node node;
    node.kind = NodeKind::View;
    node.name = UniqueNodeName(view.name);
    node.sourceName = view.name;
    node.resource = "V0";
    const Frame& f = camera.frame;
    node.matrix = AxesMatrix(f.left * -1, f.up, f.forward * -1, f.position);
    out_.nodes_.push_back(std::move(node));
  }

  const Scene& scene_;
  LabelRenderer& labels_;
  ConvertedScene& out_;
  const std::function<void(int)>& progress_;
  bool strict_;

  std::vector<Vec3> offsets_;
  Vec3 centre_;
  double radius_ = 1;
  std::uint64_t totalWork_ = 0;
  std::uint64_t doneWork_ = 0;
  int lastStep_ = -1;

  std::set<std::string> nodeNames_;
  std::vector<std::string> modelNodeNames_;
  std::map<std::array<float, 12>, std::string> materials_;
  std::map<std::tuple<bool, std::string, std::string, bool>, std::string> shaders_;
  std::vector<std::vector<std::uint8_t>> shaderBlocks_, materialBlocks_, lightBlocks_;
  std::vector<std::uint8_t> viewBlock_;
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> textureData_;
  std::vector<std::vector<std::uint8_t>> meshData_;
  std::uint32_t resourceCount_ = 0;
};

bool EncodeScene(const Scene& scene, LabelRenderer& labels, ConvertedScene& out,
                 const std::function<void(int)>& progress, bool strict) {
  out = ConvertedScene();
  SceneEncoder encoder(scene, labels, out, progress, strict);
  if (!encoder.Run()) {
    out = ConvertedScene();
    return false;
  }
  return true;
}

double ConvertedScene::LabelScale(const StreamCamera& camera, const StreamLayout& layout) {
  const double side = std::max(1.0, std::min(layout.annotationWidth, layout.annotationHeight));
  return 2 * std::tan(camera.fieldOfView * std::numbers::pi / 360) / (side * 96 / 72);
}

std::vector<std::string> ConvertedScene::LabelNodesNamed(const std::string& name) const {
  std::vector<std::string> out;
  for (const Node& node : nodes_) {
    if (!node.label) continue;
    const std::string& given = node.sourceName;
    bool matches = given == name;
    if (!matches && given.size() > name.size() + 2 && given.compare(0, name.size(), name) == 0 &&
        given[name.size()] == '(' && given.back() == ')') {
      const std::string number = given.substr(name.size() + 1, given.size() - name.size() - 2);
      matches = std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; });
    }
    if (matches) out.push_back(node.name);
  }
  return out;
}

std::vector<std::uint8_t> ConvertedScene::Assemble(const StreamLayout& layout) const {
  const double scale = LabelScale(camera_, layout);
  const Frame& view = camera_.frame;
  std::vector<std::uint8_t> nodes;
  for (const Node& node : nodes_) {
    Bytes block;
    block.String(node.name);
    block.U32(1);
    block.String(node.parent);
    std::array<double, 16> matrix = node.matrix;
    if (node.label) {
      // Facing the default view at one texel to a pixel, so that the label is right even without scripts.
      const Vec3 at{matrix[12], matrix[13], matrix[14]};
      const double depth = std::max(std::abs(Dot(at - view.position, view.forward)), 1e-6);
      const double s = scale * depth;
      matrix = AxesMatrix(view.left * -s, view.up * s, view.forward * -s, at);
    }
    block.Matrix(matrix);
    InnerBlocks inner;
    switch (node.kind) {
      case NodeKind::Group:
        inner.emplace_back(kGroupNode, block.data);
        break;
      case NodeKind::Model: {
        block.String(node.resource);
        block.U32(node.label || (node.mesh && layout.doubleSided) ? kVisibleBothSides : kVisibleFront);
        inner.emplace_back(kModelNode, block.data);
        Bytes shading;
        shading.String(node.name);
        shading.U32(1);   // place in the chain
        shading.U32(15);  // all kinds of elements
        shading.U32(static_cast<std::uint32_t>(node.shaders.size()));
        for (const std::string& shader : node.shaders) {
          shading.U32(1);
          shading.String(shader);
        }
        inner.emplace_back(kShadingModifier, shading.data);
        break;
      }
      case NodeKind::Light:
        block.String(node.resource);
        inner.emplace_back(kLightNode, block.data);
        break;
      case NodeKind::View:
        block.String(node.resource);
        block.U32(0);  // perspective
        block.F32(camera_.nearClip);
        block.F32(camera_.farClip);
        block.F32(camera_.fieldOfView);
        block.F32(std::max(1.0, std::isfinite(layout.annotationWidth) ? layout.annotationWidth : 1.0));
        block.F32(std::max(1.0, std::isfinite(layout.annotationHeight) ? layout.annotationHeight : 1.0));
        block.F32(0);
        block.F32(0);
        block.U32(0);  // backdrops
        block.U32(0);  // overlays
        inner.emplace_back(kViewNode, block.data);
        break;
    }
    AppendChain(nodes, node.name, ChainKind::Node, inner);
  }

  constexpr std::size_t kHeaderBlock = 12 + 24;
  const std::size_t declarationSize =
      kHeaderBlock + nodes.size() + resources_.size() + textures_.size() + declarations_.size();
  const std::size_t fileSize = declarationSize + continuations_.size();
  Bytes header;
  header.U32(0);  // version
  header.U32(0);  // profile: the bit coder stays on
  header.U32(static_cast<std::uint32_t>(declarationSize));
  header.U64(fileSize);
  header.U32(kUtf8);
  std::vector<std::uint8_t> out;
  out.reserve(fileSize);
  AppendBlock(out, kHeader, header.data);
  const std::vector<std::uint8_t>* parts[] = {&nodes, &resources_, &textures_, &declarations_,
                                              &continuations_};
  for (const auto* part : parts) {
    out.insert(out.end(), part->begin(), part->end());
  }
  return out;
}

}  // namespace pdf3d
