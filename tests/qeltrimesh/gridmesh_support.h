#pragma once
// A 3 x 3 mesh file of 10 m blocks at survey coordinates, written block by block from random points, and the
// two-level companion that goes with it: the file the block file and block walk tests work on.

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "qellibrary/geometry/delaunay.h"
#include "qelpcllib/qpcd_fixture.h"
#include "qeltrimesh/service/common/blockdata.h"
#include "qeltrimesh/service/trimeshfile/trimeshfile.h"

namespace qtrm::test {

inline constexpr int kGrid = 3;
inline constexpr double kBlockMeters = 10.0;
inline constexpr double kMinX = 500000.0, kMinY = 4000000.0;

/// The block counts of both levels.
inline qel::Array<qel::TPoint2d<int>> ZoomSizes() {
  qel::Array<qel::TPoint2d<int>> sizes;
  sizes.Create(2);
  sizes[0] = sizes[1] = {kGrid, kGrid};
  return sizes;
}

/// Writes the headers of a new grid file: blocks of kBlockMeters from (kMinX, kMinY), heights 0 to 10, no
/// matrix.
inline bool MakeGridHeaders(TriMeshFile& file, const qel::UserStruct& fields) {
  const double range[6] = {kMinX, kMinY, 0, kMinX + 30, kMinY + 30, 10};
  const double projected[4] = {kMinX, kMinY, kMinX + 30, kMinY + 30};
  const double offset[2] = {0, 0};
  const double offer[2] = {0, 10};
  const double matrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  return file.MakeHeaders(kBlockMeters, 2.5, 4, ZoomSizes(), fields, range, projected, offset, offer, 5.0,
                          matrix, 1, 1, 0.0);
}

/// The companion of a grid mesh: two levels, every level-1 block with cells.
inline void WriteCompanion(const std::wstring& meshPath) {
  qpcd::test::TestFile spec;
  spec.levels = 2;
  spec.nx = spec.ny = kGrid;
  spec.pixelSize = 4;
  for (int x = 0; x < kGrid; ++x)
    for (int y = 0; y < kGrid; ++y) spec.zoom.push_back({1, x, y});
  const qpcd::test::Bytes bytes = qpcd::test::Assemble(spec);
  std::ofstream(std::filesystem::path(CompanionPath(meshPath)), std::ios::binary | std::ios::trunc)
      .write(bytes.data.data(), static_cast<std::streamsize>(bytes.data.size()));
}

/// Points of one block and their triangulation; the records stay where they are while the mesh lives. Point i
/// lies at height z0 + 0.1 i with class i % 16, red i and user bytes counting up from i; fewer than three
/// points make no triangles.
struct BlockMesh {
  PointArray points;
  qel::TriMesh mesh;

  BlockMesh(const qel::UserStruct& fields, const qel::TPoint2d<int>& block, int count, std::mt19937& random,
            double z0 = 0.0) {
    points.Reserve(fields, count);
    std::uniform_real_distribution<double> inside(0.01, kBlockMeters - 0.01);
    for (int i = 0; i < count; ++i) {
      TriMeshPoint& p = *points.FixedPart(i);
      p = TriMeshPoint{};
      p.x = kMinX + block.x * kBlockMeters + inside(random);
      p.y = kMinY + block.y * kBlockMeters + inside(random);
      p.z = z0 + 0.1 * i;
      p.flags = static_cast<std::uint8_t>(i & 0x0F);
      p.color = {static_cast<std::uint8_t>(i), 2, 3};
      for (std::int64_t b = 0; b < points.GetRecordSize() - 32; ++b)
        points.UserPart(i)[b] = static_cast<unsigned char>(i + b);
    }
    if (count < 3) return;
    qel::TriMeshCreater creater(mesh);
    creater.Initialize({kMinX - 100, kMinY - 100}, {kMinX + 100, kMinY + 100});
    for (int i = 0; i < count; ++i) creater.InsertPoint(VertexOf(points.FixedPart(i)));
    creater.Finish();
  }
};

}  // namespace qtrm::test
