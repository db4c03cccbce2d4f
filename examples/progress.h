#pragma once
// The progress callback that every long operation of the libraries calls: a bar on standard error.

#include <cstdint>
#include <string>

namespace demo {

/// Starts a bar for the next operation (ending any bar still open); the callback draws it.
void BeginProgress(const std::string& label);
/// Ends the current bar's line; nothing when none is open.
void EndProgress();

/// Has the signature of the libraries' ProgressCallback. `fraction` is the part done of the current step,
/// which spans `rangeSize` from `rangeStart` of the whole operation. Answers 1: never cancels.
std::uint32_t ShowProgress(std::uint64_t code, std::int64_t id, std::uint32_t current, std::uint32_t total,
                           double fraction, double rangeStart, double rangeSize);

}  // namespace demo
