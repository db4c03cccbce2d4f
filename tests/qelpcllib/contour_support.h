/*
 * Drives a contour run from a height function and then checks the layout of the file it wrote.
 * GridMeshContours pushes the triangles of a GridMesh into its base class, while GridDataFile
 * answers questions about blocks from the same mesh. Both keep a reference to that mesh, so it
 * must outlive them and keep its size meanwhile. ReadContourFile works from the finished file
 * alone and reports the first broken rule as a short text. The data file and the reader number
 * blocks alike, with y running fastest.
 */
#pragma once
// Test meshes for the contour code: a regular grid of heights split into triangles, handed over block by
// block like the mesh files do, over a small data file that gives the block grid.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "qelpcllib/service/contours/qctrfile/qctrformat.h"
#include "qelpcllib/service/contours/unsortedmeshtocontours.h"
#include "qelpcllib/service/qpcdfile/datafile.h"

namespace qpcd::test {

/// Heights on a grid of `nx` x `ny` points `step` apart from `origin`, cut into blocks of `blockCells` cells.
struct GridMesh {
  qel::TPoint2d<double> origin;
  double step = 1;
  int nx = 0;
  int ny = 0;
  int blockCells = 10;
  std::function<double(double, double)> height;
  /// Which diagonal splits cell (i, j): true for (i, j)-(i+1, j+1).
  std::function<bool(int, int)> rising = [](int, int) { return true; };

  // nx points make nx - 1 cells, and the count is rounded up so that a partly filled last block
  // still counts. With blocks of 10 cells, 21 points give 19 / 10 + 1 = 2 blocks and 22 points
  // give 20 / 10 + 1 = 3. Each axis needs at least two points to hold a cell.
  qel::TPoint2d<int> Blocks() const { return {(nx - 2) / blockCells + 1, (ny - 2) / blockCells + 1}; }
  double BlockMeters() const { return blockCells * step; }
  qel::TPoint3d<double> Point(int i, int j) const {
    const double x = origin.x + i * step;
    const double y = origin.y + j * step;
    return {x, y, height(x, y)};
  }
};

/// A data file that only knows the grid mesh's block grid and height range.
class GridDataFile : public IDataFile {
 public:
  explicit GridDataFile(const GridMesh& mesh) : mesh_(mesh) {
    zooms_.Create(2);
    // Both zoom levels get the same grid; Parse refuses a contour file whose first two zoom sizes
    // differ.
    zooms_[0] = zooms_[1] = mesh.Blocks();
    range_.min = {DBL_MAX, DBL_MAX, DBL_MAX};
    range_.max = {-DBL_MAX, -DBL_MAX, -DBL_MAX};
    for (int i = 0; i < mesh.nx; ++i)
      for (int j = 0; j < mesh.ny; ++j) {
        const auto p = mesh.Point(i, j);
        range_.min = {std::min(range_.min.x, p.x), std::min(range_.min.y, p.y), std::min(range_.min.z, p.z)};
        range_.max = {std::max(range_.max.x, p.x), std::max(range_.max.y, p.y), std::max(range_.max.z, p.z)};
      }
  }
  qel::Matrix4d matrix;

  bool BlockExists(int, const BlockIndex& b) const override {
    return b.x >= 0 && b.y >= 0 && b.x < zooms_[0].x && b.y < zooms_[0].y;
  }
  // A block is 128 pixels wide, so this is the length of one pixel: 10 cells of step 1 give 10 /
  // 128 = 0.078125. It has to agree with GetBlockPixelSize and GetMiniBlockRange.
  double GetDistCoeff() const override { return mesh_.BlockMeters() / 128; }
  qel::TMinMax2d<int> GetMiniBlockRange() const override { return {{0, 0}, {128, 128}}; }
  int GetBlockPixelSize() const override { return 128; }
  int GetZoomsCount() const override { return 2; }
  const qel::Array<qel::TPoint2d<int>>& GetZoomSizes() const override { return zooms_; }
  int GetBlockLength(int, const BlockIndex&) const override { return 1; }
  Box3dRange GetBlockRange3d(int, const BlockIndex&) const override { return range_; }
  // With 3 x 4 blocks, block (2, 1) gets 2 * 4 + 1 = 9; Parse turns 9 back into (9 / 4, 9 % 4) =
  // (2, 1).
  int GetBlockID(int, const BlockIndex& b) const override { return b.x * zooms_[0].y + b.y; }
  const qel::Matrix4d& GetMatrix() const override { return matrix; }
  qel::TPoint2d<double> GetBlockOrigin(int, const BlockIndex& b) const override {
    // In the matrix's frame, where the contour calculator tests its block ranges.
    const qel::TPoint3d<double> o = matrix.Transformed({mesh_.origin.x, mesh_.origin.y, 0});
    return {o.x + b.x * mesh_.BlockMeters(), o.y + b.y * mesh_.BlockMeters()};
  }
  double GetBlockMeters(int) const override { return mesh_.BlockMeters(); }
  bool HasUserStruct() const override { return false; }
  const qel::UserStruct& GetUserStruct() const override { return userStruct_; }
  const qel::ColorRamp& GetColorRamp(int) const override { return ramp_; }
  bool ShowsMarkedPoints() const override { return false; }
  const std::wstring& GetFileName() const override { return name_; }
  Box3dRange GetXYZRange() const override { return range_; }
  BlockIndex GetBlockIndex(int, const qel::TPoint2d<double>&) const override { return {0, 0}; }
  const qel::TPoint2d<double>& GetOffset() const override { return offset_; }
  int GetLevelScale(int) const override { return 1; }
  std::wstring GetOffsetDescription(std::int64_t) override { return {}; }
  std::fstream& GetStream() override { return stream_; }

 private:
  const GridMesh& mesh_;
  qel::Array<qel::TPoint2d<int>> zooms_;
  Box3dRange range_;
  qel::UserStruct userStruct_;
  qel::ColorRamp ramp_;
  std::wstring name_;
  qel::TPoint2d<double> offset_;
  std::fstream stream_;
};

/// Sends the grid mesh block by block, each block's cells with vertices of its own.
class GridMeshContours : public UnsortedMeshToContours {
 public:
  GridMeshContours(ContourRunSettings settings, const GridDataFile& file, const GridMesh& mesh,
                   qel::RangeStackCallback* progress)
      : UnsortedMeshToContours(std::move(settings), file, nullptr, progress), mesh_(mesh) {}

 protected:
  bool ExportMesh() override {
    const qel::TPoint2d<int> blocks = mesh_.Blocks();
    for (int bx = 0; bx < blocks.x; ++bx)
      for (int by = 0; by < blocks.y; ++by) {
        // Points on an edge between blocks are sent again by each block that touches it, so a
        // contour crossing the edge can be joined by position but not by vertex number.
        std::vector<qel::TPoint3d<double>> vertices;
        std::vector<qel::TPoint3d<std::int64_t>> triangles;
        const int i0 = bx * mesh_.blockCells, j0 = by * mesh_.blockCells;
        // The last block ends at the last point: with 22 points and blocks of 10 cells, block 2
        // runs from 20 to min(30, 21) = 21 and is one cell wide.
        const int i1 = std::min(i0 + mesh_.blockCells, mesh_.nx - 1);
        const int j1 = std::min(j0 + mesh_.blockCells, mesh_.ny - 1);
        const int w = j1 - j0 + 1;
        for (int i = i0; i <= i1; ++i)
          for (int j = j0; j <= j1; ++j) vertices.push_back(mesh_.Point(i, j));
        // Vertex numbers start at 0 in each block and follow the push order above, j fastest. In a
        // block with w = 11, the point 2 steps along i and 3 along j is 2 * 11 + 3 = 25.
        auto at = [&](int i, int j) { return std::int64_t(i - i0) * w + (j - j0); };
        for (int i = i0; i < i1; ++i)
          for (int j = j0; j < j1; ++j) {
            // Both splits list their corners counterclockwise in plan for a positive step, so the
            // triangles all face the same way.
            if (mesh_.rising(i, j)) {
              triangles.push_back({at(i, j), at(i + 1, j), at(i + 1, j + 1)});
              triangles.push_back({at(i, j), at(i + 1, j + 1), at(i, j + 1)});
            } else {
              triangles.push_back({at(i, j), at(i + 1, j), at(i, j + 1)});
              triangles.push_back({at(i + 1, j), at(i + 1, j + 1), at(i, j + 1)});
            }
          }
        // currentBlock is set first, so that it already names this block when ReceiveMesh runs.
        // The arrays die at the end of this pass, and the pointers are good no longer than that.
        currentBlock = {bx, by};
        ReceiveMesh(static_cast<std::int32_t>(vertices.size()), vertices.data(),
                    static_cast<std::int32_t>(triangles.size()), triangles.data());
      }
    return true;
  }

 private:
  const GridMesh& mesh_;
};

/// A contour file read back without the writer's code: its regions, whole routes and block pieces.
struct ReadContourFile {
  struct Piece {
    qel::TPoint2d<int> block;
    std::vector<qel::TPoint2d<double>> points;
  };
  struct Route {
    QctrWholeRouteHeader header;
    std::vector<qel::TPoint2d<double>> points;
  };

  std::string bytes;
  QctrMainHeader header;
  std::uint64_t sections[10] = {};
  std::vector<qel::TPoint2d<int>> zooms;
  std::vector<double> levels;
  std::vector<QctrCommonBlockHeader> common;
  std::vector<Route> routes;
  std::vector<std::uint64_t> levelOffsets;
  std::vector<std::vector<Piece>> pieces;  ///< Per level.
  std::string error;                       ///< Empty when the file reads cleanly.

  // Copies with memcpy because a value in the file need not be aligned for T. The size test
  // subtracts only once the offset is known to lie within the bytes, so a huge offset cannot wrap
  // round.
  template <typename T>
  bool Get(std::uint64_t at, T& out) const {
    if (at > bytes.size() || bytes.size() - at < sizeof(T)) return false;
    std::memcpy(&out, bytes.data() + at, sizeof(T));
    return true;
  }
  template <typename T>
  bool GetArray(std::uint64_t at, std::uint64_t count, std::vector<T>& out) const {
    // Dividing the remaining bytes, rather than multiplying the count, keeps a huge count from
    // overflowing into a small size. The check precedes the resize, so a false count allocates
    // nothing.
    if (at > bytes.size() || count > (bytes.size() - at) / sizeof(T)) return false;
    out.resize(count);
    if (count) std::memcpy(out.data(), bytes.data() + at, count * sizeof(T));
    return true;
  }

  explicit ReadContourFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
    error = Parse();
  }

  std::string Parse() {
    if (!Get(0, header) || !header.IsValid()) return "header";
    for (int i = 0; i < 10; ++i)
      if (!Get(368 + 8 * i, sections[i])) return "sections";
    // The regions follow one another without gaps.
    if (sections[0] != 0 || sections[1] != 368 || sections[2] != 448) return "fixed sections";
    if (!GetArray(sections[2], header.zoomsCount, zooms) || zooms.size() < 2 || zooms[0] != zooms[1])
      return "zooms";
    const std::uint64_t cells = std::uint64_t(zooms[0].x) * zooms[0].y;
    if (sections[3] != sections[2] + 8 * header.zoomsCount) return "gap before levels";
    if (!GetArray(sections[3], header.levelCount, levels)) return "levels";
    if (sections[4] != sections[3] + 8 * header.levelCount) return "gap before common headers";
    if (!GetArray(sections[4], cells, common)) return "common headers";
    if (sections[5] != sections[4] + 12 * cells) return "gap before whole routes";
    std::vector<QctrWholeRouteHeader> wholeHeaders;
    if (!GetArray(sections[5], header.wholeRouteCount, wholeHeaders)) return "whole-route headers";
    if (sections[6] != sections[5] + 56 * header.wholeRouteCount) return "gap before whole points";
    // From here on this is the position where the next data must start. Each stored position has
    // to equal it, which rules out gaps and overlaps alike.
    std::uint64_t at = sections[6];
    for (const auto& h : wholeHeaders) {
      if (h.position != at) return "whole-route gap";
      Route r{h, {}};
      if (!GetArray(h.position, h.pointCount, r.points)) return "whole-route points";
      at += 16ull * h.pointCount;
      routes.push_back(std::move(r));
    }
    if (sections[7] != at) return "gap before level offsets";
    if (!GetArray(sections[7], header.levelCount, levelOffsets)) return "level offsets";
    if (sections[8] != sections[7] + 8 * header.levelCount) return "gap before block details";
    if (sections[9] != bytes.size()) return "end of file";
    at = sections[8];
    pieces.resize(header.levelCount);
    for (std::uint32_t l = 0; l < header.levelCount; ++l) {
      // A level marked this way takes no room in the section: the running position stays put and
      // the level keeps an empty list in pieces.
      if (levelOffsets[l] == kNoPosition) continue;
      if (levelOffsets[l] != at) return "block details gap";
      std::vector<QctrBlockHeader> blocks;
      if (!GetArray(levelOffsets[l], cells, blocks)) return "block headers";
      at += 16 * cells;
      for (std::uint64_t c = 0; c < cells; ++c) {
        // Checked for blocks without routes as well: such a block still has to name the place
        // where the next data starts.
        if (blocks[c].position != std::int64_t(at)) return "block position";
        std::vector<QctrRouteHeader> headers;
        if (!GetArray(at, std::uint64_t(blocks[c].count), headers)) return "route headers";
        at += 16ull * blocks[c].count;
        // Tested one way only: the common headers serve all levels, so a block may be flagged for
        // another level and have no routes in this one.
        if (blocks[c].count > 0 && !common[c].hasData) return "common header misses data";
        for (const auto& rh : headers) {
          if (rh.position != at || rh.count <= 0) return "piece position";
          Piece p{{int(c / zooms[0].y), int(c % zooms[0].y)}, {}};
          if (!GetArray(rh.position, std::uint64_t(rh.count), p.points)) return "piece points";
          if (std::uint32_t(rh.count) > header.maxRoutePoints) return "maxRoutePoints";
          at += 16ull * rh.count;
          pieces[l].push_back(std::move(p));
        }
        if (std::uint32_t(blocks[c].count) > header.maxBlockRoutes) return "maxBlockRoutes";
      }
    }
    // sections[9] is known to equal the file size, so arriving there means that no bytes are left
    // over.
    if (at != sections[9]) return "trailing bytes";
    return {};
  }
};

// Fewer than two points give 0. The four corners of a unit square measure 3 open and 4 closed; if
// the last point already repeats the first, the closing segment adds 0.
inline double PolylineLength(const std::vector<qel::TPoint2d<double>>& points, bool closed) {
  double length = 0;
  for (std::size_t i = 1; i < points.size(); ++i)
    length += std::hypot(points[i].x - points[i - 1].x, points[i].y - points[i - 1].y);
  if (closed && points.size() > 1)
    length += std::hypot(points.front().x - points.back().x, points.front().y - points.back().y);
  return length;
}

}  // namespace qpcd::test
