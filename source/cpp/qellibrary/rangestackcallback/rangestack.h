#pragma once
// The stack of progress ranges through which nested steps of a long operation place their own progress
// within the whole, without knowing where they stand in it.

#include <deque>

namespace qel {

/// A part of the whole operation as fractions of 1: it starts at `start` and covers `size`.
struct ProgressRange {
  double start = 0;
  double size = 1;
};

/// Ranges nested inside each other. The base range (0, 1) is always at the bottom: the stack is never
/// empty, and popping its last range puts the base range back.
class RangeStack {
 public:
  RangeStack() { Reset(); }

  /// Empties the stack down to the base range (0, 1).
  void Reset();
  /// Pushes the part (start, size) of the current top range, both given as fractions of it:
  /// (top.start + start * top.size, size * top.size).
  void Push(double start, double size);
  /// Removes the top range; the base range comes back when the last one goes. Popping a stack that is
  /// somehow empty is misuse and ends in the fatal report (qel::ReportFatal).
  void Pop();
  ProgressRange Top() const { return ranges_.back(); }
  /// Number of ranges, the base range included.
  std::size_t Depth() const { return ranges_.size(); }

 private:
  std::deque<ProgressRange> ranges_;
};

}  // namespace qel
