#pragma once
// The progress and cancel record of one long operation. An exported function wraps the host's callback in a
// record on its stack and hands the record down by pointer; each nested step pushes its share of the current
// range, reports its own counters and pops the share when done:
//
//   qel::RangeStackCallback progress(callback);
//   {
//     qel::ScopedProgressRange reading(progress, 0.0, 0.8);   // the first 80 percent of the whole
//     for (std::int64_t i = 0; i < count; ++i)
//       if (!progress.Report(i, count)) return false;         // the host cancelled
//   }
//
// A record belongs to one thread at a time; the callback is called on the thread that runs the operation.

#include <concepts>
#include <cstdint>

#include "qellibrary/array/array.h"
#include "qellibrary/geometry/point.h"
#include "qellibrary/rangestackcallback/rangestack.h"

namespace qel {

/// The host's progress function. `code` is the stage code OR'ed with the progress bits, or a message or
/// question code OR'ed with the message or query bits; `id` names the item being worked on (-1 for none);
/// `fraction` is current / total clamped to 0..1; `rangeStart` and `rangeSize` place the step within the
/// whole operation. An answer equal to the record's cancel value (0) asks the operation to stop.
using ProgressCallback = std::uint32_t (*)(std::uint64_t code, std::int64_t id, std::uint32_t current,
                                           std::uint32_t total, double fraction, double rangeStart,
                                           double rangeSize);

/// The values copied into every record when it is built. Each library sets them when it is attached to the
/// process (ResetProgressDefaults); they are process-wide within one library.
struct ProgressDefaults {
  std::uint64_t progressBits = 2;
  std::uint64_t queryBits = 8;
  std::uint64_t messageBits = 1;
  std::uint32_t attachReason = 1;  ///< The entry point's reason code (process attach).
  std::uint64_t noStage = 0;       ///< The stage value that means "keep the current stage".
  std::uint32_t cancelValue = 0;   ///< The host's answer that cancels.
};

/// This library's progress defaults.
ProgressDefaults& CurrentProgressDefaults();
/// Sets this library's progress defaults to 2, 8, 1, attach reason 1, no stage 0 and cancel value 0, as a
/// library's entry point does on load.
void ResetProgressDefaults();

/// Progress and cancel record around the host's callback. The fields are open so that the geometry exporter
/// can fill them itself; other code goes through the operations.
struct RangeStackCallback {
  std::uint64_t progressBits;
  std::uint64_t queryBits;
  std::uint64_t messageBits;
  std::uint32_t cancelValue;
  std::uint64_t noStage;
  RangeStack stack;
  ProgressCallback callback = nullptr;  ///< May be null: every report then succeeds and messages vanish.
  std::uint64_t stageCode;
  std::int64_t id = -1;
  std::int64_t current = 0;
  std::int64_t total = 1;
  TPoint2d<std::int32_t> lastCell;  ///< Row and column of the last block reported by ReportBlock.
  /// The part of the whole that the host was last shown (rangeStart + fraction x rangeSize). No report goes
  /// below it: one that would, because nested ranges round or a step reports over a range that an earlier
  /// step already covered, reaches the host as the range (shown, 0), so the host's bar holds still.
  double shown = 0;

  /// Copies the library's defaults and starts with the base range (0, 1), no stage and id -1.
  explicit RangeStackCallback(ProgressCallback hostCallback = nullptr);

  /// Pushes (start, size) as fractions of the current range; pop with `stack.Pop()` or use
  /// ScopedProgressRange.
  void PushRange(double start, double size) { stack.Push(start, size); }
  /// Pushes an entry of a table built by MakeRangeArray: min holds the start and max the size.
  void PushRange(const TMinMax<double>& range) { stack.Push(range.min, range.max); }

  /// Sets the stage code sent with every report; the no-stage value keeps the current one.
  void SetStage(std::uint64_t code);
  /// Reports `current` of `total` within the current range. False when the host asked to cancel. The host
  /// never sees a total of 0: a step that counts nothing reaches it as 0 of 1. A report of a step done whose
  /// range ends the whole reaches it as exactly 1 (a range of 5/6 + 1/6 would end at 0.9999999999999999).
  bool Report(std::int64_t current, std::int64_t total);
  /// Reports block (row, column) of a grid of (rows, columns) blocks. On grids wider than 20 columns only the
  /// first cell, the last cell and the first cell reported in each new row reach the host (about one call per
  /// row); the others return true at once. False when the host asked to cancel.
  bool ReportBlock(const TPoint2d<std::int32_t>& cell, const TPoint2d<std::int32_t>& grid);
  /// Reports that block (row, column) of a grid of (rows, columns) blocks is done: the walk has come to the
  /// block after it in the order ReportBlock counts them, (row, column + 1) or the first of the next row, and
  /// to the end of the grid after its last block. With BlockShare around each block's work the whole never
  /// goes back, and a walk over every block ends at 100 percent. Thinned as ReportBlock is, so on a wide
  /// grid about once a row, at the row's end. False when the host asked to cancel.
  bool ReportBlockDone(const TPoint2d<std::int32_t>& cell, const TPoint2d<std::int32_t>& grid);
  /// Sets the stage and reports the step at 100 percent (total, total), a total of 0 taken as 1.
  bool ReportStageDone(std::uint64_t stage);
  bool ReportStageDone() { return ReportStageDone(noStage); }
  /// Tells the host of a message `code` (OR'ed with the message bits); the answer is not looked at.
  void SendStage(std::uint64_t code);
  /// Asks the host question `code` (OR'ed with the query bits). False when it answered with the cancel
  /// value; true without a callback.
  bool SendQuery(std::uint64_t code);
};

/// Turns step weights into ranges for PushRange: entry i holds in `min` the sum of the weights before it (its
/// start) and in `max` weight i itself (its size, not its end). The weights are not normalised; weights that
/// sum to 1 cover the whole. Empty when the array cannot be created.
Array<TMinMax<double>> MakeRangeArray(const Array<double>& weights);

/// The range of part `part` of `parts` equal parts, for PushRange and ScopedProgressRange.
template <std::integral Count>
TMinMax<double> EqualShare(Count part, Count parts) {
  const auto whole = static_cast<double>(parts);
  return {static_cast<double>(part) / whole, 1.0 / whole};
}

/// The share of block (row, column) of a grid of (rows, columns) blocks, counted as ReportBlock counts them,
/// for PushRange and ScopedProgressRange: a block walk pushes it around each block's work, so that what the
/// block reports of itself falls inside the block's own part of the walk.
TMinMax<double> BlockShare(const TPoint2d<std::int32_t>& cell, const TPoint2d<std::int32_t>& grid);

/// Pushes a range in its constructor and pops it in its destructor. A null record does nothing, for steps
/// that may run without progress.
class ScopedProgressRange {
 public:
  ScopedProgressRange(RangeStackCallback& progress, double start, double size) : progress_(&progress) {
    progress_->PushRange(start, size);
  }
  ScopedProgressRange(RangeStackCallback* progress, double start, double size) : progress_(progress) {
    if (progress_) progress_->PushRange(start, size);
  }
  ScopedProgressRange(RangeStackCallback& progress, const TMinMax<double>& range)
      : ScopedProgressRange(progress, range.min, range.max) {}
  ScopedProgressRange(RangeStackCallback* progress, const TMinMax<double>& range)
      : ScopedProgressRange(progress, range.min, range.max) {}
  ~ScopedProgressRange() {
    if (progress_) progress_->stack.Pop();
  }
  ScopedProgressRange(const ScopedProgressRange&) = delete;
  ScopedProgressRange& operator=(const ScopedProgressRange&) = delete;

 private:
  RangeStackCallback* progress_;
};

}  // namespace qel
