// Every long operation of the five libraries that writes, failed at each write in turn as a disk that fills
// up fails it and every write after it: each failed run reports the failure, leaves no file beyond its
// outputs, harms nothing else, and leaves no output that opens as a good file.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <iostream>
#include <string>

#include "libraries/failingwrites.h"
#include "libraries/long_operations.h"
#include "support/support.h"

namespace qel::test {
namespace {

TEST_F(LongOperations, FailedAtEachWriteFailAndHarmNothing) {
  std::uint64_t counted = 0;
  for (const LongOperation& operation : Table()) {
    SCOPED_TRACE(operation.name);
    if (!operation.unmendedWriteFault.empty()) {
      std::cout << "Not yet mended, passed by: " << operation.name << ": " << operation.unmendedWriteFault
                << "\n";
      continue;
    }
    // What a failed run leaves of a made file is its own, not the previous run's.
    auto prepare = [&] {
      if (operation.prepare) operation.prepare();
      if (operation.leftLooksFinished)
        for (const std::filesystem::path& output : operation.outputs)
          std::filesystem::remove(folder / output);
    };
    prepare();
    std::uint64_t total = 0;
    {
      const FailingWrites seam(folder, 0);
      ASSERT_TRUE(Run(operation)) << RecentLogLines();
      total = seam.Writes();
    }
    // An operation that makes a file anew and whose writes pass the seam by (a C stream, for one) would never
    // meet a full disk here.
    if (operation.leftLooksFinished) {
      EXPECT_GT(total, 0u) << "no write of this operation went through the seam";
    }
    counted += total;
    prepare();
    const FolderBytes before = ReadFolder(folder);
    for (std::uint64_t n : SpreadPoints(total)) {
      SCOPED_TRACE("failing from write " + std::to_string(n) + " of " + std::to_string(total));
      prepare();
      bool succeeded = false;
      std::uint64_t writes = 0;
      {
        const FailingWrites seam(folder, n);
        succeeded = Run(operation);
        writes = seam.Writes();
      }
      if (writes < n) {
        // This run wrote less than the first and never met the failure.
        EXPECT_TRUE(succeeded);
        break;
      }
      EXPECT_FALSE(succeeded);
      ExpectHarmless(operation, before);
      if (operation.leftLooksFinished) {
        EXPECT_FALSE(operation.leftLooksFinished()) << "a half-written output looks finished";
      }
    }
  }
  EXPECT_GT(counted, 0u) << "no write went through the seam";
}

}  // namespace
}  // namespace qel::test
