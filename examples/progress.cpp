#include "progress.h"

#include <algorithm>
#include <cstdio>

namespace demo {
namespace {

// A plain function pointer carries no state, so the bar that it draws lives here.
std::string label;
int shownPercent = -1;

constexpr std::uint64_t kProgressBit = 2;  // the other codes are messages and questions
constexpr int kBarWidth = 30;

void Draw(int percent) {
  const int filled = percent * kBarWidth / 100;
  std::fprintf(stderr, "\r  %-22s [%s%s] %3d%%", label.c_str(), std::string(filled, '#').c_str(),
               std::string(kBarWidth - filled, ' ').c_str(), percent);
  std::fflush(stderr);
}

}  // namespace

void BeginProgress(const std::string& text) {
  EndProgress();
  label = text;
  shownPercent = -1;
}

void EndProgress() {
  if (shownPercent >= 0) std::fputc('\n', stderr);
  shownPercent = -1;
}

std::uint32_t ShowProgress(std::uint64_t code, std::int64_t, std::uint32_t, std::uint32_t, double fraction,
                           double rangeStart, double rangeSize) {
  if (!(code & kProgressBit)) return 1;
  const double whole = std::clamp(rangeStart + fraction * rangeSize, 0.0, 1.0);
  // Nested steps may start again from their own beginning; the bar never runs backwards.
  const int percent = std::max(static_cast<int>(whole * 100), shownPercent);
  if (percent != shownPercent) Draw(percent);
  shownPercent = percent;
  return 1;
}

}  // namespace demo
