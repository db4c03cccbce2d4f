// Every long operation of the five libraries as a host's progress bar shows it: the part of the whole that a
// report stands for (rangeStart + fraction x rangeSize) never goes back, and a run that succeeds ends with
// the whole done.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "libraries/long_operations.h"

namespace qel::test {
namespace {

constexpr std::uint64_t kProgressBits = 2;

std::vector<double> wholes;

std::uint32_t RecordingProgress(std::uint64_t code, std::int64_t, std::uint32_t, std::uint32_t,
                                double fraction, double rangeStart, double rangeSize) {
  // Messages and questions stand for no part of the whole.
  if ((code & kProgressBits) != 0) wholes.push_back(rangeStart + fraction * rangeSize);
  return 1;
}

TEST_F(LongOperations, ProgressNeverGoesBackAndEndsWithTheWhole) {
  for (const LongOperation& operation : Table()) {
    SCOPED_TRACE(operation.name);
    if (operation.prepare) operation.prepare();
    wholes.clear();
    ASSERT_TRUE(operation.run(RecordingProgress)) << RecentLogLines();
    std::string shown;
    for (double whole : wholes) shown += fmt::format(" {:.4f}", whole);
    if (wholes.empty()) {
      ADD_FAILURE() << "no report";
      continue;
    }
    const auto back =
        std::is_sorted_until(wholes.begin(), wholes.end(), [](double a, double b) { return a < b - 1e-12; });
    EXPECT_EQ(back, wholes.end()) << "went back at report " << back - wholes.begin() + 1 << ":" << shown;
    EXPECT_NEAR(wholes.back(), 1.0, 1e-12) << "ended short:" << shown;
  }
}

}  // namespace
}  // namespace qel::test
