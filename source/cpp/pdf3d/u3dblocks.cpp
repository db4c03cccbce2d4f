/*
 * Lays out the byte forms of the 3D stream: text, reals, matrices, blocks and chains. The spill
 * versions of AppendBlock and AppendChain build the whole block in memory before handing it on,
 * while SpilledBlock writes its frame at once and sets the size afterwards. It therefore needs End
 * after its last data, and blocks opened inside it must be ended first, so that their bytes count
 * in its size.
 */
#include "pdf3d/u3dblocks.h"

#include <cmath>

namespace pdf3d {

std::string StreamText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c != '\0') out += c;
  }
  if (out.size() > 65535) {
    // The byte at `end` is the first to be cut off; while it continues a character, the cut moves
    // back. A three-byte character at 65534 to 65536 moves it from 65535 to 65534, so the
    // character goes whole.
    std::size_t end = 65535;
    while (end > 0 && (static_cast<unsigned char>(out[end]) & 0xC0) == 0x80) --end;
    out.resize(end);
  }
  return out;
}

std::string NumberedName(char kind, std::size_t number) {
  std::string name(1, kind);
  name += std::to_string(number);
  return name;
}

float ToF32(double value) {
  const auto narrowed = static_cast<float>(value);
  return std::isfinite(narrowed) ? narrowed : 0.0f;
}

bool FitsF32(Vec3 p) {
  return std::isfinite(static_cast<float>(p.x)) && std::isfinite(static_cast<float>(p.y)) &&
         std::isfinite(static_cast<float>(p.z));
}

std::array<double, 16> AxesMatrix(Vec3 x, Vec3 y, Vec3 z, Vec3 translation) {
  return {x.x, x.y, x.z, 0, y.x,           y.y,           y.z,           0,
          z.x, z.y, z.z, 0, translation.x, translation.y, translation.z, 1};
}

void AppendBlock(std::vector<std::uint8_t>& out, std::uint32_t type, const std::vector<std::uint8_t>& data) {
  Bytes block;
  block.U32(type);
  block.U32(static_cast<std::uint32_t>(data.size()));
  block.U32(0);
  block.Append(data);
  block.Pad();
  out.insert(out.end(), block.data.begin(), block.data.end());
}

void AppendBlock(Spill& out, std::uint32_t type, const std::vector<std::uint8_t>& data) {
  std::vector<std::uint8_t> block;
  AppendBlock(block, type, data);
  out.Append(block);
}

SpilledBlock::SpilledBlock(Spill& out, std::uint32_t type) : out_(out) {
  Bytes frame;
  frame.U32(type);
  frame.U32(0);  // the data size, set at End
  frame.U32(0);
  out_.Append(frame.data);
  // The size is the second of three four-byte fields: in an empty spill it lies at 4 and the data
  // starts at 12.
  sizeAt_ = out_.Size() - 8;
  start_ = out_.Size();
}

void SpilledBlock::Flush(bool always) {
  constexpr std::size_t kPiece = std::size_t{1} << 18;
  if (!always && data.data.size() < kPiece) return;
  out_.Append(data.data);
  data.data.clear();
}

void SpilledBlock::End() {
  Flush(true);
  const std::uint64_t size = out_.Size() - start_;
  out_.Patch32(sizeAt_, static_cast<std::uint32_t>(size));
  const std::uint8_t zeros[3] = {0, 0, 0};
  // The recorded size leaves this padding out: 13 bytes of data get 3 zeros, 12 get none.
  out_.Append(zeros, static_cast<std::size_t>((4 - size % 4) % 4));
}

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

void AppendChain(Spill& out, const std::string& name, ChainKind kind, const InnerBlocks& inner) {
  std::vector<std::uint8_t> chain;
  AppendChain(chain, name, kind, inner);
  out.Append(chain);
}

}  // namespace pdf3d
