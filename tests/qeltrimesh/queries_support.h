#pragma once
// Meshes of analytic surfaces at survey coordinates for the query tests: made from a point file by the mesh
// maker, as the make export does, so that blocks, borders and the overview file are the real ones.

#include <array>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "qelpcllib/service/blocks/parameters.h"
#include "qeltrimesh/processing/blocktrianglelocator.h"
#include "qeltrimesh/processing/trimeshfilemaker.h"
#include "qeltrimesh/service/common/blockdata.h"
#include "qeltrimesh/service/trimeshfile/trimeshfile.h"
#include "support/support.h"

namespace qtrm::test {

inline constexpr double kX0 = 500000, kY0 = 4000000;

/// The analytic surfaces the tests compare with: z of a world position.
using Surface = std::function<double(double x, double y)>;
inline double TiltedPlane(double x, double y) { return 50 + 0.01 * (x - kX0) + 0.02 * (y - kY0); }
inline double FlatPlane(double, double) { return 50; }

/// Writes a jittered grid of side x side points spaced 1 apart on `surface` from (kX0, kY0), as text with
/// every digit, and makes the mesh `name`.qtm in `folder`. The mesh's path, or empty when making failed.
inline std::wstring MakeSurfaceMesh(const std::filesystem::path& folder, const std::string& name, int side,
                                    const Surface& surface) {
  std::filesystem::create_directories(folder);
  const std::filesystem::path input = folder / (name + ".txt");
  {
    std::ofstream out(input);
    for (int i = 0; i < side; ++i)
      for (int j = 0; j < side; ++j) {
        // A fixed jitter of up to a quarter, so that no four points lie on one circle.
        const double x = kX0 + i + 0.25 * std::sin(i * 12.9898 + j * 78.233);
        const double y = kY0 + j + 0.25 * std::cos(i * 39.3468 + j * 11.135);
        out << fmt::format("{:.17g},{:.17g},{:.17g}\n", x, y, surface(x, y));
      }
  }
  const std::wstring output = qel::test::Wide(folder / (name + ".qtm"));
  qpcd::MakerParameters parameters;
  // Survey columns: X is the northing, so the easting comes first as Y.
  for (const wchar_t* column : {L"Y", L"X", L"Z"})
    parameters.dataTypes.AppendField(qel::AddField(column, qel::DataType::Double));
  if (!parameters.dataTypes.Build()) return {};
  qel::RangeStackCallback progress;
  std::vector<std::wstring> inputs{qel::test::Wide(input)};
  TriMeshFileMaker maker(output, inputs, parameters, DBL_MAX, progress);
  return maker.Execute() ? output : std::wstring{};
}

/// Makes the mesh of a comma-separated point file whose columns are `columns` (name and data type), beside it
/// with the extension ".qtm"; its path, or empty when making failed.
inline std::wstring MakeColumnsMesh(const std::filesystem::path& text,
                                    const std::vector<std::pair<const wchar_t*, qel::DataType>>& columns) {
  qpcd::MakerParameters parameters;
  for (const auto& [name, type] : columns) parameters.dataTypes.AppendField(qel::AddField(name, type));
  if (!parameters.dataTypes.Build()) return {};
  qel::RangeStackCallback progress;
  std::vector<std::wstring> inputs{qel::test::Wide(text)};
  const std::wstring output = qel::test::Wide(std::filesystem::path(text).replace_extension(".qtm"));
  TriMeshFileMaker maker(output, inputs, parameters, DBL_MAX, progress);
  return maker.Execute() ? output : std::wstring{};
}

/// A plane mesh whose points carry two fields: "intensity" (Double, interpolated), 2 dx + 3 dy from (kX0,
/// kY0), and "fileIndex" (Uint8, never interpolated), (i + j) mod 5 of the grid indices. 80 x 80 points.
inline const std::wstring& SharedFieldMesh() {
  static const std::wstring path = [] {
    const std::filesystem::path folder = qel::test::TempDir() / "shared";
    std::filesystem::create_directories(folder);
    {
      std::ofstream out(folder / "fields.txt");
      for (int i = 0; i < 80; ++i)
        for (int j = 0; j < 80; ++j) {
          const double x = kX0 + i + 0.25 * std::sin(i * 12.9898 + j * 78.233);
          const double y = kY0 + j + 0.25 * std::cos(i * 39.3468 + j * 11.135);
          out << fmt::format("{:.17g},{:.17g},{:.17g},{:.17g},{}\n", x, y, TiltedPlane(x, y),
                             2 * (x - kX0) + 3 * (y - kY0), (i + j) % 5);
        }
    }
    using qel::DataType;
    return MakeColumnsMesh(folder / "fields.txt", {{L"Y", DataType::Double},
                                                   {L"X", DataType::Double},
                                                   {L"Z", DataType::Double},
                                                   {L"intensity", DataType::Double},
                                                   {L"fileIndex", DataType::Uint8}});
  }();
  return path;
}

/// A tilted plane meshed 5 cm apart over 4 m from (kX0, kY0), 80 x 80 points: twice a triangle's plan area is
/// a quarter of 0.01 m², and a hundredth of a square pixel in a view of 1 m a pixel. Its colours jump from
/// point to point, red 10 or 240 by (i + j) mod 2, green 3 i, blue 7; its "intensity" field (Double,
/// interpolated) varies by hundredths, 0.1 dx plus 0.003 ((7 i + 13 j) mod 11), so that the plane of a
/// triangle is a fraction of 0.01 in each of its coefficients, and a value read from a corner shows.
inline const std::wstring& SharedFineMesh() {
  static const std::wstring path = [] {
    const std::filesystem::path folder = qel::test::TempDir() / "shared";
    std::filesystem::create_directories(folder);
    {
      std::ofstream out(folder / "fine.txt");
      for (int i = 0; i < 80; ++i)
        for (int j = 0; j < 80; ++j) {
          const double x = kX0 + 0.05 * i + 0.0125 * std::sin(i * 12.9898 + j * 78.233);
          const double y = kY0 + 0.05 * j + 0.0125 * std::cos(i * 39.3468 + j * 11.135);
          out << fmt::format("{:.17g},{:.17g},{:.17g},{},{},{},{}\n", x, y, TiltedPlane(x, y),
                             (i + j) % 2 ? 240 : 10, 3 * i, 7,
                             0.1 * (x - kX0) + 0.003 * ((7 * i + 13 * j) % 11));
        }
    }
    using qel::DataType;
    return MakeColumnsMesh(folder / "fine.txt", {{L"Y", DataType::Double},
                                                 {L"X", DataType::Double},
                                                 {L"Z", DataType::Double},
                                                 {L"R", DataType::Uint8},
                                                 {L"G", DataType::Uint8},
                                                 {L"B", DataType::Uint8},
                                                 {L"intensity", DataType::Double}});
  }();
  return path;
}

/// What a mesh holds at a position, read by brute force: the barycentric values over every triangle of the
/// file that holds it, its sides included.
class PlaneValues {
 public:
  struct Value {
    double z = 0;
    std::array<double, 3> colour{};
    double field = 0;
  };

  /// `field`: a fillable field of the file's user struct, or -1.
  PlaneValues(TriMeshFile& file, int field) {
    for (int x = 0; x < file.Grid().x; ++x)
      for (int y = 0; y < file.Grid().y; ++y) {
        if (!file.IsPresent({x, y})) continue;
        TriMeshWithBlock block;
        if (!file.LoadBlock_Parts({x, y}, kTriangleParts, block.data, &block.mesh)) continue;
        for (qel::TriMeshEdge* first : block.mesh.Triangles()) {
          Triangle t;
          qel::TriMeshEdge* e = first;
          for (int k = 0; k < 3; ++k, e = e->next) {
            const TriMeshPoint* p = GetVertexRecord(e->vertex);
            t.corners[k] = PositionOf(p);
            t.values[k] = {t.corners[k].z,
                           {double(p->color.red), double(p->color.green), double(p->color.blue)},
                           field < 0 ? 0 : FieldValue(file.GetUserStruct(), field, p)};
          }
          triangles_.push_back(t);
        }
      }
  }

  /// The values of every triangle that holds (x, y).
  std::vector<Value> At(double x, double y) const {
    std::vector<Value> found;
    for (const Triangle& t : triangles_) {
      const auto& c = t.corners;
      const double ux = c[1].x - c[0].x, uy = c[1].y - c[0].y, vx = c[2].x - c[0].x, vy = c[2].y - c[0].y;
      const double sx = x - c[0].x, sy = y - c[0].y, area = ux * vy - uy * vx;
      if (area == 0) continue;
      const double l1 = (sx * vy - sy * vx) / area, l2 = (ux * sy - uy * sx) / area, l0 = 1 - l1 - l2;
      constexpr double kSide = 1e-9;
      if (l0 < -kSide || l1 < -kSide || l2 < -kSide) continue;
      auto mix = [&](auto member) {
        return l0 * member(t.values[0]) + l1 * member(t.values[1]) + l2 * member(t.values[2]);
      };
      Value v;
      v.z = mix([](const Value& w) { return w.z; });
      for (int k = 0; k < 3; ++k) v.colour[k] = mix([k](const Value& w) { return w.colour[k]; });
      v.field = mix([](const Value& w) { return w.field; });
      found.push_back(v);
    }
    return found;
  }

  /// Whether a value read at (x, y) is that of a triangle there: height and field to 1e-6, each colour
  /// channel the plane value cut to a whole number (a plane value of a whole number may come out just below
  /// it, and lose that step).
  bool Holds(double x, double y, double z, const qel::QRGB& colour, double field) const {
    for (const Value& v : At(x, y)) {
      const std::uint8_t channels[3] = {colour.red, colour.green, colour.blue};
      bool same = std::fabs(v.z - z) <= 1e-6 && std::fabs(v.field - field) <= 1e-6;
      for (int k = 0; k < 3; ++k) same = same && std::fabs(v.colour[k] - channels[k]) <= 1 + 1e-6;
      if (same) return true;
    }
    return false;
  }

 private:
  struct Triangle {
    std::array<qel::TPoint3d<double>, 3> corners;
    std::array<Value, 3> values;
  };
  std::vector<Triangle> triangles_;
};

/// The meshes most query tests share, made once per test process: 300 x 300 points, 2 x 2 blocks.
inline const std::wstring& SharedTiltedMesh() {
  static const std::wstring path =
      MakeSurfaceMesh(qel::test::TempDir() / "shared", "tilted", 300, TiltedPlane);
  return path;
}
inline const std::wstring& SharedFlatMesh() {
  static const std::wstring path = MakeSurfaceMesh(qel::test::TempDir() / "shared", "flat", 300, FlatPlane);
  return path;
}

}  // namespace qtrm::test
