#include "pdf3d/sceneencoder.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "pdf3d/bitcoder.h"
#include "pdf3d/u3dblocks.h"

namespace pdf3d {

namespace {

/// The lists of one mesh resource: the triangles kept, and the positions, colours, normals and texture
/// coordinates that their corners index.
struct MeshLists {
  MeshLists(const Model& given, std::vector<std::uint32_t> positionRemap, std::size_t writtenCount)
      : model(given), remap(std::move(positionRemap)), written(writtenCount) {}

  const Model& model;
  std::vector<std::uint32_t>
      remap;                        ///< Given position to written position, as KeepWritablePositions made it.
  std::size_t written = 0;          ///< How many positions were kept.
  std::vector<std::uint32_t> kept;  ///< The triangles written, in their order.
  bool perTriangleColours = false;
  bool faceNormals = false;
  std::vector<Vec3> positions;
  std::vector<Rgba> colours;
  std::vector<Vec3> normals;
  std::vector<Vec2> uvs;

  /// The written position of corner c of triangle k.
  std::uint32_t Corner(std::uint32_t k, int c) const {
    return remap[static_cast<std::size_t>(model.triangles[k][c])];
  }
  /// The index in `positions` of that corner of the triangle in `slot` of `kept`.
  std::uint32_t CornerPosition(std::size_t slot, std::uint32_t k, int c) const {
    return perTriangleColours ? static_cast<std::uint32_t>(slot * 3 + c) : Corner(k, c);
  }
  Vec3 PositionAt(std::size_t slot, std::uint32_t k, int c) const {
    return positions[CornerPosition(slot, k, c)];
  }
  /// The unit normal of the triangle's corners; +z for one without area.
  Vec3 GeometricNormal(std::size_t slot) const {
    const std::uint32_t k = kept[slot];
    const Vec3 a = PositionAt(slot, k, 0), b = PositionAt(slot, k, 1), c = PositionAt(slot, k, 2);
    return Normalized(Cross(b - a, c - a), {0, 0, 1});
  }
};

/// Keeps the triangles whose corners are all written; false in strict mode at the first that is not.
bool KeepTriangles(MeshLists& mesh, bool strict) {
  const std::size_t n = mesh.model.positions.size();
  const std::size_t t = mesh.model.triangles.size();
  mesh.kept.reserve(t);
  for (std::size_t k = 0; k < t; ++k) {
    const Triangle& tri = mesh.model.triangles[k];
    const bool valid = std::all_of(tri.begin(), tri.end(), [&](std::int64_t v) {
      return v >= 0 && static_cast<std::uint64_t>(v) < n &&
             mesh.remap[static_cast<std::size_t>(v)] != kDropped;
    });
    if (valid) {
      mesh.kept.push_back(static_cast<std::uint32_t>(k));
    } else if (strict) {
      return false;
    }
  }
  return true;
}

/// A triangle with a colour of its own gets three positions of its own, so that every position keeps one
/// colour.
void FillPositionsAndColours(MeshLists& mesh, std::vector<Vec3> shifted, bool perVertexColours) {
  const Model& model = mesh.model;
  if (mesh.perTriangleColours) {
    mesh.positions.reserve(mesh.kept.size() * 3);
    mesh.colours.reserve(mesh.kept.size() * 3);
    for (std::uint32_t k : mesh.kept) {
      for (int c = 0; c < 3; ++c) {
        mesh.positions.push_back(shifted[mesh.Corner(k, c)]);
        mesh.colours.push_back(model.triangleColours[k]);
      }
    }
    return;
  }
  mesh.positions = std::move(shifted);
  if (perVertexColours) {
    mesh.colours.reserve(mesh.written);
    for (std::size_t i = 0; i < model.positions.size(); ++i) {
      if (mesh.remap[i] != kDropped) mesh.colours.push_back(model.vertexColours[i]);
    }
  }
}

void FillFaceNormals(MeshLists& mesh) {
  mesh.normals.reserve(mesh.kept.size());
  for (std::size_t slot = 0; slot < mesh.kept.size(); ++slot) {
    mesh.normals.push_back(Normalized(mesh.model.faceNormals[mesh.kept[slot]], mesh.GeometricNormal(slot)));
  }
}

/// A normal without length takes the face normal of the first triangle at its vertex.
void FillVertexNormals(MeshLists& mesh) {
  const Model& model = mesh.model;
  mesh.normals.assign(mesh.written, Vec3{});
  std::vector<bool> missing(mesh.written, false);
  for (std::size_t i = 0; i < model.positions.size(); ++i) {
    if (mesh.remap[i] == kDropped) continue;
    mesh.normals[mesh.remap[i]] = Normalized(model.vertexNormals[i], {});
    missing[mesh.remap[i]] = Length(mesh.normals[mesh.remap[i]]) == 0;
  }
  for (std::size_t slot = 0; slot < mesh.kept.size(); ++slot) {
    for (int c = 0; c < 3; ++c) {
      const std::uint32_t v = mesh.Corner(mesh.kept[slot], c);
      if (missing[v]) {
        mesh.normals[v] = mesh.GeometricNormal(slot);
        missing[v] = false;
      }
    }
  }
  for (std::size_t v = 0; v < mesh.written; ++v) {
    if (missing[v]) mesh.normals[v] = {0, 0, 1};
  }
}

void FillTextureCoordinates(MeshLists& mesh) {
  mesh.uvs.reserve(mesh.written);
  for (std::size_t i = 0; i < mesh.model.positions.size(); ++i) {
    if (mesh.remap[i] != kDropped) mesh.uvs.push_back(mesh.model.textureCoordinates[i]);
  }
}

void WriteCounts(Bytes& block, const MeshLists& mesh) {
  block.U32(static_cast<std::uint32_t>(mesh.kept.size()));
  block.U32(static_cast<std::uint32_t>(mesh.positions.size()));
  block.U32(static_cast<std::uint32_t>(mesh.normals.size()));
  block.U32(static_cast<std::uint32_t>(mesh.colours.size()));
  block.U32(0);  // specular colours
  block.U32(static_cast<std::uint32_t>(mesh.uvs.size()));
}

std::vector<std::uint8_t> MeshDeclaration(const std::string& name, const MeshLists& mesh, bool coloured,
                                          bool textured) {
  Bytes declaration;
  declaration.String(name);
  declaration.U32(0);
  declaration.U32(mesh.normals.empty() ? 1 : 0);
  WriteCounts(declaration, mesh);
  declaration.U32(1);  // one shading
  declaration.U32(coloured ? 1 : 0);
  if (textured) {
    declaration.U32(1);  // one texture layer
    declaration.U32(2);  // of two coordinates
  } else {
    declaration.U32(0);
  }
  declaration.U32(0);
  declaration.U32(static_cast<std::uint32_t>(mesh.positions.size()));  // no progressive resolutions
  declaration.U32(static_cast<std::uint32_t>(mesh.positions.size()));
  for (int i = 0; i < 3; ++i) declaration.U32(1000);
  for (int i = 0; i < 5; ++i) declaration.F32(1.0);
  declaration.F32(0.9);
  declaration.F32(0.5);
  declaration.F32(0.985);
  declaration.U32(0);  // bones
  return std::move(declaration.data);
}

/// The lists in plain reals, then each triangle's corners through the coder.
std::vector<std::uint8_t> MeshData(const std::string& name, const MeshLists& mesh) {
  Bytes data;
  data.String(name);
  data.U32(0);
  WriteCounts(data, mesh);
  for (const Vec3& p : mesh.positions) {
    data.F32(p.x);
    data.F32(p.y);
    data.F32(p.z);
  }
  for (const Vec3& v : mesh.normals) {
    data.F32(v.x);
    data.F32(v.y);
    data.F32(v.z);
  }
  for (const Rgba& c : mesh.colours) {
    data.F32(Channel(c.r));
    data.F32(Channel(c.g));
    data.F32(Channel(c.b));
    data.F32(Channel(c.a));
  }
  for (const Vec2& uv : mesh.uvs) {
    data.F32(std::isfinite(uv.u) ? uv.u : 0);
    data.F32(std::isfinite(uv.v) ? uv.v : 0);
    data.F32(0);
    data.F32(0);
  }
  BitEncoder coder(data.data);
  DynamicContext shading;
  const auto positionCount = static_cast<std::uint32_t>(mesh.positions.size());
  const auto normalCount = static_cast<std::uint32_t>(mesh.normals.size());
  const auto colourCount = static_cast<std::uint32_t>(mesh.colours.size());
  const auto uvCount = static_cast<std::uint32_t>(mesh.uvs.size());
  for (std::size_t slot = 0; slot < mesh.kept.size(); ++slot) {
    const std::uint32_t k = mesh.kept[slot];
    coder.Dynamic32(shading, 0);
    for (int c = 0; c < 3; ++c) {
      const std::uint32_t p = mesh.CornerPosition(slot, k, c);
      coder.Static(p, positionCount);
      if (normalCount)
        coder.Static(mesh.faceNormals ? static_cast<std::uint32_t>(slot) : mesh.Corner(k, c), normalCount);
      if (colourCount) coder.Static(p, colourCount);
      if (uvCount) coder.Static(mesh.Corner(k, c), uvCount);
    }
  }
  coder.Finish();
  return std::move(data.data);
}

}  // namespace

bool SceneEncoder::EncodeMesh(const Model& model, Vec3 shift, MaterialValues material, Node& node) {
  const std::size_t n = model.positions.size();
  const std::size_t t = model.triangles.size();
  WritablePositions writable = KeepWritablePositions(model.positions, shift);
  MeshLists mesh(model, std::move(writable.remap), writable.positions.size());
  if (!KeepTriangles(mesh, strict_)) return false;
  if (mesh.kept.empty()) {
    node.kind = NodeKind::Group;
    return true;
  }

  mesh.perTriangleColours =
      model.colourBinding == ColourBinding::PerTriangle && model.triangleColours.size() == t;
  const bool perVertexColours =
      model.colourBinding == ColourBinding::PerVertex && model.vertexColours.size() == n;
  mesh.faceNormals = model.normalBinding == NormalBinding::PerFace && model.faceNormals.size() == t;
  const bool vertexNormals =
      model.normalBinding == NormalBinding::PerVertex && model.vertexNormals.size() == n;
  std::string texture;
  bool textureAlpha = false;
  if (model.useTextureCoordinates && model.texture && model.textureCoordinates.size() == n) {
    texture = AddTexture(*model.texture);
    textureAlpha = model.texture->channels == 4;
  }
  const bool textured = !texture.empty();
  const bool coloured = mesh.perTriangleColours || perVertexColours;

  FillPositionsAndColours(mesh, std::move(writable.positions), perVertexColours);
  if (mesh.faceNormals) {
    FillFaceNormals(mesh);
  } else if (vertexNormals) {
    FillVertexNormals(mesh);
  }
  if (textured) FillTextureCoordinates(mesh);

  const std::string name = NextResourceName();
  AppendChain(out_.resources_, name, ChainKind::Resource,
              {{kMeshDeclaration, MeshDeclaration(name, mesh, coloured, textured)}});
  meshData_.push_back(MeshData(name, mesh));

  // Vertex colours and textures are multiplied with the material: it must be white, or they go black.
  if (coloured || textured) material.ambient = material.diffuse = {1, 1, 1, 1};
  node.kind = NodeKind::Model;
  node.resource = name;
  node.mesh = true;
  node.shaders = {ShaderName(material, coloured, texture, textureAlpha)};
  return true;
}

void SceneEncoder::EncodeLabel(const Label& label, const Rgba colour, Node& node) {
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

}  // namespace pdf3d
