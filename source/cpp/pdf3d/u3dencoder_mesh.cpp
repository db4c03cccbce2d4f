/*
 * Writes triangle meshes, and labels as textured quads, into the scene's resource and mesh data
 * streams. EncodeMesh first settles which positions and triangles are kept, then which colour,
 * normal and texture lists apply, and only then writes the declaration and the data, since both
 * take their counts from the same MeshLists. MeshLists copies no geometry: its accessors turn a
 * written index back into an index of the model at each read, so the model must outlive it.
 * EncodeLabel builds a small Model of its own and passes it through EncodeMesh.
 */
#include "pdf3d/sceneencoder.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <unordered_map>
#include <utility>

#include "pdf3d/bitcoder.h"
#include "pdf3d/u3dblocks.h"

namespace pdf3d {

namespace {

/// The lists of one mesh resource, read from the model as they are written: the triangles kept, and the
/// positions, colours, normals and texture coordinates that their corners index.
struct MeshLists {
  MeshLists(const Model& given, WritablePositions positions) : model(given), writable(std::move(positions)) {}

  // Held by reference, and its lists are indexed as given, not as written: go through Kept() for
  // triangles and writable.Given() for vertices.
  const Model& model;
  WritablePositions writable;
  std::vector<std::uint32_t> kept;  ///< The triangles written, in their order; empty when all are.
  // `kept` is also empty when no triangle is written, so this count, not the size of `kept`, tells
  // how many there are.
  std::size_t keptCount = 0;
  bool perTriangleColours = false;
  bool perVertexColours = false;
  bool faceNormals = false;
  bool vertexNormals = false;
  bool textured = false;
  /// Written vertices whose normal has no length, with the face normal that stands in for it.
  std::vector<bool> missing;
  std::unordered_map<std::uint32_t, Vec3> standIns;

  // Maps a slot, the place among the written triangles, to the model's triangle index. With
  // triangle 1 of four left out, `kept` is {0, 2, 3} and slot 1 gives 2.
  std::uint32_t Kept(std::size_t slot) const {
    return kept.empty() ? static_cast<std::uint32_t>(slot) : kept[slot];
  }
  /// The written positions of the corners of the triangle in `slot`.
  std::array<std::uint32_t, 3> Corners(std::size_t slot) const {
    const Triangle tri = model.triangles[Kept(slot)];
    return {writable.Written(static_cast<std::size_t>(tri[0])),
            writable.Written(static_cast<std::size_t>(tri[1])),
            writable.Written(static_cast<std::size_t>(tri[2]))};
  }
  /// The unit normal of the triangle's corners; +z for one without area.
  Vec3 GeometricNormal(std::size_t slot) const {
    // Callers pass only kept slots, whose corners KeepTriangles has found to be in range and
    // written.
    const auto corners = Corners(slot);
    const Vec3 a = writable.Shifted(corners[0]), b = writable.Shifted(corners[1]),
               c = writable.Shifted(corners[2]);
    return Normalized(Cross(b - a, c - a), {0, 0, 1});
  }

  // A triangle with a colour of its own gets three positions of its own, so that every position keeps one
  // colour.
  std::size_t PositionCount() const { return perTriangleColours ? keptCount * 3 : writable.count; }
  // Equals PositionCount() whenever there are colours, so that a position and its colour share one
  // index.
  std::size_t ColourCount() const {
    return perTriangleColours ? keptCount * 3 : perVertexColours ? writable.count : 0;
  }
  // Face normals are counted by triangle and vertex normals by written vertex; the two flags are
  // never both set.
  std::size_t NormalCount() const { return faceNormals ? keptCount : vertexNormals ? writable.count : 0; }
  std::size_t UvCount() const { return textured ? writable.count : 0; }

  // With triangle colours, position p is corner p % 3 of slot p / 3: position 7 is corner 1 of
  // slot 2.
  Vec3 Position(std::size_t p) const {
    return perTriangleColours ? writable.Shifted(Corners(p / 3)[p % 3]) : writable.Shifted(p);
  }
  Rgba Colour(std::size_t p) const {
    return perTriangleColours ? model.triangleColours[Kept(p / 3)] : model.vertexColours[writable.Given(p)];
  }
  Vec3 Normal(std::size_t n) const {
    // A face normal without length falls back to the normal computed from the corners.
    if (faceNormals) return Normalized(model.faceNormals[Kept(n)], GeometricNormal(n));
    if (!missing.empty() && missing[n]) {
      const auto found = standIns.find(static_cast<std::uint32_t>(n));
      return found == standIns.end() ? Vec3{0, 0, 1} : found->second;
    }
    return Normalized(model.vertexNormals[writable.Given(n)], {});
  }
  Vec2 Uv(std::size_t w) const { return model.textureCoordinates[writable.Given(w)]; }
};

/// Keeps the triangles whose corners are all written; false in strict mode at the first that is not.
bool KeepTriangles(MeshLists& mesh, bool strict) {
  const std::size_t n = mesh.model.positions.size();
  const std::size_t t = mesh.model.triangles.size();
  // The order of the tests matters: the sign is checked before the cast to unsigned, and the range
  // before Written() is asked about the index.
  const auto valid = [&](std::size_t k) {
    const Triangle tri = mesh.model.triangles[k];
    return std::all_of(tri.begin(), tri.end(), [&](std::int64_t v) {
      return v >= 0 && static_cast<std::uint64_t>(v) < n &&
             mesh.writable.Written(static_cast<std::size_t>(v)) != kDropped;
    });
  };
  std::size_t first = 0;
  while (first < t && valid(first)) ++first;
  // The leading run of valid triangles needs no list, so a mesh with nothing to leave out keeps
  // `kept` empty and Kept() returns the slot itself.
  mesh.keptCount = first;
  if (first == t) return true;
  if (strict) return false;
  // Some triangle is left out: only then is the list of those kept made.
  mesh.kept.resize(first);
  for (std::size_t k = 0; k < first; ++k) mesh.kept[k] = static_cast<std::uint32_t>(k);
  // Triangle `first` is the one that failed, so the search goes on after it.
  for (std::size_t k = first + 1; k < t; ++k) {
    if (valid(k)) mesh.kept.push_back(static_cast<std::uint32_t>(k));
  }
  mesh.keptCount = mesh.kept.size();
  if (mesh.kept.empty()) mesh.kept.shrink_to_fit();
  return true;
}

/// A normal without length takes the face normal of the first triangle at its vertex.
void FindStandInNormals(MeshLists& mesh) {
  const std::size_t count = mesh.writable.count;
  bool any = false;
  // A first pass stops at the first normal without length, so that `missing` is filled only when
  // there is one.
  for (std::size_t w = 0; w < count && !any; ++w)
    any = Length(Normalized(mesh.model.vertexNormals[mesh.writable.Given(w)], {})) == 0;
  if (!any) return;
  mesh.missing.assign(count, false);
  for (std::size_t w = 0; w < count; ++w)
    mesh.missing[w] = Length(Normalized(mesh.model.vertexNormals[mesh.writable.Given(w)], {})) == 0;
  for (std::size_t slot = 0; slot < mesh.keptCount; ++slot) {
    for (const std::uint32_t v : mesh.Corners(slot)) {
      // The first triangle in written order decides, even one without area, whose normal is +z;
      // later triangles at the vertex do not replace it.
      if (mesh.missing[v] && !mesh.standIns.contains(v)) mesh.standIns.emplace(v, mesh.GeometricNormal(slot));
    }
  }
}

// Used for both the declaration and the data block, which keeps their counts and the order of
// those counts the same.
void WriteCounts(Bytes& block, const MeshLists& mesh) {
  block.U32(static_cast<std::uint32_t>(mesh.keptCount));
  block.U32(static_cast<std::uint32_t>(mesh.PositionCount()));
  block.U32(static_cast<std::uint32_t>(mesh.NormalCount()));
  block.U32(static_cast<std::uint32_t>(mesh.ColourCount()));
  block.U32(0);  // specular colours
  block.U32(static_cast<std::uint32_t>(mesh.UvCount()));
}

std::vector<std::uint8_t> MeshDeclaration(const std::string& name, const MeshLists& mesh, bool coloured,
                                          bool textured) {
  Bytes declaration;
  declaration.String(name);
  declaration.U32(0);
  // Set to 1 when the mesh has no normals, so it must follow the same NormalCount() that
  // WriteCounts writes.
  declaration.U32(mesh.NormalCount() == 0 ? 1 : 0);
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
  declaration.U32(static_cast<std::uint32_t>(mesh.PositionCount()));  // no progressive resolutions
  declaration.U32(static_cast<std::uint32_t>(mesh.PositionCount()));
  for (int i = 0; i < 3; ++i) declaration.U32(1000);
  for (int i = 0; i < 5; ++i) declaration.F32(1.0);
  declaration.F32(0.9);
  declaration.F32(0.5);
  declaration.F32(0.985);
  declaration.U32(0);  // bones
  return std::move(declaration.data);
}

/// The lists in plain reals.
void WriteMeshLists(SpilledBlock& block, const MeshLists& mesh) {
  Bytes& data = block.data;
  // Flushes after each vector, so that a long list can go out to the spill in pieces.
  const auto writeVector = [&](const Vec3& v) {
    data.F32(v.x);
    data.F32(v.y);
    data.F32(v.z);
    block.Flush();
  };
  for (std::size_t p = 0; p < mesh.PositionCount(); ++p) writeVector(mesh.Position(p));
  for (std::size_t n = 0; n < mesh.NormalCount(); ++n) writeVector(mesh.Normal(n));
  for (std::size_t p = 0; p < mesh.ColourCount(); ++p) {
    const Rgba c = mesh.Colour(p);
    data.F32(Channel(c.r));
    data.F32(Channel(c.g));
    data.F32(Channel(c.b));
    data.F32(Channel(c.a));
    block.Flush();
  }
  for (std::size_t w = 0; w < mesh.UvCount(); ++w) {
    const Vec2 uv = mesh.Uv(w);
    // A coordinate that is not finite is written as 0. Each entry takes four reals, of which the
    // last two are unused and 0.
    data.F32(std::isfinite(uv.u) ? uv.u : 0);
    data.F32(std::isfinite(uv.v) ? uv.v : 0);
    data.F32(0);
    data.F32(0);
    block.Flush();
  }
}

/// The lists in plain reals, then each triangle's corners through the coder.
void WriteMeshData(Spill& out, const std::string& name, const MeshLists& mesh) {
  SpilledBlock block(out, kMeshData);
  Bytes& data = block.data;
  data.String(name);
  data.U32(0);
  WriteCounts(data, mesh);
  WriteMeshLists(block, mesh);
  // The coder appends to the same buffer as the plain lists, so it starts only once they are
  // complete.
  BitEncoder coder(data.data);
  DynamicContext shading;
  const auto positionCount = static_cast<std::uint32_t>(mesh.PositionCount());
  const auto normalCount = static_cast<std::uint32_t>(mesh.NormalCount());
  const auto colourCount = static_cast<std::uint32_t>(mesh.ColourCount());
  const auto uvCount = static_cast<std::uint32_t>(mesh.UvCount());
  for (std::size_t slot = 0; slot < mesh.keptCount; ++slot) {
    const auto corners = mesh.Corners(slot);
    // Each triangle uses shading 0, the only one declared.
    coder.Dynamic32(shading, 0);
    for (int c = 0; c < 3; ++c) {
      // Triangle colours give slot 2 the positions 6, 7 and 8, matching Position() and Colour();
      // otherwise the corner's shared index is used. Each index is coded with the length of its
      // list as its range.
      const std::uint32_t p = mesh.perTriangleColours ? static_cast<std::uint32_t>(slot * 3 + c) : corners[c];
      coder.Static(p, positionCount);
      if (normalCount)
        coder.Static(mesh.faceNormals ? static_cast<std::uint32_t>(slot) : corners[c], normalCount);
      if (colourCount) coder.Static(p, colourCount);
      // Texture coordinates stay one per written vertex even when positions are split, so the
      // shared corner is used here, not p.
      if (uvCount) coder.Static(corners[c], uvCount);
    }
    block.Flush();
  }
  coder.Finish();
  block.End();
}

}  // namespace

// Returns false only when strict mode meets a triangle that cannot be written; nothing has been
// added to the output by then.
bool SceneEncoder::EncodeMesh(const Model& model, Vec3 shift, MaterialValues material, Node& node) {
  const std::size_t n = model.positions.size();
  const std::size_t t = model.triangles.size();
  MeshLists mesh(model, KeepWritablePositions(model.positions, shift));
  if (!KeepTriangles(mesh, strict_)) return false;
  // With no triangle left, the node becomes a plain group and no resource is made.
  if (mesh.keptCount == 0) {
    node.kind = NodeKind::Group;
    return true;
  }

  // Sizes are compared with the given counts, not the written ones, because the lists are read by
  // the model's own indices. A list of the wrong size is ignored, and triangle colours go before
  // vertex colours.
  mesh.perTriangleColours =
      model.colourBinding == ColourBinding::PerTriangle && model.triangleColours.size() == t;
  mesh.perVertexColours = !mesh.perTriangleColours && model.colourBinding == ColourBinding::PerVertex &&
                          model.vertexColours.size() == n;
  mesh.faceNormals = model.normalBinding == NormalBinding::PerFace && model.faceNormals.size() == t;
  mesh.vertexNormals =
      !mesh.faceNormals && model.normalBinding == NormalBinding::PerVertex && model.vertexNormals.size() == n;
  std::string texture;
  bool textureAlpha = false;
  if (model.useTextureCoordinates && model.texture && model.textureCoordinates.size() == n) {
    texture = AddTexture(*model.texture);
    textureAlpha = model.texture->channels == 4;
  }
  // AddTexture returns an empty name when the image cannot be encoded; the mesh is then written
  // without texture coordinates.
  mesh.textured = !texture.empty();
  const bool coloured = mesh.perTriangleColours || mesh.perVertexColours;
  // Needs the kept triangles and the choice of normals, and must run before WriteMeshData reads
  // any normal.
  if (mesh.vertexNormals) FindStandInNormals(mesh);

  const std::string name = NextResourceName();
  AppendChain(out_.resources_, name, ChainKind::Resource,
              {{kMeshDeclaration, MeshDeclaration(name, mesh, coloured, mesh.textured)}});
  WriteMeshData(out_.meshData_, name, mesh);

  // Vertex colours and textures are multiplied with the material: it must be white, or they go black.
  if (coloured || mesh.textured) material.ambient = material.diffuse = {1, 1, 1, 1};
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
  // The anchor is a fraction of the label's size; one that is not finite counts as 0.
  const double ax = std::isfinite(label.anchorX) ? label.anchorX : 0;
  const double ay = std::isfinite(label.anchorY) ? label.anchorY : 0;
  const double angle = label.rotation == LabelRotation::None          ? 0.0
                       : label.rotation == LabelRotation::QuarterTurn ? std::numbers::pi / 2
                       : std::isfinite(label.angle)                   ? label.angle
                                                                      : 0.0;
  const double cosine = std::cos(angle), sine = std::sin(angle);
  // The anchor lands on the origin, about which the quad turns: with w = 100 and ax = 0.25, x runs
  // from -25 to 75.
  const double xs[2] = {-ax * w, (1 - ax) * w}, ys[2] = {-ay * h, (1 - ay) * h};
  const int cornerOrder[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  for (const auto& [i, j] : cornerOrder) {
    quad.positions.push_back({xs[i] * cosine - ys[j] * sine, xs[i] * sine + ys[j] * cosine, 0});
    quad.vertexNormals.push_back({0, 0, 1});
    // The corner's own 0 or 1 in each direction is its texture coordinate, so the image covers the
    // quad exactly once.
    quad.textureCoordinates.push_back({static_cast<double>(i), static_cast<double>(j)});
  }
  quad.triangles = {{0, 1, 2}, {0, 2, 3}};
  quad.useTextureCoordinates = true;
  EncodeMesh(quad, {}, {{0, 0, 0, 1}, {0, 0, 0, 1}, {0, 0, 0, 0}, colour}, node);
  // EncodeMesh marks the node as a mesh; a label takes its own mark instead, and only if a model
  // was really written.
  node.mesh = false;
  node.label = node.kind == NodeKind::Model;
}

}  // namespace pdf3d
