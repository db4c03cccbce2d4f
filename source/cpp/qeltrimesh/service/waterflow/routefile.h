#pragma once
// qtrm::QwfrFile: one water-flow route file, written by the recogniser block by block and opened again by
// the library for drawing, queries and export.
//
// The file: the 288-byte header, then per recognised block one set of five sections (end coordinates,
// region borders, flow routes as recognised, triangles, lines), each a u32 count and its records. The first
// open of a file holding one set rebuilds the flow routes, appends them as a sixth section and sets the
// header's marker; later opens read the appended routes. A file holding several sets is never changed by
// opening: every set is read, its routes rebuilt, and the sets joined in memory, at every open.

#include <array>
#include <cstdint>
#include <fstream>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "qellibrary/array/array.h"
#include "qellibrary/array/arraybuffer.h"
#include "qellibrary/coloring/color.h"
#include "qellibrary/geometry/point.h"
#include "qellibrary/rangestackcallback/rangestackcallback.h"
#include "qeltrimesh/service/waterflow/routecontainers.h"
#include "qeltrimesh/service/waterflow/routerecords.h"

namespace qtrm {

/// The contents of a route file, or of one block's set of sections.
struct QwfrBlockData {
  qel::Array<WfrEndCoord> endCoords;
  WfrBorderRoutes borderRoutes;
  WfrFlowRoutes flowRoutes;
  qel::Array<WfrTriangle> triangles;
  qel::Array<WfrLine> lines;

  /// Empties all five containers.
  void Clear();
};

/// What the recogniser found in one mesh block, as plain data, in the recogniser's order.
struct WfrBlockResult {
  struct Polyline {
    bool closed = false;
    std::vector<qel::TPoint3d<double>> points;
  };
  struct Region {
    qel::TPoint3d<double> sink;  ///< The point that identifies the region; its key is the region key.
    std::vector<Polyline> borders;
  };
  struct RoutePoint {
    qel::TPoint3d<double> point;
    std::int32_t weight = 0;
  };
  struct Route {
    qel::TPoint3d<double> sink;  ///< The point that identifies the route's group; its key is the route key.
    std::vector<RoutePoint> points;
  };

  std::vector<qel::TPoint3d<double>> endPoints;
  std::vector<Region> regions;
  std::vector<Route> routes;
  std::vector<WfrTriangle> triangles;
  std::vector<WfrLine> lines;
};

/// The selection shape of the region queries: a closed polygon and the mode (WfrSelectionMode; any other
/// value selects nothing).
struct WfrRegionSelection {
  std::vector<qel::TPoint2d<double>> polygon;
  std::uint8_t mode = 0;
};

/// A host threshold as used: t >= 0 as it is, t < 0 as ceil(maximum weight / -t).
std::int32_t ResolveWeightThreshold(std::int32_t threshold, std::int32_t maxWeight);

/// The key of a route preparation: the threshold, the simplification record (its padding left out) and the
/// smoothing mode.
std::uint64_t PreparationKey(std::int32_t threshold, const WfrSimplifyParameters& parameters,
                             std::uint8_t mode);

class QwfrFile {
 public:
  /// The draw handle of one array.
  struct IdAndSize {
    static constexpr std::uint32_t kNoBuffer = 0xFFFFFFFF;
    static constexpr std::uint32_t kNotUploaded = 0x7FFFFFFF;
    std::uint32_t bufferId = kNoBuffer;  ///< OpenGL buffer name.
    std::uint32_t count = kNotUploaded;  ///< Elements to draw.
    float width = 1.0f;                  ///< Line width.
    std::uint8_t isMainStream = 0;
    const void* data = nullptr;  ///< The client array drawn without buffer objects; not owned.
  };

  /// Bytes of the header; the first set of sections starts here.
  static constexpr std::int64_t kHeaderBytes = sizeof(QwfrFileHeader);
  /// The maximum route weight before any weight was converted.
  static constexpr std::int32_t kNoWeight = std::numeric_limits<std::int32_t>::min();

  QwfrFile() = default;
  /// Takes the stream, the name and every container; the source is left closed and empty.
  QwfrFile(QwfrFile&& other) noexcept;
  QwfrFile(const QwfrFile&) = delete;
  QwfrFile& operator=(const QwfrFile&) = delete;
  ~QwfrFile() = default;

  // Writing, by the recogniser

  /// Creates (truncates) the file and writes the header with marker 0 and `creationTime` (seconds since
  /// 1970). False, logged, when the file cannot be opened or written.
  bool Create(const std::wstring& path, std::int64_t creationTime);
  /// FillBlockData, then SaveBlockData: appends one block's set of sections. `progress` may be null.
  bool SaveBlock(const WfrBlockResult& result, qel::RangeStackCallback* progress);
  /// Converts a block's results into `blockData`, raising `maxRouteWeight` by every route weight. Reports 0
  /// to 3 of 3; false on a cancel answer (what was converted stays) or when an array is refused.
  bool FillBlockData(const WfrBlockResult& result, qel::RangeStackCallback* progress);
  /// Writes `blockData` as one set of five sections at the write position.
  bool SaveBlockData();
  /// Header's maximum weight := `maxRouteWeight`, finish time := `finishTime`; rewrites the header and leaves
  /// the write position after it. False, not logged, when the stream fails.
  bool SetMaxRouteWeight(std::int64_t finishTime);

  // Reading, by the library

  /// LoadData; failures logged.
  bool Open(const std::wstring& path);
  /// Opens the file for reading and writing, checks the header and loads the block data.
  bool LoadData(const std::wstring& path);
  /// Reads every set of sections from offset 288, rebuilds or reads the flow routes and computes
  /// `meanSegmentLength`.
  bool LoadBlockData();

  /// Empties the object, resets every draw record and closes the stream. True when the stream was not open
  /// or closed cleanly. The header and the settings of the last view calculation stay.
  bool Close();

  // Queries; their results point into this object and stay valid until the next call that rebuilds them
  // or until Close.

  /// The keys of the regions of `borders` that the selection designates.
  static std::set<std::uint64_t> FindRegion(const WfrBorderRoutes& borders,
                                            const WfrRegionSelection& selection);
  /// The prepared route of a selected region nearest to (x, y); null when none qualifies. The preparation is
  /// kept until the threshold, the record's contents or the mode change.
  const qel::ArrayBuffer<WfrRouteCoord>* SelectRoute(const double* xy, const WfrRegionSelection& selection,
                                                     std::int32_t threshold,
                                                     const WfrSimplifyParameters* parameters,
                                                     std::uint8_t mode);
  /// The border polyline of largest area of the selected region of smallest key; null when none has an
  /// area.
  const qel::Array<qel::TPoint3d<double>>* GetSelectedBorderRoute(const WfrRegionSelection& selection) const;
  /// Replaces `regionParameters` by the records of the selected regions that have a closed border, largest
  /// area first.
  const qel::Array<QwfrRegionParameters>& CalculateRegionParameters(const WfrRegionSelection& selection);
  /// A pale to medium colour for a region key; the same key and seed always give the same colour.
  static qel::QRGB ColorFromKey(std::uint64_t key, std::uint32_t seed);
  std::int32_t GetMaxRouteWeight() const { return header.GetMaxRouteWeight(); }
  double GetMeanSegmentLength() const { return meanSegmentLength; }
  const QwfrBlockData& GetBlockData() const { return blockData; }
  /// Absolute: resolved once at the open, so that it names this file whatever the current folder is later.
  const std::wstring& GetFileName() const { return fileName; }
  /// What the file was when it was opened; it stays this file's while it is open, by whatever name.
  const std::optional<qel::platform::FileIdentity>& GetFileIdentity() const { return identity; }
  void GetTimes(std::uint64_t* created, std::uint64_t* finished) const;
  /// False for a file whose making began (its creation time is set) but never came to its end, which stores
  /// the finish time last: what it holds is a part of the routes at most.
  bool MakingFinished() const {
    return header.GetTime(QwfrFileHeader::kCreationTime) == 0 ||
           header.GetTime(QwfrFileHeader::kFinishTime) != 0;
  }

  /// Writes one flow-route section: the route count, then per route its coordinate count, key and
  /// coordinates.
  static bool WriteFlowRoutes(std::ostream& stream, const WfrFlowRoutes& routes);

  std::fstream stream;
  QwfrFileHeader header;
  std::wstring fileName;
  std::optional<qel::platform::FileIdentity> identity;
  QwfrBlockData blockData;
  std::int32_t maxRouteWeight = kNoWeight;  ///< Largest weight converted by SaveBlock.
  qel::Array<IdAndSize> routeBuffers;       ///< One per route-line group.
  /// Mesh, the two border-line arrays, end points and the file's own lines.
  std::array<IdAndSize, 5> viewBuffers;
  WfrSimplifyParameters simplifyParameters;  ///< Of the last view calculation.
  std::uint8_t smoothingMode = 0;
  std::uint32_t colorSeed = 0;
  std::int32_t weightThreshold = 55;  ///< Of the last view calculation, already resolved.
  double meanSegmentLength = 0.0;     ///< Mean 3D distance of consecutive flow-route coordinates.
  std::uint64_t flowRoutesEnd = 0;    ///< File position after the first set, where rebuilt routes start.
  /// Route segments by signed line width: tributaries (width >= 0) first, then main streams (negative
  /// width), thin lines before thick ones in each.
  struct RouteLineOrder {
    static std::int64_t Rank(std::int32_t k) { return k >= 0 ? k : 0x3FFFFFFFll - k; }
    bool operator()(std::int32_t a, std::int32_t b) const { return Rank(a) < Rank(b); }
  };
  std::map<std::int32_t, qel::ArrayBuffer<WfrLine>, RouteLineOrder> routeLines;
  std::array<qel::ArrayBuffer<WfrLine>, 2> lineBuffers;  ///< Borders of the selected regions and the others.
  qel::ArrayBuffer<qel::TPoint3d<float>> pointVertices;
  qel::ArrayBuffer<WfrMeshTriangle> meshVertices;     ///< Mesh triangles for drawing.
  qel::Array<QwfrRegionParameters> regionParameters;  ///< Of the last region-parameter query.
  WfrFlowRoutes selectedRoutes;               ///< Prepared copy of the flow routes for the last selection.
  std::uint64_t selectionHash = 0;            ///< Key of that selection.
  WfrSimplifyParameters selectionParameters;  ///< The record `selectedRoutes` was prepared with.

 private:
  void ResetDrawRecords();
};

}  // namespace qtrm
