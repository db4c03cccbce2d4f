// Edits that triangulate blocks again near a block that cannot be read: refused with the reason before
// anything is written, as the sound blocks beside it would lose its border; edits that triangulate nothing
// go on.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cfloat>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "libraries/failurelines.h"
#include "libraries/trimesh_fixture.h"
#include "support/support.h"

namespace {

namespace fs = std::filesystem;

template <typename T>
T Get(const std::string& bytes, std::size_t at) {
  T value{};
  std::memcpy(&value, bytes.data() + at, sizeof value);
  return value;
}

class DamagedNeighbour : public qel::test::MeshExportsTest {
 protected:
  QEL_MESH_EXPORT(GetTriMeshConstants);
  QEL_MESH_EXPORT(GetBlockIndexFromCoords);
  QEL_MESH_EXPORT(RemoveOrRetrievePoints);
  QEL_MESH_EXPORT(FilterConvex);
  QEL_MESH_EXPORT(HideOrShowTriangles);
  QEL_MESH_EXPORT(ColorTriangles);

  fs::path dir = qel::test::TempDir() / "damagedneighbour";

  void SetUp() override {
    ASSERT_TRUE(library.Loaded());
    fs::remove_all(dir);
    fs::create_directories(dir);
  }

  /// Opens `mesh`, selects every block and runs `use`; false when any of them fails.
  bool Use(const fs::path& mesh, const std::function<bool()>& use) {
    const std::int32_t id = OpenTriMeshFile(qel::test::Wide(mesh).c_str());
    if (id < 0) return false;
    const double origin[3] = {0, 0, 0};
    const bool used = SelectTriMeshFile(id) && SetSelection(0, nullptr, 0, 0, origin) && use();
    CloseTriMeshFile(id);
    return used;
  }
};

TEST_F(DamagedNeighbour, EditsThatWouldTriangulateASoundBlockWithoutItsDamagedNeighbourAreRefused) {
  // A strip 250 m long and 10 m wide of points 0.25 m apart on a tilted plane, with a spike every 20 m:
  // blocks of about 64 m, one row of them.
  const fs::path points = dir / "points.txt";
  {
    std::ofstream text(points);
    for (int i = 0; i <= 1000; ++i)
      for (int j = 0; j <= 40; ++j) {
        const double x = 0.25 * i + 0.01 * (j % 3), y = 0.25 * j + 0.01 * (i % 3);
        const double spike = i % 80 == 40 && j == 20 ? 3 : 0;
        text << fmt::format("{},{},{}\n", 500002 + x, 4000002 + y, 10 + 0.01 * x + spike);
      }
  }
  const fs::path made = dir / "sound" / "mesh.qtm";
  fs::create_directories(made.parent_path());
  MakeTriMeshFile_ClearDataTypes();
  for (const wchar_t* column : {L"Y", L"X", L"Z"}) MakeTriMeshFile_AddDataType(column, 9);
  ASSERT_TRUE(
      MakeTriMeshFile(qel::test::Wide(points).c_str(), qel::test::Wide(made).c_str(), DBL_MAX, nullptr))
      << qel::test::ErrorLogText();

  // The edited block holds the strip's east end; the sound block west of it is its neighbour, and the
  // damaged block west of that one only the neighbour's neighbour.
  QelTriMesh::Point2i east{}, west{};
  const QelTriMesh::Point2d eastEnd{500002 + 249, 4000007}, westEnd{500002 + 1, 4000007};
  ASSERT_TRUE(Use(made, [&] {
    return GetBlockIndexFromCoords(&eastEnd, &east) && GetBlockIndexFromCoords(&westEnd, &west);
  }));
  ASSERT_EQ(east.y, west.y);
  ASSERT_GE(east.x - west.x, 2) << "the strip covers too few blocks";
  const QelTriMesh::Point2i damagedBlock{east.x - 2, east.y};
  const std::string mesh = qel::test::ReadFile(made);
  const std::string overview = qel::test::ReadFile(fs::path(made).replace_extension(".qpcz"));
  const auto rows = Get<std::int32_t>(mesh, 1304 + 4 + 4);
  const std::size_t table = 1304 + 4 + 8 * static_cast<std::size_t>(Get<std::uint32_t>(mesh, 1052));
  const std::size_t header = table + 48 * (static_cast<std::size_t>(damagedBlock.x) * rows + damagedBlock.y);
  ASSERT_GT(Get<std::int32_t>(mesh, header + 8), 0);
  // A copy whose damaged block states 40 million points.
  auto damagedCopy = [&](const std::string& name) {
    std::string bytes = mesh;
    const std::int32_t stated = 40'000'000;
    std::memcpy(bytes.data() + header + 8, &stated, sizeof stated);
    const fs::path path = dir / name / "mesh.qtm";
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
    std::ofstream(fs::path(path).replace_extension(".qpcz"), std::ios::binary) << overview;
    return path;
  };

  // The edit takes points just inside the west border of the edited block, so that the border with the sound
  // block changes and the rebuild triangulates that block again.
  double border = eastEnd.x;
  ASSERT_TRUE(Use(made, [&] {
    for (QelTriMesh::Point2i b = east; b.x == east.x && border > westEnd.x; border -= 0.05) {
      const QelTriMesh::Point2d at{border - 0.05, eastEnd.y};
      if (!GetBlockIndexFromCoords(&at, &b)) return false;
    }
    return true;
  }));
  const double square[8] = {border + 0.1, 4000003, border + 0.1, 4000011,
                            border + 3,   4000011, border + 3,   4000003};
  auto inEast = [&](const std::function<bool()>& edit) {
    return [&, edit] { return SetSelection(2, square, 4, 0, nullptr) && edit(); };
  };
  const QelTriMesh::Rgb red{255, 0, 0};
  const std::string refused = "cannot be read, and the edit would triangulate the blocks beside it";
  const struct {
    const char* what;
    std::function<bool()> edit;
    bool triangulates;
  } edits[] = {
      {"points removed", inEast([&] { return RemoveOrRetrievePoints(0, nullptr); }), true},
      {"spikes filtered", inEast([&] { return FilterConvex(10, 5, 0, nullptr); }), true},
      {"triangles hidden", inEast([&] { return HideOrShowTriangles(1, 0, nullptr); }), false},
      {"triangles coloured", inEast([&] { return ColorTriangles(1, 0, &red, nullptr); }), false},
  };
  for (std::size_t i = 0; i < std::size(edits); ++i) {
    const auto& row = edits[i];
    SCOPED_TRACE(row.what);
    // The same edit of the sound mesh works.
    const fs::path sound = dir / fmt::format("sound{}", i) / "mesh.qtm";
    fs::create_directories(sound.parent_path());
    fs::copy_file(made, sound, fs::copy_options::overwrite_existing);
    fs::copy_file(fs::path(made).replace_extension(".qpcz"), fs::path(sound).replace_extension(".qpcz"),
                  fs::copy_options::overwrite_existing);
    EXPECT_TRUE(Use(sound, row.edit)) << qel::test::ErrorLogText();

    const fs::path damaged = damagedCopy(fmt::format("damaged{}", i));
    const qel::test::MeshFileBytes before(damaged);
    const qel::test::ErrorLogMark mark;
    EXPECT_EQ(Use(damaged, row.edit), !row.triangulates) << qel::test::ErrorLogText();
    if (!row.triangulates) continue;
    // Refused with the reason, the damaged block's read after it, and nothing written.
    std::string lines;
    for (const qel::test::LogLine& line : mark.LinesSince())
      lines += fmt::format("{} {} {}\n", line.function, line.number, line.message);
    const std::size_t reason = lines.find(refused);
    EXPECT_NE(reason, std::string::npos) << lines;
    EXPECT_NE(lines.find("qtrm::TriMeshFile::LoadBlock_Parts 996", reason), std::string::npos) << lines;
    EXPECT_TRUE(qel::test::MeshFileBytes(damaged) == before);
  }
}

}  // namespace
