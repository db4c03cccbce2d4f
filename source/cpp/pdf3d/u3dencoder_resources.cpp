/*
 * Gives out names for nodes, materials, shaders and textures and builds the blocks behind the last
 * three. ShaderName asks MaterialName for its material, and both return the earlier name when the
 * same values come again, so equal appearances share one block. Textures are not compared: each
 * successful AddTexture call writes a new one.
 */
#include "pdf3d/sceneencoder.h"

#include <array>
#include <tuple>

#include "pdf3d/imagecodec.h"
#include "pdf3d/u3dblocks.h"

namespace pdf3d {

namespace {

constexpr std::uint32_t kShaderLit = 1;
constexpr std::uint32_t kShaderVertexColours = 4;

}  // namespace

// Adds spaces until the name is unused: a second "Part" becomes "Part " and a third gets two
// spaces. An empty name starts as one space.
std::string SceneEncoder::UniqueNodeName(const std::string& wanted) {
  std::string name = StreamText(wanted);
  if (name.empty()) name.assign(1, ' ');
  while (nodeNames_.contains(name)) {
    // At 65535 bytes the name is halved before it grows again, which keeps its length within 16
    // bits.
    if (name.size() >= 65535) name.resize(name.size() / 2);
    name += ' ';
  }
  nodeNames_.insert(name);
  return name;
}

std::string SceneEncoder::MaterialName(const MaterialValues& values) {
  // Colours are compared as the 32-bit reals of their channels, so values that differ only beyond
  // that precision share a material. Alpha takes no part.
  std::array<float, 12> key{};
  const Rgba* colours[] = {&values.ambient, &values.diffuse, &values.specular, &values.emissive};
  for (std::size_t i = 0; i < 4; ++i) {
    key[i * 3] = ToF32(Channel(colours[i]->r));
    key[i * 3 + 1] = ToF32(Channel(colours[i]->g));
    key[i * 3 + 2] = ToF32(Channel(colours[i]->b));
  }
  if (const auto found = materials_.find(key); found != materials_.end()) return found->second;
  // The size is read before the insertion, so numbers start at 0 and follow the order of
  // materialBlocks_.
  const std::string name = NumberedName('M', materials_.size());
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

std::string SceneEncoder::ShaderName(const MaterialValues& material, bool vertexColours,
                                     const std::string& texture, bool textureAlpha) {
  const std::string materialName = MaterialName(material);
  // Everything that varies in the block below must be in this key, or two different shaders would
  // share a name.
  const auto key = std::make_tuple(vertexColours, materialName, texture, textureAlpha);
  if (const auto found = shaders_.find(key); found != shaders_.end()) return found->second;
  const std::string name = NumberedName('S', shaders_.size());
  shaders_.emplace(key, name);
  Bytes block;
  block.String(name);
  block.U32(kShaderLit | (vertexColours ? kShaderVertexColours : 0));
  block.F32(0);      // alpha test reference
  block.U32(0x617);  // alpha test: always
  block.U32(0x606);  // blend: alpha
  block.U32(1);      // render passes
  // This count must agree with the texture section below, which is written only for a named
  // texture.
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

std::string SceneEncoder::AddTexture(const Texture& texture) {
  const std::vector<std::uint8_t> png =
      EncodePng(texture.width, texture.height, texture.channels, texture.Data(), texture.Size(), true);
  // An empty name tells the caller that there is no texture; no number has been used up.
  if (png.empty()) return {};
  const std::string name = NumberedName('T', textureCount_++);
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
  SpilledBlock data(out_.textureData_, kTextureData);
  data.data.String(name);
  data.data.U32(0);
  // The name and index must reach the spill first, as the PNG bytes are appended to it directly,
  // past the block's buffer.
  data.Flush(true);
  out_.textureData_.Append(png);
  data.End();
  return name;
}

}  // namespace pdf3d
