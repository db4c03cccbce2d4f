#pragma once
// What the tri-polygon library tests need around the library: the library loaded by name with its exports,
// and tri-polygon files written byte by byte from the stored layout.

#include <dlfcn.h>

#include <qel/QelTriPolygon.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "support/qtpl_bytes.h"
#include "support/support.h"

namespace tripolygon {

namespace fs = std::filesystem;
namespace tp = QelTriPolygon;

using qel::test::FilePoint;
using qel::test::FileTriangle;

inline fs::path WriteQtpl(const fs::path& file, const std::vector<FilePoint>& points,
                          const std::vector<FileTriangle>& triangles) {
  const std::string bytes = qel::test::QtplBytes(points, triangles);
  std::ofstream(file, std::ios::binary | std::ios::trunc).write(bytes.data(), std::streamsize(bytes.size()));
  return file;
}

/// An n x n grid of cells of `step` metres from (x0, y0), heights z(x, y) of the world position, two
/// triangles per cell; every point coloured (red, green, blue) = (10, 20, 30).
inline void Grid(int n, double x0, double y0, double step, const std::function<double(double, double)>& z,
                 std::vector<FilePoint>& points, std::vector<FileTriangle>& triangles) {
  for (int j = 0; j <= n; ++j)
    for (int i = 0; i <= n; ++i) {
      const double x = x0 + i * step, y = y0 + j * step;
      points.push_back({x, y, z(x, y), 30, 20, 10, 0});
    }
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      const int a = j * (n + 1) + i, b = a + 1, c = a + n + 1, d = c + 1;
      triangles.push_back({a, b, d, 1});
      triangles.push_back({a, d, c, 1});
    }
}

class TriPolygon {
 public:
  TriPolygon() = default;
  ~TriPolygon() {
    if (handle_) dlclose(handle_);
  }
  TriPolygon(const TriPolygon&) = delete;
  TriPolygon& operator=(const TriPolygon&) = delete;
  bool Loaded() const { return handle_ != nullptr; }

  template <class Export>
  Export* Get(const char* name) const {
    return reinterpret_cast<Export*>(dlsym(handle_, name));
  }
  std::int32_t Open(const fs::path& file) const { return open(qel::test::Wide(file).c_str()); }

  void* handle_ = dlopen((qel::test::LibraryDir() / "libQelTriPolygon.so").c_str(), RTLD_NOW | RTLD_LOCAL);

#define QEL_TP(name) tp::name* name = Get<tp::name>(#name)
  QEL_TP(OpenTriPolygonsFile);
  QEL_TP(SelectTriPolygonsFile);
  QEL_TP(CloseTriPolygonsFile);
  QEL_TP(GetTriPolygonsConstants);
  QEL_TP(View);
  QEL_TP(SetViewParameters);
  QEL_TP(GetViewStatistics);
  QEL_TP(InitializeMatrixes);
  QEL_TP(SetColorRamp);
  QEL_TP(SetSelection);
  QEL_TP(ApplyRememberedBlocksByRegion);
  QEL_TP(HideOrShowTriangles);
  QEL_TP(ColorTriangles);
  QEL_TP(RemoveHiddenTriangles);
  QEL_TP(CalculatePointCount);
  QEL_TP(PickHeights);
  QEL_TP(SelectPointFromCoords);
  QEL_TP(SelectPointFromScreen);
  QEL_TP(CalculateCrossSection);
  QEL_TP(GetCrossSection);
  QEL_TP(ViewCrossSection);
  QEL_TP(ClearCrossSection);
  QEL_TP(ClearAllCrossSections);
  QEL_TP(CalculateContours_GetDefaults);
  QEL_TP(CalculateContours);
  QEL_TP(GeometryExporter_AddQtplData);
  QEL_TP(CallbackQtplData);
  QEL_TP(GetDllVersion);
#undef QEL_TP
  tp::OpenTriPolygonsFile* open = OpenTriPolygonsFile;
};

}  // namespace tripolygon
