/*
 * Ranges are stored as fractions of the whole operation, so Top needs no walk down the stack.
 */
#include "qellibrary/rangestackcallback/rangestack.h"

#include "qellibrary/log/log.h"

namespace qel {

void RangeStack::Reset() {
  ranges_.clear();
  ranges_.push_back({0.0, 1.0});
}

void RangeStack::Push(double start, double size) {
  const ProgressRange top = Top();
  // Top (0.5, 0.5) with Push(0.2, 0.4) gives (0.6, 0.2).
  ranges_.push_back({top.start + start * top.size, size * top.size});
}

void RangeStack::Pop() {
  if (ranges_.empty()) ReportFatal(L"Trying to pop zero range stack", Site{105});
  ranges_.pop_back();
  if (ranges_.empty()) ranges_.push_back({0.0, 1.0});
}

}  // namespace qel
