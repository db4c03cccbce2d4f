// Every container failure that a test can provoke, read back from the error log: the report's tail names
// the raiser's fixed number and its file, whatever line of the source raised it, and the containers that
// log a line of their own do so under their logged name and number.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "qellibrary/array/array.h"
#include "qellibrary/array/array2d.h"
#include "qellibrary/array/array3dvariable.h"
#include "qellibrary/array/arraybuffer.h"
#include "qellibrary/array/filebufferedarrays.h"
#include "qellibrary/geometry/point.h"
#include "qellibrary/log/log.h"
#include "support/support.h"

namespace qel {
namespace raisertest {
/// A record of a named type, as every record of the libraries is.
struct Block {
  std::int32_t count = 0;
  double height = 0;
};
}  // namespace raisertest

namespace {

using raisertest::Block;

/// A stream whose every read and write fails.
std::stringstream FailedStream() {
  // Setting failbit by hand makes the stream's own sentry refuse each later read or write, so no
  // bytes move. The returned stream keeps that state, because moving a stream carries its state
  // along.
  std::stringstream stream;
  stream.setstate(std::ios::failbit);
  return stream;
}

/// `levels` levels of `size` cells each.
Array<TPoint2d<int>> Levels(int levels, TPoint2d<int> size) {
  Array<TPoint2d<int>> sizes(levels);
  sizes.Fill(size);
  return sizes;
}

// One row of the table below. `fails` joins its setup steps and the failing call with &&, so a
// setup step that goes wrong also yields false and fails the row instead of passing for the
// expected refusal.
struct Raiser {
  const char* what;
  std::function<bool()> fails;       ///< The failing call; true when it answered false.
  std::vector<std::string> written;  ///< Pieces of the log, in order.
};

TEST(ContainerRaisers, EveryReportStatesItsRaisersFixedNumberAndFile) {
  // Never read here, but it has to outlive the loop, because the reports raise message boxes as
  // well as writing to the log.
  platform::testing::CaptureMessageBoxes boxes;
  // Builds the last line of a full report. It starts with the line break before that line, so it
  // matches only at the beginning of a line.
  auto tail = [](int number, const char* file) {
    return fmt::format("\nError at line {} in \"source/cpp/qellibrary/array/{}\"", number, file);
  };
  // Builds the shorter entry that a container logs under its own name: file, function and number,
  // then a space and a line break.
  auto line = [](const char* file, const char* function, int number) {
    return fmt::format("source/cpp/qellibrary/array/{} {} {} \n", file, function, number);
  };
  const std::vector<Raiser> raisers = {
      {"an array beyond the memory",
       [] {
         // 1000 doubles need 8000 bytes, well over the 1000 pretended here. The limit stays in
         // force until the loop lifts it.
         platform::testing::PretendAvailableMemory(1000);
         return !Array<double>().Create(1000);
       },
       {"Trying make array with size 1000(0.00GB)", tail(147, "array.h")}},
      {"a counted write beyond the array",
       [] {
         std::stringstream stream;
         // The report names the last index asked for: a count of 4 reaches index 3, one past the
         // last element of an array of 3.
         return !Array<int>(3).WriteAt(stream, 4);
       },
       {"Trying to access element 3 from array with size 3", tail(614, "array.h")}},
      {"a write into a failed stream",
       [] {
         std::stringstream stream = FailedStream();
         return !Array<int>(3).Write(stream);
       },
       {"Trying to write 12 bytes to file at position -1", tail(632, "array.h")}},
      {"a read from a stream cut short",
       [] {
         // Three bytes are fewer than the 12 that three ints need, so the read runs into the end
         // of the stream.
         std::stringstream stream("abc");
         return !Array<int>(3).Read(stream);
       },
       {"Trying to read 12 bytes from file at position -1", tail(574, "array.h")}},
      {"a grid beyond the memory",
       [] {
         platform::testing::PretendAvailableMemory(1000);
         return !Array2d<double>().Create({100, 100});
       },
       {"Trying make array with size 100x100(0.00GB)", tail(75, "array2d.h")}},
      {"a grid read from a stream cut short",
       [] {
         Array2d<int> grid;
         std::stringstream stream("abc");
         // Create has to succeed first, or the row would test the wrong refusal. The grid holds 16
         // bytes but the report speaks of 8, since it is one column of two ints that cannot be
         // read.
         return grid.Create({2, 2}) && !grid.LoadFromFile(stream);
       },
       {"Trying to read 8 bytes from file at position -1", tail(574, "array2d.h")}},
      {"a grid read without its shape",
       [] {
         // The stream does hold bytes, so the refusal comes from the grid having no shape and not
         // from a lack of data.
         std::stringstream stream("abcdefgh");
         return !Array2d<Block>().LoadFromFile(stream);
       },
       {line("array2d.h", "qel::Array2d<struct qel::raisertest::Block>::LoadFromFile", 266)}},
      {"a level table beyond the memory",
       [] {
         platform::testing::PretendAvailableMemory(1000);
         // One level of 100 by 100 is reported as its total of 10000 cells, unlike the grid above,
         // which reports 100x100.
         return !Array3dVariable<double>().Create(Levels(1, {100, 100}));
       },
       {"Trying make array with size 10000(0.00GB)", tail(89, "array3dvariable.h")}},
      {"a level table read without cells",
       [] {
         std::stringstream stream("abcdefgh");
         return !Array3dVariable<Block>().LoadFromFile(stream);
       },
       {line("array3dvariable.h", "qel::Array3dVariable<struct qel::raisertest::Block>::LoadFromFile", 301)}},
      {"a level table read from a stream cut short",
       [] {
         Array3dVariable<int> table;
         std::stringstream stream("abc");
         // The first block, two ints of level 0, needs 8 bytes and finds 3, so the report stops at
         // block [0;0].
         return table.Create(Levels(2, {2, 2})) && !table.LoadFromFile(stream);
       },
       {"Trying to read block [0;0] of [2;2] from file", tail(318, "array3dvariable.h")}},
      {"a level table written into a failed stream",
       [] {
         Array3dVariable<int> table;
         std::stringstream stream = FailedStream();
         return table.Create(Levels(2, {2, 2})) && !table.SaveToFile(stream, 0);
       },
       {"Trying to write block [0;0] of [2;2] to file", tail(357, "array3dvariable.h")}},
      {"an append beyond the memory",
       [] {
         ArrayBuffer<TPoint3d<double>> buffer;
         // A single point of three doubles takes 24 bytes, so a limit of 10 refuses even the first
         // append. Two entries follow in order: the full report from the array underneath, then
         // the buffer's own line.
         platform::testing::PretendAvailableMemory(10);
         return !buffer.Emplace({500000, 4000000, 10});
       },
       {tail(147, "array.h"),
        line("arraybuffer.h", "qel::ArrayBuffer<struct qel::TPoint3d<double> >::Emplace", 211)}},
      {"an add beyond the memory",
       [] {
         ArrayBuffer<TPoint3d<double>> buffer;
         platform::testing::PretendAvailableMemory(10);
         // Fails in the same way as Emplace above; only the function name and the number in the
         // second entry tell the two apart.
         return !buffer.Add({500000, 4000000, 10});
       },
       {tail(147, "array.h"),
        line("arraybuffer.h", "qel::ArrayBuffer<struct qel::TPoint3d<double> >::Add", 188)}},
      {"a buffered array asked for by an unknown index",
       [] {
         FileBufferedArrays<TPoint3d<double>> arrays;
         std::deque<TPoint3d<double>> out;
         const bool opened = arrays.Open((test::TestFolder() / "arrays.tmp").wstring());
         // The answer is kept in a variable so that the swap file can be deleted before returning,
         // whichever way the call went.
         const bool failed = opened && !arrays.Get(0, out);
         arrays.DeleteSwapFile();
         return failed;
       },
       {line("filebufferedarrays.h", "qel::FileBufferedArrays<struct qel::TPoint3d<double> >::Get", 243)}},
  };
  for (const Raiser& raiser : raisers) {
    SCOPED_TRACE(raiser.what);
    // Each row starts without a log, so a piece left by an earlier row cannot satisfy this one.
    // Removing a file that does not exist is no error.
    std::filesystem::remove(LogFilePaths()[0]);
    const bool failed = raiser.fails();
    // Lifted before anything is checked, so that a row's memory limit does not reach the next row.
    platform::testing::PretendAvailableMemory(std::nullopt);
    EXPECT_TRUE(failed);
    const std::string log = test::ReadFile(LogFilePaths()[0]);
    std::size_t at = 0;
    for (const std::string& piece : raiser.written) {
      // The search starts behind the previous match, which is what enforces the order. When a
      // piece is missing, `at` stays where it was and the remaining pieces are still looked for.
      const std::size_t found = log.find(piece, at);
      EXPECT_NE(found, std::string::npos) << "\"" << piece << "\" not in order in:\n" << log;
      if (found != std::string::npos) at = found + piece.size();
    }
  }
}

}  // namespace
}  // namespace qel
