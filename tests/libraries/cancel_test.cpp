// Every long operation of the five libraries cancelled at each report in turn: it fails, leaves no file
// beyond its outputs and harms nothing else; a mesh whose edit was cancelled still opens, passes its
// diagnostics and holds all its points, and a cancelled tri-polygon edit changes nothing.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "libraries/long_operations.h"
#include "support/support.h"

namespace qel::test {
namespace {

TEST_F(LongOperations, CancelledAtEachReportFailAndHarmNothing) {
  for (const LongOperation& operation : Table()) {
    if (!operation.cancels) continue;
    SCOPED_TRACE(operation.name);
    if (operation.prepare) operation.prepare();
    reports = 0;
    cancelAt = 0;
    ASSERT_TRUE(Run(operation)) << RecentLogLines();
    const std::uint32_t total = reports;
    // The reports of a whole part done that close the run come when everything is done: a cancel answered
    // there stops nothing, and the run may stand.
    const std::uint32_t closing = lastOpenReport + 1;
    EXPECT_GT(total, 0u) << "no report to cancel at";
    if (operation.prepare) operation.prepare();
    const FolderBytes before = ReadFolder(folder);
    for (std::uint64_t k : SpreadPoints(total)) {
      SCOPED_TRACE("cancelled at report " + std::to_string(k) + " of " + std::to_string(total));
      if (operation.prepare) operation.prepare();
      reports = 0;
      cancelAt = static_cast<std::uint32_t>(k);
      const bool succeeded = Run(operation);
      cancelAt = 0;
      EXPECT_TRUE(!succeeded || k >= closing) << "a cancel answered before the end stood";
      if (!succeeded) ExpectHarmless(operation, before);
    }
  }
}

}  // namespace
}  // namespace qel::test
