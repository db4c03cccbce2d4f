#pragma once
// The scene as a 3D stream (the public U3D format, in the subset that 3D-capable PDF readers are known to
// open): a header, node chains, geometry resources, textures, shaders, materials, lights, the view, then
// the texture and mesh data.
//
// Encoding happens in two steps. EncodeScene does the heavy part once: it shifts every coordinate by one
// scene origin (the centre of the scene's box, in whole units) so that survey coordinates keep their
// precision in 32-bit floats, leaves out elements with a bad index or a position that is not finite, fits
// the view to the scene and encodes all resources. Assemble then writes the node chains, which depend on
// the page (the annotation's size sets the label scale) and on double-sided rendering.

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "pdf3d/labeltext.h"
#include "pdf3d/scene.h"
#include "pdf3d/spill.h"

namespace pdf3d {

/// The camera of the default view, in the stream's shifted coordinates.
struct StreamCamera {
  std::string name;
  Rgba background{1, 1, 1, 1};
  Frame frame;              ///< Eye and axes.
  double orbit = 1;         ///< Distance from the eye to the centre of the scene.
  double fieldOfView = 70;  ///< Degrees.
  double nearClip = 0.1;
  double farClip = 10;
};

/// What the page decides about the stream after the scene has been encoded.
struct StreamLayout {
  double annotationWidth = 1;  ///< Points.
  double annotationHeight = 1;
  bool doubleSided = false;
};

class ConvertedScene {
 public:
  /// Large parts of the stream go beyond `limit` bytes each to scratch files whose paths (UTF-8) begin
  /// with `stem`; they are removed with the converted scene. Without a stem everything stays in memory.
  void SetScratch(const std::string& stem, std::size_t limit);
  /// Empties the scene; the scratch settings stay.
  void Clear();

  /// Hands the 3D stream for a page of this layout to `sink`, in order, in pieces; false when a scratch
  /// file cannot be read back.
  bool Assemble(const StreamLayout& layout, const ByteSink& sink) const;
  /// The 3D stream whole, for small scenes.
  std::vector<std::uint8_t> Assemble(const StreamLayout& layout) const;
  /// The size of the 3D stream that Assemble gives.
  std::uint64_t StreamSize(const StreamLayout& layout) const;

  Vec3 Origin() const { return origin_; }
  const StreamCamera& Camera() const { return camera_; }
  /// The stream names of the label nodes whose name, as the scene gave it, is `name` or `name` followed by a
  /// number in parentheses, in stream order.
  std::vector<std::string> LabelNodesNamed(const std::string& name) const;
  /// The label scale K of a page: one texel is one pixel at 96 dpi in the default view.
  static double LabelScale(const StreamCamera& camera, const StreamLayout& layout);

 private:
  friend class SceneEncoder;

  enum class NodeKind : std::uint8_t { Group, Model, Light, View };
  struct Node {
    NodeKind kind = NodeKind::Group;
    std::string name;
    std::string sourceName;
    std::string parent;
    std::string resource;
    std::vector<std::string> shaders;
    bool mesh = false;
    bool label = false;
    std::array<double, 16> matrix{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  };

  Vec3 origin_;
  StreamCamera camera_;
  bool hasCamera_ = false;
  std::vector<std::uint8_t> NodeChains(const StreamLayout& layout) const;

  std::string scratchStem_;
  std::size_t scratchLimit_ = 0;
  std::vector<Node> nodes_;
  Spill resources_;                         // geometry resource chains
  std::vector<std::uint8_t> textures_;      // texture chains
  std::vector<std::uint8_t> declarations_;  // shaders, materials, lights, the view resource
  Spill textureData_;                       // texture continuations
  Spill meshData_;                          // mesh continuations
};

/// Encodes the scene; `progress` (may be empty) hears steps from 0 to 100 as the models are encoded.
/// `strict` refuses the whole scene (an empty result and false) where an element would have to be left out.
/// `out` keeps its scratch settings. The arrays that the scene's lists read from must stay as they are while
/// the scene is encoded.
bool EncodeScene(const Scene& scene, LabelRenderer& labels, ConvertedScene& out,
                 const std::function<void(int step)>& progress, bool strict = false);

}  // namespace pdf3d
