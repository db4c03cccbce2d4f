/*
 * Tests a set that appends arrays to one temporary file and reads them back by index. Open must
 * come first; each add then returns the next index and records a position and count, which Get
 * uses to find the elements. The extended variant stores a header with each array, available after
 * FinishHeaders. Closing or destroying the set removes the file.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <list>
#include <random>
#include <vector>

#include "qellibrary/array/arraybuffer.h"
#include "qellibrary/array/filebufferedarrays.h"
#include "qellibrary/geometry/point.h"
#include "qellibrary/log/log.h"
#include "support/support.h"

namespace qel {
namespace {

using Point = TPoint3d<double>;

std::wstring TempPath(const char* name) { return test::Wide(test::TempDir() / name); }

// Builds n points whose coordinates depend on start, so that arrays made with different starts
// cannot be mistaken for each other: n = 5 and start = 10 end with {14, 20, -10}.
std::vector<Point> Points(int n, double start) {
  std::vector<Point> points;
  for (int i = 0; i < n; ++i) points.push_back({start + i, start * 2, -start});
  return points;
}

TEST(ArrayFileBufferedTest, ArraysLieBackToBack) {
  const std::wstring path = TempPath("three.tmp");
  {
    FileBufferedArrays<Point> set;
    // A refused add uses up no index: the first array after Open still gets 0.
    EXPECT_EQ(set.AddArray(Points(1, 0)), set.kNoIndex) << "not open";
    ASSERT_TRUE(set.Open(path));
    const auto three = Points(3, 1);
    std::deque<Point> none;
    ArrayBuffer<Point> five;
    for (const Point& p : Points(5, 10)) five.Emplace(p);
    EXPECT_EQ(set.AddArray(three), 0);
    EXPECT_EQ(set.AddArray(none), 1);
    EXPECT_EQ(set.AddArray(five), 2);
    // A point takes 24 bytes, so three end at 72. The empty array adds nothing and shares that
    // position with the next one, whose five points end at 192.
    EXPECT_EQ(set.GetEntry(1).position, 72u);
    EXPECT_EQ(set.GetEntry(1).count, 0);
    EXPECT_EQ(set.GetEntry(2).position, 72u);
    EXPECT_EQ(set.GetLargestCount(), 5);
    // Written data may still sit in the stream's buffer, so it is flushed before the size on disk
    // is read.
    set.Stream().flush();
    EXPECT_EQ(std::filesystem::file_size(std::filesystem::path(path)), 192u);

    // The target starts with an element in it to show that Get replaces the contents, even with an
    // empty array.
    std::deque<Point> out{Point{}};
    EXPECT_TRUE(set.Get(1, out));
    EXPECT_TRUE(out.empty());
    for (std::int64_t bad : {std::int64_t{3}, std::int64_t{-1}}) {
      // The length of the log before the call marks where its own line begins, so the second bad
      // index cannot pass on the line of the first.
      const std::size_t logged = test::ErrorLogText().size();
      EXPECT_FALSE(set.Get(bad, out));
      // The line that hosts look up for an unknown array, under the instance's full name.
      EXPECT_THAT(test::ErrorLogText().substr(logged),
                  testing::HasSubstr(" source/cpp/qellibrary/array/filebufferedarrays.h "
                                     "qel::FileBufferedArrays<struct qel::TPoint3d<double> >::Get 243 \n"));
    }

    // A caller may read an array straight into an Array<T>.
    Array<Point> direct;
    ASSERT_TRUE(direct.ReadAt(set.Stream(), 5, static_cast<std::int64_t>(set.GetEntry(2).position)));
    EXPECT_EQ(direct[4], (Point{14, 20, -10}));
  }
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(path))) << "the set deletes its file";
  {
    FileBufferedArrays<Point> unused;
  }
}

TEST(ArrayFileBufferedTest, InterleavedAddsAndGetsMatchAVectorOfVectors) {
  FileBufferedArrays<Point> set;
  ASSERT_TRUE(set.Open(TempPath("random.tmp")));
  std::vector<std::vector<Point>> reference;
  std::mt19937 random(3);
  std::deque<Point> out;
  for (int step = 0; step < 400; ++step) {
    // The first step has to add, as there is nothing to read yet; the test for empty also protects
    // the remainder by size below.
    if (reference.empty() || random() % 2) {
      reference.push_back(Points(static_cast<int>(random() % 700), step));
      if (step % 3) {
        ASSERT_EQ(set.AddArray(reference.back()), static_cast<std::int64_t>(reference.size()) - 1);
      } else {
        // Every third step would add from a list, whose elements are not contiguous and cannot be
        // written as one block of memory.
        const std::list<Point> list(reference.back().begin(), reference.back().end());
        ASSERT_EQ(set.AddArray(list), static_cast<std::int64_t>(reference.size()) - 1);
      }
    } else {
      const std::size_t index = random() % reference.size();
      // Gets fall between adds on the same file, so an add must find the end again wherever the
      // last read left off.
      ASSERT_TRUE(set.Get(static_cast<std::int64_t>(index), out));
      ASSERT_EQ(std::vector<Point>(out.begin(), out.end()), reference[index]) << index;
    }
  }
}

TEST(ArrayFileBufferedTest, HeadersFollowTheirArraysAndIndicesContinueAcrossOpen) {
  FileBufferedArraysExtended<TPoint2d<double>, TPoint2d<int>> set;
  // Finishing a set that was never opened succeeds and leaves no headers.
  EXPECT_TRUE(set.FinishHeaders());
  EXPECT_TRUE(set.GetHeaders().IsEmpty());
  ASSERT_TRUE(set.Open(TempPath("first.tmp")));
  const std::vector<TPoint2d<double>> piece{{1, 2}, {3, 4}};
  EXPECT_EQ(set.AddArray(piece, {7, 8}), 0);
  EXPECT_EQ(set.AddArray(piece, {9, 10}), 1);
  ASSERT_TRUE(set.FinishHeaders());
  ASSERT_EQ(set.GetHeaders().GetCount(), 2);
  EXPECT_EQ(set.GetHeaders()[1], (TPoint2d<int>{9, 10}));

  const std::wstring second = TempPath("second.tmp");
  // Opening again drops the headers and starts an empty file at position 0, yet numbering goes on
  // at 2, so an index is not reused within the set.
  ASSERT_TRUE(set.Open(second));
  EXPECT_TRUE(set.GetHeaders().IsEmpty());
  EXPECT_EQ(set.AddArray(piece, {1, 1}), 2);
  EXPECT_EQ(set.GetEntry(2).position, 0u);
  set.Close();
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(second)));
  EXPECT_EQ(set.AddArray(piece, {1, 1}), set.kNoIndex) << "closed";
}

TEST(ArrayFileBufferedTest, AFailedOpenFailsEverythingAfter) {
  FileBufferedArrays<Point> set;
  // Open does not create the missing folder, and after its failure adds and gets are refused
  // instead of touching a file.
  EXPECT_FALSE(set.Open(TempPath("missing-folder/x.tmp")));
  EXPECT_EQ(set.AddArray(Points(2, 0)), set.kNoIndex);
  std::deque<Point> out;
  EXPECT_FALSE(set.Get(0, out));
  EXPECT_EQ(set.GetArrayCount(), 0);
}

}  // namespace
}  // namespace qel
