// The tri-polygon file: stored bytes against an own writer, damaged files, rewrites in place and the removal
// of hidden triangles.

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <filesystem>

#include "qeltripolygon/service/qtplfile/qtplfile.h"
#include "qtpl_support.h"
#include "support/support.h"

namespace qtrp {
namespace {

using test::FilePoint;
using test::FileTriangle;
using test::ProgressRecorder;
using test::QtplBytes;

// Builds small tri-polygon files byte by byte, loads them through QtplFile and checks both the
// memory state and the bytes on disk afterwards. The five points and two triangles below feed most
// of the cases, which damage, truncate, rewrite or compact the resulting file and compare it with
// a second image from the same writer. The last test leaves the disk out and drives the removal on
// QtplData alone, where a progress callback counts the reports and cancels at a chosen call. That
// recorder is static state, so it must be reset before each run.
constexpr double kX = 500000.0, kY = 4000000.0;
const std::string kTrailing = "trailing bytes";

/// Five points A..E near survey coordinates and two triangles: (A, B, C) visible, (C, D, E) hidden.
std::vector<FilePoint> FivePoints() {
  // D and E, used only by the hidden triangle apart from C, hold the largest x and y and both the
  // lowest and highest z. Removing them therefore shrinks the range, for example from a top of 13
  // to 12. Colours are listed in file order blue, green, red.
  return {{kX, kY, 10, 10, 20, 30, 1},
          {kX + 1, kY, 11, 40, 50, 60, 2},
          {kX, kY + 1, 12, 70, 80, 90, 3},
          {kX + 2, kY + 2, 13, 1, 2, 3, 4},
          {kX + 3, kY + 1, 9, 4, 5, 6, 5}};
}
std::vector<FileTriangle> TwoTriangles() {
  // Bit 0 of the last byte is the hidden flag. The values 0x40 and 0x81 also set other bits, which
  // a change of visibility must leave alone.
  return {{0, 1, 2, 1, 7, 8, 9, 0x40}, {2, 3, 4, 0, 3, 2, 1, 0x81}};
}

// The colours are stored blue, green, red but held red, green, blue, so loading and writing both
// have to reorder them. The test follows one point and one triangle through both directions.
TEST(QtplFile, LoadsRecordsInMemoryOrderAndRewritesTheSameBytes) {
  const std::string bytes = QtplBytes(FivePoints(), TwoTriangles(), 0, kTrailing);
  const auto path = test::WriteBytes("read.qtpl", bytes);
  QtplFile file;
  ASSERT_TRUE(file.Load(qel::test::Wide(path)));

  const auto& points = file.GetData().GetPoints();
  const auto& triangles = file.GetData().GetTriangles();
  ASSERT_EQ(points.GetCount(), 5);
  ASSERT_EQ(triangles.GetCount(), 2);
  const TriPolygonPoint a = points[0];
  EXPECT_EQ(a.x, kX);
  // Point A is stored as 10, 20, 30 and must arrive reversed.
  EXPECT_EQ(a.color, (QRGB{30, 20, 10}));
  EXPECT_EQ(a.flags, 1);
  const TriPolygon t = triangles[1];
  EXPECT_EQ(t.Index(0), 2);
  EXPECT_EQ(t.Index(2), 4);
  EXPECT_EQ(t.color, (QRGB{1, 2, 3}));
  EXPECT_TRUE(t.IsHidden());
  EXPECT_FALSE(t.IsVisible(false));
  // The argument says whether hidden triangles count as visible, so the same triangle answers
  // differently to false and true.
  EXPECT_TRUE(t.IsVisible(true));

  TriPolygonsConstants c;
  file.GetConstants(c);
  EXPECT_EQ(c.pointCount, 5u);
  EXPECT_EQ(c.triangleCount, 2u);
  EXPECT_EQ(c.min[0], kX);
  EXPECT_EQ(c.max[1], kY + 2);
  EXPECT_EQ(c.min[2], 9);
  EXPECT_EQ(c.max[2], 13);
  // The extent is 3 by 2 over five points, which gives 2 * sqrt(1.2), about 2.19.
  EXPECT_DOUBLE_EQ(file.GetDistCoeff(), 2 * std::sqrt(3.0 * 2.0 / 5.0));

  // An unchanged rewrite gives the same bytes; showing triangle 1 changes only its flag byte.
  ASSERT_TRUE(file.Update(false));
  // The comparison includes the trailing bytes, so a rewrite may neither cut the file nor touch
  // what follows the tables.
  EXPECT_EQ(qel::test::ReadFile(path), bytes);
  file.GetData().GetTriangles()[1].SetHidden(false);
  ASSERT_TRUE(file.Update(false));
  std::string expected = bytes;
  // The header takes 39 bytes, a point 28 and a triangle 17 with its flags last, so this is byte
  // 39 + 140 + 17 + 16 = 212. Clearing bit 0 of 0x81 leaves 0x80.
  expected[39 + 5 * 28 + 17 + 16] = char(0x80);
  EXPECT_EQ(qel::test::ReadFile(path), expected);
  EXPECT_EQ(points[0].color, (QRGB{30, 20, 10})) << "memory order restored after the write";
}

// The mesh has no tiling, so the block interface answers as one zoom level with a single block
// that holds every point. The block questions must still give usable values.
TEST(QtplFile, OneLevelOneBlockAnswers) {
  const auto path = test::WriteBytes("block.qtpl", QtplBytes(FivePoints(), TwoTriangles()));
  QtplFile file;
  ASSERT_TRUE(file.Load(qel::test::Wide(path)));
  // Zoom 3 and block (7, 7) lie outside the single level and block, and the answer is still true.
  EXPECT_TRUE(file.BlockExists(3, {7, 7}));
  EXPECT_EQ(file.GetZoomsCount(), 1);
  ASSERT_EQ(file.GetZoomSizes().GetCount(), 1);
  EXPECT_EQ(file.GetZoomSizes()[0], (qel::TPoint2d<int>{1, 1}));
  EXPECT_EQ(file.GetMiniBlockRange().max, (qel::TPoint2d<int>{1, 1}));
  EXPECT_EQ(file.GetBlockLength(0, {0, 0}), 5);
  EXPECT_EQ(file.GetBlockOrigin(0, {0, 0}), (qel::TPoint2d<double>{kX, kY}));
  // The centre height is the middle of the z range, (9 + 13) / 2 = 11.
  EXPECT_EQ(file.GetBlockCenter(0, {0, 0}).z, 11);
  EXPECT_TRUE(std::isnan(file.GetBlockMeters(0)));
  EXPECT_TRUE(file.GetMatrix().IsIdentity());
  // The negative indices -1 and -2 select the file's own ramps 0 and 1.
  EXPECT_EQ(&file.GetColorRamp(-1), &file.GetRamp(0));
  EXPECT_EQ(&file.GetColorRamp(-2), &file.GetRamp(1));
  EXPECT_EQ(file.GetFileName(), qel::test::Wide(path));
}

// Each case changes one thing in a good image, so a wrong answer points at one check. The
// unchanged image and the empty one are among the cases that must load.
TEST(QtplFile, RefusesForeignAndDamagedFiles) {
  const std::string good = QtplBytes(FivePoints(), TwoTriangles());
  std::string noZero = good;
  // Byte 26 is the zero that ends the signature. The version follows at 27, the point count at 31
  // and the triangle count at 35, all little-endian.
  noZero[26] = 'x';
  std::string otherChar = good;
  otherChar[4] = 't';
  std::string badIndex = good;
  badIndex[39 + 5 * 28 + 17 + 8] = 5;  // triangle 1's third index: 5 of 5 points
  std::string negativeIndex = good;
  // This is the top byte of triangle 0's first index, so the set bit makes the index negative.
  negativeIndex[39 + 5 * 28 + 3] = char(0x80);
  std::string hugeCount = good;
  hugeCount[31 + 3] = char(0x80);  // 2^31 points and more
  std::string moreThanHeld = good;
  // The count says three triangles while only two are stored, so the tables would run past the end
  // of the file.
  moreThanHeld[35] = 3;
  const struct {
    const char* name;
    std::string bytes;
    bool loads;
  } cases[] = {
      {"signature without its zero", noZero, false},
      {"other signature", otherChar, false},
      {"version 1", QtplBytes(FivePoints(), TwoTriangles(), 1), false},
      {"version 0", good, true},
      {"version -1", QtplBytes(FivePoints(), TwoTriangles(), -1), true},
      {"index past the points", badIndex, false},
      {"negative index", negativeIndex, false},
      {"count of 2^31", hugeCount, false},
      {"more triangles than the file holds", moreThanHeld, false},
      {"no points, no triangles", QtplBytes({}, {}), true},
  };
  for (const auto& c : cases) {
    const auto path = test::WriteBytes("damaged.qtpl", c.bytes);
    // A fresh object for each case keeps the outcome of one load from reaching the next.
    QtplFile file;
    EXPECT_EQ(file.Load(qel::test::Wide(path)), c.loads) << c.name;
  }
  QtplFile missing;
  EXPECT_FALSE(missing.Load(qel::test::Wide(qel::test::TempDir() / "missing.qtpl")));
  // A failed load must not leave a newly created file behind.
  EXPECT_FALSE(std::filesystem::exists(qel::test::TempDir() / "missing.qtpl"));
}

TEST(QtplFile, RefusesEveryTruncation) {
  // No trailing bytes are added here, because a file cut only within them would still hold
  // complete tables. Each prefix from 0 to 212 bytes lacks some part of the header or tables.
  const std::string good = QtplBytes(FivePoints(), TwoTriangles());
  for (std::size_t size = 0; size < good.size(); ++size) {
    const auto path = test::WriteBytes("short.qtpl", good.substr(0, size));
    QtplFile file;
    EXPECT_FALSE(file.Load(qel::test::Wide(path))) << size;
  }
}

TEST(QtplFile, EmptyFileKeepsAnEmptyRange) {
  const auto path = test::WriteBytes("empty.qtpl", QtplBytes({}, {}));
  QtplFile file;
  ASSERT_TRUE(file.Load(qel::test::Wide(path)));
  // An empty range keeps its minimum at DBL_MAX and its maximum at -DBL_MAX, so the first point
  // added would replace both.
  EXPECT_EQ(file.GetRange().min.x, DBL_MAX);
  EXPECT_EQ(file.GetRange().max.z, -DBL_MAX);
  EXPECT_EQ(file.GetConstants().min[1], DBL_MAX);
  // With zero points the coefficient has no finite value. Callers must expect this, and the test
  // accepts infinity as well as NaN.
  EXPECT_FALSE(std::isfinite(file.GetDistCoeff()));
  EXPECT_TRUE(file.Update(true));
}

TEST(QtplFile, AfterAFailedWriteEveryUpdateFails) {
  const std::string bytes = QtplBytes(FivePoints(), TwoTriangles());
  const auto path = test::WriteBytes("failed.qtpl", bytes);
  QtplFile file;
  ASSERT_TRUE(file.Load(qel::test::Wide(path)));
  // Setting badbit stands in for a disk error. The bit stays set, which is why the second Update
  // fails too.
  file.GetStream().setstate(std::ios::badbit);
  file.GetData().GetTriangles()[0].SetHidden(true);
  EXPECT_FALSE(file.Update(false));
  EXPECT_FALSE(file.Update(false));
  EXPECT_TRUE(file.GetData().GetTriangles()[0].IsHidden());
  // The colours must be back in memory order even when the write fails, or later readers would see
  // red and blue swapped.
  EXPECT_EQ(file.GetData().GetPoints()[0].color, (QRGB{30, 20, 10}));
  file.Close();
  // The file is read after Close, so anything still buffered would show up here.
  EXPECT_EQ(qel::test::ReadFile(path), bytes);
}

TEST(QtplFile, RemovingHiddenTrianglesKeepsOnlyUsedPointsAndTheFileLength) {
  std::vector<FilePoint> points = FivePoints();
  // Removal also drops points that were unused before it, not only those that lose their last
  // triangle.
  points.push_back({kX + 9, kY + 9, 99, 0, 0, 0, 6});  // used by no triangle
  const std::string bytes = QtplBytes(points, TwoTriangles(), 0, kTrailing);
  const auto path = test::WriteBytes("remove.qtpl", bytes);
  QtplFile file;
  ASSERT_TRUE(file.Load(qel::test::Wide(path)));
  ASSERT_TRUE(file.RemoveHiddenTriangles(nullptr));

  // Triangle 0 uses points 0 to 2, which keep their places, so its indices need no change in the
  // expected image.
  const std::string expected = QtplBytes({points[0], points[1], points[2]}, {TwoTriangles()[0]});
  const std::string stored = qel::test::ReadFile(path);
  // The compacted tables end at 39 + 3 * 28 + 17 = 140 bytes, while the file keeps its 255. The
  // counts in the header, not the length, tell where the data ends.
  ASSERT_EQ(stored.size(), bytes.size());
  EXPECT_EQ(stored.substr(0, expected.size()), expected);
  EXPECT_EQ(stored.substr(expected.size()), bytes.substr(expected.size())) << "old bytes stay past the end";
  EXPECT_EQ(file.GetConstants().pointCount, 3u);
  EXPECT_EQ(file.GetConstants().max[2], 12);

  // With nothing hidden and every point used the tables stay as they are.
  ASSERT_TRUE(file.RemoveHiddenTriangles(nullptr));
  EXPECT_EQ(qel::test::ReadFile(path), stored);

  // Hiding everything leaves both tables empty.
  file.GetData().GetTriangles()[0].SetHidden(true);
  ASSERT_TRUE(file.RemoveHiddenTriangles(nullptr));
  EXPECT_TRUE(file.GetData().GetPoints().IsEmpty());
  EXPECT_TRUE(file.GetData().GetTriangles().IsEmpty());
  // Only the 39-byte header still has meaning, and it must equal that of an empty file.
  EXPECT_EQ(qel::test::ReadFile(path).substr(0, 39), QtplBytes({}, {}));
}

/// `count` visible triangles on three points, with the last one hidden.
QtplData ManyTriangles(std::int64_t count) {
  QtplData data;
  data.GetPoints().Create(3);
  data.GetTriangles().Create(count);
  for (std::int64_t i = 0; i < count; ++i) data.GetTriangles()[i] = TriPolygon{0, 1, 2, 0, {}, 0};
  // `count` must be at least 1, since the last triangle is addressed here.
  data.GetTriangles()[count - 1].SetHidden(true);
  return data;
}

TEST(QtplData, RemovalReportsEveryTenThousandAndCancelsInEachStage) {
  constexpr std::int64_t kTriangles = 25000;
  {
    QtplData data = ManyTriangles(kTriangles);
    qel::RangeStackCallback progress(&ProgressRecorder::Callback);
    ProgressRecorder::Reset();
    ASSERT_TRUE(data.RemoveHiddenTriangles(&progress));
    EXPECT_EQ(data.GetTriangles().GetCount(), kTriangles - 1);
    // Stage 1 reports three times, stages 2 and 3 once each and stage 4 three times. The
    // completion report makes the ninth call.
    const std::vector<std::uint32_t> expected = {0, 10000, 20000, 0, 0, 0, 10000, 20000};
    ASSERT_EQ(ProgressRecorder::calls.size(), expected.size() + 1);
    for (std::size_t i = 0; i < expected.size(); ++i)
      EXPECT_EQ(ProgressRecorder::calls[i].current, expected[i]);
    EXPECT_EQ(ProgressRecorder::calls.back().current, ProgressRecorder::calls.back().total);
  }
  // Call 1 lies in stage 1, 3 in stage 2, 4 in stage 3, 6 in stage 4.
  for (const std::int64_t cancelAt : {1, 3, 4, 6}) {
    QtplData data = ManyTriangles(kTriangles);
    qel::RangeStackCallback progress(&ProgressRecorder::Callback);
    ProgressRecorder::Reset(cancelAt);
    // The log grows across tests, so only the text added after this length is searched.
    const std::size_t logged = test::ErrorLog().size();
    EXPECT_FALSE(data.RemoveHiddenTriangles(&progress)) << cancelAt;
    // A cancel in any of the tested stages must leave both tables complete, with the hidden
    // triangle still marked.
    EXPECT_EQ(data.GetTriangles().GetCount(), kTriangles);
    EXPECT_EQ(data.GetPoints().GetCount(), 3);
    EXPECT_TRUE(data.GetTriangles()[kTriangles - 1].IsHidden());
    EXPECT_NE(test::ErrorLog().substr(logged).find("Cancel"), std::string::npos);
  }
}

}  // namespace
}  // namespace qtrp
