#pragma once
// qpcd::UnsortedMeshToContours: contour lines of a triangle mesh that arrives block by block as plain arrays
// (vertices and index triples). It makes the level list, opens a contour run, lets the derived class send
// the mesh (ExportMesh, which calls ReceiveMesh once per block after setting currentBlock), cuts every
// triangle at every level it spans, links the cut segments into routes, and lets the calculator join, filter
// and write the contour file.
//
// Each level is cut at level + 0.001, so that a mesh vertex exactly at a whole level never lies on the cut;
// the file stores the plain level.

#include <cstdint>
#include <string>
#include <vector>

#include "qellibrary/array/array.h"
#include "qellibrary/geometry/point.h"
#include "qellibrary/rangestackcallback/rangestackcallback.h"
#include "qelpcllib/service/checker/selectionflagchecker.h"
#include "qelpcllib/service/contours/contourcalculator.h"
#include "qelpcllib/service/contours/contourlevels.h"
#include "qelpcllib/service/geometry/segmentlinker.h"
#include "qelpcllib/service/qpcdfile/datafile.h"

namespace qpcd {

/// What one contour run is asked for.
struct ContourRunSettings {
  std::wstring outputPath;
  std::uint8_t scaleIndex = 0;
  std::uint8_t levelMode =
      0;  ///< 0: the levels of scaleIndex over the file's heights; else singleLevel only.
  double singleLevel = 0;
  std::uint8_t options = 0;  ///< ContourOption bits.
  FilterParameters filter;
};

class UnsortedMeshToContours {
 public:
  /// The file gives the height range, the block grid and ranges and the matrix; the checker is for the mesh
  /// source. Neither they nor the progress record are owned; all must outlive the run.
  UnsortedMeshToContours(ContourRunSettings settings, const IDataFile& file,
                         const SelectionFlagChecker* checker, qel::RangeStackCallback* progress);
  virtual ~UnsortedMeshToContours() = default;

  /// The whole run. True when the contour file was written; false (logged) when the levels, the run, the
  /// mesh source, any block or the writing failed, and then no file is written. A run that runs out of
  /// memory fails too, its line naming what it was making.
  bool Execute();

  /// The cut heights are the levels plus this.
  static constexpr double kLevelOffset = 0.001;

 protected:
  /// Sends the mesh: for every block, sets currentBlock and calls ReceiveMesh. False when it could not.
  virtual bool ExportMesh() = 0;

  /// One block's mesh: `triangles` index into `vertices`. A triangle with an index outside the vertices fails
  /// the block. After the first failed block later blocks are ignored.
  void ReceiveMesh(std::int32_t vertexCount, const qel::TPoint3d<double>* vertices,
                   std::int32_t triangleCount, const qel::TPoint3d<std::int64_t>* triangles);

  const IDataFile& file;
  const SelectionFlagChecker* checker;
  qel::RangeStackCallback* progress;
  /// The level-0 block whose mesh arrives next.
  qel::TPoint2d<int> currentBlock;

 private:
  bool CutBlock(const std::vector<qel::TPoint3d<double>>& vertices, std::int32_t triangleCount,
                const qel::TPoint3d<std::int64_t>* triangles);
  bool CalculateBlockLevel(std::uint32_t levelIndex, const std::vector<qel::TPoint3d<double>>& vertices,
                           const std::vector<std::int32_t>& triangleList,
                           const qel::TPoint3d<std::int64_t>* triangles);

  bool IsOnBlockBorder(const qel::TPoint3d<double>& p) const;
  qtrm::SegmentPointNode& Enter(qtrm::SegmentNodeMap& nodes, std::uint64_t key,
                                const qel::TPoint3d<double>& p) const;

  /// What the run is making, for the line of a run that runs out of memory.
  enum class Making : std::uint8_t { Levels, Collections, Blocks, File };
  Making making_ = Making::Levels;
  ContourRunSettings settings_;
  qel::Array<double> levels_;
  std::vector<double> cuts_;
  ContourCalculator calculator_;
  std::int32_t blockLevel_ = 0;
  bool failed_ = false;
  bool identity_ = true;
  qel::TMinMax2d<double> blockRange_;  ///< Of the block being cut, in the file's frame.
};

}  // namespace qpcd
