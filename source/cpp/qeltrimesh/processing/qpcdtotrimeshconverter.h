#pragma once
// qtrm::QpcdToTriMeshConverter: makes a mesh file from a point-cloud block file, one block at a time. Before
// the walk it creates the mesh file and its overview companion; for each selected block it triangulates the
// block's points with the nearby points of its eight neighbours, cuts the result to the block and appends it
// with its overview cells; after the walk it saves the headers and builds the companion's coarser levels.
// The source file is never written.
//
//   qtrm::QpcdToTriMeshConverter converter(output, checker, source, 1, DBL_MAX, progress);
//   converter.SetLevel(0);
//   if (!converter.ExecuteSelectedBlocks()) return false;

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "qelpcllib/service/foreach/eachblock_detail_combined.h"
#include "qeltrimesh/processing/blocktriangulator.h"
#include "qeltrimesh/service/common/miniblockmaskfiller.h"
#include "qeltrimesh/service/trimeshfile/trimeshfile.h"

namespace qtrm {

class QpcdToTriMeshConverter : public qpcd::EachBlock_Detail_Combined {
 public:
  /// `maxEdgeLength` DBL_MAX: no long-edge limit. Checker, source and progress must outlive the converter.
  QpcdToTriMeshConverter(std::wstring outputPath, qpcd::SelectionFlagChecker& checker, qpcd::QpcdFile& source,
                         std::uint8_t useMiniblockMask, double maxEdgeLength,
                         qel::RangeStackCallback& progress);

  bool PreExecute() override;
  bool ProcessBlock() override;
  bool PostExecute() override;

  /// The margin of the triangulation frame in mini blocks: the source's block pixel size.
  int GetAroundMiniBlockCount() const { return source_.GetBlockPixelSize(); }
  TriMeshFile& Output() { return output_; }
  /// Whether the output file was created (and so overwritten).
  bool OutputCreated() const { return outputCreated_; }

 private:
  /// Which mini blocks of a source block hold a point that the checker accepts, one bit each.
  struct AcceptedMiniBlocks {
    std::vector<std::uint64_t> bits;
    std::uint64_t lastUse = 0;
    bool At(int index) const { return (bits[static_cast<std::size_t>(index) >> 6] >> (index & 63)) & 1; }
  };
  /// The accepted mini blocks of the current block's neighbour (dx, dy), found once and kept while the walk
  /// is near.
  const AcceptedMiniBlocks& AcceptedAround(int dx, int dy);
  void ReportInsertedPoints();
  /// Appends a triangulated block with its overview cells.
  bool StoreBlock(qel::TriMesh& mesh, PointUserData* userData, const PointArray* extraPoints);

  std::wstring outputPath_;
  qpcd::QpcdFile& source_;
  TriMeshFile output_;
  std::unique_ptr<BlockTriangulator> triangulator_;
  std::uint8_t useMiniblockMask_;
  double maxEdgeLength_;
  BlockMask mask_;
  std::map<std::pair<int, int>, AcceptedMiniBlocks> accepted_;
  std::uint64_t acceptedUses_ = 0;
  qpcd::BlockZoom cells_;
  bool singleBlock_;
  /// A cancel during a one-block source ends the walk after the block and fails the make.
  bool cancelled_ = false;
  bool outputCreated_ = false;
  std::uint64_t reportedPoints_ = 0;
};

}  // namespace qtrm
