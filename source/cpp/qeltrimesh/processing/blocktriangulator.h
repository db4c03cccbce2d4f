#pragma once
// qtrm::BlockTriangulator: one mesh block from the points of its 3 x 3 neighbourhood, shared by mesh making
// and by the rebuild after edits. The caller hands the points mini block by mini block; Finish triangulates,
// trims and cuts the mesh to the block and hands it to the caller's store step (mesh making appends the
// block, the rebuild rewrites it). The point records are inserted where they lie, so they must stay in place
// until Finish returns; their first eight bytes (colour, flags, normal) are restored afterwards, since the
// caller's pool keeps them for the next blocks.
//
//   qtrm::BlockTriangulator block(source, settings);
//   block.Begin({bx, by});
//   for (each mini block (x, y) of -n .. 2n - 1 with points) block.AddMiniBlock(x, y, points, records,
//   checker); if (!block.Finish(store)) return false;

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "qellibrary/geometry/delaunay.h"
#include "qelpcllib/service/checker/selectionflagchecker.h"
#include "qelpcllib/service/points/coloredpoint.h"
#include "qeltrimesh/processing/blockborderclipper.h"
#include "qeltrimesh/service/trimeshfile/trimeshfile.h"

namespace qtrm {

static_assert(sizeof(qpcd::ColoredPoint) == sizeof(TriMeshPoint) &&
                  offsetof(qpcd::ColoredPoint, flags) == 3 &&
                  offsetof(qpcd::ColoredPoint, x) == offsetof(TriMeshPoint, x),
              "source points are triangulated in place as mesh points");

/// The block step that shapes a triangulated block: the name and the numbers under which its normal,
/// long-edge and hide steps report a failure, and the order of the first two.
struct ShapeSteps {
  std::string_view function;
  std::uint32_t normalsLine, longEdgesLine, hideLine;
  /// The rebuild marks the long border triangles before it takes the normals; mesh making after the
  /// normals and the flat-border trim.
  bool longEdgesFirst;
};
inline constexpr ShapeSteps kMakingSteps{"qtrm::QpcdToTriMeshConverter::ProcessBlock", 295, 327, 340, false};
inline constexpr ShapeSteps kRebuildSteps{"qtrm::TriMeshRecalculator_Implement::ProcessBlock", 424, 414, 439,
                                          true};

struct TriangulationSettings {
  /// Margin of the triangulation frame around the block, in mini blocks.
  std::int32_t aroundMiniBlockCount = 0;
  /// Longest XY edge of a border triangle; DBL_MAX: no limit.
  double maxEdgeLength = DBL_MAX;
  /// Mesh making trims the flat triangles along the mesh border; a rebuild keeps them.
  bool removeFlatBorderTriangles = true;
  ShapeSteps steps = kMakingSteps;
};

/// Stores one finished block: its cut mesh (empty below three inserted points), the user-struct bytes of the
/// mesh's points (null when the points have no fields) and the block's own points that became no vertex
/// (null for none). The edges are not numbered: writing the block numbers them.
using BlockStore =
    std::function<bool(qel::TriMesh& mesh, PointUserData* userData, const PointArray* extraPoints)>;

class BlockTriangulator {
 public:
  /// `source` gives the block geometry and the fields of the points.
  BlockTriangulator(const qpcd::IDataFile& source, const TriangulationSettings& settings);

  /// Starts block xy: the frame over the block and its margin.
  void Begin(const qel::TPoint2d<int>& block);
  /// Inserts the points of mini block (x, y), relative to the block's first mini block: those inside the
  /// frame that the checker accepts and that lie no closer than 0.001 to an earlier such point of the mini
  /// block. `records` holds each point's user-struct bytes (null entries without fields). Unless the block's
  /// own points were named by AddOwnPoint, its inserted points in its own mini blocks count as its own.
  void AddMiniBlock(int x, int y, std::span<qpcd::ColoredPoint* const> points,
                    std::span<const unsigned char* const> records, const qpcd::SelectionFlagChecker& checker);
  /// Names a point of the block itself, before the mini blocks are added: it goes to the store as an extra
  /// point when it becomes no vertex, whether it was inserted or not.
  void AddOwnPoint(qpcd::ColoredPoint* point, const unsigned char* record);
  /// Triangulates, trims and cuts the mesh and hands it to `store`; below three inserted points the mesh is
  /// empty. The points' first eight bytes are put back afterwards. False when a step or the store fails.
  bool Finish(const BlockStore& store);

  std::uint64_t InsertedCount() const { return inserted_; }

 private:
  void Insert(qpcd::ColoredPoint* point, const unsigned char* record, bool own);
  /// Shapes the mesh and collects the own points that are no vertex into `extra`.
  bool Shape(PointArray& extra);
  void RestorePoints();
  void MarkVertices(std::uint8_t mark);
  /// The user-struct bytes of the points; only kept when the points have fields.
  PointUserData* UserData() { return withFields_ ? &userData_ : nullptr; }

  const qpcd::IDataFile& source_;
  TriangulationSettings settings_;
  qel::TPoint2d<int> block_;
  qel::TMinMax2d<double> frame_;
  qel::TriMesh mesh_;
  std::unique_ptr<qel::TriMeshCreater> creater_;
  std::uint64_t inserted_ = 0;
  PointUserData userData_;
  bool withFields_;
  NewPointStore newPoints_;
  /// The points touched in this block and their first eight bytes as they were.
  std::vector<std::pair<qpcd::ColoredPoint*, std::uint64_t>> touched_;
  /// Points of the block itself, which are stored even when no triangle ends on them.
  std::vector<TriMeshPoint*> own_;
  /// The own points were named by AddOwnPoint.
  bool namedOwn_ = false;
  /// Accepted points of the current mini block, by 0.001 cell, for the duplicate test.
  std::unordered_map<std::uint64_t, std::vector<const qpcd::ColoredPoint*>> accepted_;
  std::vector<const qpcd::ColoredPoint*> acceptedList_;
};

}  // namespace qtrm
