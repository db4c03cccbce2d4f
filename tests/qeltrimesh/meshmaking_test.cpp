// Making a mesh file from a point file, as the make export does: every point stored once, the overview file
// beside it and no temporary file left. Block coverage is shown on synthetic blocks elsewhere.

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iomanip>
#include <map>
#include <set>
#include <tuple>

#include <fmt/format.h>

#include "platform/platform.h"
#include "qelpcllib/maker_support.h"
#include "qelpcllib/processing/qpcdmaker/qpcdmaker.h"
#include "qelpcllib/service/blocks/parameters.h"
#include "qelpcllib/service/dataloaderssavers/formats/qpoi/structures_qpoi.h"
#include "qeltrimesh/processing/trimeshfilemaker.h"
#include "qeltrimesh/service/trimeshfile/trimeshfile.h"
#include "support/support.h"

namespace qtrm {
namespace {

namespace fs = std::filesystem;

/// Random points about 1 apart on a tilted plane with its corner at (x0, 4000000), as "x,y,z" lines; no two
/// closer than 0.002, so that none counts as a duplicate.
std::set<std::pair<double, double>> WritePlane(const fs::path& path, int count, double side,
                                               double x0 = 500000) {
  std::ofstream out(path);
  std::set<std::pair<double, double>> written;
  for (const auto& [mx, my] : qel::test::SpreadMillimetres(count, side, 99)) {
    // Millimetres, so the text holds each coordinate exactly.
    const double x = x0 + mx / 1000.0, y = 4000000 + my / 1000.0;
    written.insert({x, y});
    out << fmt::format("{:.3f},{:.3f},{:.3f}\n", x, y, 50 + 0.01 * (x - x0) + 0.02 * (y - 4000000));
  }
  return written;
}

class MeshMaking_AtEasting : public ::testing::TestWithParam<double> {};

// At a zone-prefixed easting a coordinate's last bit is worth 4e-9.
// Reads text points as survey columns: X is the northing, so the easting comes first as Y.
bool ReadSurveyColumns(qpcd::MakerParameters& parameters) {
  for (const wchar_t* column : {L"Y", L"X", L"Z"})
    parameters.dataTypes.AppendField(qel::AddField(column, qel::DataType::Double));
  return parameters.dataTypes.Build();
}

INSTANTIATE_TEST_SUITE_P(MeshMaking, MeshMaking_AtEasting, ::testing::Values(500000.0, 32500000.0));

TEST_P(MeshMaking_AtEasting, TextPointsAreEachStoredOnceInsideTheirBlock) {
  const double x0 = GetParam();
  const fs::path dir = qel::test::TempDir() / ("making" + std::to_string(static_cast<int>(x0)));
  fs::create_directories(dir);
  const fs::path input = dir / "plane.txt";
  const std::set<std::pair<double, double>> points = WritePlane(input, 40000, 200.0, x0);
  const std::wstring output = qel::test::Wide(dir / "plane.qtm");
  std::vector<std::wstring> inputs{qel::test::Wide(input)};
  qpcd::MakerParameters parameters;
  ASSERT_TRUE(ReadSurveyColumns(parameters));
  qel::RangeStackCallback progress;
  std::wstring temp;
  {
    TriMeshFileMaker maker(output, inputs, parameters, DBL_MAX, progress);
    ASSERT_TRUE(maker.Execute()) << qel::test::ErrorLogText();
    temp = maker.TempPath();
    EXPECT_TRUE(fs::exists(fs::path(temp)));
  }
  EXPECT_FALSE(fs::exists(fs::path(temp)));
  ASSERT_TRUE(fs::exists(dir / "plane.qpcz"));

  TriMeshFile file;
  ASSERT_TRUE(file.Load(output));
  EXPECT_TRUE(file.IsDataCorrect());
  EXPECT_NE(file.Header().timeStamps[1], 0u);
  const qel::TPoint2d<int> grid = file.Grid();
  std::set<std::pair<double, double>> stored;
  for (int bx = 0; bx < grid.x; ++bx)
    for (int by = 0; by < grid.y; ++by) {
      if (!file.IsPresent({bx, by})) continue;
      TriMeshWithBlock block;
      ASSERT_TRUE(file.LoadBlock_Parts({bx, by}, kAllParts, block.data, &block.mesh));
      for (std::int64_t i = 0; i < block.data.points.usedCount; ++i) {
        const TriMeshPoint& p = *block.data.points.FixedPart(i);
        EXPECT_EQ(file.GetBlockIndex(0, {p.x, p.y}), (qpcd::BlockIndex{bx, by}))
            << std::setprecision(17) << p.x << " " << p.y;
        if (p.flags == 0xD0) continue;  // made on the border by the cut
        EXPECT_TRUE(stored.insert({p.x, p.y}).second) << "a point stored twice";
      }
    }
  std::vector<std::pair<double, double>> missing, extra;
  std::set_difference(points.begin(), points.end(), stored.begin(), stored.end(),
                      std::back_inserter(missing));
  std::set_difference(stored.begin(), stored.end(), points.begin(), points.end(), std::back_inserter(extra));
  EXPECT_TRUE(missing.empty()) << missing.size() << " missing";
  EXPECT_TRUE(extra.empty()) << extra.size() << " extra";
}

TEST(MeshMaking, ReportsThePointsOwnRangeUnderAWiderLasHeaderAndKeepsItsGrid) {
  const fs::path dir = qel::test::TempDir() / "widerheader";
  fs::create_directories(dir);
  const std::vector<qpcd::ColoredPoint> points = qpcd::test::LatticeScatter(6000, 500000, 4000000);
  const std::wstring las = qpcd::test::WriteLas(dir / "tile.las", points, 500000, 4000000, 75.0);
  const qel::TMinMax2d<double> own = qpcd::test::XyRangeOf(points);
  qel::TMinMax<double> heights;
  for (const qpcd::ColoredPoint& p : points) heights.Update(p.z);
  const std::wstring output = qel::test::Wide(dir / "tile.qtm");
  qpcd::MakerParameters parameters;
  qel::RangeStackCallback progress;
  const std::vector<std::wstring> inputs{las};
  {
    TriMeshFileMaker maker(output, inputs, parameters, DBL_MAX, progress);
    ASSERT_TRUE(maker.Execute()) << qel::test::ErrorLogText();
  }
  TriMeshFile file;
  ASSERT_TRUE(file.Load(output));
  TriMeshConstants figures;
  file.CalculateStatistics(figures);
  EXPECT_EQ(figures.range[0], own.min.x);
  EXPECT_EQ(figures.range[1], own.min.y);
  EXPECT_EQ(figures.range[2], heights.min);
  EXPECT_EQ(figures.range[3], own.max.x);
  EXPECT_EQ(figures.range[4], own.max.y);
  EXPECT_EQ(figures.range[5], heights.max);
  // The grid lies centred over the header's bounds, as the block file's grid does.
  const double side = figures.blockMeters;
  const double header[2] = {own.min.x - 75, own.min.y - 75};
  const double width[2] = {own.max.x - own.min.x + 150, own.max.y - own.min.y + 150};
  const qel::TPoint2d<double> origin = file.GetBlockOrigin(0, {0, 0});
  EXPECT_NEAR(origin.x, header[0] - (figures.gridX * side - width[0]) / 2, 1e-6);
  EXPECT_NEAR(origin.y, header[1] - (figures.gridY * side - width[1]) / 2, 1e-6);
}

/// What the table below compares of a made mesh: every stored point, the block grid and the size of the
/// overview file.
struct MadeMesh {
  std::vector<std::tuple<double, double, double>> points;
  qel::TPoint2d<int> grid;
  double blockMeters = 0;
  std::uintmax_t companionBytes = 0;
  /// The XY area that the block grid covers.
  qel::TMinMax2d<double> covered;
};

MadeMesh Make(const std::vector<std::wstring>& inputs, const fs::path& output) {
  MadeMesh made;
  qpcd::MakerParameters parameters;
  qel::RangeStackCallback progress;
  {
    TriMeshFileMaker maker(qel::test::Wide(output), inputs, parameters, DBL_MAX, progress);
    if (!maker.Execute()) {
      ADD_FAILURE() << qel::test::ErrorLogText();
      return made;
    }
  }
  TriMeshFile file;
  if (!file.Load(qel::test::Wide(output))) return made;
  made.grid = file.Grid();
  made.blockMeters = file.GetBlockMeters(0);
  made.covered = {file.GetBlockOrigin(0, {0, 0}), file.GetBlockOrigin(0, made.grid)};
  for (int bx = 0; bx < made.grid.x; ++bx)
    for (int by = 0; by < made.grid.y; ++by) {
      if (!file.IsPresent({bx, by})) continue;
      TriMeshWithBlock block;
      if (!file.LoadBlock_Parts({bx, by}, kAllParts, block.data, &block.mesh)) return {};
      for (std::int64_t i = 0; i < block.data.points.usedCount; ++i) {
        const TriMeshPoint& p = *block.data.points.FixedPart(i);
        made.points.emplace_back(p.x, p.y, p.z);
      }
    }
  std::sort(made.points.begin(), made.points.end());
  file.Close();
  made.companionBytes = fs::file_size(fs::path(output).replace_extension(".qpcz"));
  return made;
}

/// Writes a range over a file's stated XY bounds, as a tool that clips or merges files and keeps the old
/// header leaves it.
void StateBounds(const fs::path& file, std::size_t at, const std::vector<int>& order,
                 const qel::TMinMax2d<double>& r) {
  const double values[4] = {r.min.x, r.min.y, r.max.x, r.max.y};
  std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
  for (std::size_t k = 0; k < order.size(); ++k) {
    f.seekp(static_cast<std::streamoff>(at + 8 * k));
    f.write(reinterpret_cast<const char*>(&values[order[k]]), 8);
  }
}

// A header's bounds save the maker a pass, but the points decide: bounds that cover a tenth of the points
// (around the first, so that it still looks right) make the same mesh as sound bounds. Bounds wider than
// the points keep their grid, with every point in it.
TEST(MeshMaking, AHeaderThatUnderstatesItsExtentMakesTheMeshOfTheSoundFile) {
  const fs::path dir = qel::test::TempDir() / "statedbounds";
  fs::remove_all(dir);
  fs::create_directories(dir);
  constexpr double x0 = 500000, y0 = 4000000;
  // On the LAS file's lattice of 1/8, one point a lattice position: no point is anyone's duplicate.
  std::vector<qpcd::ColoredPoint> points = qpcd::test::FirstAtEachPosition(
      qpcd::test::OnLattice(qpcd::test::Scatter(20000, 300.0, 0, 0, 5, 60.0), x0, y0));
  const qel::TMinMax2d<double> own = qpcd::test::XyRangeOf(points);
  const double w = own.max.x - own.min.x, h = own.max.y - own.min.y;
  // The first point near the middle, so that the stated bounds lie inside the points' (a block file states
  // no bounds beyond its grid).
  std::swap(points[0], *std::min_element(points.begin(), points.end(), [&](const auto& a, const auto& b) {
              const auto off = [&](const qpcd::ColoredPoint& p) {
                return std::abs(p.x - (own.min.x + own.max.x) / 2) +
                       std::abs(p.y - (own.min.y + own.max.y) / 2);
              };
              return off(a) < off(b);
            }));
  const qel::TMinMax2d<double> tenth{{points[0].x - w / 20, points[0].y - h / 20},
                                     {points[0].x + w / 20, points[0].y + h / 20}};
  // The block file's points in two files: those inside the stated bounds, whose own bounds lie inside
  // them, and all others, which go under the stated bounds.
  std::vector<qpcd::ColoredPoint> inside, outside;
  for (const qpcd::ColoredPoint& p : points)
    (p.x > tenth.min.x && p.x < tenth.max.x && p.y > tenth.min.y && p.y < tenth.max.y ? inside : outside)
        .push_back(p);
  const qel::TMinMax2d<double> wider{{own.min.x - 4.5 * w, own.min.y - 4.5 * h},
                                     {own.max.x + 4.5 * w, own.max.y + 4.5 * h}};

  const MadeMesh sound = Make({qpcd::test::WriteLas(dir / "sound.las", points, x0, y0)}, dir / "sound.qtm");
  ASSERT_FALSE(sound.points.empty());

  // One input each, and for the block file two (one alone would be meshed as it stands), the first of
  // them with the stated bounds. Each writes the bounds where its format keeps them.
  struct Format {
    const char* name;
    std::function<std::vector<fs::path>()> write;
    std::size_t at;
    std::vector<int> order;  ///< Which of min x, min y, max x, max y each stored double is.
  };
  const auto blockFile = [&](const std::vector<qpcd::ColoredPoint>& part, const std::string& name) {
    qpcd::test::MakeRun run;
    // Points without a class: a block file states its points' range only for those.
    run.inputs = {qpcd::test::WriteQpoi(dir / (name + ".qpoi"), part, false)};
    run.output = qel::test::Wide(dir / (name + ".qpcd"));
    EXPECT_EQ(run.Execute(), qpcd::MakerResult::Made);
    return dir / (name + ".qpcd");
  };
  const Format formats[] = {
      {"LAS",
       [&] {
         qpcd::test::WriteLas(dir / "in.las", points, x0, y0);
         return std::vector<fs::path>{dir / "in.las"};
       },
       179,
       {2, 0, 3, 1}},
      {"qpoi",
       [&] {
         qpcd::test::WriteQpoi(dir / "in.qpoi", points, false);
         return std::vector<fs::path>{dir / "in.qpoi"};
       },
       offsetof(qpcd::QpoiHeader, minimum),
       {0, 1}},
      {"block file",
       [&] { return std::vector<fs::path>{blockFile(outside, "a"), blockFile(inside, "b")}; },
       88 + offsetof(qpcd::SecondHeader, projectedRange),
       {0, 1, 2, 3}},
  };
  for (const Format& format : formats)
    for (const bool understated : {true, false}) {
      // A block file states the range of its points inside its grid, never a wider one.
      if (!understated && format.order.size() == 4) continue;
      SCOPED_TRACE(std::string(format.name) + (understated ? ", bounds a tenth" : ", bounds ten times") +
                   " of the points'");
      const qel::TMinMax2d<double>& stated = understated ? tenth : wider;
      const std::vector<fs::path> files = format.write();
      StateBounds(files[0], format.at, format.order, stated);
      if (format.order.size() == 2)  // the maxima follow the minima's three values
        StateBounds(files[0], format.at + 24, format.order, {stated.max, stated.max});
      std::vector<std::wstring> inputs;
      inputs.reserve(files.size());
      for (const fs::path& f : files) inputs.push_back(qel::test::Wide(f));
      const MadeMesh made = Make(inputs, dir / "made.qtm");
      if (understated) {
        EXPECT_EQ(made.grid, sound.grid);
        EXPECT_EQ(made.blockMeters, sound.blockMeters);
        EXPECT_EQ(made.companionBytes, sound.companionBytes);
        EXPECT_TRUE(made.points == sound.points)
            << made.points.size() << " points, " << sound.points.size() << " in the mesh of the sound file";
      } else {
        // The grid covers the stated bounds, and every point of the sound mesh that is a point of the file.
        EXPECT_LE(made.covered.min.x, wider.min.x);
        EXPECT_GE(made.covered.max.y, wider.max.y);
        std::set<std::pair<double, double>> stored;
        for (const auto& [x, y, z] : made.points) stored.insert({x, y});
        for (const qpcd::ColoredPoint& p : points) ASSERT_TRUE(stored.count({p.x, p.y})) << p.x << " " << p.y;
      }
    }
}

// A block of fewer than three points has no triangle, but its points stay points of the mesh: a point far
// from the rest, and of many points at one position the first (the others are its duplicates).
TEST(MeshMaking, KeepsThePointsOfABlockWithoutTriangles) {
  const fs::path dir = qel::test::TempDir() / "lonepoints";
  fs::remove_all(dir);
  fs::create_directories(dir);
  constexpr double x0 = 500000, y0 = 4000000;
  const std::vector<qpcd::ColoredPoint> survey =
      qpcd::test::FirstAtEachPosition(qpcd::test::LatticeScatter(4000, x0, y0));
  std::vector<qpcd::ColoredPoint> far = survey;
  far.push_back(survey.back());
  far.back().x = x0 + 100000;
  std::vector<qpcd::ColoredPoint> stacked(1000, survey.front());
  for (std::size_t i = 0; i < stacked.size(); ++i) stacked[i].z = 100 + 0.125 * static_cast<double>(i);
  struct Case {
    const char* name;
    const std::vector<qpcd::ColoredPoint>& points;
    std::size_t kept;
  };
  for (const Case& c :
       {Case{"a point 100 km away", far, far.size()}, Case{"a thousand at one position", stacked, 1}}) {
    SCOPED_TRACE(c.name);
    const std::wstring las = qpcd::test::WriteLas(dir / "in.las", c.points, x0, y0);
    const MadeMesh made = Make({las}, dir / "made.qtm");
    std::set<std::tuple<double, double, double>> expected;
    for (std::size_t i = 0; i < c.kept; ++i) expected.emplace(c.points[i].x, c.points[i].y, c.points[i].z);
    std::size_t found = 0;
    for (const auto& p : made.points) found += expected.count(p);
    EXPECT_EQ(found, c.kept);
    if (c.kept == 1) {
      EXPECT_EQ(made.points.size(), 1u);
    }
  }
}

TEST(MeshMaking, RefusesToOverwriteAnInput) {
  const fs::path dir = qel::test::TempDir() / "refuse";
  fs::create_directories(dir);
  const fs::path input = dir / "points.txt";
  WritePlane(input, 100, 10.0);
  qpcd::MakerParameters parameters;
  qel::RangeStackCallback progress;
  const std::string before = qel::test::ReadFile(input);
  for (const fs::path& output : {input, dir / "points.qpcz", dir / "mesh.qpcz"}) {
    std::vector<std::wstring> inputs{qel::test::Wide(input)};
    if (output.filename() == "points.qpcz")
      fs::copy_file(input, output, fs::copy_options::overwrite_existing);
    if (output.filename() == "points.qpcz") inputs = {qel::test::Wide(output)};
    TriMeshFileMaker maker(qel::test::Wide(output == dir / "points.qpcz" ? dir / "points.qtm" : output),
                           inputs, parameters, DBL_MAX, progress);
    EXPECT_FALSE(maker.Execute()) << output;
  }
  EXPECT_EQ(qel::test::ReadFile(input), before);
}

std::vector<std::uint64_t> messages;
std::uint32_t NoteMessages(std::uint64_t code, std::int64_t, std::uint32_t, std::uint32_t, double, double,
                           double) {
  if (code & 1) messages.push_back(code);
  return 1;
}

TEST(MeshMaking, ADiskWithoutRoomForABlockSaysWhatItNeededAndTellsTheHost) {
  const fs::path dir = qel::test::TempDir() / "full";
  fs::create_directories(dir);
  WritePlane(dir / "plane.txt", 4000, 60.0);
  qpcd::MakerParameters parameters;
  ASSERT_TRUE(ReadSurveyColumns(parameters));
  // A block file of the points, which the maker reads as it stands: every byte it writes is the mesh's.
  qel::RangeStackCallback quiet;
  qpcd::QpcdMaker points;
  points.outputPath = qel::test::Wide(dir / "plane.qpcd");
  points.inputFiles = {qel::test::Wide(dir / "plane.txt")};
  points.progress = &quiet;
  points.parameters = &parameters;
  ASSERT_EQ(points.Execute(), qpcd::MakerResult::Made);
  points.Close();

  const std::vector<std::wstring> inputs{qel::test::Wide(dir / "plane.qpcd")};
  qel::RangeStackCallback progress(NoteMessages);
  messages.clear();
  const std::size_t logged = qel::test::ErrorLogText().size();
  qel::platform::testing::PretendFreeDiskSpace(4096);
  bool made = true;
  {
    TriMeshFileMaker maker(qel::test::Wide(dir / "plane.qtm"), inputs, parameters, DBL_MAX, progress);
    made = maker.Execute();
  }
  qel::platform::testing::PretendFreeDiskSpace(std::nullopt);
  EXPECT_FALSE(made);
  const std::string log = qel::test::ErrorLogText().substr(logged);
  EXPECT_NE(log.find("the disk is full"), std::string::npos) << log;
  EXPECT_NE(log.find("and 4096 are free"), std::string::npos) << log;
  EXPECT_NE(std::find(messages.begin(), messages.end(), std::uint64_t{1 | 0x40000}), messages.end());
  EXPECT_FALSE(fs::exists(dir / "plane.qtm"));
}

TEST(MeshMaking, TakesAFreeTemporaryName) {
  const fs::path dir = qel::test::TempDir() / "temp";
  fs::create_directories(dir);
  std::ofstream(dir / "out_temp.qpcd") << "someone's file";
  // A link that names no file takes its name as well: nothing is written through it.
  fs::create_symlink(dir / "elsewhere.qpcd", dir / "out_temp1.qpcd");
  qel::ScratchFile temp;
  ASSERT_TRUE(TriMeshFileMaker::TakeTempQpcd(temp, qel::test::Wide(dir / "out.qtm")));
  EXPECT_EQ(fs::path(temp.Path()).filename(), "out_temp2.qpcd");
  EXPECT_TRUE(fs::is_regular_file(dir / "out_temp2.qpcd"));
  temp.Remove();
  EXPECT_FALSE(fs::exists(dir / "out_temp2.qpcd"));
  EXPECT_FALSE(fs::exists(dir / "elsewhere.qpcd"));
  EXPECT_EQ(qel::test::ReadFile(dir / "out_temp.qpcd"), "someone's file");
}

}  // namespace
}  // namespace qtrm
