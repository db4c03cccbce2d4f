/*
 * Joins the encoded parts into one stream for a given page. The node chains are built anew on each
 * call, because label matrices, visible sides and the view's size follow the layout; the other
 * parts are copied as they are. The header comes first and holds the sizes of what follows, so
 * these are summed before anything is sent. StreamSize and Assemble must therefore cover the same
 * parts.
 */
#include "pdf3d/u3dencoder.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "pdf3d/u3dblocks.h"

namespace pdf3d {

double ConvertedScene::LabelScale(const StreamCamera& camera, const StreamLayout& layout) {
  const double side = std::max(1.0, std::min(layout.annotationWidth, layout.annotationHeight));
  // The width seen at depth 1, divided by the shorter side in pixels. With 90 degrees and a side
  // of 72 points, or 96 pixels, this is 2 / 96, about 0.021 units per pixel; NodeChains multiplies
  // it by the label's depth.
  return 2 * std::tan(camera.fieldOfView * std::numbers::pi / 360) / (side * 96 / 72);
}

std::vector<std::string> ConvertedScene::LabelNodesNamed(const std::string& name) const {
  std::vector<std::string> out;
  for (const Node& node : nodes_) {
    if (!node.label) continue;
    const std::string& given = node.sourceName;
    bool matches = given == name;
    // The length test demands at least one character between the parentheses: for the name "A",
    // "A(2)" goes on to the digit test, but "A()" fails here.
    if (!matches && given.size() > name.size() + 2 && given.compare(0, name.size(), name) == 0 &&
        given[name.size()] == '(' && given.back() == ')') {
      const std::string number = given.substr(name.size() + 1, given.size() - name.size() - 2);
      matches = std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; });
    }
    if (matches) out.push_back(node.name);
  }
  return out;
}

void ConvertedScene::SetScratch(const std::string& stem, std::size_t limit) {
  scratchStem_ = stem;
  scratchLimit_ = limit;
  // The three spills can share a stem, because each takes a number that names no file yet.
  for (Spill* part : {&resources_, &textureData_, &meshData_}) part->SetScratch(stem, limit);
}

void ConvertedScene::Clear() {
  // The settings are copied first because the assignment replaces them. It also destroys the old
  // spills, which removes their scratch files.
  const std::string stem = scratchStem_;
  const std::size_t limit = scratchLimit_;
  *this = ConvertedScene();
  SetScratch(stem, limit);
}

std::vector<std::uint8_t> ConvertedScene::NodeChains(const StreamLayout& layout) const {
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
      // Depth is measured along the view direction, as perspective scales by that and not by the
      // straight distance. A scale of 0.02 at depth 50 makes a texel 1 unit wide. The floor keeps
      // the matrix from collapsing to zero for a label level with the eye.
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

  return nodes;
}

namespace {

// The block's frame takes 12 bytes and its data 24: four 32-bit numbers and one of 64 bits.
// Assemble needs the total before it builds the header, so a new header field must be counted
// here.
constexpr std::size_t kHeaderBlock = 12 + 24;

}  // namespace

std::uint64_t ConvertedScene::StreamSize(const StreamLayout& layout) const {
  return kHeaderBlock + NodeChains(layout).size() + resources_.Size() + textures_.size() +
         declarations_.size() + textureData_.Size() + meshData_.Size();
}

bool ConvertedScene::Assemble(const StreamLayout& layout, const ByteSink& sink) const {
  const std::vector<std::uint8_t> nodes = NodeChains(layout);
  // This covers all that precedes the texture and mesh data, the header block included.
  const std::uint64_t declarationSize =
      kHeaderBlock + nodes.size() + resources_.Size() + textures_.size() + declarations_.size();
  const std::uint64_t fileSize = declarationSize + textureData_.Size() + meshData_.Size();
  Bytes header;
  header.U32(0);  // version
  header.U32(0);  // profile: the bit coder stays on
  header.U32(static_cast<std::uint32_t>(declarationSize));
  header.U64(fileSize);
  header.U32(kUtf8);
  std::vector<std::uint8_t> head;
  AppendBlock(head, kHeader, header.data);
  sink(head.data(), head.size());
  sink(nodes.data(), nodes.size());
  // By now the sink has received the header and nodes, so after a false result its bytes are an
  // incomplete stream and must be dropped, as the overload below does.
  if (!resources_.CopyTo(sink)) return false;
  sink(textures_.data(), textures_.size());
  sink(declarations_.data(), declarations_.size());
  return textureData_.CopyTo(sink) && meshData_.CopyTo(sink);
}

std::vector<std::uint8_t> ConvertedScene::Assemble(const StreamLayout& layout) const {
  std::vector<std::uint8_t> out;
  out.reserve(static_cast<std::size_t>(StreamSize(layout)));
  const bool whole = Assemble(layout, [&out](const std::uint8_t* data, std::size_t size) {
    out.insert(out.end(), data, data + size);
  });
  if (!whole) out.clear();
  return out;
}

}  // namespace pdf3d
