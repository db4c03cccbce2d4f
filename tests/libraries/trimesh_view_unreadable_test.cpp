// The mesh viewer before a block that cannot be read: the frame draws the other blocks and answers false,
// with the block named in the error log; the block is then drawn empty without another read until the
// buffers are emptied.

#include <qel/QelTriMesh.h>

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "libraries/trimesh_fixture.h"
#include "support/headlessgl.h"
#include "support/support.h"

namespace {

namespace fs = std::filesystem;

TEST(MeshViewOfAnUnreadableBlock, DrawsTheOtherBlocksAndAnswersFalse) {
  qel::test::HeadlessGl gl(300, 300);
  QEL_REQUIRE_GL(gl);
  const qel::test::MeshLibrary library;
  QEL_MESH_EXPORT(OpenTriMeshFile);
  QEL_MESH_EXPORT(CloseTriMeshFile);
  QEL_MESH_EXPORT(SetTriMeshViewParameters);
  QEL_MESH_EXPORT(View);
  QEL_MESH_EXPORT(ViewerClearBuffers);
  ASSERT_TRUE(library.Loaded());
  // Blocks (0, 0) and (2, 1) hold a triangle each; the first one's triangle is overwritten.
  const fs::path mesh = qel::test::WriteMesh("viewunreadable");
  {
    std::fstream file(mesh, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(static_cast<std::streamoff>(qel::test::kMeshBytesFirstBlockData + 3 * 32));
    const std::string garbage(43, '\xFF');
    file.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
  }
  const std::int32_t id = OpenTriMeshFile(qel::test::Wide(mesh).c_str());
  ASSERT_GE(id, 0);
  QelTriMesh::TriMeshDrawStyle style;
  style.modeColors[1] = {1, {0, 255, 0}};
  QelTriMesh::TriMeshViewParameters parameters;
  parameters.colorMode = 1;
  parameters.normalMode = 0;
  ASSERT_TRUE(SetTriMeshViewParameters(&style, &parameters));

  // Ten pixels a metre from (500000, 4000000): the sound triangle covers pixel (230, 130), the damaged
  // one would cover (30, 30).
  const double origin[3] = {500000, 4000000, 0};
  const std::uint32_t green = qel::test::Rgba(0, 255, 0), black = qel::test::Rgba(0, 0, 0);
  const auto frame = [&] {
    gl.TopView(10.0, 0);
    const bool drawn = View(id, origin, nullptr, 0);
    glFinish();
    return drawn;
  };
  std::size_t logged = qel::test::ErrorLogText().size();
  EXPECT_FALSE(frame());
  EXPECT_EQ(gl.PixelAt(230, 130), green) << "the sound block is drawn";
  EXPECT_EQ(gl.PixelAt(30, 30), black);
  std::string added = qel::test::ErrorLogText().substr(logged);
  EXPECT_NE(added.find("block[0][0] load error"), std::string::npos) << added;
  EXPECT_NE(added.find("drawn without it"), std::string::npos) << added;

  // The block stays empty and is not read again: later frames draw the same without a line.
  logged = qel::test::ErrorLogText().size();
  EXPECT_TRUE(frame());
  EXPECT_EQ(gl.PixelAt(230, 130), green);
  EXPECT_EQ(qel::test::ErrorLogText().size(), logged);

  // Emptied buffers read it again, and the frame says so again.
  ViewerClearBuffers();
  EXPECT_FALSE(frame());
  EXPECT_EQ(gl.PixelAt(230, 130), green);
  EXPECT_TRUE(CloseTriMeshFile(id));
}

}  // namespace
