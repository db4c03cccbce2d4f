#pragma once
// The blocks of the 3D stream: each block is its type, the size of its data, no metadata, then the data
// padded to four bytes. Numbers are little-endian, reals 32-bit floats, strings a 16-bit length and UTF-8.

#include <array>
#include <bit>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pdf3d/scene.h"
#include "pdf3d/spill.h"

namespace pdf3d {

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

inline constexpr std::uint32_t kUtf8 = 106;
inline constexpr std::uint32_t kVisibleFront = 1;
inline constexpr std::uint32_t kVisibleBothSides = 3;
inline constexpr std::array<double, 16> kIdentity{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

/// A stream string holds at most 65535 bytes of UTF-8 without NUL; longer names are cut at a character.
std::string StreamText(std::string_view text);

/// A resource name: the letter of its kind and a number, as in "G0".
std::string NumberedName(char kind, std::size_t number);

/// The value as a stream real; 0 where it does not fit a float.
float ToF32(double value);

/// Whether every coordinate fits a float.
bool FitsF32(Vec3 p);

/// The matrix, columns first, of a frame with these axes at `translation`.
std::array<double, 16> AxesMatrix(Vec3 x, Vec3 y, Vec3 z, Vec3 translation);

/// The data of one block as it is written.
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
    F32(Channel(c.r));
    F32(Channel(c.g));
    F32(Channel(c.b));
  }
  void Append(const std::vector<std::uint8_t>& more) { data.insert(data.end(), more.begin(), more.end()); }
  void Pad() { data.resize((data.size() + 3) / 4 * 4, 0); }
};

void AppendBlock(std::vector<std::uint8_t>& out, std::uint32_t type, const std::vector<std::uint8_t>& data);

void AppendBlock(Spill& out, std::uint32_t type, const std::vector<std::uint8_t>& data);

/// A block written to a spill as its data is made: the frame at once, the data in pieces (Flush), and at End
/// the data size and the padding. Blocks opened while one is open go inside it, as a chain's inner blocks do.
class SpilledBlock {
 public:
  SpilledBlock(Spill& out, std::uint32_t type);
  /// The data not yet handed to the spill.
  Bytes data;
  /// Hands the data made so far to the spill once there is much of it, or always.
  void Flush(bool always = false);
  void End();

 private:
  Spill& out_;
  std::uint64_t sizeAt_ = 0;
  std::uint64_t start_ = 0;
};

using InnerBlocks = std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>>;

/// A chain and all its inner blocks carry the same name; the readers of the subset find blocks only there.
void AppendChain(std::vector<std::uint8_t>& out, const std::string& name, ChainKind kind,
                 const InnerBlocks& inner);
void AppendChain(Spill& out, const std::string& name, ChainKind kind, const InnerBlocks& inner);

}  // namespace pdf3d
