#pragma once
// The flag test of points and cells: whether a flag byte satisfies the current active-point qualifier. A
// checker keeps a stack of saved qualifiers, so that a processing step can switch to every active point for
// its own lifetime and give the caller's qualifier back when it ends:
//
//   checker.PushQualifier(qpcd::AllActiveQualifier);
//   ... make zoom levels ...
//   checker.PopQualifier();

#include <cstdint>
#include <deque>

#include "qelpcllib/service/points/coloredpoint.h"

namespace qpcd {

/// Special points only (and with them extra-marked ones): what a checker starts with.
inline constexpr ActivePointQualifier DefaultQualifier{1, 0, 1, 0xFFFF};
/// Every active point.
inline constexpr ActivePointQualifier AllActiveQualifier = kAllActivePoints;

class FlagChecker {
 public:
  FlagChecker() = default;
  explicit FlagChecker(const ActivePointQualifier& q) : qualifier(q) {}
  FlagChecker(const FlagChecker&) = default;
  FlagChecker& operator=(const FlagChecker& other) {
    qualifier = other.qualifier;
    CopyFlagSet(other);
    return *this;
  }
  /// The qualifier returns to the default before the stack goes.
  virtual ~FlagChecker() {
    qualifier = DefaultQualifier;
    ClearFlagSet();
  }

  void CopyFlagSet(const FlagChecker& other) {
    if (this == &other) return;
    if (other.savedQualifiers_.empty()) {
      ClearFlagSet();
      return;
    }
    savedQualifiers_ = other.savedQualifiers_;
  }
  void ClearFlagSet() { std::deque<ActivePointQualifier>().swap(savedQualifiers_); }
  /// Saves the current qualifier and makes `q` current.
  void PushQualifier(const ActivePointQualifier& q) {
    savedQualifiers_.push_back(qualifier);
    qualifier = q;
  }
  /// Restores the last saved qualifier; nothing on an empty stack.
  void PopQualifier() {
    if (savedQualifiers_.empty()) return;
    qualifier = savedQualifiers_.back();
    savedQualifiers_.pop_back();
  }
  std::size_t SavedQualifierCount() const { return savedQualifiers_.size(); }

  /// Whether a point's or cell's flag byte passes: it must be active; a point without a kind passes by
  /// `acceptSpecial`, any other by its kind's mask bit matching; an extra-marked one also needs its accept
  /// byte.
  bool CheckFlags(std::uint8_t f) const { return qualifier.Accepts(f); }

  ActivePointQualifier qualifier = DefaultQualifier;

 private:
  std::deque<ActivePointQualifier> savedQualifiers_;
};

}  // namespace qpcd
