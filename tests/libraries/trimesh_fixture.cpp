/*
 * Supplies mesh files for tests in two ways. One writes a tiny .qtm byte by byte at fixed offsets,
 * with a matching .qpcz beside it; the other feeds generated text points to the mesh library's
 * exports. The remaining helpers copy a finished mesh, overwrite one block's triangles on disk, or
 * call the writer exports with fixed settings. A suite makes its mesh once and shares the path
 * through a static pointer, which is empty when the library or the build fails.
 */
#include "libraries/trimesh_fixture.h"

#include <qel/QelTriMesh.h>

#include <fmt/format.h>

#include <cfloat>
#include <cstring>
#include <fstream>

namespace qel::test {
namespace {

// Evaluates to 1756: header, field description, two 8-byte level grids, then nine 48-byte block
// headers for the 3 by 3 level-0 grid.
constexpr std::size_t kDataStart = 1304 + 4 + 2 * 8 + 9 * 48;
// Three 32-byte points and one 43-byte triangle, 139 bytes in all.
constexpr std::size_t kBlockBytes = 3 * 32 + 43;

}  // namespace

// Builds the whole file in memory, 2034 bytes, with anything not written below left zero. With
// samePosition both used block headers point at the first block's data; the second block's bytes
// are still written, so the size does not change.
qpcd::test::Bytes MeshBytes(bool samePosition) {
  qpcd::test::Bytes b;
  b.data.assign(kDataStart + 2 * kBlockBytes, '\0');
  // Copies four bytes, so the terminating zero is part of the signature.
  std::memcpy(&b.data[0], "qtm", 4);
  b.Put<std::uint8_t>(4, 5);
  b.Put<double>(1032, 10.0);
  b.Put<double>(1040, 2.5);
  b.Put<std::uint32_t>(1048, 4);
  b.Put<std::uint32_t>(1052, 2);
  const double range[6] = {500000, 4000000, 1, 500030, 4000030, 3};
  for (int i = 0; i < 6; ++i) b.Put<double>(1056 + 8 * i, range[i]);  // matrix stays all zero
  b.Put<std::uint32_t>(1304, 0);                                      // no user fields
  for (int level = 0; level < 2; ++level) {
    b.Put<std::int32_t>(1308 + 8 * level, 3);
    b.Put<std::int32_t>(1312 + 8 * level, 3);
  }
  // Only these two of the nine blocks hold data. Headers run column by column, so block {2, 1} has
  // index 2 * 3 + 1 = 7 and its header starts at 1324 + 48 * 7 = 1660.
  const int blocks[2][2] = {{0, 0}, {2, 1}};
  for (int k = 0; k < 2; ++k) {
    const std::size_t header = 1324 + 48 * (blocks[k][0] * 3 + blocks[k][1]);
    const std::size_t position = kDataStart + (samePosition ? 0 : k * kBlockBytes);
    b.Put<std::uint64_t>(header, position);
    b.Put<std::int32_t>(header + 8, 3);
    b.Put<std::int32_t>(header + 16, 1);
    b.Put<std::uint32_t>(header + 20, 0xDEADBEEF);  // meaningless in version 5
    b.Put<double>(header + 24, 1.0);
    b.Put<double>(header + 32, 3.0);
    b.Put<std::uint32_t>(header + 40, static_cast<std::uint32_t>(k));
    const std::size_t data = kDataStart + k * kBlockBytes;
    // Blocks are 10 units wide, so block {2, 1} starts at 500020, 4000010 and its corners stay 1
    // unit or more inside its edges.
    const double x0 = 500000 + 10.0 * blocks[k][0], y0 = 4000000 + 10.0 * blocks[k][1];
    const double corners[3][3] = {{x0 + 1, y0 + 1, 1}, {x0 + 9, y0 + 1, 2}, {x0 + 1, y0 + 9, 3}};
    for (int p = 0; p < 3; ++p) {
      b.Put<std::uint8_t>(data + 32 * p + 3, 0xC0);
      for (int c = 0; c < 3; ++c) b.Put<double>(data + 32 * p + 8 + 8 * c, corners[p][c]);
    }
    // Each edge takes 13 bytes and joins corners 0-1, 1-2 and 2-0. The three fill 39 of the
    // triangle's 43 bytes; the last four stay zero.
    for (int e = 0; e < 3; ++e) {
      const std::size_t edge = data + 96 + 13 * e;
      b.Put<std::uint32_t>(edge, static_cast<std::uint32_t>(e));
      b.Put<std::uint32_t>(edge + 4, static_cast<std::uint32_t>((e + 1) % 3));
      b.Put<std::uint32_t>(edge + 8, 0xFFFFFFFF);
      b.Put<std::uint8_t>(edge + 12, e == 0 ? 5 : 4);
    }
  }
  return b;
}

std::filesystem::path WriteMesh(const std::string& name, bool samePosition) {
  const std::filesystem::path path = qpcd::test::WriteFile(MeshBytes(samePosition), name + ".qtm");
  qpcd::test::TestFile companion;
  // Levels and grid size repeat those in MeshBytes, so change both together.
  companion.levels = 2;
  companion.nx = companion.ny = 3;
  companion.pixelSize = 4;
  qpcd::test::WriteFile(qpcd::test::Assemble(companion), name + ".qpcz");
  return path;
}

// Heights rise by 0.01 per unit of easting: mx = 25000 gives 500025.000 and a height of 0.250.
void WritePlaneText(const std::filesystem::path& path, int count, double side, unsigned seed) {
  std::ofstream out(path);
  for (const auto& [mx, my] : SpreadMillimetres(count, side, seed))
    out << fmt::format("{:.3f},{:.3f},{:.3f}\n", 500000 + mx / 1000.0, 4000000 + my / 1000.0,
                       0.01 * mx / 1000.0);
}

// Writes two 40 by 40 patches, each 9.75 units across and offset by 100 on both axes, which leaves
// a wide gap between them. Returns an empty string if an export is missing or the build fails.
std::wstring MakePatchMesh(const MeshLibrary& library, const std::string& name, double tilt) {
  const std::filesystem::path dir = TempDir() / name;
  std::filesystem::create_directories(dir);
  {
    // The inner scope closes the stream, so all points are on disk before the library reads them.
    std::ofstream text(dir / "points.txt");
    for (int patch = 0; patch < 2; ++patch)
      for (int x = 0; x < 40; ++x)
        for (int y = 0; y < 40; ++y) {
          const double px = patch * 100 + x * 0.25, py = patch * 100 + y * 0.25;
          text << fmt::format("{},{},{}\n", 500000 + px, 4000000 + py, 10 + tilt * px);
        }
  }
  auto* addDataType = library.Get<QelTriMesh::MakeTriMeshFile_AddDataType>("MakeTriMeshFile_AddDataType");
  auto* clearDataTypes =
      library.Get<QelTriMesh::MakeTriMeshFile_ClearDataTypes>("MakeTriMeshFile_ClearDataTypes");
  auto* make = library.Get<QelTriMesh::MakeTriMeshFile>("MakeTriMeshFile");
  if (!addDataType || !clearDataTypes || !make) return {};
  // The columns are not arguments of the make call, so they are reset first and then added in file
  // order.
  clearDataTypes();
  // Survey columns: X is the northing, so the easting comes first as Y.
  for (const wchar_t* column : {L"Y", L"X", L"Z"}) addDataType(column, 9);
  const std::wstring output = Wide(dir / "mesh.qtm");
  if (!make(Wide(dir / "points.txt").c_str(), output.c_str(), DBL_MAX, nullptr)) return {};
  return output;
}

// Returns false if a read fails or the block has no triangles. The caller must pass a column and
// row inside the level-0 grid, as neither is checked.
bool DamageBlockTriangles(const std::filesystem::path& path, int x, int y) {
  // A 1304-byte header (level count at 1052), 4 bytes of field description, the grid of each level (8
  // bytes), then 48 bytes per level-0 block by column: data position, point count, removed-point count,
  // triangle count, ... Each point takes 32 bytes and each triangle 43.
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  // The type of value sets how many bytes are read, so the variables below must match the field
  // widths.
  const auto read = [&](std::streamoff at, auto& value) {
    file.seekg(at);
    file.read(reinterpret_cast<char*>(&value), sizeof value);
  };
  std::uint32_t levels = 0;
  std::int32_t rows = 0;
  read(1052, levels);
  // Second number of the level-0 grid. The fixed 4 assumes a file without user fields.
  read(1304 + 4 + 4, rows);
  const std::streamoff header =
      1304 + 4 + 8 * static_cast<std::streamoff>(levels) + 48 * (static_cast<std::streamoff>(x) * rows + y);
  std::uint64_t position = 0;
  std::int32_t points = 0, triangles = 0;
  read(header, position);
  read(header + 8, points);
  read(header + 16, triangles);
  if (!file || triangles <= 0) return false;
  const std::string garbage(static_cast<std::size_t>(triangles) * 43, '\xFF');
  // Skips the points, so only triangle bytes change and the file keeps its length. The seek is
  // also required between reading and writing on one stream.
  file.seekp(static_cast<std::streamoff>(position) + 32 * static_cast<std::streamoff>(points));
  file.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
  return static_cast<bool>(file);
}

bool MeshWriterExports::Make(const std::filesystem::path& points, const std::filesystem::path& mesh,
                             QelTriMesh::ProgressCallback progress) {
  MakeTriMeshFile_ClearDataTypes();
  for (const wchar_t* column : {L"Y", L"X", L"Z"}) MakeTriMeshFile_AddDataType(column, 9);
  return MakeTriMeshFile(Wide(points).c_str(), Wide(mesh).c_str(), DBL_MAX, progress);
}

bool MeshWriterExports::Contours(const std::filesystem::path& output) {
  // Neither this call nor Routes passes a mesh, only the output path.
  const QelTriMesh::ContourFilter filter{0, 0, 0, 0, 0, 180};
  return CalculateContours(Wide(output).c_str(), 4, 0, 0, 0, 2, &filter, 2, nullptr);
}

bool MeshWriterExports::Routes(const std::filesystem::path& output, QelTriMesh::ProgressCallback progress) {
  // Zero-initialises every parameter not set below.
  QelTriMesh::WaterFlowParameters parameters{};
  parameters.fillDepth = DBL_MAX;
  parameters.minRouteWeight = 20;
  return QwfrCalculate(&parameters, Wide(output).c_str(), progress);
}

void MadeMeshSuite::SetUpTestSuite() {
  const MeshLibrary library;
  // The suite name becomes the folder name, which keeps suites from overwriting each other's mesh.
  const std::string name = ::testing::UnitTest::GetInstance()->current_test_suite()->name();
  made_ = new std::filesystem::path(
      library.Loaded() ? std::filesystem::path(MakePatchMesh(library, name, 0.3)) : std::filesystem::path());
}

void MadeMeshSuite::TearDownTestSuite() {
  delete made_;
  made_ = nullptr;
}

// Copies every file sharing the mesh's stem, so companions such as a .qpcz come along while
// points.txt stays behind. Existing copies are replaced.
std::wstring CopyMesh(const std::filesystem::path& made, const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  for (const auto& entry : std::filesystem::directory_iterator(made.parent_path()))
    if (entry.path().stem() == made.stem())
      std::filesystem::copy_file(entry.path(), folder / entry.path().filename(),
                                 std::filesystem::copy_options::overwrite_existing);
  return Wide(folder / made.filename());
}

}  // namespace qel::test
