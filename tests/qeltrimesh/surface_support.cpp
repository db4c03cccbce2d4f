/*
 * Samples an analytic surface on a jittered grid, writes the points as comma-separated text and
 * runs the mesh maker on it, so that tests get a mesh whose heights they can calculate.
 */
#include "qeltrimesh/surface_support.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <vector>

#include "qelpcllib/service/blocks/parameters.h"
#include "qeltrimesh/processing/trimeshfilemaker.h"
#include "support/support.h"

namespace qtrm::test {

namespace fs = std::filesystem;

fs::path MakeSurfaceMesh(const std::string& name, const Surface& surface, double side, double spacing,
                         double maxEdgeLength) {
  const fs::path dir = qel::test::TempDir() / "surfaces";
  fs::create_directories(dir);
  const fs::path input = dir / (name + ".txt");
  {
    // The enclosing scope closes the stream, so the text is flushed before the maker reads it.
    std::ofstream out(input);
    std::mt19937 random(11);
    // At most 0.3 of a spacing each way keeps grid neighbours about 0.4 of a spacing apart or
    // more, so they never swap or coincide.
    std::uniform_real_distribution<double> jitter(-0.3 * spacing, 0.3 * spacing);
    // Truncates: side 10 with spacing 3 gives n = 3, four points per row, the last at 9.
    const int n = static_cast<int>(side / spacing);
    for (int i = 0; i <= n; ++i)
      for (int j = 0; j <= n; ++j) {
        // Millimetres, so that the text holds each coordinate exactly.
        const double dx = std::round((i * spacing + (i > 0 && i < n ? jitter(random) : 0)) * 1000) / 1000;
        // Border points stay unjittered, so the outline remains straight.
        const double dy = std::round((j * spacing + (j > 0 && j < n ? jitter(random) : 0)) * 1000) / 1000;
        // The height is taken at the rounded offsets, so it belongs to the position written.
        out << fmt::format("{:.3f},{:.3f},{:.6f}\n", kOriginX + dx, kOriginY + dy, surface(dx, dy));
      }
  }
  const fs::path output = dir / (name + ".qtm");
  std::vector<std::wstring> inputs{qel::test::Wide(input)};
  qpcd::MakerParameters parameters;
  // Survey columns: X is the northing, so the easting comes first as Y.
  for (const wchar_t* column : {L"Y", L"X", L"Z"})
    parameters.dataTypes.AppendField(qel::AddField(column, qel::DataType::Double));
  if (!parameters.dataTypes.Build()) return {};
  qel::RangeStackCallback progress;
  TriMeshFileMaker maker(qel::test::Wide(output), inputs, parameters, maxEdgeLength, progress);
  if (!maker.Execute()) {
    ADD_FAILURE() << "the mesh was not made: " << qel::test::ErrorLogText();
    return {};
  }
  return output;
}

}  // namespace qtrm::test
