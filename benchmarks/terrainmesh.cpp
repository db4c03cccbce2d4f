/*
 * Generates terrain points, writes them as a LAS file into a fresh temporary folder, makes a mesh
 * from that file and keeps the mesh on disk until the object is destroyed.
 */
#include "terrainmesh.h"

#include <unistd.h>

#include <cfloat>
#include <cstdlib>
#include <string>
#include <vector>

#include "pointfiles.h"
#include "qelpcllib/service/blocks/parameters.h"
#include "qeltrimesh/processing/trimeshfilemaker.h"
#include "terrain.h"
#include "yardstick.h"

namespace qel::bench {

TerrainMesh::TerrainMesh(std::uint64_t count) {
  std::string pattern = (std::filesystem::temp_directory_path() / "qel-mesh-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so the pattern must be writable and afterwards
  // holds the real folder name.
  if (!mkdtemp(pattern.data())) std::abort();
  folder = pattern;
  const std::vector<TPoint3d<double>> points = TerrainPoints(count);
  const std::filesystem::path las = folder / "terrain.las";
  WritePointFile(las, points);
#ifdef QEL_BENCH_PEER
  peerSeconds = PeerTriangulation(points).seconds;
#endif
  mesh = folder / "terrain.qtm";
  qpcd::MakerParameters parameters;
  RangeStackCallback progress;
  const std::vector<std::wstring> inputs{las.wstring()};
  qtrm::TriMeshFileMaker maker(mesh.wstring(), inputs, parameters, DBL_MAX, progress);
  if (!maker.Execute()) std::abort();
  std::filesystem::remove(las);
}

TerrainMesh::~TerrainMesh() {
  // With an error_code, a failed removal does not throw out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}

}  // namespace qel::bench
