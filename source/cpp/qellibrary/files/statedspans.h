#pragma once
// The stretches of a file that its headers state for its blocks, checked against one another before any
// count in those headers sizes an array.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

namespace qel {

/// A stretch of a file that a header states: where it begins, how many bytes it takes, and whose it is.
template <typename Owner>
struct StatedSpan {
  std::int64_t position = 0, size = 0;
  Owner owner{};
};

/// A stated stretch that runs into the next one, and the bytes that lie between their beginnings.
template <typename Owner>
struct SpanOverrun {
  StatedSpan<Owner> span;
  std::int64_t room = 0;
};

/// The first stretch, by position, that takes more bytes than lie before the next stretch at a later
/// position; none when every one fits. Stretches at one position are left to the file's own diagnostics,
/// and the last one, which only the end of the file bounds, to the read that finds the file cut short.
template <typename Owner>
std::optional<SpanOverrun<Owner>> FirstOverrun(std::vector<StatedSpan<Owner>> spans) {
  std::sort(spans.begin(), spans.end(), [](const auto& a, const auto& b) { return a.position < b.position; });
  for (std::size_t i = 0, next = 0; i < spans.size(); ++i) {
    while (next < spans.size() && spans[next].position <= spans[i].position) ++next;
    if (next == spans.size()) break;
    const std::int64_t room = spans[next].position - spans[i].position;
    if (spans[i].size > room) return SpanOverrun<Owner>{spans[i], room};
  }
  return std::nullopt;
}

}  // namespace qel
