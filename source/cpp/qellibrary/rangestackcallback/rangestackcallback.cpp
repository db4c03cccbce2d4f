#include "qellibrary/rangestackcallback/rangestackcallback.h"

#include <algorithm>
#include <cmath>

namespace qel {

namespace {

// current / total as the host sees it: 0 for a zero total or a quotient that is not a number, else clamped
// to 0..1.
double ClampedFraction(double current, double total) {
  if (total == 0) return 0.0;
  const double fraction = current / total;
  if (std::isnan(fraction)) return 0.0;
  return std::clamp(fraction, 0.0, 1.0);
}

// The range that a report of `fraction` reaches the host with, as the host guide promises it: the whole,
// rangeStart + fraction x rangeSize as the host computes it, never goes below `shown`, the whole it was shown
// last, and a step done whose range ends the whole shows exactly 1. `shown` becomes the whole now shown.
ProgressRange HostRange(ProgressRange range, double fraction, double& shown) {
  // Nested ranges end the whole within a few units of the last place; a real step short of the end is at
  // least a millionth of it away.
  constexpr double kEndTolerance = 1e-9;
  if (fraction == 1.0 && std::abs(range.start + range.size - 1.0) <= kEndTolerance) {
    range.size = 1.0 - range.start;
    // 1 - start is exact from start 0.5 on; below it the rounded size may miss 1 by a unit of the last place.
    for (int k = 0; k < 4 && range.start + range.size != 1.0; ++k)
      range.size = std::nextafter(range.size, range.start + range.size < 1.0 ? 2.0 : -1.0);
  }
  const double whole = range.start + fraction * range.size;
  if (whole > 1.0)
    range = {1.0, 0.0};
  else if (whole < shown)
    range = {shown, 0.0};
  shown = std::max(shown, std::min(whole, 1.0));
  return range;
}

// Calls the host with a progress report whose counters and fraction the caller has worked out.
bool SendProgress(RangeStackCallback& progress, std::int64_t current, std::int64_t total, double fraction) {
  // The host receives the counters' low 32 bits; a total that is 0 there would be a division by zero for a
  // host that shows current / total, and the step it stands for has counted nothing yet.
  auto hostCurrent = std::uint32_t(current), hostTotal = std::uint32_t(total);
  if (hostTotal == 0) hostCurrent = 0, hostTotal = 1;
  const ProgressRange range = HostRange(progress.stack.Top(), fraction, progress.shown);
  return progress.callback(progress.stageCode | progress.progressBits, progress.id, hostCurrent, hostTotal,
                           fraction, range.start, range.size) != progress.cancelValue;
}

}  // namespace

ProgressDefaults& CurrentProgressDefaults() {
  static ProgressDefaults defaults;
  return defaults;
}

void ResetProgressDefaults() { CurrentProgressDefaults() = ProgressDefaults{}; }

RangeStackCallback::RangeStackCallback(ProgressCallback hostCallback) : callback(hostCallback) {
  const ProgressDefaults& d = CurrentProgressDefaults();
  progressBits = d.progressBits;
  queryBits = d.queryBits;
  messageBits = d.messageBits;
  cancelValue = d.cancelValue;
  noStage = d.noStage;
  stageCode = d.noStage;
}

void RangeStackCallback::SetStage(std::uint64_t code) {
  if (code != noStage) stageCode = code;
}

bool RangeStackCallback::Report(std::int64_t reportCurrent, std::int64_t reportTotal) {
  if (!callback) return true;
  const double fraction = ClampedFraction(double(reportCurrent), double(reportTotal));
  current = reportCurrent;
  total = reportTotal;
  return SendProgress(*this, reportCurrent, reportTotal, fraction);
}

bool RangeStackCallback::ReportBlock(const TPoint2d<std::int32_t>& cell, const TPoint2d<std::int32_t>& grid) {
  if (!callback) return true;
  const std::int32_t rows = grid.x, columns = grid.y;
  if (columns > 20) {
    const bool first = cell.x == 0 && cell.y == 0;
    const bool last = cell.x == rows - 1 && cell.y == columns - 1;
    if (!first && !last && cell.x == lastCell.x) return true;
  }
  // Products in 64 bits: the host receives their low 32 bits, the fraction is exact.
  const std::int64_t index = std::int64_t(cell.x) * columns + cell.y;
  const std::int64_t cells = std::int64_t(rows) * columns;
  const double fraction = ClampedFraction(double(index), double(cells == 0 ? 1 : cells));
  current = index;
  total = cells;
  lastCell = cell;
  return SendProgress(*this, index, cells, fraction);
}

bool RangeStackCallback::ReportBlockDone(const TPoint2d<std::int32_t>& cell,
                                         const TPoint2d<std::int32_t>& grid) {
  const bool rowEnds = cell.y + 1 >= grid.y;
  return ReportBlock(
      rowEnds ? TPoint2d<std::int32_t>{cell.x + 1, 0} : TPoint2d<std::int32_t>{cell.x, cell.y + 1}, grid);
}

bool RangeStackCallback::ReportStageDone(std::uint64_t stage) {
  SetStage(stage);
  if (total == 0) total = 1;
  return Report(total, total);
}

void RangeStackCallback::SendStage(std::uint64_t code) {
  if (callback) callback(messageBits | code, -1, 0, 0, 0.0, 0.0, 0.0);
}

bool RangeStackCallback::SendQuery(std::uint64_t code) {
  if (!callback) return true;
  return callback(queryBits | code, -1, 0, 0, 0.0, 0.0, 0.0) != cancelValue;
}

TMinMax<double> BlockShare(const TPoint2d<std::int32_t>& cell, const TPoint2d<std::int32_t>& grid) {
  const std::int64_t cells = std::int64_t(grid.x) * grid.y;
  if (cells <= 0) return {0.0, 0.0};
  return EqualShare(std::int64_t(cell.x) * grid.y + cell.y, cells);
}

Array<TMinMax<double>> MakeRangeArray(const Array<double>& weights) {
  Array<TMinMax<double>> ranges;
  if (weights.IsEmpty() || !ranges.Create(weights.GetCount())) return ranges;
  double start = 0;
  for (std::int64_t i = 0; i < weights.GetCount(); ++i) {
    ranges[i] = {start, weights[i]};
    start += weights[i];
  }
  return ranges;
}

}  // namespace qel
