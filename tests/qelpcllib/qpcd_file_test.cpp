/*
 * Opens small point-cloud files assembled byte by byte and checks what the reader, the header
 * writer and the level calculation make of them. The file tests turn a plan into bytes, write and
 * open it, then compare getters or the bytes on disk with figures worked out from the layout. The
 * level tests need no file: a derived class fills the headers by calculation and refreshes the
 * derived values before positions are asked for.
 */
#include "qelpcllib/service/qpcdfile/qpcdfile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <ostream>
#include <random>
#include <streambuf>
#include <string>
#include <vector>

#include "qelpcllib/service/qpcdfile/zoomlevels.h"
#include "qpcd_fixture.h"

namespace qpcd {
namespace {

using test::Assemble;
using test::Bytes;
using test::StandardFile;
using test::TestFile;
using test::WriteFile;

TEST(QpcdFileTest, AssembledFileOpensWithItsPartsAndSavesUnchanged) {
  const Bytes bytes = Assemble(StandardFile());
  const auto path = WriteFile(bytes, "standard.qpcd");
  QpcdFile file;
  ASSERT_TRUE(file.Open(qel::test::Wide(path)));
  // The main header of 88 bytes and the second of 21552 put the level sizes at 21640, and two of
  // 16 bytes end at 21672. The block part counts 104 + 2 + 2 * (8 * 3 + 32 * 9) = 730 bytes, so
  // data starts at 22402, although the 18 headers themselves fill just 576.
  EXPECT_EQ(file.GetPartOffset(5), 21672);
  EXPECT_EQ(file.GetPartOffset(6), 22402);
  EXPECT_EQ(file.GetPartSize(5), 730);
  EXPECT_EQ(file.GetPartSize(6), static_cast<std::int64_t>(bytes.data.size()) - 22402);
  EXPECT_EQ(file.GetPartSize(7), 0);  // the file ends at the data end
  EXPECT_EQ(file.GetPartSize(8), -1);
  EXPECT_EQ(file.GetZoomsCount(), 2);
  EXPECT_EQ(file.GetBlockLength(0, {1, 1}), 3);
  EXPECT_TRUE(file.BlockExists(0, {1, 1}));
  EXPECT_FALSE(file.BlockExists(0, {1, 0}));
  EXPECT_FALSE(file.BlockExists(2, {0, 0}));
  EXPECT_FALSE(file.BlockExists(-1, {0, 0}));
  EXPECT_FALSE(file.BlockExists(0, {3, 0}));
  EXPECT_EQ(file.GetBlockID(1, {0, 0}), 10);
  EXPECT_EQ(file.GetLargestDetailBlock(), 3);
  EXPECT_EQ(file.GetMiniBlockRange().max, (qel::TPoint2d<int>{4, 4}));
  EXPECT_TRUE(file.GetMatrix().IsIdentity());
  // The grid spans 3 * 4 = 12 m over a range of 10 m, and the spare 2 m is split evenly. It
  // therefore starts at (499999, 3999999), and block {2, 1} lies 8 m and 4 m further.
  EXPECT_EQ(file.GetOffset(), (qel::TPoint2d<double>{1, 1}));
  EXPECT_EQ(file.GetBlockOrigin(1, {2, 1}), (qel::TPoint2d<double>{500007, 4000003}));
  EXPECT_EQ(file.GetXYZRange().max.z, 9.0);
  qel::Array<std::uint64_t> counts;
  file.GetPointCounts(counts);
  // Stored slots 32 and 33 come back at 16 and 17: the inactive count and the total 2 + 3 + 1.
  EXPECT_EQ(counts[1], 7u);
  EXPECT_EQ(counts[16], 3u);
  EXPECT_EQ(counts[17], 6u);

  ASSERT_TRUE(file.SaveHeaders());
  ASSERT_TRUE(file.SaveBlockHeaders());
  file.Close();
  EXPECT_EQ(qel::test::ReadFile(path), bytes.data);
  EXPECT_EQ(file.GetZoomsCount(), 0);
  EXPECT_FALSE(file.BlockExists(0, {1, 1}));
}

// One block's header goes to its own place in the stored table, levels one after another, x outer: the
// bytes of every other row stay as they are on disk, whatever the table in memory holds.
TEST(QpcdFileTest, OneBlockHeaderIsWrittenInItsRowAlone) {
  const Bytes bytes = Assemble(StandardFile());
  const auto path = WriteFile(bytes, "onerow.qpcd");
  QpcdFile file;
  ASSERT_TRUE(file.Open(qel::test::Wide(path)));
  const qel::TPoint2d<int> grid = file.GetZoomSizes()[0];
  const BlockIndex changed{2, 1};
  // The row sits behind the 9 headers of level 0, two full columns of 3 and one more header: 21672
  // + 32 * 16 = 22184.
  const std::int64_t row = file.GetPartOffset(5) +
                           static_cast<std::int64_t>(sizeof(BlockHeader)) *
                               (static_cast<std::int64_t>(grid.x) * grid.y +
                                static_cast<std::int64_t>(changed.x) * file.GetZoomSizes()[1].y + changed.y);
  file.Header(1, changed).length = 77;
  file.Header(1, changed).heightRangeMax = 12.5f;
  file.Header(0, {0, 0}).length = 5;  // changed in memory only
  ASSERT_TRUE(file.SaveBlockHeader(1, changed));
  EXPECT_FALSE(file.SaveBlockHeader(1, {grid.x, 0}));
  const BlockHeader expected = file.Header(1, changed);
  file.Close();
  std::string written = qel::test::ReadFile(path);
  ASSERT_EQ(written.size(), bytes.data.size());
  BlockHeader stored;
  std::memcpy(static_cast<void*>(&stored), written.data() + row, sizeof stored);
  EXPECT_EQ(stored.length, 77);
  EXPECT_EQ(stored.heightRangeMax, 12.5f);
  EXPECT_EQ(stored.ID, expected.ID);
  EXPECT_EQ(stored.dataPos, expected.dataPos);
  // With the original row put back the whole image must match, which also shows that the change to
  // block {0, 0} stayed off the disk.
  std::memcpy(written.data() + row, bytes.data.data() + row, sizeof stored);
  EXPECT_TRUE(written == bytes.data);
}

TEST(QpcdFileTest, DamagedFilesAreRefusedUnchangedAndTheObjectStaysUsable) {
  const TestFile plan = StandardFile();
  const Bytes good = Assemble(plan);
  const auto goodPath = WriteFile(good, "good.qpcd");
  const std::size_t headersEnd = test::BlockHeaderAt(plan, 1, 2, 2) + 32;
  // The cuts aim at borders: 87 and 21639 stop one byte short of a header's end, 88 leaves a flag
  // announcing a second header that is absent, and 21671 spoils the last level size.
  std::vector<Bytes> damaged;
  // Cut inside every header part, up to the end of the last block header.
  for (std::size_t cut :
       {std::size_t{0}, std::size_t{40}, std::size_t{87}, std::size_t{88}, std::size_t{5000},
        std::size_t{21639}, std::size_t{21650}, std::size_t{21671}, std::size_t{21700}, headersEnd - 1}) {
    Bytes b = good;
    b.data.resize(cut);
    damaged.push_back(b);
  }
  const std::size_t zoom = test::LayoutOf(plan).zoomHeaders;
  auto with = [&](auto change) {
    Bytes b = good;
    change(b);
    damaged.push_back(b);
  };
  with([](Bytes& b) { b.Put<std::int32_t>(0, -1); });
  with([](Bytes& b) { b.Put<std::int32_t>(0, 0); });
  with([](Bytes& b) { b.Put<std::int32_t>(0, 0x7fffffff); });
  // Level sizes are 64-bit on disk. A negative one, 2^40, which does not fit in an int, and 2^31 -
  // 1 columns, whose headers the file cannot hold, must be refused.
  with([&](Bytes& b) { b.Put<std::int64_t>(zoom, -3); });
  with([&](Bytes& b) { b.Put<std::int64_t>(zoom + 8, std::int64_t{1} << 40); });
  with([&](Bytes& b) { b.Put<std::int64_t>(zoom + 16, 0x7fffffff); });
  with([](Bytes& b) { b.Put<std::uint8_t>(80, 3); });
  with([](Bytes& b) { b.Put<std::int32_t>(48, 0); });
  // The cell count has to equal the block side squared, here 4 * 4 = 16.
  with([](Bytes& b) { b.Put<std::int32_t>(56, 15); });
  with([](Bytes& b) { b.Put<double>(40, std::nan("")); });
  with([](Bytes& b) { b.Put<double>(40, 0.0); });
  with([&](Bytes& b) { b.Put<std::int32_t>(test::BlockHeaderAt(plan, 0, 1, 1) + 16, -5); });
  // A level of columns without rows (or rows without columns) holds no header, yet every walk of the table
  // would pass over its 2^31 - 1 columns.
  with([&](Bytes& b) {
    b.Put<std::int64_t>(zoom + 16, 0x7fffffff);
    b.Put<std::int64_t>(zoom + 24, 0);
  });
  with([&](Bytes& b) {
    b.Put<std::int64_t>(zoom + 16, 0);
    b.Put<std::int64_t>(zoom + 24, 0x7fffffff);
  });

  // One object is reused throughout: opening the good file after every refusal shows that the
  // failed attempt left nothing behind that blocks the next.
  QpcdFile file;
  for (std::size_t i = 0; i < damaged.size(); ++i) {
    const auto path = WriteFile(damaged[i], "damaged.qpcd");
    EXPECT_FALSE(file.Open(qel::test::Wide(path))) << i;
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(qel::test::ReadFile(path), damaged[i].data) << i;
    ASSERT_TRUE(file.Open(qel::test::Wide(goodPath))) << i;
    EXPECT_EQ(file.GetBlockLength(0, {1, 1}), 3);
  }
  EXPECT_FALSE(file.Open(qel::test::Wide(qel::test::TempDir() / "missing.qpcd")));
  EXPECT_FALSE(std::filesystem::exists(qel::test::TempDir() / "missing.qpcd"));
}

/// What the error log gained while `action` ran.
template <typename Action>
std::string LoggedBy(Action action) {
  // The log is cut at its earlier length, which works as long as text is just added at its end
  // meanwhile.
  const std::size_t before = qel::test::ErrorLogText().size();
  action();
  return qel::test::ErrorLogText().substr(before);
}

/// A stream buffer that takes `capacity` bytes and then refuses every further byte, as a full disk does.
class FullDisk : public std::streambuf {
 public:
  explicit FullDisk(std::size_t capacity) : bytes_(capacity) {
    // The put area is the whole vector. Once it is full, the stream falls back on the base class
    // overflow, which returns end-of-file, and the write fails. The vector must keep its size,
    // since the area points into it.
    setp(bytes_.data(), bytes_.data() + capacity);
  }

 private:
  std::vector<char> bytes_;
};

TEST(QpcdFileTest, ShortHeaderReadsAndWritesReportTheRecordThatFailed) {
  const TestFile plan = StandardFile();
  const Bytes good = Assemble(plan);
  const std::size_t zoom = test::LayoutOf(plan).zoomHeaders;
  struct Case {
    std::size_t cut;
    std::string report;
  };
  // The level sizes are read as one 32-byte record, and the failed stream gives -1 as its
  // position. Block headers go by columns of 3 * 32 = 96 bytes: 95 are too few for column 2 of
  // level 0, and a cut before row 2 fails column 1 of level 1. The message reads [level;column] of
  // [levels;columns].
  const Case cases[] = {
      {zoom + 20, "Trying to read 32 bytes from file at position -1"},
      {test::BlockHeaderAt(plan, 0, 2, 0) + 95, "Trying to read block [0;2] of [2;3] from file"},
      {test::BlockHeaderAt(plan, 1, 1, 2), "Trying to read block [1;1] of [2;3] from file"},
  };
  QpcdFile file;
  for (const Case& c : cases) {
    Bytes cut = good;
    cut.data.resize(c.cut);
    const auto path = WriteFile(cut, "short.qpcd");
    const std::string logged = LoggedBy([&] { EXPECT_FALSE(file.Open(qel::test::Wide(path))); });
    EXPECT_NE(logged.find(c.report + "\nError at line "), std::string::npos) << c.cut << "\n" << logged;
  }

  // The table writes column by column: a disk that fills up inside level 1 names its first column there.
  ASSERT_TRUE(file.Open(qel::test::Wide(WriteFile(good, "full.qpcd"))));
  // Room for level 0 (288 bytes), the first column of level 1 (96) and 40 bytes more, so the write
  // stops inside the second header of column 1.
  FullDisk disk(9 * 32 + 3 * 32 + 40);
  std::ostream out(&disk);
  const std::string logged = LoggedBy([&] { EXPECT_FALSE(file.Blocks().Write(out, 0)); });
  EXPECT_NE(logged.find("Trying to write block [1;1] of [2;3] to file\nError at line "), std::string::npos)
      << logged;
}

TEST(QpcdFileTest, VersionsAndOptionalPartsAreReadByTheirFlags) {
  for (std::uint8_t version : {0, 1, 2}) {
    TestFile s = StandardFile();
    s.version = version;
    QpcdFile file;
    EXPECT_TRUE(file.Open(qel::test::Wide(WriteFile(Assemble(s), "v.qpcd"))));
  }
  // Without the second header: identity matrix, only the total count, heights from the detail blocks, and
  // the active-only ranges start as the whole ranges.
  TestFile s = StandardFile();
  s.flags = 0x20;
  const auto path = WriteFile(Assemble(s), "nov2.qpcd");
  QpcdFile file;
  ASSERT_TRUE(file.Open(qel::test::Wide(path)));
  EXPECT_TRUE(file.GetMatrix().IsIdentity());
  qel::Array<std::uint64_t> counts;
  file.GetPointCounts(counts);
  // The total is stored with the second header, so here 6 has to come from the block lengths 2 + 3
  // + 1.
  EXPECT_EQ(counts[17], 6u);
  EXPECT_EQ(counts[0], 0u);
  EXPECT_EQ(file.AbsoluteHeights().min, 1.0);
  EXPECT_EQ(file.AbsoluteHeights().max, 9.0);
  EXPECT_TRUE(file.Main().Has(FileFlag::HasActiveOnlyHeightRange));
  file.ChangePointCount(0, 1);  // no second header: nothing to count
  EXPECT_EQ(file.Second().pointCount[1], 0u);
  ASSERT_TRUE(file.SaveHeaders());
  const Bytes saved{qel::test::ReadFile(path)};
  // The active-only bit 0x2000 has joined the stored 0x20. The active minimum of the zoom block,
  // assembled as the largest float, has become its whole-range minimum, 1 * 100.
  EXPECT_EQ(saved.Get<std::uint32_t>(84), 0x2020u);
  EXPECT_EQ(saved.Get<float>(test::BlockHeaderAt(s, 1, 1, 1) + 12), 100.0f);

  // A zero matrix reads as the identity; a NaN among zeros is kept.
  TestFile z = StandardFile();
  z.matrix.assign(16, 0.0);
  ASSERT_TRUE(file.Open(qel::test::Wide(WriteFile(Assemble(z), "zero.qpcd"))));
  EXPECT_TRUE(file.GetMatrix().IsIdentity());
  z.matrix[5] = std::nan("");
  ASSERT_TRUE(file.Open(qel::test::Wide(WriteFile(Assemble(z), "nan.qpcd"))));
  EXPECT_TRUE(std::isnan(file.GetMatrix().e[5]));
}

TEST(QpcdFileTest, TheXmlPartIsSizedFromTheOpenFileWithoutChangingIt) {
  Bytes b = Assemble(StandardFile());
  const std::size_t end = b.data.size();
  // Behind the data come a four-byte length and then the text, so the reported size is 12 and not
  // 16.
  b.Put<std::int32_t>(end, 12);
  b.data.append(12, 'x');
  const auto path = WriteFile(b, "xml.qpcd");
  QpcdFile file;
  ASSERT_TRUE(file.Open(qel::test::Wide(path)));
  EXPECT_EQ(file.GetDataEnd(), static_cast<std::int64_t>(end));
  EXPECT_EQ(file.GetPartSize(7), 12);
  EXPECT_EQ(file.GetStream().tellg(), 0);
  EXPECT_EQ(qel::test::ReadFile(path), b.data);
  b.Put<std::uint32_t>(end, 0xFFFFFFFF);
  ASSERT_TRUE(file.Open(qel::test::Wide(WriteFile(b, "xml.qpcd"))));
  EXPECT_EQ(file.GetPartSize(7), 0);
}

TEST(QpcdFileTest, ByteDescriptionsNameEveryPartAndField) {
  TestFile s = StandardFile();
  const Bytes bytes = Assemble(s);
  const auto path = WriteFile(bytes, "describe.qpcd");
  QpcdFile file;
  ASSERT_TRUE(file.Open(qel::test::Wide(path)));
  const std::size_t zoom = test::LayoutOf(s).zoomHeaders;
  const std::size_t data = test::LayoutOf(s).data;
  struct Case {
    std::int64_t offset;
    std::wstring text;
  };
  // Offsets inside a field, such as 3 or 21639, must name the same field as its first byte. 760 is
  // counter slot 16 (632 + 8 * 16), which has no name. The position after the last block header,
  // 22248, is still in that part but belongs to no header. The six points fill 192 bytes of data;
  // in a zoom block 16 colours of 4 bytes precede the heights.
  const Case cases[] = {
      {0, L"\tmainHeader.zoomsCount=2"},
      {3, L"\tmainHeader.zoomsCount=2"},
      {84, L"\tmainHeader.flags=V2header|ZoomsUpdated|HasActiveOnlyHeightRange"},
      {100, L"\tversion2Header.name=survey"},
      {640, L"\tversion2Header.pointCount.GroundSurface=7"},
      {888, L"\tversion2Header.pointCount.Inactive=3"},
      {760, L"\tversion2Header.pointCount.=0"},
      {21384, L"\tversion2Header.matrix=1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1 "},
      {21639, L"\tversion2Header.meanLevel=4.5"},
      {static_cast<std::int64_t>(zoom + 16), L"\tzoomHeaders.[1] X=3, Y=3"},
      {static_cast<std::int64_t>(test::BlockHeaderAt(s, 0, 1, 1) + 16), L"\tblockHeaders[0][1][1].length=3"},
      {static_cast<std::int64_t>(test::BlockHeaderAt(s, 1, 2, 2) + 31),
       L"\tblockHeaders[1][2][2].heightRangeAbs: 100~115"},
      {static_cast<std::int64_t>(test::BlockHeaderAt(s, 1, 2, 2) + 32), L"\tblockHeadersnot found"},
      {static_cast<std::int64_t>(data), L"\tdata[0][0][0].detailData"},
      {static_cast<std::int64_t>(data + 6 * std::size_t{32}), L"\tdata[1][0][0].zoomColors"},
      {static_cast<std::int64_t>(data + 6 * std::size_t{32} + 64), L"\tdata[1][0][0].zoomHeights"},
      {static_cast<std::int64_t>(bytes.data.size() - 1), L"\tdata[1][2][2].zoomHeights"},
      {static_cast<std::int64_t>(bytes.data.size()), L"\"" + qel::test::Wide(path) + L"\" part is not found"},
  };
  for (const Case& c : cases) EXPECT_EQ(file.GetOffsetDescription(c.offset), c.text) << c.offset;
  file.Close();
  EXPECT_EQ(qel::test::ReadFile(path), bytes.data);
}

TEST(QpcdFileTest, BlockLayoutPlacesEachSectionBehindThePrevious) {
  TestFile s = StandardFile();
  QpcdFile file;
  ASSERT_TRUE(file.Open(qel::test::Wide(WriteFile(Assemble(s), "records.qpcd"))));
  const std::int64_t data = static_cast<std::int64_t>(test::LayoutOf(s).data);
  // Block {0, 0} holds 2 points of 32 bytes, so byte 64 of the data is the first of block {1, 1}.
  EXPECT_TRUE(file.GetOffsetDescription(data + 2 * std::int64_t{32}).ends_with(L"[0][1][1].detailData"));
  // Three points take 96 bytes and their 5-byte records 15 more, 111 in all. For 16 cells, colours
  // and heights take 64 bytes each and the 2-byte records 32, which ends at 160.
  EXPECT_EQ(BlockLayout::Detail(3, 5).records.begin, 96);
  EXPECT_EQ(BlockLayout::Detail(3, 5).size, 111);
  EXPECT_EQ(BlockLayout::Zoom(16, 2).cellRecords.end, 160);
}

// ---------------------------------------------------------------------------------------------------
// Levels and block placement

TEST(ZoomLevelsTest, WorkedExamplesGiveTheirGrids) {
  struct Case {
    qel::TMinMax2d<double> range;
    double distance;
    int count;
    std::vector<qel::TPoint2d<int>> sizes;
  };
  // A block covers 128 cells times the distance. In the first case that is 64 m: 2500 / 64 = 39.06
  // and 1260 / 64 = 19.7 give 40 x 20. Level 1 repeats the size of level 0; later levels halve it,
  // rounding up, as 31 to 16.
  const Case cases[] = {
      {{{1000, 2000}, {3500, 3260}}, 0.5, 4, {{40, 20}, {40, 20}, {20, 10}, {10, 5}}},
      {{{0, 0}, {3900, 1000}}, 1.0, 4, {{31, 8}, {31, 8}, {16, 4}, {8, 2}}},
      {{{0, 0}, {1000, 1000}}, 1.0, 2, {{8, 8}, {8, 8}}},
      {{{5, 5}, {5, 5}}, 1.0, 2, {{1, 1}, {1, 1}}},
      // Exactly one block of cells: the outermost points need a second block.
      {{{0, 0}, {128, 64}}, 1.0, 2, {{2, 1}, {2, 1}}},
  };
  for (const Case& c : cases) {
    int count = 0;
    qel::TPoint2d<int> base;
    ASSERT_TRUE(CalculateZoomLevelCount(c.range, c.distance, 128, count, base));
    EXPECT_EQ(count, c.count);
    qel::Array<qel::TPoint2d<int>> sizes;
    CalculateZoomSizes(count, base, sizes);
    ASSERT_EQ(sizes.GetCount(), static_cast<std::int64_t>(c.sizes.size()));
    for (std::size_t i = 0; i < c.sizes.size(); ++i) EXPECT_EQ(sizes[i], c.sizes[i]) << i;
  }
  int count = 0;
  qel::TPoint2d<int> base;
  // 1e12 m over blocks of 128 m makes about 7.8e9 of them, more than an int can count; a zero
  // distance gives no block size at all.
  EXPECT_FALSE(CalculateZoomLevelCount({{0, 0}, {1e12, 1}}, 1.0, 128, count, base));
  EXPECT_FALSE(CalculateZoomLevelCount({{0, 0}, {1, 1}}, 0.0, 128, count, base));
}

/// A file object whose headers come from the maker's calculation, placed as the maker places it.
class CalculatedFile : public QpcdFile {
 public:
  bool Make(const qel::TMinMax2d<double>& range, double distance,
            const HeaderCalculationOptions& options = {}, const qel::Matrix4d& matrix = {}) {
    // Defaults go in before the calculation, and the derived values are refreshed last, from its
    // result; a failed calculation skips that refresh.
    header_.second.SetDefaults();
    if (!CalculateHeaders(*this, range, distance, matrix, options)) return false;
    DeriveValues();
    return true;
  }
};

TEST(ZoomLevelsTest, HeaderCalculationPlacesTheGridAroundTheRange) {
  CalculatedFile file;
  ASSERT_TRUE(file.Make({{1000, 2000}, {3500, 3260}}, 0.5));
  EXPECT_EQ(file.Main().flags, 0x2024u);
  EXPECT_EQ(file.GetZoomsCount(), 4);
  // 40 blocks of 64 m span 2560 m for a width of 2500, and half of the spare 60 m is 30; in y it
  // is (1280 - 1260) / 2 = 10. The levels share the corner (970, 1990).
  EXPECT_EQ(file.GetOffset(), (qel::TPoint2d<double>{30, 10}));
  for (int level = 0; level < 4; ++level) {
    EXPECT_EQ(file.GetBlockOrigin(level, {0, 0}), (qel::TPoint2d<double>{970, 1990}));
    EXPECT_EQ(file.GetBlockIndex(level, {970, 1990}), (BlockIndex{0, 0}));
    EXPECT_EQ(file.GetBlockMeters(level), 64.0 * file.GetLevelScale(level));
  }
  // Just left of the grid the index must be -1: rounding towards zero would give 0 and put the
  // point in a real block.
  EXPECT_EQ(file.GetBlockIndex(0, {969.999, 1990}), (BlockIndex{-1, 0}));
  // 1034 is 970 + 64, where block 1 of level 1 begins, while a block of level 3 is 256 m wide and
  // still contains it.
  EXPECT_EQ(file.GetBlockIndex(1, {1034, 1990}), (BlockIndex{1, 0}));
  EXPECT_EQ(file.GetBlockIndex(3, {1034, 1990}), (BlockIndex{0, 0}));
  // Coordinates that are not a number or far too large must still give an index: 1e300 ends at the
  // largest int, and no such block exists.
  const BlockIndex nan = file.GetBlockIndex(0, {std::nan(""), 1e300});
  EXPECT_FALSE(file.BlockExists(0, nan));
  EXPECT_EQ(nan.y, std::numeric_limits<int>::max());
  EXPECT_EQ(file.GetBlockID(0, {0, 1}), 2);
  EXPECT_EQ(file.GetBlockID(1, {0, 0}), 801);

  HeaderCalculationOptions options;
  options.makerOptions = 2;
  // The extension is matched without regard to case, and one such path among others is enough; the
  // longer .lasx below must not match.
  options.inputPaths = {L"/data/a.LAS", L"b.txt"};
  ASSERT_TRUE(file.Make({{1000, 2000}, {3500, 3260}}, 0.5, options));
  EXPECT_EQ(file.GetZoomsCount(), 2);
  EXPECT_TRUE(file.Main().Has(FileFlag::HasLasInfo));
  options.makerOptions = 1;
  options.inputPaths = {L"a.lasx"};
  ASSERT_TRUE(file.Make({{1000, 2000}, {3500, 3260}}, 0.5, options));
  EXPECT_EQ(file.GetZoomsCount(), 1);
  EXPECT_EQ(file.GetZoomSizes()[0], (qel::TPoint2d<int>{40, 20}));
  EXPECT_FALSE(file.Main().Has(FileFlag::HasLasInfo));
}

TEST(ZoomLevelsTest, RandomRangesMapTheirCornersIntoTheGridAndCentresBack) {
  std::mt19937_64 random(7);
  std::uniform_int_distribution<int> width(0, 40000);
  std::uniform_int_distribution<int> exponent(-3, 2);
  CalculatedFile file;
  for (int i = 0; i < 300; ++i) {
    // Powers of two from 1/8 to 4 keep the block arithmetic exact in binary, so points on block
    // borders can be tested without a tolerance.
    const double distance = std::ldexp(1.0, exponent(random));
    const double minX = 500000 + width(random), minY = 4000000 + width(random);
    // Every tenth range is an exact multiple of 128 cells.
    const double w = i % 10 == 0 ? 128 * distance * (1 + i % 7) : width(random) * distance / 8;
    const double h = i % 10 == 0 ? 128 * distance * (1 + i % 5) : width(random) * distance / 8;
    ASSERT_TRUE(file.Make({{minX, minY}, {minX + w, minY + h}}, distance));
    for (int level = 0; level < file.GetZoomsCount(); ++level) {
      const qel::TPoint2d<int> grid = file.GetZoomSizes()[level];
      for (qel::TPoint2d<double> corner : {qel::TPoint2d<double>{minX, minY}, {minX + w, minY + h}}) {
        const BlockIndex b = file.GetBlockIndex(level, corner);
        EXPECT_TRUE(b.x >= 0 && b.y >= 0 && b.x < grid.x && b.y < grid.y) << i << " " << level;
      }
      // Large grids are sampled; the minimum step of 1 keeps the loops moving when a side has
      // fewer than five blocks.
      for (int x = 0; x < grid.x; x += std::max(1, grid.x / 5))
        for (int y = 0; y < grid.y; y += std::max(1, grid.y / 5)) {
          const qel::TMinMax2d<double> r = file.GetBlockRange(level, {x, y});
          // A block owns its lower corner, so that point must map back to the block itself and not
          // to its neighbour.
          EXPECT_EQ(file.GetBlockIndex(level, r.min), (BlockIndex{x, y}));
          EXPECT_EQ(file.GetBlockIndex(level, {(r.min.x + r.max.x) / 2, (r.min.y + r.max.y) / 2}),
                    (BlockIndex{x, y}));
        }
    }
  }
}

TEST(ZoomLevelsTest, CentralPositionIsTheMiddleBlockCornerCarriedByTheInverseMatrix) {
  CalculatedFile file;
  // 5 x 4 detail blocks of 128 m.
  ASSERT_TRUE(file.Make({{0, 0}, {600, 450}}, 1.0, {}, qel::Matrix4d::Translation(100, 0, 5)));
  ASSERT_EQ(file.GetZoomSizes()[0], (qel::TPoint2d<int>{5, 4}));
  // No block exists yet: the height is the middle of the (empty) absolute range, carried by the inverse.
  file.Second().absoluteHeights = {10, 20};
  file.DeriveValues();
  // The middle of 5 x 4 blocks is {5 / 2, 4 / 2} = {2, 2}. The grid starts at (-20, -31), so this
  // corner is (236, 225). The inverse translation takes 100 off x, and the middle height 15 loses
  // 5.
  const qel::TPoint2d<double> corner = file.GetBlockOrigin(0, {2, 2});
  const qel::TPoint3d<double> c = GetCentralBlockPosition(file);
  EXPECT_DOUBLE_EQ(c.x, corner.x - 100);
  EXPECT_DOUBLE_EQ(c.y, corner.y);
  EXPECT_DOUBLE_EQ(c.z, 10.0);
}

}  // namespace
}  // namespace qpcd
