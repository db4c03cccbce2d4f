#pragma once
// qtrm::QpcdNoDetailMaker: makes the overview companion of a mesh from the point-cloud file the mesh is made
// from. The companion is a point-cloud block file without detail data: its headers, the block table of every
// level and room for the cells of every overview block above data of the source. The cells are filled later,
// level 1 block by block while the mesh is made, the coarser levels at the end.

#include <string>

#include "qelpcllib/service/qpcdfile/qpcdfile.h"

namespace qtrm {

class QpcdNoDetailMaker : public qpcd::QpcdFile {
 public:
  QpcdNoDetailMaker(const qpcd::QpcdFile& source, std::wstring outputPath);

  /// Writes the companion and sizes it; false (logged) on a failure, leaving what was written.
  bool Execute();
  bool MakeHeaders();
  /// Gives every block of every level an id, and the overview blocks above source data their places.
  bool AssignBlockPositions();

 private:
  const qpcd::QpcdFile& source_;
  std::wstring outputPath_;
  std::uint64_t cellsEnd_ = 0;  ///< End of the room given to the overview cells.
};

}  // namespace qtrm
