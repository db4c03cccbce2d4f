// The mesh viewer before a block that cannot be read: the frame draws the other blocks and answers false,
// with the block named in the error log; the block is then drawn empty without another read until the
// buffers are emptied.

#include <qel/QelTriMesh.h>

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <filesystem>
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
  QEL_MESH_EXPORT(SelectTriMeshFile);
  QEL_MESH_EXPORT(SetSelection);
  QEL_MESH_EXPORT(SetTriMeshViewParameters);
  QEL_MESH_EXPORT(View);
  QEL_MESH_EXPORT(ViewerClearBuffers);
  ASSERT_TRUE(library.Loaded());
  // Blocks (0, 0) and (1, 1) hold a patch each; the first one's triangles are overwritten.
  const std::wstring mesh = qel::test::MakePatchMesh(library, "viewunreadable", 0.3);
  ASSERT_FALSE(mesh.empty());
  ASSERT_TRUE(qel::test::DamageBlockTriangles(mesh, 0, 0));
  const std::int32_t id = OpenTriMeshFile(mesh.c_str());
  ASSERT_TRUE(id >= 0 && SelectTriMeshFile(id) && SetSelection(0, nullptr, 0, 0, nullptr));
  QelTriMesh::TriMeshDrawStyle style;
  style.modeColors[1] = {1, {0, 255, 0}};
  QelTriMesh::TriMeshViewParameters parameters;
  parameters.colorMode = 1;
  parameters.normalMode = 0;
  ASSERT_TRUE(SetTriMeshViewParameters(&style, &parameters));

  // Two pixels a metre from (500000, 4000000): the sound patch covers pixel (210, 210), the damaged one
  // would cover (10, 10).
  const double origin[3] = {500000, 4000000, 0};
  const std::uint32_t green = qel::test::Rgba(0, 255, 0), background = qel::test::Rgba(0, 0, 0, 0);
  const auto frame = [&] {
    gl.TopView(2.0, 0);
    const bool drawn = View(id, origin, nullptr, 0);
    glFinish();
    return drawn;
  };
  std::size_t logged = qel::test::ErrorLogText().size();
  EXPECT_FALSE(frame());
  EXPECT_EQ(gl.PixelAt(210, 210), green) << "the sound block is drawn";
  EXPECT_EQ(gl.PixelAt(10, 10), background);
  std::string added = qel::test::ErrorLogText().substr(logged);
  EXPECT_NE(added.find("block[0][0] load error"), std::string::npos) << added;
  EXPECT_NE(added.find("drawn without it"), std::string::npos) << added;

  // The block stays empty and is not read again: later frames draw the same without a line.
  logged = qel::test::ErrorLogText().size();
  EXPECT_TRUE(frame());
  EXPECT_EQ(gl.PixelAt(210, 210), green);
  EXPECT_EQ(qel::test::ErrorLogText().size(), logged);

  // Emptied buffers read it again, and the frame says so again.
  ViewerClearBuffers();
  EXPECT_FALSE(frame());
  EXPECT_EQ(gl.PixelAt(210, 210), green);
  EXPECT_TRUE(CloseTriMeshFile(id));
}

}  // namespace
