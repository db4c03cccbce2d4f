/*
 * Turns a scene into the parts of a converted scene that do not depend on the page. Run first
 * fixes the origin, centre and radius that all later steps use, then encodes the models, the
 * lights and the first view. Shader, material, light and view blocks wait in lists and join the
 * declarations last. Models must be taken in list order, because each looks up the offset and node
 * name of a parent handled before it. A failed run leaves the result empty.
 */
#include "pdf3d/u3dencoder.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "pdf3d/sceneencoder.h"
#include "pdf3d/u3dblocks.h"

namespace pdf3d {

// Finds the positions that can be stored once shifted. If all can, neither map is filled;
// otherwise `remap` leads from a given index to the written one and `given` leads back. With
// position 1 of four unwritable, `remap` is 0, kDropped, 1, 2 and `given` is 0, 2, 3. The result
// points to the caller's list, which must outlive it.
WritablePositions KeepWritablePositions(const List<Vec3>& given, Vec3 shift) {
  WritablePositions out;
  out.positions = &given;
  out.shift = shift;
  const auto writable = [&](std::size_t i) {
    const Vec3 p = given[i] + shift;
    return IsFinite(p) && FitsF32(p);
  };
  std::size_t first = 0;
  while (first < given.size() && writable(first)) ++first;
  out.count = first;
  if (first == given.size()) return out;
  // Some position cannot be written: only then are the maps made.
  out.remap.assign(given.size(), kDropped);
  for (std::size_t i = 0; i < first; ++i) out.remap[i] = static_cast<std::uint32_t>(i);
  out.given.resize(first);
  for (std::size_t i = 0; i < first; ++i) out.given[i] = static_cast<std::uint32_t>(i);
  for (std::size_t i = first; i < given.size(); ++i) {
    if (!writable(i)) continue;
    out.remap[i] = static_cast<std::uint32_t>(out.given.size());
    out.given.push_back(static_cast<std::uint32_t>(i));
  }
  out.count = out.given.size();
  return out;
}

bool SceneEncoder::Stored() const {
  return out_.resources_.Good() && out_.textureData_.Good() && out_.meshData_.Good();
}

bool SceneEncoder::Run() {
  PlaceScene();
  PlanProgress();
  for (std::size_t i = 0; i < scene_.Models().size(); ++i) {
    // Checking the spills here ends the run at the model whose bytes could not be stored, not
    // after the whole scene.
    if (!EncodeModel(i) || !Stored()) return false;
    Advance(Work(scene_.Models()[i]));
  }
  EncodeLights();
  EncodeView();
  for (const auto& block : shaderBlocks_) AppendBlock(out_.declarations_, kShader, block);
  for (const auto& block : materialBlocks_) AppendBlock(out_.declarations_, kMaterial, block);
  for (const auto& block : lightBlocks_) AppendBlock(out_.declarations_, kLightResource, block);
  if (!viewBlock_.empty()) AppendBlock(out_.declarations_, kViewResource, viewBlock_);
  return Stored();
}

// Scene origin and box ------------------------------------------------------------------------------------

void SceneEncoder::PlaceScene() {
  const auto& models = scene_.Models();
  offsets_.resize(models.size());
  constexpr double kInfinity = std::numeric_limits<double>::infinity();
  // The box starts inside out: the first finite point sets both corners, and a box that no point
  // reached still has low.x above high.x.
  Vec3 low{kInfinity, kInfinity, kInfinity}, high{-kInfinity, -kInfinity, -kInfinity};
  const auto extend = [&](Vec3 p) {
    if (!IsFinite(p)) return;
    low = {std::min(low.x, p.x), std::min(low.y, p.y), std::min(low.z, p.z)};
    high = {std::max(high.x, p.x), std::max(high.y, p.y), std::max(high.z, p.z)};
  };
  for (std::size_t i = 0; i < models.size(); ++i) {
    const Model& model = models[i];
    const Vec3 own = IsFinite(model.translation) ? model.translation : Vec3{};
    // The parent's offset is already complete here: translations of 10, 5 and 1 down a chain give
    // offsets of 10, 15 and 16.
    offsets_[i] = ParentOf(i) >= 0 ? offsets_[static_cast<std::size_t>(ParentOf(i))] + own : own;
    // A label counts with its anchor point alone, since its drawn size depends on the page; a
    // group adds nothing of its own.
    if (model.label) {
      extend(offsets_[i]);
    } else if (!model.group) {
      for (std::size_t p = 0; p < model.positions.size(); ++p) extend(model.positions[p] + offsets_[i]);
    }
  }
  const bool empty = !(low.x <= high.x);
  if (!empty) {
    const Vec3 centre = (low + high) * 0.5;
    // The origin is rounded and the remainder kept in `centre_`: x from 1000 to 1005 has its
    // centre at 1002.5, which gives an origin of 1003 and a `centre_.x` of -0.5.
    out_.origin_ = {std::round(centre.x), std::round(centre.y), std::round(centre.z)};
    centre_ = centre - out_.origin_;
    radius_ = Length(high - low) / 2;
  }
  // A single point has radius 0, and the negated test catches NaN too. A radius of 1 keeps the
  // orbit and clip distances of a fitted view above zero.
  if (!(radius_ > 0) || !std::isfinite(radius_)) radius_ = 1;
}

std::int64_t SceneEncoder::ParentOf(std::size_t index) const {
  const std::int64_t parent = scene_.Models()[index].parent;
  // A parent counts only if it stands earlier in the list; a model that names itself or a later
  // one becomes a root. This rules out cycles and keeps lookups by parent index within the entries
  // already made.
  return parent >= 0 && static_cast<std::size_t>(parent) < index ? parent : -1;
}

// Progress -------------------------------------------------------------------------------------------------

std::uint64_t SceneEncoder::Work(const Model& model) {
  // The 1 gives groups and labels some weight, so they move the progress too.
  return 1 + model.positions.size() + model.triangles.size() + model.segments.size();
}

void SceneEncoder::PlanProgress() {
  for (const Model& model : scene_.Models()) totalWork_ += Work(model);
}

void SceneEncoder::Advance(std::uint64_t work) {
  doneWork_ += work;
  // Whole percents, passed on only when they change: of 300 units, 100 done gives 33, and 101
  // gives 33 again and stays silent.
  const int step = static_cast<int>(100 * doneWork_ / std::max<std::uint64_t>(totalWork_, 1));
  if (progress_ && step != lastStep_) progress_(step);
  lastStep_ = step;
}

// Models ---------------------------------------------------------------------------------------------------

bool SceneEncoder::EncodeModel(std::size_t index) {
  const Model& model = scene_.Models()[index];
  Node node;
  node.name = UniqueNodeName(model.name);
  node.sourceName = model.name;
  const std::int64_t parent = ParentOf(index);
  node.parent = parent >= 0 ? modelNodeNames_[static_cast<std::size_t>(parent)] : std::string();
  // Exactly one name is added per model, whatever its kind, so that a child can find its parent's
  // name by model index.
  modelNodeNames_.push_back(node.name);
  node.matrix = kIdentity;

  std::vector<Node> extra;
  if (model.label) {
    EncodeLabel(*model.label, model.material.diffuse, node);
    // Elements 12 to 14 hold the translation. Labels are placed by their matrix; meshes and sets
    // keep the identity and pass the shift to their encoders, so using both would move them twice.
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
      // A node starts as a group, so the line node is kept only if EncodeSet has made it a model.
      // Its unique name is taken only then, and none is spent on a node that is thrown away.
      if (hasTriangles && lines.kind == NodeKind::Model) {
        lines.name = UniqueNodeName(model.name);
        lines.sourceName = model.name;
        extra.push_back(std::move(lines));
      }
    }
  }
  // The mesh node goes in ahead of its line node, so the parent comes first in the stream.
  out_.nodes_.push_back(std::move(node));
  for (Node& more : extra) out_.nodes_.push_back(std::move(more));
  return true;
}

MaterialValues SceneEncoder::ModelMaterial(const Model& model) {
  return {model.material.ambient, model.material.diffuse, {0, 0, 0, 0}, {0, 0, 0, 0}};
}

// Lights and view ------------------------------------------------------------------------------------------

void SceneEncoder::EncodeLights() {
  for (const Light& light : scene_.Lights()) {
    const std::string resource = NumberedName('L', lightBlocks_.size());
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

void SceneEncoder::EncodeView() {
  if (scene_.Views().empty()) return;
  const View& view = scene_.Views().front();
  StreamCamera& camera = out_.camera_;
  camera.name = view.name;
  camera.background = view.background;
  camera.fieldOfView = std::isfinite(view.fieldOfView) && view.fieldOfView > 0 && view.fieldOfView < 180
                           ? view.fieldOfView
                           : 70;
  // Dividing by 360 instead of 180 gives half the angle in radians: 70 degrees become about 0.611.
  const double halfAngle = camera.fieldOfView * std::numbers::pi / 360;
  camera.frame = FrameFromVectors({}, view.frame.forward, view.frame.up);
  if (view.fitToScene) {
    // At this distance the view cone just touches a sphere of the scene's radius. Radius 10 and 60
    // degrees give an orbit of 20, a far clip of 40 and a near clip of 5. The lower bound on the
    // near clip matters for very wide angles, where the eye comes close to the sphere.
    camera.orbit = radius_ / std::sin(halfAngle);
    camera.frame.position = centre_ - camera.frame.forward * camera.orbit;
    camera.farClip = camera.orbit + 2 * radius_;
    camera.nearClip = std::max(0.5 * (camera.orbit - radius_), camera.farClip * 1e-5);
  } else {
    // The given eye is in scene coordinates, while `centre_` is already relative to the origin, so
    // the origin must come off before the two are compared.
    camera.frame.position = (IsFinite(view.frame.position) ? view.frame.position : Vec3{}) - out_.origin_;
    camera.orbit = std::max(Length(centre_ - camera.frame.position), 1e-6);
    // The clip distances stand or fall as a pair: one bad value replaces both, so near stays below
    // far.
    const bool usable = view.nearClip > 0 && view.farClip > view.nearClip && std::isfinite(view.farClip);
    camera.nearClip = usable ? view.nearClip : 0.1;
    camera.farClip = usable ? view.farClip : camera.orbit + 2 * radius_;
  }
  out_.hasCamera_ = true;

  Bytes resource;
  // This name must equal the resource of the view node below, which refers to it.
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

bool EncodeScene(const Scene& scene, LabelRenderer& labels, ConvertedScene& out,
                 const std::function<void(int)>& progress, bool strict) {
  out.Clear();
  SceneEncoder encoder(scene, labels, out, progress, strict);
  if (!encoder.Run()) {
    out.Clear();
    return false;
  }
  return true;
}

}  // namespace pdf3d
