#pragma once
// qpcd::SelectionFlagChecker: the point-by-point decision of every walk, loader, conversion, mesh maker and
// viewer: a point takes part when its position lies in both selection shapes and its flag byte passes the
// current active-point qualifier. Parallel work copies the checker per thread.

#include "qelpcllib/service/checker/flagchecker.h"
#include "qelpcllib/service/checker/selection.h"
#include "qelpcllib/service/qpcdfile/qpcdformat.h"

namespace qpcd {

class SelectionFlagChecker : public Selection, public FlagChecker {
 public:
  SelectionFlagChecker() = default;
  SelectionFlagChecker(const SelectionFlagChecker&) = default;
  SelectionFlagChecker& operator=(const SelectionFlagChecker&) = default;
  /// Moves the selection and copies the qualifier with its saved stack.
  SelectionFlagChecker& operator=(SelectionFlagChecker&& other) noexcept {
    Selection::MoveFrom(other);
    FlagChecker::operator=(other);
    return *this;
  }
  ~SelectionFlagChecker() override {
    Selection::Reset();
    qualifier = DefaultQualifier;
  }

  /// Both shapes, then the flag test.
  bool CheckPoint(const ColoredPoint& p) const {
    const qel::TPoint3d<double> at{p.x, p.y, p.z};
    return ContainsPointXY(at, 0) && ContainsPointXY(at, 1) && CheckFlags(p.flags);
  }
  /// Shape 0 only, then the flag test.
  bool CheckPointFirstShape(const ColoredPoint& p) const {
    return ContainsPointXY({p.x, p.y, p.z}, 0) && CheckFlags(p.flags);
  }
};

}  // namespace qpcd
