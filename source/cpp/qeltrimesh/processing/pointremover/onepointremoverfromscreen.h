#pragma once
// qtrm::OnePointRemoverFromScreen: the point edit of one click in the host's view. The mesh point drawn
// nearest to the viewer within 5 pixels of the click (20 when there is none) is removed, restored or swapped,
// and its blocks are rebuilt. Only blocks under the click inside the host's region are searched, nearest
// first, and in them only points inside the region; points behind the eye or beyond the far plane and the
// border points that every cut makes anew never count.
//
//   qtrm::OnePointRemoverFromScreen remover(file, current, progress, origin, mode);
//   switch (remover.Execute(click, current.view)) { case qtrm::ScreenEditResult::Changed: ... }

#include <cstdint>

#include "qellibrary/opengl/viewmatrixes.h"
#include "qeltrimesh/service/foreach/trimesheachblock.h"

namespace qtrm {

enum class ScreenEditResult : std::int32_t {
  Changed = 0,  ///< A point was changed and its blocks rebuilt.
  NoPoint = 1,  ///< No point near the click; nothing was written.
  Failed = 2,   ///< Logged.
};

class OnePointRemoverFromScreen : public TriMeshEachBlock_Single {
 public:
  /// `current` is the host's selection, whose region (shape 1) and flag settings decide what is searched.
  OnePointRemoverFromScreen(TriMeshFile& file, const qpcd::SelectionFlagChecker& current,
                            qel::RangeStackCallback& progress, const qel::TPoint3d<double>& origin,
                            std::uint8_t mode);

  ScreenEditResult Execute(const qel::TPoint2d<int>& click, const qel::ViewMatrixes& view);

  bool ProcessBlock() override;
  void ProcessPoint() override;
  void ProcessRemovedPoint() override;

 private:
  /// Makes the current record the best candidate when it is nearer to the viewer than the best so far.
  void TestCandidate(bool removedPart);

  qpcd::SelectionFlagChecker own_;
  const qpcd::SelectionFlagChecker& current_;
  qel::TPoint3d<double> origin_;
  std::uint8_t mode_;
  qel::TPoint2d<double> click_;
  double squaredRadius_ = 25.0;
  double bestDepth_ = DBL_MAX;
  bool found_ = false;
  std::int32_t pointIndex_ = -1;
  std::int32_t removedIndex_ = -1;
  qel::TPoint2d<int> bestBlock_{0, 0};
};

}  // namespace qtrm
