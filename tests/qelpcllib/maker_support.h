#pragma once
// g++ 12 reports a false overlap in inlined string concatenations.
#pragma GCC diagnostic ignored "-Wrestrict"
// Helpers of the maker and walk tests: input point files written through the qpoi writer, a maker run with
// a bounded budget and an optional host callback, and the points and blocks of a made file read back.

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "qelpcllib/processing/qpcdmaker/qpcdmaker.h"
#include "qelpcllib/service/blocks/blockrecords.h"
#include "qelpcllib/service/checker/selectionflagchecker.h"
#include "qelpcllib/service/dataloaderssavers/datasaver/datasaver.h"
#include "support/support.h"

namespace qpcd::test {

/// A fresh folder of the test process's temporary folder.
inline std::filesystem::path Folder(const std::string& name) {
  const std::filesystem::path p = qel::test::TempDir() / name;
  std::filesystem::remove_all(p);
  std::filesystem::create_directories(p);
  return p;
}

/// The files of a folder, by name.
inline std::vector<std::string> FilesIn(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

/// `count` points scattered over a rectangle of `side` by `height` (0: a square) at (x0, y0), heights from a
/// smooth surface, colours from the position.
inline std::vector<ColoredPoint> Scatter(int count, double side, double x0 = 500000, double y0 = 4000000,
                                         unsigned seed = 7, double height = 0) {
  std::mt19937_64 random(seed);
  std::uniform_real_distribution<double> u(0.0, side);
  std::uniform_real_distribution<double> v(0.0, height > 0 ? height : side);
  std::vector<ColoredPoint> points(static_cast<std::size_t>(count));
  for (ColoredPoint& p : points) {
    p.x = x0 + u(random);
    p.y = y0 + v(random);
    p.z = 100 + 5 * std::sin((p.x - x0) / 7) + 3 * std::cos((p.y - y0) / 5);
    p.flags = kActiveWithoutKind;
    p.SetColor(static_cast<std::uint8_t>(static_cast<int>(p.x) % 256),
               static_cast<std::uint8_t>(random() % 256),
               static_cast<std::uint8_t>(static_cast<int>(p.z) % 256));
  }
  return points;
}

/// Writes the points to a qpoi file, with a "intensity" field of value i % 1000 when `withField`.
inline std::wstring WriteQpoi(const std::filesystem::path& path, const std::vector<ColoredPoint>& points,
                              bool withField) {
  qel::UserStruct fields;
  if (withField) {
    fields.AppendField(qel::AddField(L"intensity", qel::DataType::Int16));
    fields.Build();
  }
  DataSaver saver;
  saver.userStruct = fields;
  qel::UserStructRecordRef ref{&fields, fields.currentRecord.Data()};
  if (withField) saver.fieldsRef = &ref;
  if (!saver.MakeFile(qel::test::Wide(path))) return {};
  for (std::size_t i = 0; i < points.size(); ++i) {
    if (withField)
      fields.SetInt16(static_cast<std::int16_t>(i % 1000), 0, fields.currentRecord.Data(), false);
    if (!saver.SaveNextPoint(points[i])) return {};
  }
  return saver.CloseFile() ? qel::test::Wide(path) : std::wstring{};
}

/// Points scattered at the origin, moved to (x0, y0) and rounded to an eighth of a unit, heights too.
inline std::vector<ColoredPoint> OnLattice(std::vector<ColoredPoint> points, double x0, double y0) {
  for (ColoredPoint& p : points) {
    p.x = x0 + std::round(p.x * 8) / 8;
    p.y = y0 + std::round(p.y * 8) / 8;
    p.z = std::round(p.z * 8) / 8;
  }
  return points;
}

/// `count` points on an eighth of a unit lattice, four a square unit over a square at (x0, y0), so that LAS
/// with a scale of 0.125 and six-decimal text hold exactly the same coordinates.
inline std::vector<ColoredPoint> LatticeScatter(int count, double x0, double y0) {
  return OnLattice(Scatter(count, std::sqrt(count / 4.0), 0, 0, 3), x0, y0);
}

/// Of the points at one XY position the first alone, in their order: none is another's duplicate.
inline std::vector<ColoredPoint> FirstAtEachPosition(const std::vector<ColoredPoint>& points) {
  std::set<std::pair<double, double>> taken;
  std::vector<ColoredPoint> first;
  for (const ColoredPoint& p : points)
    if (taken.insert({p.x, p.y}).second) first.push_back(p);
  return first;
}

/// Writes the points to a LAS 1.2 file with a scale of 0.125 and the offset (x0, y0); with `widenBy`, its
/// header claims bounds that much wider on every side than the points have, as tiles that carry the tile's
/// bounds do.
inline std::wstring WriteLas(const std::filesystem::path& path, const std::vector<ColoredPoint>& points,
                             double x0, double y0, double widenBy = 0) {
  {
    DataSaver saver;
    saver.lasProperties.versionMinor = 2;
    saver.lasProperties.scale[0] = saver.lasProperties.scale[1] = saver.lasProperties.scale[2] = 0.125;
    saver.lasProperties.offset[0] = x0;
    saver.lasProperties.offset[1] = y0;
    if (!saver.MakeFile(qel::test::Wide(path))) return {};
    for (const ColoredPoint& p : points)
      if (!saver.SaveNextPoint(p)) return {};
    if (!saver.CloseFile()) return {};
  }
  if (widenBy != 0) {
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    double bounds[4];  // max x, min x, max y, min y; then z
    f.seekg(179);
    f.read(reinterpret_cast<char*>(bounds), sizeof bounds);
    bounds[0] += widenBy;
    bounds[1] -= widenBy;
    bounds[2] += widenBy;
    bounds[3] -= widenBy;
    f.seekp(179);
    f.write(reinterpret_cast<const char*>(bounds), sizeof bounds);
  }
  return qel::test::Wide(path);
}

/// The XY range of the points.
inline qel::TMinMax2d<double> XyRangeOf(const std::vector<ColoredPoint>& points) {
  qel::TMinMax2d<double> r{{DBL_MAX, DBL_MAX}, {-DBL_MAX, -DBL_MAX}};
  for (const ColoredPoint& p : points) r.Update({p.x, p.y});
  return r;
}

struct MakeRun {
  std::vector<std::wstring> inputs;
  std::wstring output;
  MakerParameters parameters;
  std::uint64_t budget = 0x80000000ull;
  qel::ProgressCallback callback = nullptr;

  MakerResult Execute() {
    qel::RangeStackCallback progress(callback);
    QpcdMaker maker;
    maker.outputPath = output;
    maker.inputFiles = inputs;
    maker.memoryBudget = budget;
    maker.progress = &progress;
    maker.parameters = &parameters;
    return maker.Execute();
  }
};

/// A point as a comparable tuple: position, colour, flags and the field value.
using PointKey = std::tuple<double, double, double, int, int, int, int, double>;

/// Every point of the file's detail blocks, with its first field (0 without fields), sorted.
inline std::vector<PointKey> ReadBack(const std::wstring& path, bool* insideBlocks = nullptr) {
  std::vector<PointKey> keys;
  QpcdFile file;
  if (!file.Open(path)) return keys;
  BlockDetail block;
  if (!block.Make(std::max(1, file.GetLargestDetailBlock()), 3, file.GetUserStruct(), -1)) return keys;
  SelectionFlagChecker checker;
  if (insideBlocks) *insideBlocks = true;
  const auto grid = file.GetZoomSizes()[0];
  for (int x = 0; x < grid.x; ++x)
    for (int y = 0; y < grid.y; ++y) {
      if (!file.BlockExists(0, {x, y})) continue;
      if (!file.LoadBlock({3, -1}, x, y, block, checker, BlockConversionParameters{})) return {};
      const auto square = file.GetBlockRange(0, {x, y});
      for (int i = 0; i < file.GetBlockLength(0, {x, y}); ++i) {
        const ColoredPoint& p = block.points[i];
        double field = 0;
        if (file.RecordSize() > 0) field = file.GetUserStruct().GetValue(0, block.records.Record(i), false);
        keys.emplace_back(p.x, p.y, p.z, p.red, p.green, p.blue, p.flags, field);
        // Within rounding of the block side: a border point may land in either neighbour.
        const double slack = 1e-9 * file.GetBlockMeters(0);
        if (insideBlocks && (p.x < square.min.x - slack || p.x > square.max.x + slack ||
                             p.y < square.min.y - slack || p.y > square.max.y + slack))
          *insideBlocks = false;
      }
    }
  std::sort(keys.begin(), keys.end());
  return keys;
}

inline std::vector<PointKey> Keys(const std::vector<ColoredPoint>& points, bool withField) {
  std::vector<PointKey> keys;
  for (std::size_t i = 0; i < points.size(); ++i) {
    const ColoredPoint& p = points[i];
    keys.emplace_back(p.x, p.y, p.z, p.red, p.green, p.blue, p.flags, withField ? double(i % 1000) : 0.0);
  }
  std::sort(keys.begin(), keys.end());
  return keys;
}

}  // namespace qpcd::test
