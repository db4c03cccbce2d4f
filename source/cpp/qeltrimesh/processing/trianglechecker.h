#pragma once
// qtrm::TriangleChecker: hides or shows the triangles of the selection, or gives them a colour of their own
// or takes it away. Hidden triangles take part, so that they can be shown again; the triangle parts are
// written back in place, the mesh is not rebuilt. A later rebuild of a block forgets both.
//
//   qtrm::TriangleChecker hide(checker, file, qtrm::TriangleMode::Hide, 1, progress, {128, 128, 128});
//   if (!hide.ExecuteSelectedBlocks()) return false;

#include <cstdint>

#include "qeltrimesh/service/foreach/trimesheachblock.h"

namespace qtrm {

enum class TriangleMode : std::uint8_t {
  Hide = 0,     ///< Clears the kept bit on all three edges.
  Show = 1,     ///< Sets it on all three edges, also on triangles hidden by the long-edge limit.
  Color = 2,    ///< A shown triangle takes the colour as its own.
  Uncolor = 3,  ///< A shown triangle loses its own colour; the colour bytes stay.
};

class TriangleChecker : public TriMeshEachBlock_Single {
 public:
  /// `selectionMode` is the per-triangle test in blocks that a shape crosses (Selection::CheckBlockBox).
  /// Another mode than the four changes nothing.
  TriangleChecker(qpcd::SelectionFlagChecker& checker, TriMeshFile& file, std::uint8_t mode,
                  std::uint8_t selectionMode, qel::RangeStackCallback& progress, const qel::QRGB& color);

  bool ProcessBlock() override;
  void ProcessTriangle() override;

 private:
  std::uint8_t mode_;
  qel::QRGB color_;
};

}  // namespace qtrm
