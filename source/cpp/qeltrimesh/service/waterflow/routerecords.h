#pragma once
// The records of a water-flow route file, stored as raw memory images in the order given here, and the
// 288-byte file header. Every count in the file is an unsigned 32-bit number that readers use as a signed
// one, so it must stay below 2^31.

#include <cstddef>
#include <cstdint>
#include <istream>
#include <type_traits>

#include "qellibrary/files/signatures.h"
#include "qellibrary/geometry/point.h"

namespace qtrm {

/// One end point of the drainage network. `key` is qel::HashPoint3d of (x, y, z).
struct WfrEndCoord {
  double x = 0;
  double y = 0;
  double z = 0;
  std::uint64_t key = 0;
};
static_assert(sizeof(WfrEndCoord) == 32 && std::is_trivially_copyable_v<WfrEndCoord>);

/// One coordinate of a flow route with the integer flow value that reaches it. After the routes are rebuilt
/// a negative weight marks a coordinate that another, longer route draws.
struct WfrRouteCoord {
  double x = 0;
  double y = 0;
  double z = 0;
  std::int32_t weight = 0;
  std::uint32_t padding = 0;  ///< Written as zero, never read.
};
static_assert(sizeof(WfrRouteCoord) == 32 && offsetof(WfrRouteCoord, weight) == 24);
static_assert(std::is_trivially_copyable_v<WfrRouteCoord>);

/// One mesh triangle of a drainage region, in absolute coordinates as 32-bit floats. Its fields fall on
/// their natural places, so the record needs no packing.
struct WfrTriangle {
  float vertices[3][3] = {};             ///< x, y, z of vertices 0, 1 and 2.
  std::int8_t vertexNormals[3][3] = {};  ///< The normal bytes kept with each mesh point.
  std::int8_t normal[3] = {};            ///< Unit face normal x 127, clamped to -128..127.
  std::uint64_t regionKey = 0;           ///< Key of the region the triangle belongs to.
};
static_assert(sizeof(WfrTriangle) == 56 && offsetof(WfrTriangle, vertexNormals) == 36);
static_assert(offsetof(WfrTriangle, normal) == 45 && offsetof(WfrTriangle, regionKey) == 48);
static_assert(std::is_trivially_copyable_v<WfrTriangle>);

/// One end of a coloured line segment.
struct WfrLineVertex {
  float x = 0;
  float y = 0;
  float z = 0;
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
  std::uint8_t padding = 0;
};
static_assert(sizeof(WfrLineVertex) == 16 && offsetof(WfrLineVertex, red) == 12);

/// A coloured line segment, drawn as stored.
struct WfrLine {
  WfrLineVertex ends[2];
};
static_assert(sizeof(WfrLine) == 32 && std::is_trivially_copyable_v<WfrLine>);

/// One draw vertex of a mesh triangle (20 bytes: position, colour, normal, padding).
struct WfrMeshVertex {
  float x = 0;
  float y = 0;
  float z = 0;
  std::uint8_t color[3] = {};
  std::int8_t normal[3] = {};
  std::uint8_t padding[2] = {};
};
static_assert(sizeof(WfrMeshVertex) == 20 && offsetof(WfrMeshVertex, normal) == 15);

struct WfrMeshTriangle {
  WfrMeshVertex vertices[3];
};
static_assert(sizeof(WfrMeshTriangle) == 60);

/// How flow routes are thinned for drawing (40 bytes, as the host passes it).
struct WfrSimplifyParameters {
  std::uint32_t flags = 0;  ///< WfrSimplifyFlag bits.
  std::uint32_t padding = 0;
  double unused = 0;
  double distanceTolerance = 0;
  double minimumAngle = 0;    ///< Degrees.
  double maximumAngle = 180;  ///< Degrees.
};
static_assert(sizeof(WfrSimplifyParameters) == 40 && offsetof(WfrSimplifyParameters, maximumAngle) == 32);

/// The flags of WfrSimplifyParameters.
enum class WfrSimplifyFlag : std::uint32_t {
  MaximumAngle = 1,
  MinimumAngle = 2,
  Distance = 4,
};
/// Every test flag: parameters without any of them thin nothing.
inline constexpr std::uint32_t kWfrSimplifyTests = static_cast<std::uint32_t>(WfrSimplifyFlag::MaximumAngle) |
                                                   static_cast<std::uint32_t>(WfrSimplifyFlag::MinimumAngle) |
                                                   static_cast<std::uint32_t>(WfrSimplifyFlag::Distance);
constexpr bool HasSimplifyFlag(std::uint32_t flags, WfrSimplifyFlag flag) {
  return (flags & static_cast<std::uint32_t>(flag)) != 0;
}

/// Which drainage regions a query designates.
enum class WfrSelectionMode : std::uint8_t {
  Containing = 0,  ///< The region that holds the polygon's points.
  Inside = 1,      ///< Every region lying wholly inside the polygon.
  All = 2,         ///< Every region, whatever the polygon.
};

/// The parameters of one drainage region, as handed to the host (88 bytes).
struct QwfrRegionParameters {
  double area = 0;              ///< Net area of the closed border polygons.
  double length = 0;            ///< 3D length of the longest flow route.
  double slopeRatio = 0;        ///< length / heightDifference; 0 without a height difference.
  double heightDifference = 0;  ///< z of the longest route's last coordinate minus z of its first.
  qel::TPoint3d<double> outletPoint{0, 0, 0};
  qel::TPoint3d<double> labelPoint{0, 0, 0};  ///< An anchor inside the region for its label.
  std::uint64_t regionKey = 0;
};
static_assert(sizeof(QwfrRegionParameters) == 88 && offsetof(QwfrRegionParameters, regionKey) == 80);
static_assert(std::is_trivially_copyable_v<QwfrRegionParameters>);

/// The fixed start of a route file; no padding between its fields.
struct QwfrFileHeader {
  /// The marker value of a file whose rebuilt flow routes follow its block data.
  static constexpr std::uint32_t kFlowRoutesRebuilt = 236;
  static constexpr std::uint8_t kVersion = 1;
  /// Indices of the two stored times.
  static constexpr std::uint8_t kCreationTime = 0;
  static constexpr std::uint8_t kFinishTime = 1;

  char signature[5] = {qel::kRouteSignature[0], qel::kRouteSignature[1], qel::kRouteSignature[2],
                       qel::kRouteSignature[3], qel::kRouteSignature[4]};
  std::uint8_t version = kVersion;
  std::uint8_t reserved0[2] = {};
  std::uint32_t flowRouteMarker = 0;
  std::int32_t maxRouteWeight = 0;
  std::int64_t times[2] = {};  ///< Seconds since 1970-01-01 00:00 UTC.
  std::uint8_t reserved[256] = {};

  /// Reads 288 bytes and checks signature and version; failures are logged.
  bool LoadFromFile(std::istream& stream);

  bool IsFlowRoutesRebuilt() const { return flowRouteMarker == kFlowRoutesRebuilt; }
  void SetFlowRoutesRebuilt() { flowRouteMarker = kFlowRoutesRebuilt; }
  std::int32_t GetMaxRouteWeight() const { return maxRouteWeight; }
  void SetMaxRouteWeight(std::int32_t weight) { maxRouteWeight = weight; }
  /// The time at `index` (kCreationTime, kFinishTime); 0 for any other index.
  std::int64_t GetTime(std::uint8_t index) const { return index < 2 ? times[index] : 0; }
  void SetTime(std::uint8_t index, std::int64_t value) {
    if (index < 2) times[index] = value;
  }
};
static_assert(sizeof(QwfrFileHeader) == 288 && offsetof(QwfrFileHeader, version) == 5);
static_assert(offsetof(QwfrFileHeader, flowRouteMarker) == 8 && offsetof(QwfrFileHeader, times) == 16);
static_assert(std::is_trivially_copyable_v<QwfrFileHeader>);

}  // namespace qtrm
