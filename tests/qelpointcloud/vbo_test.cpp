// The vertex-array drawing of the point-cloud host library, loaded as the tri-polygon library loads it:
// first before anything initialises GLEW (client arrays), then again after glewInit (buffer objects).

#include <GL/glew.h>
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "qelpointcloud/vbo.h"
#include "support/headlessgl.h"
#include "support/support.h"

namespace {

using qel::test::Rgba;

/// Counts how often the drawing binds and releases it.
class CountingTexture : public qel::ITexture {
 public:
  bool Bind() override {
    ++binds;
    return true;
  }
  bool Unbind() override {
    ++unbinds;
    return true;
  }
  std::uint64_t GetHash() const override { return 0; }
  int binds = 0, unbinds = 0;
};

/// The six members as the loaded library exports them.
struct VboLibrary {
  void* handle = dlopen((qel::test::LibraryDir() / "libQelPointCloud.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  template <class F>
  F Get(const char* name) const {
    return reinterpret_cast<F>(dlsym(handle, name));
  }
  decltype(&qel::Vbo::Bind) bind = Get<decltype(bind)>("_ZN3qel3Vbo4BindEv");
  decltype(&qel::Vbo::Allocate) allocate = Get<decltype(allocate)>("_ZN3qel3Vbo8AllocateEm");
  decltype(&qel::Vbo::InitializeArrays) initialize =
      Get<decltype(initialize)>("_ZN3qel3Vbo16InitializeArraysEjRKNS_4QRGBEijibjibijibijiPNS_8ITextureE");
  decltype(&qel::Vbo::ViewArrays) view = Get<decltype(view)>("_ZN3qel3Vbo10ViewArraysEmPKcS2_S2_S2_");
  decltype(&qel::Vbo::Deinitialize) deinitialize = Get<decltype(deinitialize)>("_ZN3qel3Vbo12DeinitializeEv");
  decltype(&qel::Vbo::UnBind) unbind = Get<decltype(unbind)>("_ZN3qel3Vbo6UnBindEv");

  ~VboLibrary() {
    if (handle) dlclose(handle);
  }
  bool Ok() const { return handle && bind && allocate && initialize && view && deinitialize && unbind; }
};

/// Two triangles over the rectangle [x0, x1] x [-1, 1] of the window.
std::vector<float> Rectangle(float x0, float x1) {
  return {x0, -1, 0, x1, -1, 0, x1, 1, 0, x0, -1, 0, x1, 1, 0, x0, 1, 0};
}

/// Draws the mesh and section sets as the tri-polygon viewer does and checks the pixels and the state that
/// the host gets back.
void DrawAndCheck(const VboLibrary& vbo, qel::test::HeadlessGl& gl) {
  glViewport(0, 0, gl.Width(), gl.Height());
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  glDisable(GL_DEPTH_TEST);
  CountingTexture texture;
  const qel::QRGB red{255, 0, 0};

  vbo.bind();
  // Left half in the uniform colour; the texture stays unbound without texture coordinates.
  const std::vector<float> left = Rectangle(-1, 0);
  std::vector<std::int8_t> normals(18, 0);
  for (std::size_t i = 2; i < normals.size(); i += 3) normals[i] = 127;
  vbo.allocate(left.size() * 4 + normals.size());
  ASSERT_TRUE(vbo.initialize(GL_TRIANGLES, red, 3, GL_FLOAT, 4, true, GL_BYTE, 1, false, 0, 0, 0, false, 0, 0,
                             0, &texture));
  ASSERT_TRUE(vbo.view(2, reinterpret_cast<const char*>(left.data()),
                       reinterpret_cast<const char*>(normals.data()), nullptr, nullptr));
  ASSERT_TRUE(vbo.deinitialize());
  EXPECT_EQ(texture.binds, 0);

  // An empty set draws nothing and is no failure.
  ASSERT_TRUE(vbo.initialize(GL_TRIANGLES, red, 3, GL_FLOAT, 4, false, 0, 0, true, 4, GL_UNSIGNED_BYTE, 1,
                             false, 0, 0, 0, nullptr));
  EXPECT_TRUE(vbo.view(0, nullptr, nullptr, nullptr, nullptr));
  ASSERT_TRUE(vbo.deinitialize());

  // Right half from per-vertex colours (green), with texture coordinates: now the texture is bound. The
  // counting texture uploads nothing, and an incomplete texture leaves the colours as they are.
  const std::vector<float> right = Rectangle(0, 1);
  std::vector<std::uint8_t> colors(24, 0);
  for (std::size_t i = 0; i < colors.size(); i += 4) colors[i + 1] = colors[i + 3] = 255;
  const std::vector<float> texcoords(6, 0.5f);
  ASSERT_TRUE(vbo.initialize(GL_TRIANGLES, red, 3, GL_FLOAT, 4, false, 0, 0, true, 4, GL_UNSIGNED_BYTE, 1,
                             true, 1, GL_FLOAT, 4, &texture));
  ASSERT_TRUE(vbo.view(2, reinterpret_cast<const char*>(right.data()), nullptr,
                       reinterpret_cast<const char*>(colors.data()),
                       reinterpret_cast<const char*>(texcoords.data())));
  ASSERT_TRUE(vbo.deinitialize());
  EXPECT_EQ(texture.binds, 1);
  EXPECT_EQ(texture.unbinds, 1);

  // A section: blue lines of two-component vertices along the top row, no normals.
  const std::vector<float> line = {-1, 0.97f, 1, 0.97f};
  const std::vector<std::uint8_t> blue = {0, 0, 255, 0, 0, 255};
  ASSERT_TRUE(vbo.initialize(GL_LINES, red, 2, GL_FLOAT, 4, false, 0, 0, true, 3, GL_UNSIGNED_BYTE, 1, false,
                             1, GL_FLOAT, 4, &texture));
  ASSERT_TRUE(vbo.view(1, reinterpret_cast<const char*>(line.data()), nullptr,
                       reinterpret_cast<const char*>(blue.data()), nullptr));
  ASSERT_TRUE(vbo.deinitialize());
  vbo.unbind();

  EXPECT_EQ(gl.PixelAt(10, 20), Rgba(255, 0, 0));
  EXPECT_EQ(gl.PixelAt(50, 20), Rgba(0, 255, 0));
  EXPECT_EQ(gl.PixelAt(32, 63), Rgba(0, 0, 255));
  EXPECT_FALSE(glIsEnabled(GL_VERTEX_ARRAY));
  EXPECT_FALSE(glIsEnabled(GL_COLOR_ARRAY));
  EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D));
  GLint boundBuffer = -1;
  glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &boundBuffer);
  EXPECT_EQ(boundBuffer, 0);
}

TEST(VboTest, DrawsTheArraysItIsGivenWithClientArraysAndWithBufferObjects) {
  qel::test::HeadlessGl gl(64, 64);
  QEL_REQUIRE_GL(gl);
  {
    const VboLibrary clientArrays;
    ASSERT_TRUE(clientArrays.Ok()) << dlerror();
    DrawAndCheck(clientArrays, gl);
  }
  glewInit();  // answers "no GLX display" on EGL, yet sets the buffer-object entry points
  ASSERT_NE(__glewGenBuffers, nullptr);
  const VboLibrary bufferObjects;
  ASSERT_TRUE(bufferObjects.Ok()) << dlerror();
  DrawAndCheck(bufferObjects, gl);
}

TEST(VboTest, RefusesSetsItCannotDraw) {
  const VboLibrary vbo;
  ASSERT_TRUE(vbo.Ok()) << dlerror();
  const qel::QRGB grey;
  const float vertex[9] = {};
  EXPECT_FALSE(vbo.view(1, reinterpret_cast<const char*>(vertex), nullptr, nullptr, nullptr))
      << "no set described";
  EXPECT_FALSE(vbo.deinitialize());
  EXPECT_FALSE(vbo.initialize(GL_TRIANGLE_FAN, grey, 3, GL_FLOAT, 4, false, 0, 0, false, 0, 0, 0, false, 0, 0,
                              0, nullptr));
  EXPECT_FALSE(vbo.initialize(GL_TRIANGLES, grey, 3, GL_FLOAT, 4, false, 0, 0, false, 0, 0, 0, true, 1,
                              GL_FLOAT, 4, nullptr))
      << "texture coordinates without a texture";
  EXPECT_FALSE(vbo.initialize(GL_TRIANGLES, grey, 3, GL_FLOAT, 4, false, 0, 0, true, 0, GL_UNSIGNED_BYTE, 1,
                              false, 0, 0, 0, nullptr))
      << "colours without components";
  ASSERT_TRUE(vbo.initialize(GL_TRIANGLES, grey, 3, GL_FLOAT, 4, false, 0, 0, true, 4, GL_UNSIGNED_BYTE, 1,
                             false, 0, 0, 0, nullptr));
  EXPECT_FALSE(vbo.view(1, reinterpret_cast<const char*>(vertex), nullptr, nullptr, nullptr))
      << "colours on without data";
  EXPECT_TRUE(vbo.deinitialize());
}

}  // namespace
