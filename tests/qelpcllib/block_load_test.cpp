/*
 * Tests reading single detail and zoom blocks, converting their colours and flags, and writing
 * them back. Tests that work on a file plan its contents with the fixture, write and open it, and
 * size a record with Make before LoadBlock fills it. Expected offsets are computed from the plan's
 * layout: the detail blocks come first, each with its points followed by their records, then the
 * zoom blocks with colours, heights and cell records. Some conversion tests skip the loading and
 * hand BlockConversion::Convert points or grids built in memory.
 */
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>

#include "qelpcllib/service/blocks/blockconversion.h"
#include "qelpcllib/service/blocks/blockrecords.h"
#include "qelpcllib/service/blocks/combinedblocks.h"
#include "qelpcllib/service/checker/selectionflagchecker.h"
#include "qelpcllib/service/qpcdfile/qpcdfile.h"
#include "qpcd_fixture.h"
#include "support/support.h"

namespace qpcd {
namespace {

using test::Assemble;
using test::Bytes;
using test::StandardFile;
using test::TestFile;
using test::WriteFile;

constexpr std::uint8_t kPoints = static_cast<std::uint8_t>(BlockPartBit::Points);
constexpr std::uint8_t kColors = static_cast<std::uint8_t>(BlockPartBit::Colors);
constexpr std::uint8_t kHeights = static_cast<std::uint8_t>(BlockPartBit::Heights);

QRGB Rgb(const ColoredPoint& p) { return {p.red, p.green, p.blue}; }

// Writes a plan to disk and opens it, with a checker and default parameters at hand for the loads.
// The path is kept so that a test can read the bytes back after closing the file.
struct Opened {
  QpcdFile file;
  SelectionFlagChecker checker;
  BlockConversionParameters keep;
  explicit Opened(const TestFile& plan, const std::string& name = "blocks.qpcd") {
    path = WriteFile(Assemble(plan), name);
    // The ASSERT macros need a function returning void and cannot be used in a constructor, so a
    // failed open is recorded and the test runs on.
    EXPECT_TRUE(file.Open(qel::test::Wide(path)));
  }
  std::filesystem::path path;
};

TEST(BlockLoadTest, DetailBlocksLoadTheirPointsIntoMiniBlocks) {
  Opened o(StandardFile());
  BlockDetail block;
  ASSERT_TRUE(block.Make(o.file.GetLargestDetailBlock(), kPoints, o.file.GetUserStruct(), 1));
  EXPECT_EQ(block.size, (qel::TPoint2d<int>{2, 2}));
  ASSERT_TRUE(o.file.LoadBlock({kPoints, 1}, 1, 1, block, o.checker, o.keep));
  ASSERT_EQ(block.points.GetCount(), 3);
  // Point 2 lies 3.5 m from the block's left edge at 500003, which puts it in the second column of
  // 2 m cells.
  EXPECT_EQ(block.points[2].x, 500006.5);
  EXPECT_EQ(block.points[2].z, 5.0);
  EXPECT_EQ(block.points[0].red, 10);
  EXPECT_EQ(block.points[0].blue, 30);
  EXPECT_EQ(block.origin, (qel::TPoint2d<double>{500003, 4000003}));
  EXPECT_EQ(block.worldSize, 4.0);
  // Block square (500003..500007) in 2 x 2 cells of 2 m.
  const std::vector<ColoredPoint*>* list = nullptr;
  ASSERT_TRUE(block.GetMiniBlock({0, 0}, list, nullptr));
  EXPECT_EQ(list->size(), 1u);
  ASSERT_TRUE(block.GetMiniBlock({1, 1}, list, nullptr));
  EXPECT_EQ(list->size(), 2u);
  EXPECT_FALSE(block.GetMiniBlock({2, 0}, list, nullptr));
  // The pointer still led to cell (1, 1) before the call, so null here shows that a refused cell
  // clears it.
  EXPECT_EQ(list, nullptr);
  // A missing block fails quietly; the record stays as it was.
  EXPECT_FALSE(o.file.LoadBlock({kPoints, 1}, 0, 1, block, o.checker, o.keep));
  // A record smaller than the block is never grown.
  BlockDetail small;
  // Block (1, 1) has three points and this record has room for two.
  ASSERT_TRUE(small.Make(2, kPoints, o.file.GetUserStruct(), -1));
  EXPECT_FALSE(o.file.LoadBlock({kPoints, -1}, 1, 1, small, o.checker, o.keep));
}

/// The standard file with two fields of 3 bytes a point: "intensity" (Uint16) and "class" (Uint8).
TestFile StandardFileWithFields() {
  qel::UserStruct fields;
  fields.AppendField(qel::AddField(L"intensity", qel::DataType::Uint16));
  fields.AppendField(qel::AddField(L"class", qel::DataType::Uint8));
  fields.Build();
  std::stringstream header;
  fields.Write(header);
  TestFile plan = StandardFile();
  // The description and the record size come from the same fields and must agree: 2 + 1 = 3 bytes
  // a record, without padding.
  plan.userStructHeaders = header.str();
  plan.recordSize = static_cast<int>(fields.recordBytes);
  return plan;
}

TEST(BlockLoadTest, UserStructRecordsTravelWithTheirPointsAndCells) {
  TestFile plan = StandardFileWithFields();
  ASSERT_EQ(plan.recordSize, 3);
  const Bytes bytes = Assemble(plan);
  const auto path = WriteFile(bytes, "records.qpcd");
  QpcdFile file;
  ASSERT_TRUE(file.Open(qel::test::Wide(path)));
  // Part 3 is the description of the user fields, so its size is that of the header text in the
  // plan.
  EXPECT_EQ(file.GetPartSize(3), static_cast<std::int64_t>(plan.userStructHeaders.size()));
  EXPECT_TRUE(file.HasUserStruct());
  SelectionFlagChecker checker;
  constexpr std::uint8_t kRecords = static_cast<std::uint8_t>(BlockPartBit::Records);
  BlockDetail block;
  ASSERT_TRUE(block.Make(3, kPoints | kRecords, file.GetUserStruct(), 1));
  ASSERT_TRUE(file.LoadBlock({kPoints | kRecords, 1}, 1, 1, block, checker, {}));
  EXPECT_EQ(block.records.Record(2)[1], 3);
  const std::vector<ColoredPoint*>* list = nullptr;
  std::vector<unsigned char*> addresses;
  ASSERT_TRUE(block.GetMiniBlock({1, 1}, list, &addresses));
  ASSERT_EQ(addresses.size(), 2u);
  // Cell (1, 1) holds points 1 and 2, so its second entry must lead to record 2. An address
  // follows the point's index in the buffer, not its place in the cell.
  EXPECT_EQ(addresses[1], block.records.Record(2));
  BlockZoom zoom;
  constexpr std::uint8_t kCells = static_cast<std::uint8_t>(BlockPartBit::CellRecords);
  ASSERT_TRUE(zoom.Make(4, kColors | kHeights | kCells, file.GetUserStruct()));
  ASSERT_TRUE(file.LoadBlock(kColors | kHeights | kCells, 1, 1, 1, zoom, checker, {}));
  // Cell (1, 2) has index 2 * 4 + 1 = 9, and the planned value of a record byte is the cell index
  // plus the byte number, here 11.
  EXPECT_EQ(zoom.records.RecordAt({1, 2})[2], (9 + 2) & 0xFF);
  EXPECT_EQ(zoom.heights[9], 109.0f);
  // A record array that was never made cannot take the records.
  BlockDetail bare;
  ASSERT_TRUE(bare.Make(3, kPoints, file.GetUserStruct(), -1));
  EXPECT_FALSE(file.LoadBlock({kPoints | kRecords, -1}, 1, 1, bare, checker, {}));
  // A detail block's record bytes are described as detail records, the zoom cells' as zoom records.
  const std::int64_t data = static_cast<std::int64_t>(test::LayoutOf(plan).data);
  // Block (0, 0) has two points, so its records start after 64 bytes and the block ends after 2 *
  // 35 = 70. The second offset is the last of the nine record bytes of block (1, 1).
  EXPECT_EQ(file.GetOffsetDescription(data + 2 * 32), L"\tdata[0][0][0].detailUserStruct");
  EXPECT_EQ(file.GetOffsetDescription(data + 2 * 35 + 3 * 32 + 8), L"\tdata[0][1][1].detailUserStruct");
  EXPECT_TRUE(
      file.GetOffsetDescription(test::LayoutOf(plan).zoomHeaders - 1).starts_with(L"\tuserStructHeaders."));
  // Headers that were not changed must be written back byte for byte, field descriptions included.
  ASSERT_TRUE(file.SaveHeaders());
  file.Close();
  EXPECT_EQ(qel::test::ReadFile(path), bytes.data);
}

TEST(BlockLoadTest, PointsOnTheBlockBorderLandInExactlyOneCell) {
  // Points on and beside every cell border of a square at survey coordinates, spacing 0.1.
  PointBuffer points;
  const qel::TPoint2d<double> origin{500000.0, 4000000.0};
  const double side = 6.4;
  // The 65 columns run from edge to edge, and every eighth step of 0.1 is a border of the 0.8 wide
  // cells; j visits only such borders. Multiples of 0.1 are not exact in binary, so rounding can
  // put a point on either side of its border.
  for (int i = 0; i <= 64; ++i)
    for (int j = 0; j <= 64; j += 8) {
      ColoredPoint p;
      p.x = origin.x + i * 0.1;
      p.y = origin.y + j * 0.1;
      points.Add(p);
    }
  BlockSeparator separator;
  separator.Create(8);
  // The cells keep pointers into the buffer, so the points are all added before this. Both calls
  // get the same origin and side, and the count below judges their joint result.
  separator.Distribute(points, origin, side);
  PlaceStrayPoints(separator, points, origin, side);
  std::vector<int> seen(static_cast<std::size_t>(points.GetCount()), 0);
  for (int i = 0; i < 8; ++i)
    for (int j = 0; j < 8; ++j) {
      const auto* list = separator.CellList(i, j);
      for (std::size_t k = 0; k < list->size(); ++k) {
        // The pointer is turned back into a point index, so a point in no cell shows up as 0 and
        // one in two cells as 2.
        ++seen[static_cast<std::size_t>(separator.IndexOf((*list)[k]))];
        if (k > 0) {
          EXPECT_LT((*list)[k - 1], (*list)[k]);  // buffer order
        }
      }
    }
  for (int n : seen) EXPECT_EQ(n, 1);
}

TEST(BlockLoadTest, ZoomBlocksLoadTheirGridsAndNeighbourMasks) {
  TestFile plan = StandardFile();
  plan.zoom.clear();
  for (int x = 0; x < 3; ++x)
    for (int y = 0; y < 3; ++y) plan.zoom.push_back({1, x, y});
  Opened o(plan);
  BlockZoom block;
  ASSERT_TRUE(block.Make(o.file.GetBlockPixelSize(), kColors | kHeights, o.file.GetUserStruct()));
  ASSERT_TRUE(o.file.LoadBlock(kColors | kHeights, 1, 2, 1, block, o.checker, o.keep));
  EXPECT_EQ(block.colors[5].color, (QRGB{1, 2, 1}));
  EXPECT_EQ(block.heights[15], 115.0f);
  // Zoom block (2, 1) starts two blocks of 4 m from the grid's corner at 499999 in x and one block
  // from 3999999 in y.
  EXPECT_EQ(block.colors.origin, (qel::TPoint2d<double>{500007, 4000003}));
  EXPECT_EQ(block.heights.worldSize, 4.0);
  EXPECT_EQ(o.file.CalculateNeighbourMask(1, 1, 1), 15);
  EXPECT_EQ(o.file.CalculateNeighbourMask(1, 0, 0), 0);  // every side has a neighbour outside the grid
  // Row -1 is missing beside (1, 0) and column 3 beside (2, 1). Either gap leaves a single one of
  // the four bits.
  EXPECT_EQ(o.file.CalculateNeighbourMask(1, 1, 0), 2);
  EXPECT_EQ(o.file.CalculateNeighbourMask(1, 2, 1), 4);
}

TEST(BlockLoadTest, ShortDataIsAFailure) {
  const TestFile plan = StandardFile();
  Bytes b = Assemble(plan);
  // The two points of block (0, 0) take 64 bytes and stay whole. The cut at byte 106 falls in the
  // second point of block (1, 1), and the zoom data behind it is gone entirely.
  b.data.resize(test::LayoutOf(plan).data + 3 * 32 + 10);  // inside the points of block (1, 1)
  const auto path = WriteFile(b, "cut.qpcd");
  QpcdFile file;
  ASSERT_TRUE(file.Open(qel::test::Wide(path)));  // headers are whole; the data is checked when read
  SelectionFlagChecker checker;
  BlockDetail block;
  ASSERT_TRUE(block.Make(3, kPoints, file.GetUserStruct(), -1));
  EXPECT_TRUE(file.LoadBlock({kPoints, -1}, 0, 0, block, checker, {}));
  EXPECT_FALSE(file.LoadBlock({kPoints, -1}, 1, 1, block, checker, {}));
  BlockZoom zoom;
  ASSERT_TRUE(zoom.Make(4, kColors, file.GetUserStruct()));
  EXPECT_FALSE(file.LoadBlock(kColors, 1, 0, 0, zoom, checker, {}));
}

/// What `load` appends to the error log, each line without its time stamp and source path.
std::string LinesOf(const std::function<bool()>& load) {
  // The log already holds earlier text, so only what follows this length belongs to the load.
  const std::size_t from = qel::test::ErrorLogText().size();
  EXPECT_FALSE(load());
  std::string lines;
  const std::string text = qel::test::ErrorLogText().substr(from);
  for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string line = text.substr(start, end - start);
    const std::size_t path = line.find("source/cpp/");
    // Keeps what follows the blank after the source path. Without a path both finds give npos, and
    // npos + 1 wraps to 0, so the line stays whole and the comparison shows it.
    lines += line.substr(line.find(' ', path) + 1) + "\n";
  }
  return lines;
}

TEST(BlockLoadTest, ALoadThatTheFileEndsInsideLogsTheLineOfThePartItReads) {
  TestFile plan = StandardFileWithFields();
  ASSERT_EQ(plan.recordSize, 3);
  const Bytes whole = Assemble(plan);
  const std::size_t data = test::LayoutOf(plan).data;
  const std::size_t detail11 = data + 2 * 35;  // 3 points of 32 bytes, then their records
  // A zoom cell takes 8 bytes of colour and height plus 3 of record. In a block of 16 cells the
  // colours fill bytes 0 to 63 and the heights 64 to 127, so a cut at 64 + 10 hits the heights and
  // one at 128 + 10 the cell records.
  const std::size_t zoom22 =
      data + 6 * 35 + 2 * (8 + 3) * 16;  // the last zoom block: colours, heights, cells
  constexpr std::uint8_t kRecords = static_cast<std::uint8_t>(BlockPartBit::Records);
  constexpr std::uint8_t kCells = static_cast<std::uint8_t>(BlockPartBit::CellRecords);
  const struct {
    const char* part;
    bool detail;
    // Length of the shortened file. It ends inside the tested part and leaves the parts stored
    // before it whole.
    std::size_t cut;
    // The parts to load: the one cut short and those stored before it in the block.
    std::uint8_t parts;
    int single, combined;  ///< The lines of the single-block and the combined load.
  } cases[] = {
      {"detail points", true, detail11 + 3 * 32 - 10, kPoints, 40, 220},
      {"detail records", true, detail11 + 3 * 32 + 5, kPoints | kRecords, 58, 234},
      {"zoom colours", false, zoom22 + 10, kColors, 99, 387},
      {"zoom heights", false, zoom22 + 64 + 10, kColors | kHeights, 109, 400},
      {"zoom cells", false, zoom22 + 128 + 10, kColors | kHeights | kCells, 121, 415},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.part);
    Bytes b = whole;
    b.data.resize(c.cut);
    QpcdFile file;
    ASSERT_TRUE(file.Open(qel::test::Wide(WriteFile(b, "cutload.qpcd"))));
    SelectionFlagChecker checker;
    const auto line = [](int number) {
      // The whole text logged by a load is compared with this one line, so a load that logs a
      // second line fails as well.
      return "qpcd::QpcdFile::LoadBlock " + std::to_string(number) + " \n";
    };
    if (c.detail) {
      BlockDetail block;
      ASSERT_TRUE(block.Make(3, c.parts, file.GetUserStruct(), -1));
      EXPECT_EQ(LinesOf([&] { return file.LoadBlock({c.parts, -1}, 1, 1, block, checker, {}); }),
                line(c.single));
      BlockDetailCombined combined;
      ASSERT_TRUE(combined.Make(-1, {{0, 0}, {3, 3}}, DefaultNeighbourRange, file.GetBlockMeters(0)));
      EXPECT_EQ(LinesOf([&] { return file.LoadBlock({c.parts, -1}, 1, 1, combined, checker, {}); }),
                line(c.combined));
    } else {
      BlockZoom zoom;
      ASSERT_TRUE(zoom.Make(4, c.parts, file.GetUserStruct()));
      EXPECT_EQ(LinesOf([&] { return file.LoadBlock(c.parts, 1, 2, 2, zoom, checker, {}); }), line(c.single));
      BlockZoomCombined combined;
      ASSERT_TRUE(combined.MakeForFile(file, c.parts));
      EXPECT_EQ(LinesOf([&] { return file.LoadBlock(c.parts, 1, 2, 2, combined, checker, {}); }),
                line(c.combined));
    }
  }
}

TEST(BlockConversionTest, DetailColouringAndFlagRewrite) {
  TestFile plan = StandardFile();
  plan.matrix = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 10, 1};  // +10 in z
  Opened o(plan);
  BlockDetail block;
  ASSERT_TRUE(block.Make(3, kPoints, o.file.GetUserStruct(), -1));
  qel::ColorRamp ramp({0.0, 1.0}, qel::ColorRampMode::Rainbow);
  ASSERT_TRUE(o.file.SetColorRamp(-1, ramp));
  BlockConversionParameters p;
  p.colorMode = 2;
  p.kindColoring = 1;
  p.kindColors[5] = QRGB(5, 5, 5);
  p.alphaMode = 2;
  // Point 1 is not special and the default qualifier would reject it; accepting both points lets
  // both flags become 0xFF.
  o.checker.qualifier = AllActiveQualifier;
  ASSERT_TRUE(o.file.LoadBlock({kPoints, -1}, 0, 0, block, o.checker, p));
  // Point 0 (z 1, special): coloured by the ramp at 1 - 10 = -9, the ramp's first colour.
  EXPECT_EQ(Rgb(block.points[0]), ramp.GetColor(-9));
  // The ramp runs from 0 to 1, so the untransformed z of 1 would give the colour at its other end.
  EXPECT_NE(Rgb(block.points[0]), ramp.GetColor(1));
  // Point 1 (0x85): the palette of kind 5 whatever the main mode.
  EXPECT_EQ(Rgb(block.points[1]), (QRGB{5, 5, 5}));
  EXPECT_EQ(block.points[0].flags, 0xFF);
  EXPECT_EQ(block.points[1].flags, 0xFF);
  // The default qualifier rejects the non-special point.
  o.checker.qualifier = DefaultQualifier;
  // The conversion replaced the flags in the record, so the stored ones have to be read again
  // before another qualifier is tried.
  ASSERT_TRUE(o.file.LoadBlock({kPoints, -1}, 0, 0, block, o.checker, p));
  EXPECT_EQ(block.points[1].flags, 0x00);
  // An inactive point keeps its colour; mode 3 with a field the file lacks colours nothing.
  PointBuffer one;
  ColoredPoint inactive;
  // Bit 0x80 is clear here, which makes the point inactive; 0xC0 further down has it set.
  inactive.flags = 0x40;
  one.Add(inactive);
  BlockConversionParameters single;
  single.colorMode = 1;
  single.color = QRGB(1, 2, 3);
  ASSERT_TRUE(BlockConversion::Convert(single, o.checker, o.file, one, {}));
  // Grey 128 is what a new ColoredPoint holds. Convert reports success even though it coloured
  // nothing.
  EXPECT_EQ(Rgb(one[0]), (QRGB{128, 128, 128}));
  one[0].flags = 0xC0;
  single.colorMode = 3;
  single.fieldIndex = -1;
  ASSERT_TRUE(BlockConversion::Convert(single, o.checker, o.file, one, {}));
  EXPECT_EQ(Rgb(one[0]), (QRGB{128, 128, 128}));
}

/// An n x n zoom block in memory with every cell empty except the listed ones.
struct ZoomGrids {
  qel::Array2dEmul<FlaggedColor> colors;
  qel::Array2dEmul<float> heights;
  qel::UserStructArray2dEmul records;
  // With withHeights false the height grid is never created, which is how a zoom block without
  // heights is imitated.
  explicit ZoomGrids(int n, bool withHeights = true) {
    colors.Create({n, n});
    colors.Fill(FlaggedColor{});
    if (withHeights) {
      heights.Create({n, n});
      heights.Fill(0.0f);
    }
    colors.worldSize = heights.worldSize = 8.0;
  }
  // Cells are stored row by row: in a grid 8 wide, (3, 5) is element 5 * 8 + 3 = 43.
  FlaggedColor& At(int x, int y) { return colors[y * colors.size.x + x]; }
};

TEST(BlockConversionTest, ZoomFillingSpreadsOneCellAPassTowardsNeighbours) {
  Opened o(StandardFile());
  o.checker.qualifier = AllActiveQualifier;
  BlockConversionParameters p;
  // The count is one more than the passes that run: 3 gives the two passes traced below.
  p.fillPasses = 3;
  ZoomGrids g(8);
  g.At(4, 4) = {QRGB(9, 9, 9), 0xC0};
  g.heights[4 * 8 + 4] = 7.0f;
  ASSERT_TRUE(BlockConversion::Convert(p, o.checker, o.file, 0x0F, g.colors, g.heights, g.records));
  // First pass: (4, 4) into its -x, +y and (-x, +y) neighbours; second pass: +x, -y from every valid cell.
  for (auto [x, y] : {std::pair{3, 4}, {4, 5}, {3, 5}, {5, 4}, {4, 3}, {5, 3}, {4, 4}, {5, 5}, {3, 3}}) {
    EXPECT_EQ(g.At(x, y).color, (QRGB{9, 9, 9})) << x << "," << y;
    EXPECT_EQ(g.At(x, y).flags, 0xC0);
  }
  // The height travels with the colour: (3, 5) took its 7 from (4, 4).
  EXPECT_EQ(g.heights[5 * 8 + 3], 7.0f);
  // A cell filled during a pass must not spread again within that pass. Otherwise the first pass
  // would run on to (2, 4) and (2, 6), and the second to (6, 4).
  EXPECT_EQ(g.At(6, 4).flags, 0);
  EXPECT_EQ(g.At(2, 4).flags, 0);
  EXPECT_EQ(g.At(2, 6).flags, 0);
  // A fill count of 1 runs no pass.
  ZoomGrids none(4);
  none.At(0, 0) = {QRGB(1, 1, 1), 0xC0};
  p.fillPasses = 1;
  ASSERT_TRUE(BlockConversion::Convert(p, o.checker, o.file, 0, none.colors, none.heights, none.records));
  EXPECT_EQ(none.At(1, 0).flags, 0);
  // A host fill count of millions stops once the passes stop filling.
  ZoomGrids big(4);
  big.At(0, 0) = {QRGB(1, 1, 1), 0xC0};
  // A 4 x 4 grid has just 15 empty cells to fill, so the count is an upper bound; running it out
  // would mean about four billion passes.
  p.fillPasses = 4000000000u;
  ASSERT_TRUE(BlockConversion::Convert(p, o.checker, o.file, 0x0F, big.colors, big.heights, big.records));
}

TEST(BlockConversionTest, ZoomModesNeedHeightsAndFlagModesGiveTheirValues) {
  Opened o(StandardFile());
  o.checker.qualifier = AllActiveQualifier;
  BlockConversionParameters p;
  p.colorMode = 4;
  // Colour mode 4 without a height grid leaves the colour alone, and the conversion still
  // succeeds.
  ZoomGrids flat(2, false);
  flat.At(0, 0) = {QRGB(1, 1, 1), 0xC0};
  ASSERT_TRUE(BlockConversion::Convert(p, o.checker, o.file, 0, flat.colors, flat.heights, flat.records));
  EXPECT_EQ(flat.At(0, 0).color, (QRGB{1, 1, 1}));
  for (std::uint8_t mode : {1, 2, 7}) {
    ZoomGrids g(2);
    g.At(0, 0) = {QRGB(1, 1, 1), 0xC0};
    p.alphaMode = mode;
    ASSERT_TRUE(BlockConversion::Convert(p, o.checker, o.file, 0, g.colors, g.heights, g.records));
    // The colour mode is still 4, but this grid has heights, all zero, so the cell is recoloured.
    EXPECT_EQ(g.At(0, 0).color, (QRGB{255, 255, 255}));
    // Mode 2 keeps the flags of a zoom cell, whereas it gave the detail points in the test above
    // 0xFF. The empty cell stays at 0 in all three modes.
    EXPECT_EQ(g.At(0, 0).flags, mode == 2 ? 0xC0 : 0xFF) << int(mode);
    EXPECT_EQ(g.At(1, 0).flags, 0x00);
  }
}

TEST(BlockSaveTest, BlocksAreWrittenBackInPlace) {
  TestFile plan = StandardFile();
  const Bytes original = Assemble(plan);
  Opened o(plan, "save.qpcd");
  BlockDetail block;
  ASSERT_TRUE(block.Make(4, kPoints, o.file.GetUserStruct(), -1));
  ASSERT_TRUE(o.file.LoadBlock({kPoints, -1}, 1, 1, block, o.checker, o.keep));
  // With no part selected the save succeeds and writes nothing.
  ASSERT_TRUE(o.file.SaveBlock(0, 1, 1, block));
  block.points[1].z = 44.0;
  // Blocks lie back to back, so a fourth point would overwrite the start of the next block.
  block.points.SetUsedCount(4);  // the buffer holds more than the block; only its length is stored
  ASSERT_TRUE(o.file.SaveBlock(kPoints, 1, 1, block));
  BlockZoom zoom;
  ASSERT_TRUE(zoom.Make(4, kColors | kHeights, o.file.GetUserStruct()));
  ASSERT_TRUE(o.file.LoadBlock(kColors | kHeights, 1, 2, 2, zoom, o.checker, o.keep));
  zoom.heights[0] = -1.0f;
  // The additional bit 4 changes neither the success of the save nor the bytes it writes.
  ASSERT_TRUE(o.file.SaveBlock(kColors | kHeights | 4, 1, 2, 2, zoom));
  BlockDetail small;
  ASSERT_TRUE(small.Make(2, kPoints, o.file.GetUserStruct(), -1));
  // The stored block has three points and this record holds two, so the save is refused, and the
  // comparison below shows that no byte changed.
  EXPECT_FALSE(o.file.SaveBlock(kPoints, 1, 1, small));
  o.file.Close();

  Bytes expected = original;
  const std::size_t data = test::LayoutOf(plan).data;
  // Block (0, 0) takes 2 * 32 bytes and point 0 of block (1, 1) another 32; z starts at byte 24 of
  // point 1. The zoom block is the third, behind six points and two blocks of 128 bytes, and its
  // heights follow 64 bytes of colours.
  expected.Put<double>(data + 2 * 32 + 32 + 24, 44.0);
  expected.Put<float>(data + 6 * 32 + 2 * 128 + 64, -1.0f);
  EXPECT_EQ(qel::test::ReadFile(o.path), expected.data);
}

}  // namespace
}  // namespace qpcd
