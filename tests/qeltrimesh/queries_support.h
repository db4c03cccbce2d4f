#pragma once
// Meshes of analytic surfaces at survey coordinates for the query tests: made from a point file by the mesh
// maker, as the make export does, so that blocks, borders and the overview file are the real ones.

#include <cfloat>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <fmt/format.h>

#include "qelpcllib/service/blocks/parameters.h"
#include "qeltrimesh/processing/trimeshfilemaker.h"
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
    qpcd::MakerParameters parameters;
    for (const wchar_t* column : {L"Y", L"X", L"Z", L"intensity"})
      parameters.dataTypes.AppendField(qel::AddField(column, qel::DataType::Double));
    parameters.dataTypes.AppendField(qel::AddField(L"fileIndex", qel::DataType::Uint8));
    if (!parameters.dataTypes.Build()) return std::wstring{};
    qel::RangeStackCallback progress;
    std::vector<std::wstring> inputs{qel::test::Wide(folder / "fields.txt")};
    const std::wstring output = qel::test::Wide(folder / "fields.qtm");
    TriMeshFileMaker maker(output, inputs, parameters, DBL_MAX, progress);
    return maker.Execute() ? output : std::wstring{};
  }();
  return path;
}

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
