#pragma once
// What the tri-polygon library tests need around the library: the library loaded by name with its exports,
// and tri-polygon files written byte by byte from the stored layout.

#include <dlfcn.h>

#include <qel/QelTriPolygon.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "support/support.h"

namespace tripolygon {

namespace fs = std::filesystem;
namespace tp = QelTriPolygon;

/// A point as stored: position, colour in file order (blue, green, red), flags.
struct StoredPoint {
  double x, y, z;
  std::uint8_t blue = 0, green = 0, red = 0, flags = 0;
};
/// A triangle as stored: indices, default-colour flag, own colour in file order, flags (bit 0 hidden).
struct StoredTriangle {
  std::int32_t a, b, c;
  std::uint8_t useDefault = 1, blue = 0, green = 0, red = 0, flags = 0;
};

template <class T>
void Put(std::string& out, T value) {
  char bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof(T));
  out.append(bytes, sizeof(T));
}

inline fs::path WriteQtpl(const fs::path& file, const std::vector<StoredPoint>& points,
                          const std::vector<StoredTriangle>& triangles) {
  std::string out = "QEL Triangle Polygons File";
  out.push_back('\0');
  Put(out, std::int32_t{0});
  Put(out, static_cast<std::uint32_t>(points.size()));
  Put(out, static_cast<std::uint32_t>(triangles.size()));
  for (const StoredPoint& p : points) {
    Put(out, p.x), Put(out, p.y), Put(out, p.z);
    Put(out, p.blue), Put(out, p.green), Put(out, p.red), Put(out, p.flags);
  }
  for (const StoredTriangle& t : triangles) {
    Put(out, t.a), Put(out, t.b), Put(out, t.c), Put(out, t.useDefault);
    Put(out, t.blue), Put(out, t.green), Put(out, t.red), Put(out, t.flags);
  }
  std::ofstream(file, std::ios::binary | std::ios::trunc).write(out.data(), std::streamsize(out.size()));
  return file;
}

/// An n x n grid of cells of `step` metres from (x0, y0), heights z(x, y) of the world position, two
/// triangles per cell; every point coloured (red, green, blue) = (10, 20, 30).
inline void Grid(int n, double x0, double y0, double step, const std::function<double(double, double)>& z,
                 std::vector<StoredPoint>& points, std::vector<StoredTriangle>& triangles) {
  for (int j = 0; j <= n; ++j)
    for (int i = 0; i <= n; ++i) {
      const double x = x0 + i * step, y = y0 + j * step;
      points.push_back({x, y, z(x, y), 30, 20, 10, 0});
    }
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      const int a = j * (n + 1) + i, b = a + 1, c = a + n + 1, d = c + 1;
      triangles.push_back({a, b, d});
      triangles.push_back({a, d, c});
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
