#pragma once
// qtrm::CrossSectionCalculator: cuts the mesh with the vertical rectangle through a line on the map and hands
// every crossing to a section collector as a pair of points (one segment per cut triangle), with colours,
// flags and per-point fields interpolated over the cut triangle.
//
// Only the level-0 blocks that the rectangle crosses, and that the file's current selection admits, are
// read, one at a time and in the order of their block ids; hidden triangles take no part. One calculator
// serves every section of a file.

#include <array>
#include <cstdint>
#include <vector>

#include "qellibrary/geometry/shapes.h"
#include "qellibrary/rangestackcallback/rangestackcallback.h"
#include "qelpcllib/service/checker/selectionflagchecker.h"
#include "qelpcllib/service/crosssection/crosssectioncollector.h"
#include "qeltrimesh/service/foreach/trimesheachblock.h"

namespace qtrm {

using CrossSectionCollector = qpcd::TCrossSectionCollector_Transformed<TriMeshPoint, TriMeshFlaggedColor>;

/// The walk's own block selection, made before the walk that refers to it.
struct CrossSectionSelection {
  qpcd::SelectionFlagChecker sectionBlocks;
};

class CrossSectionCalculator : private CrossSectionSelection, public TriMeshEachBlock_Combined {
 public:
  /// `checker` is the file's current selection; `progress` the record the walk reports to between
  /// calculations (the host's record takes its place during Calculate). Neither is owned.
  CrossSectionCalculator(TriMeshFile& file, qpcd::SelectionFlagChecker& checker,
                         qel::RangeStackCallback& progress);

  /// Fills `collector` anew with the section along (x0, y0)-(x1, y1), map coordinates. False after a
  /// failed or cancelled walk, or when the collector cannot store its points; the section then holds what
  /// was collected.
  bool Calculate(const double (&line)[4], qel::RangeStackCallback& hostProgress,
                 CrossSectionCollector& collector);

  bool ProcessBlock() override;
  void ProcessTriangle() override;

 private:
  /// One end of a cut as the collector takes it.
  struct End {
    TriMeshFlaggedColor color;
    TriMeshPoint point;
    std::vector<unsigned char> user;  ///< Empty without fields.
  };
  /// A back edge in the plane, held until the walk has told which of them no front edge covers.
  struct HeldEdge {
    std::array<End, 2> ends;
    double from = 0, to = 0;  ///< Along the line.
  };

  /// The colour, flags and position of one end of the cut, interpolated over the current triangle; its user
  /// record (valid until the next end is made), or null without fields.
  const unsigned char* MakeEnd(const qel::TPoint3d<double>& at, TriMeshFlaggedColor& color,
                               TriMeshPoint& point);
  /// Hands the held back edges that no front edge covers to the collector.
  void AddUncoveredEdges();

  CrossSectionCollector* collector_ = nullptr;
  qpcd::BlockMap blockMap_;
  qel::Quad3d sectionQuad_;
  qel::Quad3d storedQuad_;
  qel::SectionQuadrangle storedCut_;  ///< The planes of storedQuad_, made once a section.
  qel::SectionEdgeCover frontEdges_;
  std::vector<HeldEdge> backEdges_;
  qpcd::SelectionFlagChecker& checker_;
  qel::Array<unsigned char> userRecord_;
};

}  // namespace qtrm
