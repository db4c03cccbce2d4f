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

#include "qelpcllib/service/qpcdfile/qpcdformat.h"

namespace qpcd {

/// Which active points pass. The same five bytes are the host's record and the parameter blocks' field.
struct [[gnu::packed]] ActivePointQualifier {
  std::uint8_t acceptSpecial = 1;  ///< Non-zero: active points with the special bit may pass.
  /// The value (0 or 1) that the kind's bit in `kindMask` must have for a non-special active point to pass;
  /// any other value rejects them all.
  std::uint8_t kindValue = 0;
  std::uint8_t acceptExtra = 1;     ///< Non-zero: points with the extra mark may pass.
  std::uint16_t kindMask = 0xFFFF;  ///< Bit k stands for point kind k.

  friend bool operator==(const ActivePointQualifier&, const ActivePointQualifier&) = default;
};
static_assert(sizeof(ActivePointQualifier) == 5 && offsetof(ActivePointQualifier, kindMask) == 3);

/// Special points only (and with them extra-marked ones): what a checker starts with.
inline constexpr ActivePointQualifier DefaultQualifier{1, 0, 1, 0xFFFF};
/// Every active point.
inline constexpr ActivePointQualifier AllActiveQualifier{1, 1, 1, 0xFFFF};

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

  /// Whether a point's or cell's flag byte passes: it must be active; a special point passes by
  /// `acceptSpecial`, any other by its kind's mask bit matching `kindValue`; an extra-marked one also needs
  /// `acceptExtra`.
  bool CheckFlags(std::uint8_t f) const {
    if (!HasFlag(f, PointFlag::Active)) return false;
    if (HasFlag(f, PointFlag::Special)) {
      if (qualifier.acceptSpecial == 0) return false;
    } else {
      const std::uint8_t bit = static_cast<std::uint8_t>((qualifier.kindMask >> PointKindOf(f)) & 1);
      if (bit != qualifier.kindValue) return false;
    }
    if (HasFlag(f, PointFlag::ExtraMark) && qualifier.acceptExtra == 0) return false;
    return true;
  }

  ActivePointQualifier qualifier = DefaultQualifier;

 private:
  std::deque<ActivePointQualifier> savedQualifiers_;
};

}  // namespace qpcd
