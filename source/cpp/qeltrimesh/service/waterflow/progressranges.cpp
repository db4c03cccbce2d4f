#include "qeltrimesh/service/waterflow/progressranges.h"

#include <algorithm>

#include "qellibrary/rangestackcallback/rangestackcallback.h"

namespace qtrm {
namespace {

qel::Array<qel::TMinMax<double>> BuildRanges() {
  qel::Array<double> weights;
  if (weights.Create(static_cast<std::int64_t>(kWfrStageCount))) {
    std::copy(WfrProgressWeights.begin(), WfrProgressWeights.end(), weights.begin());
  }
  return qel::MakeRangeArray(weights);
}

}  // namespace

const qel::Array<qel::TMinMax<double>>& WfrProgressRanges() {
  static const qel::Array<qel::TMinMax<double>> ranges = BuildRanges();
  return ranges;
}

namespace {
// Built when the library is loaded, so that a recognition finds it ready; the function-local table also
// serves callers that run during the loading of other files.
[[maybe_unused]] const auto& loadedRanges = WfrProgressRanges();
}  // namespace

}  // namespace qtrm
