/*
 * Checks how a text list of named rectangles turns into export selections, what the settings
 * hashes ignore, what a reset keeps, and how progress phases and block ranges are measured. The
 * export test passes the blocks from ParseExportBlockList on to MakeSelectionFromExportBlocks,
 * which also needs a file with a block grid. AreaFile calculates that grid in memory, so no point
 * file is read.
 */
#include "qelpcllib/service/blocks/parameters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "qellibrary/text/text.h"
#include "qelpcllib/service/foreach/fixedranges.h"
#include "qelpcllib/service/qpcdfile/qpcdfile.h"
#include "qelpcllib/service/qpcdfile/zoomlevels.h"

namespace qpcd {
namespace {

class AreaFile : public QpcdFile {
 public:
  AreaFile() {
    header_.second.SetDefaults();
    EXPECT_TRUE(CalculateHeaders(*this, {{0, 0}, {30, 20}}, 1.0 / 128, {}, {}));
    // A data position and a length mark a block as present, here on every level. A block left
    // without them would count as missing.
    blocks_.ForEach([](int, BlockIndex, BlockHeader& h) {
      h.dataPos = 100;
      h.length = 1;
      h.heightRangeMin = 0;
      h.heightRangeMax = 1;
    });
    DeriveValues();
  }
};

TEST(ExportBlocksTest, BlockListsBecomeNamedRectangleSelections) {
  struct Case {
    std::wstring text;
    int count;
    std::vector<ExportBlock> expected;
  };
  const double nan = std::nan("");
  // The count caps the groups taken, and zero or less takes none. Two spaces in a row enclose an
  // empty token, which becomes x1 as NaN and shifts the rest: y1 is 0, x2 is 0, y2 is 10, and the
  // final 10 is left over.
  const Case cases[] = {
      {L"_a 0 0 10 10 _b 10 0 20 10", 2, {{L"_a", 0, 0, 10, 10}, {L"_b", 10, 0, 20, 10}}},
      {L"_a 0 0 10 10 _b 10 0 20 10", 1, {{L"_a", 0, 0, 10, 10}}},
      {L"_a 0 0 10 10", 0, {}},
      {L"_a 0 0 10 10", -3, {}},
      {L"_a 0 0 10 10", 7, {{L"_a", 0, 0, 10, 10}}},  // stops after the last complete group
      {L"_a  0 0 10 10", 1, {{L"_a", nan, 0, 0, 10}}},
      {L"_a 1e1 -5 0x10 abc", 1, {{L"_a", 10, -5, 16, nan}}},
  };
  for (const Case& c : cases) {
    std::vector<ExportBlock> blocks;
    ParseExportBlockList(c.text, c.count, blocks);
    ASSERT_EQ(blocks.size(), c.expected.size()) << qel::ToNarrow(c.text);
    for (std::size_t i = 0; i < blocks.size(); ++i) {
      EXPECT_EQ(blocks[i].name, c.expected[i].name);
      // NaN never equals itself, so two unreadable numbers match only through the isnan pair.
      for (auto [got, want] : {std::pair{blocks[i].x1, c.expected[i].x1},
                               {blocks[i].y1, c.expected[i].y1},
                               {blocks[i].x2, c.expected[i].x2},
                               {blocks[i].y2, c.expected[i].y2}})
        EXPECT_TRUE(got == want || (std::isnan(got) && std::isnan(want))) << got << " " << want;
    }
  }

  AreaFile file;
  std::vector<ExportBlock> blocks;
  ParseExportBlockList(L"_a 0 0 10 10 _b 10 0 20 10", 2, blocks);
  std::vector<ExportOutput> outputs;
  ASSERT_TRUE(MakeSelectionFromExportBlocks(L"C:/x/p.las", file, blocks, {}, outputs));
  ASSERT_EQ(outputs.size(), 2u);
  EXPECT_EQ(outputs[0].fileName, L"C:/x/p_a.las");
  EXPECT_EQ(outputs[1].fileName, L"C:/x/p_b.las");
  // The point (15, 5) lies in the second rectangle, x 10 to 20, and (5, 5) only in the first, so
  // each output has its own selection.
  EXPECT_TRUE(outputs[1].selection.IsBlockSelected(0, file.GetBlockIndex(0, {15, 5})));
  EXPECT_FALSE(outputs[1].selection.IsBlockSelected(0, file.GetBlockIndex(0, {5, 5})));
  ASSERT_TRUE(MakeSelectionFromExportBlocks(L"p.las", file, blocks, {}, outputs));
  EXPECT_EQ(outputs[0].fileName, L"p_a.las");
  // The block name becomes part of the file name, so one with path separators is refused, and the
  // two outputs of the previous call are cleared.
  ParseExportBlockList(L"/../x 0 0 1 1", 1, blocks);
  EXPECT_FALSE(MakeSelectionFromExportBlocks(L"C:/x/p.las", file, blocks, {}, outputs));
  EXPECT_TRUE(outputs.empty());
}

TEST(ParametersTest, HostRecordsHashesAndResets) {
  static_assert(sizeof(BlockConversionParameters) == 84 && sizeof(ActivePointQualifier) == 5 &&
                sizeof(ColorSettings) == 24);
  ColorSettings a, b;
  // Padding must stay out of the hash, or equal settings would hash differently.
  std::memset(b.padding, 0xAB, sizeof b.padding);
  EXPECT_EQ(ColorSettingsHash(a), ColorSettingsHash(b));
  // The two zeros compare equal but differ in their sign bit, so a hash over the raw bytes would
  // tell them apart.
  a.pointSize = 0.0f;
  b.pointSize = -0.0f;
  EXPECT_EQ(ColorSettingsHash(a), ColorSettingsHash(b));
  b.passColors[1].enabled = 1;
  EXPECT_NE(ColorSettingsHash(a), ColorSettingsHash(b));
  std::uint8_t v1[32] = {1, 2, 3}, v2[32] = {1, 2, 3};
  v2[17] = 9;
  EXPECT_EQ(ViewParametersHash(v1), ViewParametersHash(v2));
  v2[25] = 9;
  EXPECT_NE(ViewParametersHash(v1), ViewParametersHash(v2));

  MakerParameters m;
  EXPECT_EQ(m.activePointQualifier, AllActiveQualifier);
  m.viewMatrix = qel::Matrix4d::Translation(1, 2, 3);
  m.loadRangeOnOpen = 1;
  m.options = 1;
  m.priorities = {3};
  m.activePointQualifier = DefaultQualifier;
  // Reset is partial: the view matrix and loadRangeOnOpen keep the values set above, while the
  // other members checked return to their defaults.
  m.Reset();
  EXPECT_EQ(m.viewMatrix, qel::Matrix4d::Translation(1, 2, 3));
  EXPECT_EQ(m.loadRangeOnOpen, 1);
  EXPECT_EQ(m.options, 0);
  EXPECT_TRUE(m.priorities.empty());
  EXPECT_EQ(m.activePointQualifier, AllActiveQualifier);
  ExportParameters e;
  EXPECT_EQ(e.lasProperties.versionMinor, 4);
  e.samplingType = 3;
  e.lasProperties.versionMinor = 2;
  // The sampling type returns to 1, but the LAS minor version stays at 2 instead of going back to
  // the initial 4.
  e.Reset();
  EXPECT_EQ(e.samplingType, 1);
  EXPECT_EQ(e.lasProperties.versionMinor, 2);
}

TEST(FixedRangesTest, PhasesAndNeighbourhoods) {
  // The max member holds the width of a phase, not its end: phase 2 runs from 0.5 to 0.9.
  EXPECT_DOUBLE_EQ(ContourCalculatorProgressRanges[2].min, 0.5);
  EXPECT_DOUBLE_EQ(ContourCalculatorProgressRanges[2].max, 0.4);
  EXPECT_DOUBLE_EQ(QctrFileProgressRanges[2].min, 0.7);
  // Progress 0.5 inside phase 0 is 0.2 of the whole; inside phase 2 it is 0.7.
  EXPECT_DOUBLE_EQ(ContourCalculatorProgressRanges[0].min + 0.5 * ContourCalculatorProgressRanges[0].max,
                   0.2);
  EXPECT_DOUBLE_EQ(ContourCalculatorProgressRanges[2].min + 0.5 * ContourCalculatorProgressRanges[2].max,
                   0.7);
  EXPECT_EQ(BlockCount(DefaultNeighbourRange), 9);
  EXPECT_EQ(BlockCount(ZoomChildRange), 4);
  // The upper bound is exclusive, so x from 1 to 1 holds no column and the product is 0 whatever y
  // spans.
  EXPECT_EQ(BlockCount({{1, 0}, {1, 5}}), 0);
}

}  // namespace
}  // namespace qpcd
