#pragma once
// The LAS public header block as this system reads and writes it, the host's LAS export settings and the
// byte layouts of point data record formats 0 to 10. One layout table drives the reader and the writer.

#include <array>
#include <cstddef>
#include <cstdint>
#include <istream>
#include <type_traits>

namespace qpcd {

/// Classification counts that the LAS reader gathers for the block file; 2,056 bytes.
struct LasInfo {
  std::uint8_t reserved[8] = {};
  std::uint64_t classCounts[256] = {};  ///< Points read per classification value; 255 is not counted.
};
static_assert(sizeof(LasInfo) == 2056 && std::is_trivially_copyable_v<LasInfo>);

/// Bits of LasProperties::options.
enum class LasOption : std::uint32_t {
  /// Keep each point's flag byte and write the LAS classification derived from it.
  KeepFlags = 1,
};

/// The host's LAS export settings; 56 bytes, handed over byte for byte.
struct LasProperties {
  std::uint8_t versionMinor = 4;  ///< 0 to 4; the major version is always 1.
  std::uint8_t reserved[3] = {};
  std::uint32_t options = 0;  ///< LasOption bits; only KeepFlags is read.
  double scale[3] = {};       ///< X, Y, Z scale factors; 0 or not finite stands for 0.01.
  double offset[3] = {};      ///< X, Y, Z offsets.

  bool Has(LasOption option) const { return (options & static_cast<std::uint32_t>(option)) != 0; }
};
static_assert(sizeof(LasProperties) == 56 && offsetof(LasProperties, options) == 4 &&
              offsetof(LasProperties, scale) == 8 && offsetof(LasProperties, offset) == 32);

/// Where the optional blocks of a point data record format stand; -1 where it has none.
struct LasRecordLayout {
  std::uint16_t length;  ///< The format's own record length.
  bool extended;         ///< Formats 6 to 10: the 30-byte core with 4-bit return numbers.
  std::int16_t gpsTime;
  std::int16_t rgb;
  std::int16_t nir;
  std::int16_t wavePacket;  ///< 29 bytes: index, offset, size, location, X(t), Y(t), Z(t).
};
inline constexpr int kLasFormatCount = 11;
inline constexpr std::array<LasRecordLayout, kLasFormatCount> kLasRecordLayouts{{
    {20, false, -1, -1, -1, -1},
    {28, false, 20, -1, -1, -1},
    {26, false, -1, 20, -1, -1},
    {34, false, 20, 28, -1, -1},
    {57, false, 20, -1, -1, 28},
    {63, false, 20, 28, -1, 34},
    {30, true, 22, -1, -1, -1},
    {36, true, 22, 30, -1, -1},
    {38, true, 22, 30, 36, -1},
    {59, true, 22, -1, -1, 30},
    {67, true, 22, 30, 36, 38},
}};

/// Header bytes that belong to a minor version: 227 up to 1.2, 235 for 1.3, 375 for 1.4; 0 beyond.
constexpr std::uint16_t LasHeaderSizeFor(std::uint8_t versionMinor) {
  return versionMinor <= 2 ? 227 : versionMinor == 3 ? 235 : versionMinor == 4 ? 375 : 0;
}

/// The LAS 1.4 public header block, byte for byte; older versions use its first 227 or 235 bytes.
struct [[gnu::packed]] LasHeader {
  char fileSignature[4] = {'L', 'A', 'S', 'F'};
  std::uint16_t fileSourceId = 0;
  std::uint16_t globalEncoding = 0;
  std::uint8_t projectId[16] = {};
  std::uint8_t versionMajor = 1;
  std::uint8_t versionMinor = 0;
  char systemIdentifier[32] = {};
  char generatingSoftware[32] = {};
  std::uint16_t creationDayOfYear = 0;
  std::uint16_t creationYear = 0;
  std::uint16_t headerSize = 227;
  std::uint32_t offsetToPointData = 227;
  std::uint32_t numberOfVariableLengthRecords = 0;
  std::uint8_t pointDataRecordFormat = 0;
  std::uint16_t pointDataRecordLength = 0;
  std::uint32_t legacyPointCount = 0;
  std::uint32_t legacyPointsByReturn[5] = {};
  double scale[3] = {0.01, 0.01, 0.01};
  double offset[3] = {};
  double maxX = 0, minX = 0, maxY = 0, minY = 0, maxZ = 0, minZ = 0;
  // 1.3 and 1.4 only.
  std::uint64_t startOfWaveformData = 0;
  // 1.4 only.
  std::uint64_t startOfFirstExtendedVlr = 0;
  std::uint32_t numberOfExtendedVlrs = 0;
  std::uint64_t pointCount = 0;
  std::uint64_t pointsByReturn[15] = {};

  /// The defaults: "LASF", version 1.0, scale 0.01, header size 227, the system and program names.
  LasHeader();
  /// Set up for writing: the defaults with this minor version, scale and offset, the header size of the
  /// version and the points two bytes after it. A scale that is 0 or not finite becomes 0.01.
  LasHeader(std::uint8_t minor, const double scaleFactors[3], const double offsets[3]);

  /// Picks the record format from the minor version and the fields present (fieldIndex[k] != -1 for the
  /// k-th name of qel::PointAttributeNames), then the record length from the format.
  void ChoosePointFormat(const std::int32_t fieldIndex[38]);
  /// Loads the header from the start of a binary stream: 227 bytes, then the rest of a 1.3 or 1.4 header.
  /// False for a short read, another signature, a major version other than 1 or a minor version above 4.
  bool LoadFromFile(std::istream& stream);
  /// Whether the first four bytes are "LASF"; logs when they are not.
  bool IsSignatureCorrect() const;
  /// The record layout of the header's format; null beyond format 10.
  const LasRecordLayout* Layout() const {
    return pointDataRecordFormat < kLasFormatCount ? &kLasRecordLayouts[pointDataRecordFormat] : nullptr;
  }
};
static_assert(sizeof(LasHeader) == 375 && std::is_trivially_copyable_v<LasHeader>);
static_assert(offsetof(LasHeader, versionMajor) == 24 && offsetof(LasHeader, generatingSoftware) == 58 &&
              offsetof(LasHeader, headerSize) == 94 && offsetof(LasHeader, pointDataRecordFormat) == 104 &&
              offsetof(LasHeader, legacyPointCount) == 107 && offsetof(LasHeader, scale) == 131 &&
              offsetof(LasHeader, maxX) == 179 && offsetof(LasHeader, startOfWaveformData) == 227 &&
              offsetof(LasHeader, startOfFirstExtendedVlr) == 235 && offsetof(LasHeader, pointCount) == 247 &&
              offsetof(LasHeader, pointsByReturn) == 255);

/// The record length of a format; 0 beyond format 10.
constexpr std::uint16_t LasRecordLength(std::uint32_t format) {
  return format < kLasFormatCount ? kLasRecordLayouts[format].length : 0;
}

}  // namespace qpcd
