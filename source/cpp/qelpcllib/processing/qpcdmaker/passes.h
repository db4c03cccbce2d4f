#pragma once
// What the maker's passes share: how often they report and the record of the block-sorted temporary file.

#include <cstdint>

#include "qelpcllib/processing/qpcdmaker/qpcdmaker.h"

namespace qpcd {

/// Points read or written between two progress reports of a pass.
inline constexpr std::int64_t kReportEvery = 1000000;
/// The bytes of a temporary record before the point's fields.
inline constexpr std::int64_t kRecordBytes = sizeof(IndexedColoredPoint);

}  // namespace qpcd
