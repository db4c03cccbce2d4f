// The point-cloud maker end to end: what is read back equals the input, whatever the budget; failures and
// cancels give the failure result and leave no temporary file.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>

#include <fmt/format.h>

#include "maker_support.h"
#include "platform/platform.h"

namespace qpcd::test {
namespace {

// Two qpoi inputs go through the maker together, and the result is compared as a list of keys.
// Equal keys count separately, so losing one of two equal points fails the test.
TEST(QpcdMaker, ReadsBackEveryPointWithItsFieldInsideItsBlock) {
  const auto folder = Folder("roundtrip");
  // Three inputs: a scatter at survey coordinates, one with an exact cell multiple of extent, and a
  // duplicate point, so that equal points must both survive.
  std::vector<ColoredPoint> a = Scatter(3000, 400.0);
  std::vector<ColoredPoint> b = Scatter(500, 128.0, 500100, 4000100, 11);
  // Appending the front point again makes b 501 points long, so the file must hold 3000 + 501 =
  // 3501 in total.
  b.push_back(b.front());
  MakeRun run;
  run.inputs = {WriteQpoi(folder / "a.qpoi", a, true), WriteQpoi(folder / "b.qpoi", b, true)};
  run.output = qel::test::Wide(folder / "made.qpcd");
  ASSERT_EQ(run.Execute(), MakerResult::Made);

  std::vector<ColoredPoint> all = a;
  std::vector<PointKey> expected = Keys(a, true);
  const std::vector<PointKey> fromB = Keys(b, true);
  expected.insert(expected.end(), fromB.begin(), fromB.end());
  // Both key lists are joined end to end, which breaks the order between them. The vector
  // comparison below goes position by position, so the joined list has to be sorted first.
  std::sort(expected.begin(), expected.end());
  bool inside = false;
  EXPECT_EQ(ReadBack(run.output, &inside), expected);
  EXPECT_TRUE(inside);
  // The listing is compared as a whole, so a leftover temporary file fails here under whatever
  // name it has.
  EXPECT_EQ(FilesIn(folder), (std::vector<std::string>{"a.qpoi", "b.qpoi", "made.qpcd"}));

  QpcdFile file;
  ASSERT_TRUE(file.Open(run.output));
  EXPECT_EQ(file.Second().pointCount[PointCountAll], a.size() + b.size());
  EXPECT_TRUE(file.Main().Has(FileFlag::HasActiveOnlyHeightRange));
  EXPECT_GE(file.GetZoomsCount(), 2);
}

TEST(QpcdMaker, KeepsPointsBeyondATooSmallLasHeaderAndOnTheEdgeOfAnExactGrid) {
  const auto folder = Folder("edges");
  std::vector<ColoredPoint> points = Scatter(1000, 100.0);
  // The first point is placed at 10 m from the corner, which keeps it inside the false bounds of
  // 50 m that are written into the header later.
  points.front().x = 500010.0;
  points.front().y = 4000010.0;
  // On the range's maximum, where an extent of exactly 128 cells ends.
  points.back().x = 500000.0 + 100.0;
  points.back().y = 4000000.0 + 100.0;
  // Rounding to three decimals fits the LAS scale of 0.001, so storing the coordinates as scaled
  // integers moves no point to another millimetre.
  for (ColoredPoint& p : points) {
    p.x = std::round(p.x * 1000) / 1000;
    p.y = std::round(p.y * 1000) / 1000;
    p.z = std::round(p.z * 1000) / 1000;
  }
  const std::filesystem::path las = folder / "small.las";
  {
    DataSaver saver;
    saver.lasProperties.versionMinor = 2;
    saver.lasProperties.scale[0] = saver.lasProperties.scale[1] = saver.lasProperties.scale[2] = 0.001;
    saver.lasProperties.offset[0] = 500000;
    saver.lasProperties.offset[1] = 4000000;
    ASSERT_TRUE(saver.MakeFile(qel::test::Wide(las)));
    for (const ColoredPoint& p : points) ASSERT_TRUE(saver.SaveNextPoint(p));
    ASSERT_TRUE(saver.CloseFile());
  }
  // The header claims half the extent; its first point still lies inside, so the header is believed.
  {
    std::fstream f(las, std::ios::in | std::ios::out | std::ios::binary);
    const double maxX = 500050.0, maxY = 4000050.0;
    // A LAS header stores its bounds as doubles in the order max x, min x, max y, min y from byte
    // 179. Max y therefore starts at 179 + 16 = 195, and both minimums stay as the saver wrote
    // them.
    f.seekp(179);
    f.write(reinterpret_cast<const char*>(&maxX), 8);
    f.seekp(195);
    f.write(reinterpret_cast<const char*>(&maxY), 8);
  }
  // The same file is made with no option and with the distance taken from the range, since a wrong
  // range reaches the maker by a different route in the two cases.
  for (std::uint8_t options : {std::uint8_t{0}, static_cast<std::uint8_t>(MakeFlag::DistanceFromRange)}) {
    MakeRun run;
    run.inputs = {qel::test::Wide(las)};
    // std::to_string turns the 8-bit option into an int, so the name gets decimal digits such as
    // made0.qpcd and not a raw character.
    run.output = qel::test::Wide(folder / ("made" + std::to_string(options) + ".qpcd"));
    run.parameters.options = options;
    ASSERT_EQ(run.Execute(), MakerResult::Made);
    // The reference is what the loader reads from the LAS file, not the points vector: decoding
    // integer times scale plus offset can differ from the original double in the last bits.
    DataLoader loader;
    std::vector<std::tuple<double, double, double>> input, made;
    ColoredPoint p;
    ASSERT_TRUE(loader.OpenFile(qel::test::Wide(las), 7));
    // LoadNextPoint can return false before the end is reached, so IsEof controls the loop and a
    // false result only skips the append.
    while (!loader.IsEof())
      if (loader.LoadNextPoint(p)) input.emplace_back(p.x, p.y, p.z);
    bool inside = false;
    for (const PointKey& k : ReadBack(run.output, &inside))
      made.emplace_back(std::get<0>(k), std::get<1>(k), std::get<2>(k));
    std::sort(input.begin(), input.end());
    // The count is checked against the source points. A point that the loader dropped in both
    // readings would otherwise go unnoticed, because input and made would lack it alike.
    EXPECT_EQ(made.size(), points.size());
    // Only input was sorted. The comparison relies on ReadBack giving its keys in ascending order,
    // and cutting them to their leading x, y and z keeps that order.
    EXPECT_TRUE(input == made);
    EXPECT_TRUE(inside);
  }
}

// Two ranges are told apart here: the one the block grid covers, taken from the LAS header with 75
// m added around the points, and the one the points really fill.
TEST(QpcdMaker, KeepsTheGridOfAWiderLasHeaderAndReportsThePointsOwnRange) {
  const auto folder = Folder("widerheader");
  const std::vector<ColoredPoint> points = LatticeScatter(4000, 500000, 4000000);
  MakeRun run;
  run.inputs = {WriteLas(folder / "tile.las", points, 500000, 4000000, 75.0)};
  run.output = qel::test::Wide(folder / "made.qpcd");
  ASSERT_EQ(run.Execute(), MakerResult::Made);
  const qel::TMinMax2d<double> own = XyRangeOf(points);
  QpcdFile file;
  ASSERT_TRUE(file.Open(run.output));
  // The grid lies over the header's bounds, as the header says.
  EXPECT_EQ(file.Main().xyRange.min.x, own.min.x - 75);
  EXPECT_EQ(file.Main().xyRange.max.y, own.max.y + 75);
  QpcdFileInfo info;
  // GetInfo has to report the points' own range even though Main().xyRange is wider. Its min.x
  // must lie 75 above the grid's.
  file.GetInfo(info);
  EXPECT_EQ(info.range.min.x, own.min.x);
  EXPECT_EQ(info.range.min.y, own.min.y);
  EXPECT_EQ(info.range.max.x, own.max.x);
  EXPECT_EQ(info.range.max.y, own.max.y);
  file.Close();

  // Read as a point source, the file gives the points' range, and a file made from it has the same.
  DataLoader loader;
  ASSERT_TRUE(loader.OpenFile(run.output, 1));
  qel::TMinMax2d<double> range;
  // If the reader handed out the grid's range here, a file made from this one would inherit the 75
  // m margin as if points lay there.
  ASSERT_TRUE(loader.GetReader()->GetRangeFromHeader(range));
  EXPECT_EQ(range.min.x, own.min.x);
  EXPECT_EQ(range.max.y, own.max.y);
}

// The budget may change how the work is split but not the outcome. Any dependence of the point
// order on the size of runs or chunks would show up as a byte difference.
TEST(QpcdMaker, ASmallBudgetGivesTheSameBytes) {
  const auto folder = Folder("budget");
  const std::vector<ColoredPoint> points = Scatter(20000, 900.0);
  MakeRun run;
  run.inputs = {WriteQpoi(folder / "in.qpoi", points, true)};
  run.output = qel::test::Wide(folder / "default.qpcd");
  ASSERT_EQ(run.Execute(), MakerResult::Made);
  run.output = qel::test::Wide(folder / "small.qpcd");
  run.budget = 4096;  // runs and chunks of a few dozen records
  ASSERT_EQ(run.Execute(), MakerResult::Made);
  std::string one = qel::test::ReadFile(folder / "default.qpcd");
  std::string two = qel::test::ReadFile(folder / "small.qpcd");
  // Equal sizes are asserted first, since a shorter file would make the comparison pointless and
  // the fixed offsets below are applied to both strings.
  ASSERT_EQ(one.size(), two.size());
  // The time stamps of the second header are the only bytes that may differ.
  constexpr std::size_t kStamps = 88 + offsetof(SecondHeader, timeStamps);
  // The same 16 bytes are zeroed in both copies, so the whole files can be compared, including the
  // rest of the second header.
  std::memset(one.data() + kStamps, 0, 16);
  std::memset(two.data() + kStamps, 0, 16);
  // EXPECT_TRUE on the comparison keeps a failure from printing two whole binary files, which
  // EXPECT_EQ would do.
  EXPECT_TRUE(one == two);
}

// The smallest inputs: one point must still give a readable file with a distance coefficient of
// 1.0, while an input without points ends as Stopped, which is distinct from Failed, and creates
// no output.
TEST(QpcdMaker, OnePointAndNoPoint) {
  const auto folder = Folder("tiny");
  MakeRun run;
  run.inputs = {WriteQpoi(folder / "one.qpoi", Scatter(1, 1.0), false)};
  run.output = qel::test::Wide(folder / "one.qpcd");
  ASSERT_EQ(run.Execute(), MakerResult::Made);
  EXPECT_EQ(ReadBack(run.output).size(), 1u);
  QpcdFile file;
  ASSERT_TRUE(file.Open(run.output));
  EXPECT_EQ(file.GetDistCoeff(), 1.0);

  run.inputs = {WriteQpoi(folder / "none.qpoi", {}, false)};
  run.output = qel::test::Wide(folder / "none.qpcd");
  EXPECT_EQ(run.Execute(), MakerResult::Stopped);
  EXPECT_FALSE(std::filesystem::exists(folder / "none.qpcd"));
}

/// x, y, z a line with six decimals; the first line as `first` gives it, so that its length misleads the
/// reader's count estimate.
std::wstring WriteText(const std::filesystem::path& path, const std::vector<ColoredPoint>& points,
                       const char* first) {
  // Binary mode keeps the line ends as the format strings give them, so \r\n and \n stay different
  // lengths on every platform.
  std::ofstream out(path, std::ios::binary);
  char line[128];
  for (std::size_t i = 0; i < points.size(); ++i) {
    std::snprintf(line, sizeof line, i == 0 ? first : "%.6f,%.6f,%.6f\r\n", points[i].x, points[i].y,
                  points[i].z);
    out << line;
  }
  return out.good() ? qel::test::Wide(path) : std::wstring{};
}

// The comparison is member by member and exact, also for the double: two runs match only if they
// computed the very same block size.
struct BlockGrid {
  double meters = 0;
  qel::TPoint2d<int> blocks;
  std::size_t points = 0;
  bool operator==(const BlockGrid&) const = default;
};

// Makes the file, then takes block size and block counts from zoom 0 and the point count from
// reading it all back. A failed make or open gives a default value with 0 points, which the
// callers detect by the count.
BlockGrid GridOf(MakeRun& run) {
  if (run.Execute() != MakerResult::Made) return {};
  QpcdFile file;
  if (!file.Open(run.output)) return {};
  return {file.GetBlockMeters(0), file.GetZoomSizes()[0], ReadBack(run.output).size()};
}

TEST(QpcdMaker, TheSamePointsGiveTheSameBlockGridWhateverTheirFormatAndTheCache) {
  const auto folder = Folder("grids");
  constexpr int kCount = 200000;
  constexpr double x0 = 500000, y0 = 4000000;
  const std::vector<ColoredPoint> points = LatticeScatter(kCount, x0, y0);
  const std::vector<ColoredPoint> firstHalf(points.begin(), points.begin() + kCount / 2);
  const std::vector<ColoredPoint> secondHalf(points.begin() + kCount / 2, points.end());
  const std::wstring las = WriteLas(folder / "all.las", points, x0, y0);
  // The same file whose header announces 1,000 points.
  const std::filesystem::path understated = folder / "understated.las";
  std::filesystem::copy_file(folder / "all.las", understated);
  {
    std::fstream f(understated, std::ios::in | std::ios::out | std::ios::binary);
    const std::uint32_t announced = 1000;
    // Byte 107 of a LAS header holds the 32-bit number of point records. Only this number changes;
    // all 200,000 records stay in the file.
    f.seekp(107);
    f.write(reinterpret_cast<const char*>(&announced), 4);
  }
  // The same file whose header bounds cover a tenth of each axis around its first point.
  const std::filesystem::path stale = folder / "stale.las";
  std::filesystem::copy_file(folder / "all.las", stale);
  {
    const qel::TMinMax2d<double> own = XyRangeOf(points);
    // w and h are a twentieth of the extent and are applied to both sides of the first point, so
    // the box is a tenth wide. For an extent of 1000 m, w is 50 and the box spans 100 m.
    const double w = (own.max.x - own.min.x) / 20, h = (own.max.y - own.min.y) / 20;
    // The array follows the order in the LAS header, max before min for x and then y, so one write
    // of 32 bytes from byte 179 replaces all four bounds.
    const double bounds[4] = {points[0].x + w, points[0].x - w, points[0].y + h, points[0].y - h};
    std::fstream f(stale, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(179);
    f.write(reinterpret_cast<const char*>(bounds), sizeof bounds);
  }
  // Plain text lines carry no description of their columns, so the run has to supply one. It is
  // passed in all cases, also to those with binary inputs.
  qel::UserStruct columns;
  for (const wchar_t* name : {L"Y", L"X", L"Z"})
    columns.AppendField(qel::AddField(name, qel::DataType::Double));
  columns.Build();

  // The default budget is 2 GiB. Only the two cases about the cache replace it with a smaller one.
  struct Case {
    const char* name;
    std::vector<std::wstring> inputs;
    std::uint64_t budget = 0x80000000ull;
  };
  // Both small budgets are four times a number of points: 4 x 200,000 / 2 corresponds to a cache
  // of 100,000 points, half the input, and 4 x 200,000 x 3 / 4 to 150,000, which takes the first
  // input of 100,000 but not the second as well.
  const Case cases[] = {
      {"text", {WriteText(folder / "plain.xyz", points, "%.6f,%.6f,%.6f\r\n")}},
      {"short first line", {WriteText(folder / "short.xyz", points, "%.1f,%.1f,%.1f\n")}},
      {"long first line", {WriteText(folder / "long.xyz", points, "%.18f,%.18f,%.18f        \r\n")}},
      {"understated LAS header", {qel::test::Wide(understated)}},
      {"LAS bounds a tenth of the points'", {qel::test::Wide(stale)}},
      // Past the cache the distance pass has counted into the wrong cells: the inputs are read once more.
      {"LAS bounds a tenth of the points', beyond the cache",
       {qel::test::Wide(stale)},
       4 * sizeof(ColoredPoint) * kCount / 2},
      // The cache holds the first half, not both.
      {"a second input beyond the cache",
       {WriteQpoi(folder / "a.qpoi", firstHalf, false), WriteQpoi(folder / "b.qpoi", secondHalf, false)},
       4 * sizeof(ColoredPoint) * kCount * 3 / 4},
  };
  MakeRun reference;
  reference.inputs = {las};
  reference.output = qel::test::Wide(folder / "las.qpcd");
  const BlockGrid expected = GridOf(reference);
  // This has to stop the test. If the reference failed, expected would be the default value, and
  // cases that fail too would compare equal to it.
  ASSERT_EQ(expected.points, points.size());
  for (const Case& c : cases) {
    MakeRun run;
    run.inputs = c.inputs;
    run.output = qel::test::Wide(folder / "made.qpcd");
    run.budget = c.budget;
    run.parameters.dataTypes = columns;
    const BlockGrid grid = GridOf(run);
    EXPECT_TRUE(grid == expected) << c.name << ": " << grid.meters << " m, " << grid.blocks.x << " x "
                                  << grid.blocks.y << ", " << grid.points << " points";
    // The cases share one output name, so the file is removed to let the next one start without an
    // earlier result.
    std::filesystem::remove(folder / "made.qpcd");
  }
}

// Dense patches far apart need a fine grid over a wide range. Where its tables pass what the budget leaves
// them, the make fails before the sorting pass, with a reason that names the grid; with room it is made.
TEST(QpcdMaker, RefusesABlockGridBeyondTheBudgetAtOnce) {
  const auto folder = Folder("gridlimit");
  std::vector<ColoredPoint> points;
  for (int row = 0; row < 4; ++row)
    for (int column = 0; column < 4; ++column) {
      // Sixteen patches of 4000 points, 1 m wide and 100 m apart, give 64,000 points. The last
      // argument runs from 30 to 45, so it differs from patch to patch.
      const std::vector<ColoredPoint> dense =
          Scatter(4000, 1.0, 500000 + 100.0 * column, 4000000 + 100.0 * row,
                  static_cast<unsigned>(30 + 4 * row + column));
      points.insert(points.end(), dense.begin(), dense.end());
    }
  MakeRun run;
  run.inputs = {WriteQpoi(folder / "patches.qpoi", points, false)};
  run.output = qel::test::Wide(folder / "made.qpcd");
  // The first run uses the ordinary budget. It proves that the grid can be made at all and gives
  // the block counts from which the tight budget and the expected message are built.
  const BlockGrid made = GridOf(run);
  ASSERT_EQ(made.points, points.size());
  const int blocks = made.blocks.x * made.blocks.y;
  ASSERT_GT(blocks, 200);
  std::filesystem::remove(folder / "made.qpcd");

  // A quarter of the budget for tables of about 2.3 headers of 32 bytes and a counter of 8 a block.
  run.budget = std::uint64_t{200} * static_cast<std::uint64_t>(blocks);
  // The log may already hold text from earlier runs. Remembering its length lets the search below
  // start at what this run adds.
  const std::size_t logged = qel::test::ErrorLogText().size();
  // The budget is 200 bytes a block, so a quarter leaves 50, while the tables need about 2.3 x 32
  // + 8 = 82. The grid is thus refused by a clear margin.
  EXPECT_EQ(run.Execute(), MakerResult::Failed);
  const std::string reason = fmt::format("block grid of {} x {} blocks", made.blocks.x, made.blocks.y);
  EXPECT_NE(qel::test::ErrorLogText().find(reason, logged), std::string::npos) << reason;
  EXPECT_EQ(FilesIn(folder), (std::vector<std::string>{"patches.qpoi"}));
}

TEST(QpcdMaker, ARangeWithoutWidthBecomesTheUnitIntervalAtAnyMagnitude) {
  const auto folder = Folder("nowidth");
  // One point, and a line of 50 points of one easting, near the origin and at an easting with a zone prefix.
  for (const double x : {1000.0, 1000.25, 32500000.0, 32500000.75}) {
    std::vector<ColoredPoint> line = Scatter(50, 49.0, x, 4000000.0);
    // Scatter varies both axes, so x is overwritten to make a true line. With n = 1 the range has
    // no extent in y either.
    for (ColoredPoint& p : line) p.x = x;
    for (const std::size_t n : {std::size_t{1}, line.size()}) {
      MakeRun run;
      run.inputs = {WriteQpoi(folder / "in.qpoi",
                              std::vector<ColoredPoint>(line.begin(), line.begin() + std::ptrdiff_t(n)),
                              false)};
      run.output = qel::test::Wide(folder / "made.qpcd");
      ASSERT_EQ(run.Execute(), MakerResult::Made) << x << " " << n;
      QpcdFile file;
      ASSERT_TRUE(file.Open(run.output));
      EXPECT_EQ(file.Main().xyRange.min.x, std::floor(x));
      // The interval starts at the whole number below: 1000.25 gives 1000 to 1001, and 32500000.75
      // gives 32500000 to 32500001. A whole x such as 1000.0 lies on the lower edge.
      EXPECT_EQ(file.Main().xyRange.max.x, std::floor(x) + 1);
      bool inside = false;
      EXPECT_EQ(ReadBack(run.output, &inside).size(), n);
      EXPECT_TRUE(inside);
      // The file is closed before it is removed, because some platforms refuse to delete an open
      // file.
      file.Close();
      std::filesystem::remove(folder / "made.qpcd");
    }
  }
}

TEST(QpcdMaker, RefusesAShortPriorityListAndAnExistingTemporaryNameStays) {
  const auto folder = Folder("refuse");
  MakeRun run;
  run.inputs = {WriteQpoi(folder / "a.qpoi", Scatter(10, 5.0), false),
                WriteQpoi(folder / "b.qpoi", Scatter(10, 5.0), false)};
  run.output = qel::test::Wide(folder / "out.qpcd");
  // One priority for two inputs is too few and must fail. An empty list is accepted, as the second
  // run shows after the clear.
  run.parameters.priorities = {1};
  EXPECT_EQ(run.Execute(), MakerResult::Failed);
  EXPECT_FALSE(std::filesystem::exists(folder / "out.qpcd"));

  // A file with the temporary file's name is somebody's: it is neither replaced nor deleted.
  std::ofstream(folder / "out.tmp") << "keep";
  run.parameters.priorities.clear();
  // The maker has to pick another temporary name when out.tmp is taken, and still succeed. The
  // listing below shows that the other name is gone afterwards.
  ASSERT_EQ(run.Execute(), MakerResult::Made);
  EXPECT_EQ(qel::test::ReadFile(folder / "out.tmp"), "keep");
  EXPECT_EQ(FilesIn(folder), (std::vector<std::string>{"a.qpoi", "b.qpoi", "out.qpcd", "out.tmp"}));
}

TEST(QpcdMaker, AFullDiskFailsAndLeavesNoTemporaryFile) {
  const auto folder = Folder("full");
  MakeRun run;
  run.inputs = {WriteQpoi(folder / "a.qpoi", Scatter(200, 50.0), false)};
  run.output = qel::test::Wide(folder / "out.qpcd");
  qel::platform::testing::PretendFreeDiskSpace(100);
  const MakerResult result = run.Execute();
  // The pretended free space is state outside this test. It is reset before the first check, so
  // that a failing check cannot leave it set for later tests.
  qel::platform::testing::PretendFreeDiskSpace(std::nullopt);
  EXPECT_EQ(result, MakerResult::Failed);
  for (const std::string& name : FilesIn(folder)) EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
}

// Cancels at the n-th call of the host callback.
int g_cancelAt = -1;
// The counter goes up across runs, so it must be set to 0 before each run that counts calls. A
// g_cancelAt of -1 is never reached, because the count starts at 1.
int g_calls = 0;
std::uint32_t CancelAtCall(std::uint64_t, std::int64_t, std::uint32_t, std::uint32_t, double, double,
                           double) {
  return ++g_calls == g_cancelAt ? 0u : 1u;
}

// A first run without a cancel counts the callback calls, then the make is repeated with a cancel
// at call 1, 2 and so on up to that number. This reaches each point at which the host can
// interrupt.
TEST(QpcdMaker, CancellingAtAnyCallGivesAResultAndNoTemporaryFile) {
  const auto folder = Folder("cancel");
  const std::vector<ColoredPoint> points = Scatter(300, 60.0);
  MakeRun run;
  run.inputs = {WriteQpoi(folder / "a.qpoi", points, true)};
  run.callback = CancelAtCall;
  g_cancelAt = -1;
  g_calls = 0;
  run.output = qel::test::Wide(folder / "full.qpcd");
  ASSERT_EQ(run.Execute(), MakerResult::Made);
  const int calls = g_calls;
  ASSERT_GT(calls, 5);
  const std::vector<PointKey> expected = ReadBack(run.output);
  for (int n = 1; n <= calls; ++n) {
    g_cancelAt = n;
    g_calls = 0;
    run.output = qel::test::Wide(folder / ("c" + std::to_string(n) + ".qpcd"));
    const MakerResult result = run.Execute();
    // A cancel does not have to prevent the result, so Made is allowed here. The file must then be
    // complete and hold the same points as the uncancelled run.
    if (result == MakerResult::Made) {
      EXPECT_EQ(ReadBack(run.output), expected) << n;
    }
    for (const std::string& name : FilesIn(folder)) ASSERT_EQ(name.find(".tmp"), std::string::npos) << n;
  }
  // The globals outlive the test, and a later one uses CancelAtCall too.
  g_cancelAt = -1;
}

TEST(MakeQpcdFileFromPointFile, DeletesItsInputWhateverTheResult) {
  const auto folder = Folder("frompointfile");
  const std::vector<ColoredPoint> points = Scatter(500, 80.0);
  const std::wstring input = WriteQpoi(folder / "export.qpoi", points, false);
  qel::RangeStackCallback progress;
  ASSERT_TRUE(MakeQpcdFileFromPointFile(input, qel::test::Wide(folder / "made.qpcd"), progress));
  EXPECT_EQ(ReadBack(qel::test::Wide(folder / "made.qpcd")), Keys(points, false));
  EXPECT_EQ(FilesIn(folder), std::vector<std::string>{"made.qpcd"});

  // The first call deleted its input, so the file is written again under the same path, which
  // input still names. The cancelled run must delete it as well.
  WriteQpoi(folder / "export.qpoi", points, false);
  g_cancelAt = 3;
  g_calls = 0;
  qel::RangeStackCallback cancelling(CancelAtCall);
  EXPECT_FALSE(MakeQpcdFileFromPointFile(input, qel::test::Wide(folder / "cancelled.qpcd"), cancelling));
  g_cancelAt = -1;
  EXPECT_FALSE(std::filesystem::exists(folder / "export.qpoi"));
}

TEST(QpcdMaker, ReadsTheSampleLasFileBack) {
  const std::filesystem::path las = qel::test::SharedFile("data/las/autzen_tile.las");
  if (las.empty()) GTEST_SKIP() << "no sample files";
  const auto folder = Folder("sample");
  MakeRun run;
  run.inputs = {qel::test::Wide(las)};
  run.output = qel::test::Wide(folder / "autzen.qpcd");
  ASSERT_EQ(run.Execute(), MakerResult::Made);

  DataLoader loader;
  // Only coordinates and colours are compared, so made takes the first six elements of a key and
  // leaves out the rest.
  std::vector<std::tuple<double, double, double, int, int, int>> input, made;
  ColoredPoint p;
  ASSERT_TRUE(loader.OpenFile(qel::test::Wide(las), 7));
  while (!loader.IsEof())
    if (loader.LoadNextPoint(p)) input.emplace_back(p.x, p.y, p.z, p.red, p.green, p.blue);
  loader.CloseFile();
  for (const PointKey& k : ReadBack(run.output))
    made.emplace_back(std::get<0>(k), std::get<1>(k), std::get<2>(k), std::get<3>(k), std::get<4>(k),
                      std::get<5>(k));
  std::sort(input.begin(), input.end());
  // Two empty lists would compare equal, so a loader that reads nothing has to be caught before
  // the comparison.
  ASSERT_FALSE(input.empty());
  EXPECT_TRUE(input == made) << input.size() << " " << made.size();
}

}  // namespace
}  // namespace qpcd::test
