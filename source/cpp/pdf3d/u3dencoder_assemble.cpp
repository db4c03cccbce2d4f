#include "pdf3d/u3dencoder.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "pdf3d/u3dblocks.h"

namespace pdf3d {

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
