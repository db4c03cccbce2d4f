#pragma once
// A mesh made from the benchmark terrain in a temporary folder, removed when it goes, with T (CGAL's
// triangulation of the same points in the same run) for the figures that compare with it.

#include <cstdint>
#include <filesystem>

namespace qel::bench {

struct TerrainMesh {
  std::filesystem::path folder;
  std::filesystem::path mesh;
  double peerSeconds = 0;  ///< 0 when built without CGAL.

  /// Makes the mesh of `count` terrain points; aborts when it cannot be made.
  explicit TerrainMesh(std::uint64_t count);
  ~TerrainMesh();
  TerrainMesh(const TerrainMesh&) = delete;
  TerrainMesh& operator=(const TerrainMesh&) = delete;
};

}  // namespace qel::bench
