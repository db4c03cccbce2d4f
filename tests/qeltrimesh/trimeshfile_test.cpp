// The trimesh block file: stored records, round trips of whole blocks, placement of rewritten blocks and
// damaged files. Files are checked through an own byte-level reading where the layout matters.

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "qellibrary/files/paths.h"
#include "qelpcllib/service/blocks/blockrecords.h"
#include "qelpcllib/service/checker/selectionflagchecker.h"
#include "qeltrimesh/gridmesh_support.h"
#include "qeltrimesh/service/common/blockdata.h"
#include "qeltrimesh/service/trimeshfile/trimeshfile.h"
#include "qeltrimesh/surface_support.h"
#include "support/support.h"

// In the namespace of the grid mesh support, whose names the tests use throughout.
namespace qtrm::test {
namespace {

std::string ReadBytes(const std::wstring& path, std::uint64_t at, std::int64_t size) {
  std::ifstream in(std::filesystem::path(path), std::ios::binary);
  in.seekg(static_cast<std::streamoff>(at));
  std::string bytes(static_cast<std::size_t>(size), '\0');
  in.read(bytes.data(), size);
  return in ? bytes : std::string();
}

class TriMeshFileTest : public ::testing::Test {
 protected:
  std::wstring path = qel::test::Wide(qel::test::TempDir() / "mesh.qtm");
  qel::UserStruct fields;

  void MakeFile(TriMeshFile& file, std::vector<std::unique_ptr<BlockMesh>>& meshes, int pointsPerBlock,
                std::mt19937& random) {
    ASSERT_TRUE(file.Create(path));
    ASSERT_TRUE(MakeGridHeaders(file, fields));
    for (int x = 0; x < kGrid; ++x)
      for (int y = 0; y < kGrid; ++y) {
        if (x == 1 && y == 2) continue;  // one absent block
        meshes.push_back(
            std::make_unique<BlockMesh>(fields, qel::TPoint2d<int>{x, y}, pointsPerBlock, random));
        ASSERT_TRUE(file.AddBlock({x, y}, meshes.back()->mesh, nullptr, nullptr));
      }
    ASSERT_TRUE(file.SaveHeaders());
  }
};

TEST(TriMeshRecords, PointFlagsCombine) {
  struct Case {
    std::vector<std::uint8_t> in;
    std::uint8_t out;
  };
  for (const Case& c : std::vector<Case>{
           {{0x83}, 0x83}, {{0x83, 0x45}, 0x03}, {{0xC0, 0xE0}, 0xE0}, {{0x93, 0xC0}, 0x83}, {{}, 0xC0}}) {
    std::uint8_t out = 0;
    EXPECT_EQ(CombinePointFlags(out, static_cast<int>(c.in.size()), c.in.data()), c.out);
    EXPECT_EQ(out, c.out);
  }
}

TEST(TriMeshRecords, StoredEdgesRefuseForeignLinks) {
  qel::UserStruct fields;
  PointArray points;
  ASSERT_TRUE(points.Reserve(fields, 2));
  qel::TriMeshEdge e0, e1;
  qel::TriMeshEdge* edges[2] = {&e0, &e1};
  // Next past the edges fails; none gives null links.
  EXPECT_FALSE((TriMeshEdgeInFile{0, 2, kNoIndex, 1}).ToEdge(points.Record(0), 32, edges, 2, e0));
  EXPECT_FALSE((TriMeshEdgeInFile{kNoIndex, 1, kNoIndex, 1}).ToEdge(points.Record(0), 32, edges, 2, e0));
  ASSERT_TRUE((TriMeshEdgeInFile{1, kNoIndex, 1, 7}).ToEdge(points.Record(0), 32, edges, 2, e0));
  EXPECT_EQ(e0.next, nullptr);
  EXPECT_EQ(e0.twin, &e1);
  EXPECT_TRUE(e1.Has(qel::TriMeshEdgeFlag::Fixed));  // the pair flag is shared
  EXPECT_EQ(e0.vertex, VertexOf(points.FixedPart(1)));

  // A vertex one record past the array, or between records, is no vertex of the block.
  e0.vertex = reinterpret_cast<qel::VertexPtr>(points.Record(0) + 2 * std::ptrdiff_t{32} + 8);
  EXPECT_EQ(TriMeshEdgeInFile::ByPosition(e0, points.Record(0), 32, 2).pointIndex, kNoIndex);
  e0.vertex = reinterpret_cast<qel::VertexPtr>(points.Record(0) + 8 + 4);
  EXPECT_EQ(TriMeshEdgeInFile::ByPosition(e0, points.Record(0), 32, 2).pointIndex, kNoIndex);
  EXPECT_EQ(IndexOf(points, points.Record(0)), 0);
  EXPECT_EQ(IndexOf(points, points.Record(0) + 2 * std::ptrdiff_t{32}), -1);
  EXPECT_EQ(IndexOf(points, points.Record(0) - 32), -1);
}

TEST_F(TriMeshFileTest, BlocksRoundTripWithUserFields) {
  fields.AppendField(qel::AddField(L"intensity", qel::DataType::Uint16));
  fields.AppendField(qel::AddField(L"class", qel::DataType::Uint8));
  ASSERT_TRUE(fields.Build());
  ASSERT_EQ(fields.recordBytes, 3u);  // the doubles of every record but the first are misaligned
  std::mt19937 random(7);
  TriMeshFile file;
  std::vector<std::unique_ptr<BlockMesh>> meshes;
  MakeFile(file, meshes, 40, random);
  EXPECT_TRUE(file.IsDataCorrect());
  EXPECT_EQ(file.Header().maxEdgeLength, 0.0);  // as made; reading turns it into "no limit"
  ASSERT_TRUE(file.LoadHeaders());
  EXPECT_EQ(file.Header().maxEdgeLength, DBL_MAX);

  int m = 0;
  for (int x = 0; x < kGrid; ++x)
    for (int y = 0; y < kGrid; ++y) {
      if (x == 1 && y == 2) {
        EXPECT_FALSE(file.BlockExists(0, {x, y}));
        EXPECT_EQ(file.GetBlockLength(0, {x, y}), -1);
        continue;
      }
      BlockMesh& source = *meshes[static_cast<std::size_t>(m++)];
      TriMeshWithBlock block;
      ASSERT_TRUE(file.LoadBlock_Parts({x, y}, kAllParts, block.data, &block.mesh));
      EXPECT_EQ(block.mesh.Validate(), "");
      EXPECT_EQ(block.mesh.TriangleCount(), source.mesh.TriangleCount());
      ASSERT_EQ(block.data.points.usedCount, 40);
      // Every source point is stored once, with its fields, flagged as inserted.
      std::map<std::pair<double, double>, int> stored;
      // The records' doubles are read as copies: with fields behind them they need not be aligned.
      for (int i = 0; i < 40; ++i) {
        const TriMeshPoint& p = *block.data.points.FixedPart(i);
        stored[{double{p.x}, double{p.y}}] = i;
      }
      for (int i = 0; i < 40; ++i) {
        const TriMeshPoint& p = *source.points.FixedPart(i);
        auto found = stored.find({double{p.x}, double{p.y}});
        ASSERT_NE(found, stored.end());
        const TriMeshPoint& q = *block.data.points.FixedPart(found->second);
        EXPECT_EQ(double{q.z}, double{p.z});
        EXPECT_EQ(q.flags, p.flags | 0xC0);
        EXPECT_EQ(std::memcmp(block.data.points.UserPart(found->second), source.points.UserPart(i), 3), 0);
      }
      EXPECT_EQ(file.GetBlockID(0, {x, y}), m - 1);
    }
}

TEST_F(TriMeshFileTest, LoadsWithCompanionAndUpgradesVersion5) {
  std::mt19937 random(3);
  {
    TriMeshFile file;
    std::vector<std::unique_ptr<BlockMesh>> meshes;
    MakeFile(file, meshes, 20, random);
  }
  // A version-5 file: meaningless home halves, a zero matrix.
  {
    std::fstream f(std::filesystem::path(path), std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(4);
    f.put(5);
    const double zeros[16] = {};
    f.seekp(1176);
    f.write(reinterpret_cast<const char*>(zeros), sizeof(zeros));
    const std::uint32_t junk = 0xDEADBEEF;
    f.seekp(1304 + 4 + 16 + 20);
    f.write(reinterpret_cast<const char*>(&junk), 4);
  }
  TriMeshFile file;
  EXPECT_FALSE(file.Load(path));  // no companion yet
  WriteCompanion(path);
  ASSERT_TRUE(file.Load(path));
  EXPECT_EQ(file.Header().version, 6);
  EXPECT_TRUE(file.GetMatrix().IsIdentity());
  EXPECT_EQ(file.BlockHeader({0, 0}).LastPosition(), 0u);
  EXPECT_EQ(ReadBytes(path, 4, 1), std::string(1, '\x06'));
  EXPECT_EQ(file.GetLevelScale(3), 4);
  EXPECT_EQ(file.GetBlockIndex(0, {kMinX + 10, kMinY + 29.9}), (qpcd::BlockIndex{1, 2}));
  TriMeshConstants figures;
  file.CalculateStatistics(figures);
  EXPECT_EQ(figures.pointCount, 8u * 20);
  EXPECT_EQ(figures.blockCount, 8u);
  EXPECT_EQ(figures.levelCount, 2u);
}

TEST_F(TriMeshFileTest, RewritesNeverDamageAnotherBlock) {
  std::mt19937 random(11);
  {
    TriMeshFile file;
    std::vector<std::unique_ptr<BlockMesh>> meshes;
    MakeFile(file, meshes, 10, random);
  }
  WriteCompanion(path);
  TriMeshFile file;
  ASSERT_TRUE(file.Load(path));
  std::map<std::pair<int, int>, std::string> model;
  auto snapshot = [&](const qel::TPoint2d<int>& xy) {
    model[{xy.x, xy.y}] = ReadBytes(path, file.BlockHeader(xy).position, file.StoredSize(xy));
  };
  for (int x = 0; x < kGrid; ++x)
    for (int y = 0; y < kGrid; ++y)
      if (file.IsPresent({x, y})) snapshot({x, y});

  auto rewrite = [&](const qel::TPoint2d<int>& xy, int count, int removedCount) {
    BlockMesh next(fields, xy, count, random, 1.0);
    PointArray removed;
    removed.Reserve(fields, removedCount);
    for (int i = 0; i < removedCount; ++i) *removed.FixedPart(i) = TriMeshPoint{};
    ASSERT_TRUE(file.UpdateBlock(xy, removed, nullptr, next.mesh, nullptr, nullptr));
    if (file.IsPresent(xy))
      snapshot(xy);
    else
      model.erase({xy.x, xy.y});
    ASSERT_TRUE(file.IsDataCorrect());
    for (const auto& [key, bytes] : model) {
      const qel::TPoint2d<int> b{key.first, key.second};
      ASSERT_EQ(ReadBytes(path, file.BlockHeader(b).position, file.StoredSize(b)), bytes)
          << "block " << b.x << "," << b.y << " damaged by a rewrite of " << xy.x << "," << xy.y;
    }
  };
  // Block A grows and moves behind Z; Z grows, moves behind A, then comes back home with its old size.
  rewrite({0, 0}, 30, 0);
  rewrite({0, 1}, 14, 0);
  rewrite({0, 1}, 14, 0);
  std::uniform_int_distribution<int> cell(0, kGrid - 1), size(3, 50), removedSize(0, 3);
  for (int i = 0; i < 300; ++i) {
    const qel::TPoint2d<int> xy{cell(random), cell(random)};
    if (!file.IsPresent(xy)) continue;
    rewrite(xy, size(random), removedSize(random));
    if (HasFatalFailure()) return;
  }
  file.Close();
  ASSERT_TRUE(file.Load(path));
  EXPECT_TRUE(file.IsDataCorrect());
  for (const auto& [key, bytes] : model) {
    TriMeshWithBlock block;
    ASSERT_TRUE(file.LoadBlock_Parts({key.first, key.second}, kAllParts, block.data, &block.mesh));
    EXPECT_EQ(block.mesh.Validate(), "");
  }
  // The file ends at the end of the last block's data.
  std::uint64_t end = 0;
  for (const auto& [key, bytes] : model)
    end = std::max<std::uint64_t>(end, file.BlockHeader({key.first, key.second}).position + bytes.size());
  EXPECT_EQ(std::filesystem::file_size(std::filesystem::path(path)), end);
}

TEST_F(TriMeshFileTest, RewritesBesideADamagedBlockKeepToTheBytesOfTheFile) {
  // Block (2, 2), stored last, and block (0, 0), stored first, state far more of a part than they hold
  // (points, triangles, removed points), or (2, 2) a position a gigabyte beyond the end of the file.
  constexpr int kPosition = 3;
  for (const auto& [damagedBlock, field] :
       {std::pair{qel::TPoint2d<int>{2, 2}, 0}, std::pair{qel::TPoint2d<int>{2, 2}, 1},
        std::pair{qel::TPoint2d<int>{2, 2}, 2}, std::pair{qel::TPoint2d<int>{0, 0}, 1},
        std::pair{qel::TPoint2d<int>{2, 2}, kPosition}}) {
    SCOPED_TRACE(fmt::format("block {},{} part {}", damagedBlock.x, damagedBlock.y, field));
    std::mt19937 random(23);
    {
      TriMeshFile file;
      std::vector<std::unique_ptr<BlockMesh>> meshes;
      MakeFile(file, meshes, 10, random);
      TriMeshBlockHeader& h = file.BlockHeader(damagedBlock);
      std::int32_t* counts[] = {&h.pointCount, &h.triangleCount, &h.removedPointCount};
      if (field == kPosition)
        h.position += 1'000'000'000;
      else
        *counts[field] = 40'000'000;
      ASSERT_TRUE(file.SaveBlockHeader(damagedBlock));
    }
    WriteCompanion(path);
    TriMeshFile file;
    ASSERT_TRUE(file.Load(path));
    const auto size = static_cast<std::uint64_t>(std::filesystem::file_size(std::filesystem::path(path)));
    // The placement check tells of the damaged block; its held counts fit the file, as every figure does.
    EXPECT_FALSE(file.IsDataCorrect());
    const TriMeshBlockHeader held = file.HeldCounts(file.BlockHeader(damagedBlock));
    if (held.StoredSize(file.RecordSize()) > 0) {
      EXPECT_LE(held.position + static_cast<std::uint64_t>(held.StoredSize(file.RecordSize())), size);
    }
    TriMeshConstants figures;
    file.CalculateStatistics(figures);
    EXPECT_LE(figures.pointCount * 32, size);
    EXPECT_LE(figures.triangleCount * kTriangleRecordSize, size);

    const std::string damagedBytes = ReadBytes(path, held.position, held.StoredSize(file.RecordSize()));
    std::uint64_t written = 0;
    for (int i = 0; i < 40; ++i) {
      const qel::TPoint2d<int> xy{i % kGrid, (i / kGrid) % kGrid};
      if (xy == damagedBlock || !file.IsPresent(xy)) continue;
      BlockMesh next(fields, xy, 8 + i % 7, random, 1.0);
      ASSERT_TRUE(file.UpdateBlock(xy, PointArray{}, nullptr, next.mesh, nullptr, nullptr));
      written += static_cast<std::uint64_t>(file.StoredSize(xy));
    }
    // Every moved block was placed within the bytes the file holds or behind them, none behind the damaged
    // block's stated end; the damaged block's bytes are as they were, and it is still told damaged.
    EXPECT_LE(std::filesystem::file_size(std::filesystem::path(path)), size + written);
    EXPECT_EQ(ReadBytes(path, held.position, held.StoredSize(file.RecordSize())), damagedBytes);
    EXPECT_FALSE(file.IsDataCorrect());
    file.Close();
    ASSERT_TRUE(file.Load(path));
    EXPECT_FALSE(file.IsDataCorrect());
    for (int x = 0; x < kGrid; ++x)
      for (int y = 0; y < kGrid; ++y) {
        if (qel::TPoint2d<int>{x, y} == damagedBlock || !file.IsPresent({x, y})) continue;
        TriMeshWithBlock block;
        ASSERT_TRUE(file.LoadBlock_Parts({x, y}, kAllParts, block.data, &block.mesh));
        EXPECT_EQ(block.mesh.Validate(), "");
      }
  }
}

TEST_F(TriMeshFileTest, TheFragmentationReportIsWrittenInAFolderOfItsOwn) {
  std::mt19937 random(3);
  TriMeshFile file;
  std::vector<std::unique_ptr<BlockMesh>> meshes;
  MakeFile(file, meshes, 10, random);
  const std::filesystem::path report(qel::GetDataFolderPath(L"Debug/mesh/FragmentationInfo.txt", false));
  std::filesystem::remove_all(report.parent_path());
  file.ReportFragmentationInfo();
  const std::string text = qel::test::ReadFile(report);
  EXPECT_EQ(text.substr(0, text.find('\n')), fmt::format("Block Section Start:\t{}", file.HeadersSize()));
  EXPECT_NE(text.find(fmt::format("File End:\t{}\n", file.FileSize())), std::string::npos) << text;
}

TEST_F(TriMeshFileTest, DamagedFilesFailWithoutHarm) {
  std::mt19937 random(5);
  {
    TriMeshFile file;
    std::vector<std::unique_ptr<BlockMesh>> meshes;
    MakeFile(file, meshes, 12, random);
  }
  WriteCompanion(path);
  const std::string good = ReadBytes(path, 0, static_cast<std::int64_t>(std::filesystem::file_size(path)));
  ASSERT_FALSE(good.empty());
  const std::wstring copy = qel::test::Wide(qel::test::TempDir() / "damaged.qtm");
  WriteCompanion(copy);
  std::uniform_int_distribution<std::size_t> at(0, good.size() - 1);
  std::uniform_int_distribution<int> byte(0, 255);
  for (int trial = 0; trial < 300; ++trial) {
    std::string bytes = good;
    if (trial % 3 == 0) {
      bytes.resize(at(random));
    } else {
      // Mutations land mostly in the headers and the triangle records, where the counts and links live.
      for (int k = 0; k < 4; ++k) {
        const std::size_t where = trial % 2 ? at(random) % 2000 : at(random);
        bytes[where] = static_cast<char>(byte(random));
      }
    }
    std::ofstream(std::filesystem::path(copy), std::ios::binary | std::ios::trunc)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    TriMeshFile file;
    if (!file.Load(copy)) continue;
    const bool placed = file.IsDataCorrect();
    for (int x = 0; x < file.Grid().x; ++x)
      for (int y = 0; y < file.Grid().y; ++y) {
        if (!file.IsPresent({x, y})) continue;
        // A file that passes the placement check holds every count that it states.
        if (placed) {
          EXPECT_EQ(file.HeldCounts(file.BlockHeader({x, y})).StoredSize(file.RecordSize()),
                    file.StoredSize({x, y}));
        }
        TriMeshWithBlock block;
        if (!file.LoadBlock_Parts({x, y}, kAllParts, block.data, &block.mesh)) continue;
        // A loaded block can be walked: every ring closes after three edges.
        for (qel::TriMeshEdge* first : block.mesh.Triangles()) EXPECT_EQ(first->next->next->next, first);
      }
  }
}

TEST_F(TriMeshFileTest, ALevelOfColumnsWithoutRowsIsRefused) {
  std::mt19937 random(9);
  {
    TriMeshFile file;
    std::vector<std::unique_ptr<BlockMesh>> meshes;
    MakeFile(file, meshes, 6, random);
  }
  // Mesh and companion agree on a level 1 of 2^31 - 1 columns and no rows: no block, but a walk over every
  // column. The mesh stores its grids behind the header and the field description (4 bytes without fields).
  const std::int32_t columns = 0x7fffffff, rows = 0;
  {
    std::fstream mesh(std::filesystem::path(path), std::ios::in | std::ios::out | std::ios::binary);
    mesh.seekp(kTriMeshHeaderSize + 4 + kZoomHeaderSize);
    mesh.write(reinterpret_cast<const char*>(&columns), 4).write(reinterpret_cast<const char*>(&rows), 4);
  }
  qpcd::test::TestFile spec;
  spec.nx = spec.ny = kGrid;
  for (int x = 0; x < kGrid; ++x)
    for (int y = 0; y < kGrid; ++y) spec.zoom.push_back({1, x, y});
  qpcd::test::Bytes companion = qpcd::test::Assemble(spec);
  const std::size_t level1 = qpcd::test::LayoutOf(spec).zoomHeaders + 16;
  companion.Put<std::int64_t>(level1, columns);
  companion.Put<std::int64_t>(level1 + 8, rows);
  std::ofstream(std::filesystem::path(CompanionPath(path)), std::ios::binary | std::ios::trunc)
      .write(companion.data.data(), static_cast<std::streamsize>(companion.data.size()));
  TriMeshFile file;
  EXPECT_FALSE(file.Load(path));
}

/// The triangles of one block, bucketed over the plan, with the plane value of the triangle that holds a
/// position found by brute force.
class BlockTriangles {
 public:
  explicit BlockTriangles(qel::TriMesh& mesh) {
    for (qel::TriMeshEdge* first : mesh.Triangles()) {
      Triangle t;
      qel::TriMeshEdge* e = first;
      for (int k = 0; k < 3; ++k, e = e->next) t[k] = PositionOf(GetVertexRecord(e->vertex));
      triangles_.push_back(t);
      for (const qel::TPoint3d<double>& p : t) {
        low_.x = std::min(low_.x, p.x), low_.y = std::min(low_.y, p.y);
        high_.x = std::max(high_.x, p.x), high_.y = std::max(high_.y, p.y);
      }
    }
    columns_ = Index(high_.x - low_.x) + 1;
    buckets_.assign(columns_ * (Index(high_.y - low_.y) + 1), {});
    for (std::size_t i = 0; i < triangles_.size(); ++i) {
      const Triangle& t = triangles_[i];
      const auto [xl, xh] = std::minmax({t[0].x, t[1].x, t[2].x});
      const auto [yl, yh] = std::minmax({t[0].y, t[1].y, t[2].y});
      for (std::size_t cx = Index(xl - low_.x); cx <= Index(xh - low_.x); ++cx)
        for (std::size_t cy = Index(yl - low_.y); cy <= Index(yh - low_.y); ++cy)
          buckets_[cy * columns_ + cx].push_back(i);
    }
  }

  /// The plane values at (x, y) of every triangle that holds it, its sides included.
  std::vector<double> HeightsAt(double x, double y) const {
    std::vector<double> heights;
    if (triangles_.empty() || x < low_.x || y < low_.y || x > high_.x || y > high_.y) return heights;
    for (std::size_t i : buckets_[Index(y - low_.y) * columns_ + Index(x - low_.x)]) {
      const Triangle& t = triangles_[i];
      // Barycentric weights, relative to the first corner so that survey coordinates keep their digits.
      const double ux = t[1].x - t[0].x, uy = t[1].y - t[0].y, vx = t[2].x - t[0].x, vy = t[2].y - t[0].y;
      const double sx = x - t[0].x, sy = y - t[0].y, area = ux * vy - uy * vx;
      if (area == 0) continue;
      const double l1 = (sx * vy - sy * vx) / area, l2 = (ux * sy - uy * sx) / area;
      constexpr double kSide = 1e-9;
      if (l1 < -kSide || l2 < -kSide || l1 + l2 > 1 + kSide) continue;
      heights.push_back(t[0].z + l1 * (t[1].z - t[0].z) + l2 * (t[2].z - t[0].z));
    }
    return heights;
  }

 private:
  using Triangle = std::array<qel::TPoint3d<double>, 3>;
  static constexpr double kBucket = 0.25;
  static std::size_t Index(double offset) { return static_cast<std::size_t>(offset / kBucket); }

  std::vector<Triangle> triangles_;
  qel::TPoint2d<double> low_{DBL_MAX, DBL_MAX}, high_{-DBL_MAX, -DBL_MAX};
  std::size_t columns_ = 0;
  std::vector<std::vector<std::size_t>> buckets_;
};

TEST(FirstOverviewLevel, HeightsLieOnThePlaneOfTheTriangleUnderEachSample) {
  // Relief at survey coordinates, meshed 5 cm apart (triangles of a millimetre square or two) and 1 m
  // apart, both with the thin triangles that stitching leaves along the block borders.
  const Surface relief = [](double dx, double dy) {
    return 120 + 0.4 * dx - 0.25 * dy + 1.5 * std::sin(1.7 * dx) * std::cos(1.1 * dy);
  };
  for (const auto& [name, side, spacing] :
       {std::tuple{"fine", 8.0, 0.05}, std::tuple{"coarse", 120.0, 1.0}}) {
    SCOPED_TRACE(name);
    const std::filesystem::path made = MakeSurfaceMesh(name, relief, side, spacing, DBL_MAX);
    ASSERT_FALSE(made.empty());
    TriMeshFile file;
    ASSERT_TRUE(file.Load(qel::test::Wide(made)));
    qpcd::QpcdFile& companion = file.Companion();
    ASSERT_GE(companion.GetZoomsCount(), 2);
    qpcd::SelectionFlagChecker checker;
    int checked = 0, wrong = 0;
    double worst = 0;
    for (int bx = 0; bx < file.Grid().x; ++bx)
      for (int by = 0; by < file.Grid().y; ++by) {
        if (!file.IsPresent({bx, by})) continue;
        TriMeshWithBlock block;
        ASSERT_TRUE(file.LoadBlock_Parts({bx, by}, kTriangleParts, block.data, &block.mesh));
        const BlockTriangles triangles(block.mesh);
        qpcd::BlockZoom cells;
        const int n = companion.GetBlockPixelSize();
        ASSERT_TRUE(cells.Make(n, kOverviewCellParts, companion.GetUserStruct()));
        ASSERT_TRUE(companion.LoadBlock(kOverviewCellParts, 1, bx, by, cells, checker, {}));
        const double meters = companion.GetBlockMeters(1);
        const qel::TPoint2d<double> origin = companion.GetBlockOrigin(1, {bx, by});
        for (int i = 0; i < n; ++i)
          for (int j = 0; j < n; ++j) {
            // The sample point of the cell, 1e-8 inside on the outer rows and columns.
            double x = origin.x + (static_cast<double>(i) / n) * meters;
            double y = origin.y + (static_cast<double>(j) / n) * meters;
            x += i == 0 ? 1e-8 : (i == n - 1 ? -1e-8 : 0);
            y += j == 0 ? 1e-8 : (j == n - 1 ? -1e-8 : 0);
            const std::vector<double> expected = triangles.HeightsAt(x, y);
            if (expected.empty()) continue;  // beside the mesh
            ++checked;
            const double h = cells.heights(i, j);
            double error = DBL_MAX;
            for (const double e : expected) error = std::min(error, std::fabs(h - e));
            worst = std::max(worst, error);
            // The stored f32 of a height about 120 m is good to 4e-6.
            if (error > 1e-5 && ++wrong <= 5)
              ADD_FAILURE() << fmt::format("block ({}, {}) cell ({}, {}) at ({:.9f}, {:.9f}): {} for {}", bx,
                                           by, i, j, x, y, h, fmt::join(expected, " or "));
          }
      }
    EXPECT_GT(checked, 1000);
    EXPECT_EQ(wrong, 0) << "of " << checked << " cells; the worst is " << worst << " m off";
  }
}

// Storing a block's overview cells writes that block's header alone into the overview file's table: the
// rows of every other block stay as they are on disk, whatever the table in memory holds. A write of the
// whole table at every block would make the making of a mesh of n blocks write n tables.
TEST(FirstOverviewLevel, AStoredBlockWritesItsOwnRowOfTheOverviewTableAlone) {
  const Surface slope = [](double dx, double dy) { return 10 + 0.1 * dx + 0.05 * dy; };
  const std::filesystem::path made = MakeSurfaceMesh("rows", slope, 120.0, 1.0, DBL_MAX);
  ASSERT_FALSE(made.empty());
  TriMeshFile file;
  ASSERT_TRUE(file.Load(qel::test::Wide(made)));
  qel::TPoint2d<int> stored{-1, -1};
  for (int x = 0; x < file.Grid().x; ++x)
    for (int y = 0; y < file.Grid().y; ++y)
      if (file.IsPresent({x, y})) stored = {x, y};
  ASSERT_TRUE(file.IsPresent(stored));
  qpcd::QpcdFile& companion = file.Companion();
  const std::filesystem::path overview = std::filesystem::path(made).replace_extension(".qpcz");
  const std::string before = qel::test::ReadFile(overview);
  const std::int64_t table =
      companion.GetPartOffset(static_cast<std::uint32_t>(qpcd::FilePart::BlockHeaders));
  const auto rowOf = [&](int level, const qel::TPoint2d<int>& xy) {
    return static_cast<std::size_t>(table + companion.Blocks().StoredOffset(level, {xy.x, xy.y}));
  };
  // The same block's row of the overview file's level 0, changed in memory only.
  companion.Header(0, {stored.x, stored.y}).ID ^= 0x5A5A;

  TriMeshWithBlock block;
  ASSERT_TRUE(file.LoadBlock_Parts(stored, kTriangleParts, block.data, &block.mesh));
  ASSERT_TRUE(file.UpdateFirstZoomBlock(stored, block.mesh, nullptr, nullptr));
  file.Close();
  const std::string after = qel::test::ReadFile(overview);
  ASSERT_EQ(after.size(), before.size());
  const std::size_t own = rowOf(1, stored), size = sizeof(qpcd::BlockHeader);
  EXPECT_EQ(after.substr(0, own), before.substr(0, own)) << "another row of the table was written";
  EXPECT_EQ(after.substr(own + size), before.substr(own + size)) << "another row or the data was written";
}

}  // namespace
}  // namespace qtrm::test
