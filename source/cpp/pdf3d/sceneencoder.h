#pragma once
// The encoder behind EncodeScene: it places the scene, then encodes model after model into the converted
// scene's node list and block lists, writing each distinct material and shader once.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "pdf3d/labeltext.h"
#include "pdf3d/scene.h"
#include "pdf3d/u3dblocks.h"
#include "pdf3d/u3dencoder.h"

namespace pdf3d {

struct MaterialValues {
  Rgba ambient, diffuse, specular, emissive;
};

/// Where a given position has no place among the written ones.
inline constexpr std::uint32_t kDropped = UINT32_MAX;

/// The positions of a model that can be written, shifted, in their order. Both maps are empty when every
/// position can be written; otherwise `remap` gives each given position's index among the written ones (or
/// kDropped) and `given` each written position's index among the given ones.
struct WritablePositions {
  const List<Vec3>* positions = nullptr;
  Vec3 shift;
  std::size_t count = 0;
  std::vector<std::uint32_t> remap;
  std::vector<std::uint32_t> given;

  std::uint32_t Written(std::size_t given) const {
    return remap.empty() ? static_cast<std::uint32_t>(given) : remap[given];
  }
  std::size_t Given(std::size_t written) const { return given.empty() ? written : this->given[written]; }
  Vec3 Shifted(std::size_t written) const { return (*positions)[Given(written)] + shift; }
};
WritablePositions KeepWritablePositions(const List<Vec3>& given, Vec3 shift);

class SceneEncoder {
 public:
  SceneEncoder(const Scene& scene, LabelRenderer& labels, ConvertedScene& out,
               const std::function<void(int)>& progress, bool strict)
      : scene_(scene), labels_(labels), out_(out), progress_(progress), strict_(strict) {}

  /// False once a part of the stream could not be stored.
  bool Stored() const;

  bool Run();

 private:
  using Node = ConvertedScene::Node;
  using NodeKind = ConvertedScene::NodeKind;

  // Scene origin and box
  void PlaceScene();
  /// The parent's index when it is a valid, earlier model; -1 otherwise.
  std::int64_t ParentOf(std::size_t index) const;
  Vec3 Shift(std::size_t model) const { return offsets_[model] - out_.origin_; }

  // Progress
  static std::uint64_t Work(const Model& model);
  void PlanProgress();
  void Advance(std::uint64_t work);

  // Names, materials, shaders and textures
  /// Node names are what the user sees, and a repeated or empty one would replace another node or the
  /// world: an empty name becomes one space, and spaces are added until the name is new.
  std::string UniqueNodeName(const std::string& wanted);
  std::string MaterialName(const MaterialValues& values);
  std::string ShaderName(const MaterialValues& material, bool vertexColours, const std::string& texture,
                         bool textureAlpha);
  /// The texture's name, or empty when its pixels do not match its size.
  std::string AddTexture(const Texture& texture);
  std::string NextResourceName() { return NumberedName('G', resourceCount_++); }

  // Models
  bool EncodeModel(std::size_t index);
  static MaterialValues ModelMaterial(const Model& model);
  /// Writes the mesh resource and makes `node` its model node; leaves `node` a group when no triangle is
  /// left. False only in strict mode, for a triangle that had to be left out.
  bool EncodeMesh(const Model& model, Vec3 shift, MaterialValues material, Node& node);
  /// Writes a point set (every position) or a line set (the segments) and makes `node` its model node, or
  /// a group when nothing is left. Colours come from materials: one shading for each distinct colour.
  bool EncodeSet(const Model& model, Vec3 shift, bool lines, Node& node);
  /// A label is a rectangle in its node's xy plane, one unit to a texel, facing +z, with the anchor at the
  /// origin; the node's matrix (written by Assemble) turns it to the default view.
  void EncodeLabel(const Label& label, Rgba colour, Node& node);

  // Lights and view
  void EncodeLights();
  void EncodeView();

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
  std::uint32_t resourceCount_ = 0;
  std::uint32_t textureCount_ = 0;
};

}  // namespace pdf3d
