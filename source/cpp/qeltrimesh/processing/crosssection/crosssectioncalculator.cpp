/*
 * Cuts the triangles of a mesh along a line and collects each piece as a pair of end points with
 * colour, flags and field values. Calculate places the section over the mesh, chooses the blocks
 * it crosses and walks them, and ProcessTriangle cuts one triangle at a time. Pieces reported as
 * back edges are held until the walk is over, since only then is it known whether front edges
 * already cover the same stretch.
 */
#include "qeltrimesh/processing/crosssection/crosssectioncalculator.h"

#include <cmath>
#include <cstring>

#include "qellibrary/geometry/sectionrectangle.h"
#include "qellibrary/log/log.h"
#include "qeltrimesh/processing/blocktrianglelocator.h"

namespace qtrm {

namespace {

/// Puts the walk's progress record back however Calculate ends.
class ProgressSwap {
 public:
  // The old record is copied into saved_ before the body overwrites it.
  ProgressSwap(qel::RangeStackCallback& walk, const qel::RangeStackCallback& host)
      : walk_(walk), saved_(walk) {
    walk_ = host;
    walk_.SetStage(8192);
  }
  ~ProgressSwap() { walk_ = saved_; }
  // A second copy would put the saved record back twice, possibly in the middle of a walk.
  ProgressSwap(const ProgressSwap&) = delete;
  ProgressSwap& operator=(const ProgressSwap&) = delete;

 private:
  qel::RangeStackCallback& walk_;
  qel::RangeStackCallback saved_;
};

}  // namespace

CrossSectionCalculator::CrossSectionCalculator(TriMeshFile& file, qpcd::SelectionFlagChecker& checker,
                                               qel::RangeStackCallback& progress)
    : TriMeshEachBlock_Combined(CrossSectionSelection::sectionBlocks, file, progress, kAllParts,
                                {{0, 0}, {1, 1}}, false),
      checker_(checker) {}

bool CrossSectionCalculator::Calculate(const double (&line)[4], qel::RangeStackCallback& hostProgress,
                                       CrossSectionCollector& collector) {
  collector_ = &collector;
  TriMeshConstants figures;
  file.CalculateStatistics(figures);
  const double* r = figures.range;
  const double h = figures.meanHeight;
  const qel::SectionCut cut =
      qel::MakeSectionRectangle(line, {r[0], r[1], r[2]}, {r[3], r[4], r[5]}, h, sectionQuad_);
  // The section keeps what it held when the line cannot be placed over the mesh.
  if (cut == qel::SectionCut::Unresolved) return false;
  // The blocks are chosen with the untransformed sectionQuad_. The copy goes through the file's
  // matrix because MakeEnd compares the cut points with the vertices' own x and y, so both must be
  // in one frame.
  storedQuad_ = sectionQuad_;
  for (qel::TPoint3d<double>& corner : storedQuad_.corners) file.GetMatrix().TransformPoint(corner);
  storedCut_ = qel::SectionQuadrangle(storedQuad_);
  frontEdges_.Clear();
  backEdges_.clear();

  // Lives to the end of the method, so the block walk and the stage report for an empty section
  // both go to the host's progress settings.
  ProgressSwap swap(progress, hostProgress);
  bool walked = true;
  blockMap_.clear();
  if (cut == qel::SectionCut::Misses) {
    // Beside the mesh: no block to walk, the section is empty.
  } else if (!sectionBlocks.SelectAll(file, 0, qpcd::SelectValue::Inside) ||
             !sectionBlocks.SelectCrossed(sectionQuad_, file, qel::kSectionOnPlane)) {
    walked = qel::Fail("the blocks of the section cannot be chosen");
  } else {
    sectionBlocks.MatchBlockGrid(checker_);
    const int levels[2] = {0, 1};
    sectionBlocks.SelectedBlocksToBlockMap(levels, file, qpcd::BlockOrder::ById, blockMap_, {0, 0});
  }
  collector.SetLine({line[0], line[1], h}, {line[2], line[3], h}, file.GetMatrix(), file.GetUserStruct());
  collector.SetSortByStation(0);
  if (walked && !blockMap_.empty()) {
    walked = ExecuteBlockMap(blockMap_);
  } else if (walked) {
    // Nothing to walk: the section is done, and the host hears so.
    walked = progress.ReportStageDone() || qel::Fail("cancelled");
  }
  // A failed walk has not met every front edge: its section keeps what it collected.
  if (walked) AddUncoveredEdges();
  // Runs after a failed walk too, so that the points kept from it are completed; the walk's own
  // failure is reported first.
  const bool stored = collector.Finish();
  collector_ = nullptr;
  backEdges_.clear();
  // A failed or cancelled walk has told its line; the section keeps what was collected.
  if (!walked) return false;
  if (!stored) return qel::Fail("no memory for the section's points");
  return true;
}

bool CrossSectionCalculator::ProcessBlock() { return ForEachTriangle(); }

// Adds both ends of a cut at once, except for a back edge, which is only stored for
// AddUncoveredEdges. A front edge is added and also has its stretch along the section recorded.
void CrossSectionCalculator::ProcessTriangle() {
  const std::array<qel::TPoint3d<double>, 3> triangle{PositionOf(vertices[0]), PositionOf(vertices[1]),
                                                      PositionOf(vertices[2])};
  std::array<qel::TPoint3d<double>, 2> cut;
  const qel::SectionPiece piece = storedCut_.Cut(triangle, cut);
  if (piece == qel::SectionPiece::None) return;
  if (piece == qel::SectionPiece::BackEdge) {
    HeldEdge& edge = backEdges_.emplace_back();
    for (int e = 0; e < 2; ++e) {
      const unsigned char* user = MakeEnd(cut[e], edge.ends[e].color, edge.ends[e].point);
      // MakeEnd returns its one shared buffer, which the next call overwrites, so a held end needs
      // its own copy of the bytes.
      if (user) edge.ends[e].user.assign(user, user + userStruct->recordBytes);
    }
    edge.from = storedCut_.Along(cut[0]);
    edge.to = storedCut_.Along(cut[1]);
    return;
  }
  if (piece == qel::SectionPiece::FrontEdge)
    frontEdges_.Add(storedCut_.Along(cut[0]), storedCut_.Along(cut[1]));
  // Each end is added before the next is made, because both use the same record buffer.
  for (const qel::TPoint3d<double>& at : cut) {
    TriMeshFlaggedColor color;
    TriMeshPoint point;
    const unsigned char* user = MakeEnd(at, color, point);
    collector_->AddPoint(color, point, user, false);
  }
}

// With front edges covering 0 to 5, a back edge from 2 to 4 is dropped and one from 6 to 8 is
// added. Running this before the walk ends could add an edge that a later triangle's front edge
// covers.
void CrossSectionCalculator::AddUncoveredEdges() {
  if (backEdges_.empty()) return;
  frontEdges_.Close();
  for (const HeldEdge& edge : backEdges_) {
    if (frontEdges_.Covers(edge.from, edge.to)) continue;
    for (const End& end : edge.ends)
      collector_->AddPoint(end.color, end.point, end.user.empty() ? nullptr : end.user.data(), false);
  }
}

// Builds one end from the current triangle, so it must be called while vertices still refers to
// it. The returned field record stays valid only until the next call; null means there is none.
// Position and height come from the cut itself, while colour and fields are interpolated in the
// plan.
const unsigned char* CrossSectionCalculator::MakeEnd(const qel::TPoint3d<double>& at,
                                                     TriMeshFlaggedColor& color, TriMeshPoint& point) {
  const std::array<qel::TPoint2d<double>, 3> corners{qel::TPoint2d<double>{vertices[0]->x, vertices[0]->y},
                                                     qel::TPoint2d<double>{vertices[1]->x, vertices[1]->y},
                                                     qel::TPoint2d<double>{vertices[2]->x, vertices[2]->y}};
  const qel::TPoint2d<double> xy{at.x, at.y};
  color.color = InterpolateColor({vertices[0], vertices[1], vertices[2]}, corners, xy);
  const std::uint8_t flags[3] = {vertices[0]->flags, vertices[1]->flags, vertices[2]->flags};
  CombinePointFlags(color.flags, 3, flags);
  point.x = at.x;
  point.y = at.y;
  point.z = at.z;

  const qel::UserStruct& fields = *userStruct;
  // Without room for a field record the point still goes in, with zero fields, so the ends stay paired.
  const bool room = userRecord_.GetCount() >= fields.recordBytes || userRecord_.Create(fields.recordBytes);
  if (fields.recordBytes == 0 || !room) return nullptr;
  // The buffer still holds the previous end's bytes, so it is cleared before the fields are
  // written.
  std::memset(userRecord_.Data(), 0, fields.recordBytes);
  for (int f = 0; f < fields.count; ++f) {
    const std::array<double, 3> values{FieldValue(fields, f, vertices[0]), FieldValue(fields, f, vertices[1]),
                                       FieldValue(fields, f, vertices[2])};
    // Halfway between corners with 10 and 20 a fillable field gives 15. One that is not fillable
    // takes the nearest corner's value, so no value appears that no corner has.
    fields.SetValue(InterpolateValue(corners, values, fields.headers[f].fillable != 0, xy), f,
                    userRecord_.Data(), false);
  }
  return userRecord_.Data();
}

}  // namespace qtrm
