// Writing a contour file: headers, whole routes, then the block details level by level.

#include <algorithm>
#include <cmath>
#include <ctime>
#include <numeric>
#include <optional>

#include <fmt/format.h>

#include "qellibrary/files/paths.h"
#include "qellibrary/files/replacingfile.h"
#include "qellibrary/geometry/spline.h"
#include "qellibrary/log/log.h"
#include "qelpcllib/service/contours/qctrfile/qctrfile.h"
#include "qelpcllib/service/foreach/fixedranges.h"
#include "qelpcllib/service/functions/meandistancecalculator.h"
#include "qelpcllib/service/qpcdfile/zoomlevels.h"

namespace qpcd {

namespace {
// The level's cutting and copying log under the name of the step that hosts know.
constexpr std::string_view kLevel = "qpcd::QctrFile::MakeAndSaveBlocksDetail_Level";

// The blocks along X and Y of the grid at block side `blockMeters`, as the zoom-level calculation lays them.
qel::TPoint2d<double> GridSides(const qel::TMinMax2d<double>& range, double blockMeters) {
  const double cell = blockMeters * 0.0078125;
  auto side = [&](double extent) { return std::floor(std::max(0.0, extent / cell) / kQctrBlockPixels) + 1; };
  return {side(range.max.x - range.min.x), side(range.max.y - range.min.y)};
}

}  // namespace

double FitBlockMetersToRoutes(const qel::TMinMax2d<double>& range, double blockMeters,
                              std::uint64_t levelsWithRoutes, std::uint64_t routeBytes) {
  if (!(blockMeters > 0) || !std::isfinite(blockMeters)) return blockMeters;
  const double perBlock = sizeof(QctrCommonBlockHeader) + sizeof(QctrBlockHeader) * double(levelsWithRoutes);
  const double blocks =
      std::max(1.0, std::floor(std::max(double(kQctrGridAllowance), double(routeBytes)) / perBlock));
  auto fits = [&](double side) {
    const qel::TPoint2d<double> grid = GridSides(range, side);
    return grid.x * grid.y <= blocks && std::max(grid.x, grid.y) <= MaxBlocksPerSide;
  };
  if (fits(blockMeters)) return blockMeters;
  const double width = range.max.x - range.min.x;
  const double height = range.max.y - range.min.y;
  // Square blocks over the range give about that many; a strip needs its length shared out along it.
  double side = std::max({blockMeters, std::sqrt(width * height / blocks),
                          std::max(width, height) / std::min(blocks, double(MaxBlocksPerSide))});
  // One block of the whole range is always reached: its side exceeds both extents.
  while (!fits(side)) side *= 1.0625;
  return side;
}

// The first write or flush that fails says why, with the bytes that were waiting for the disk.
bool QctrFile::Write(const void* data, std::size_t bytes) {
  const bool good = stream_.good();
  stream_.write(static_cast<const char*>(data), static_cast<std::streamsize>(bytes));
  unflushed_ += bytes;
  if (good && !stream_.good()) qel::LogNotWritten(writing_, unflushed_);
  return stream_.good();
}

// A header or table goes to the disk at once, so that a full disk fails at the table it hits; the points in
// between are buffered and a failed write of theirs shows at the next table.
bool QctrFile::WriteTable(const void* data, std::size_t bytes) { return Write(data, bytes) && Flush(); }

bool QctrFile::Flush() {
  const bool good = stream_.good();
  stream_.flush();
  if (good && !stream_.good()) qel::LogNotWritten(writing_, unflushed_);
  if (stream_.good()) unflushed_ = 0;
  return stream_.good();
}

bool QctrFile::WriteAt(std::uint64_t position, const void* data, std::size_t bytes) {
  // The seek puts what is waiting on the disk first.
  if (!Flush()) return false;
  stream_.seekp(static_cast<std::streamoff>(position));
  return WriteTable(data, bytes);
}

std::uint64_t QctrFile::Tell() { return static_cast<std::uint64_t>(stream_.tellp()); }

bool QctrFile::WriteMainHeader() { return WriteAt(0, &header_, sizeof header_); }

bool QctrFile::Make(const std::wstring& path, FilterableCollection& collection, std::uint8_t scaleIndex,
                    std::uint8_t levelMode, std::int64_t startTime, qel::RangeStackCallback* progress) {
  // Written beside the old file under a free name and put in its place once whole, so that a make that fails
  // or is cancelled leaves the old file as it was.
  qel::ReplacingFile made(path, L".qctr");
  if (!MakeAndSaveHeaders(made.Path(), collection, scaleIndex, levelMode, startTime))
    return qel::Fail(qel::Site{55});
  // The stream is open: the name is the file's to be, which the scratch files beside it are named by.
  path_ = path;
  if (!SaveWholeRoutes(collection, progress)) return qel::Fail(qel::Site{60});
  if (!MakeAndSaveBlocksDetail(progress)) return qel::Fail(qel::Site{65});
  if (!made.PutInPlace()) return false;
  // The final rewrites take the rest of the range: the host sees the file whole once it is.
  if (progress) progress->ReportStageDone();
  return true;
}

bool QctrFile::MakeAndSaveHeaders(const std::wstring& path, FilterableCollection& collection,
                                  std::uint8_t scaleIndex, std::uint8_t levelMode, std::int64_t startTime) {
  Close();
  sections_.fill(kNoPosition);
  const std::int64_t levelCount = collection.GetLevels().GetCount();
  stream_ = qel::OpenFile(path, std::ios::out | std::ios::binary | std::ios::trunc);
  if (!stream_.is_open()) {
    qel::LogNotCreated(path);
    return qel::Fail(qel::Site{116});
  }
  writing_ = path;
  unflushed_ = 0;
  stream_.close();
  stream_ = qel::OpenFile(path, std::ios::in | std::ios::out | std::ios::binary);
  if (!stream_.is_open()) return qel::Fail(qel::Site{125});
  const RouteTotals totals = TotalRoutes(collection);
  qel::TPoint2d<int> grid;
  if (!CalculateHeaderParameters(collection, totals, grid)) return qel::Fail(qel::Site{142});
  header_.levelCount = static_cast<std::uint32_t>(levelCount);
  header_.wholeRouteCount = totals.wholeRoutes;
  if (!FitsOnDisk(path, totals, grid)) return false;
  header_.scaleIndex = scaleIndex;
  header_.levelMode = levelMode;
  header_.startTime = startTime;

  sections_[0] = Tell();
  if (!WriteTable(&header_, sizeof header_)) return qel::Fail(qel::Site{163});
  sections_[1] = Tell();
  if (!WriteTable(sections_.data(), sizeof sections_)) return qel::Fail(qel::Site{169});
  sections_[2] = Tell();
  CalculateZoomSizes(static_cast<int>(header_.zoomsCount), grid, zoomGrids_);
  if (zoomGrids_.GetCount() != header_.zoomsCount ||
      !Write(zoomGrids_.begin(),
             static_cast<std::size_t>(zoomGrids_.GetCount()) * sizeof(qel::TPoint2d<int>)) ||
      !Flush())
    return qel::Fail(qel::Site{178});
  levels_.Free();
  if (levelCount > 0) {
    if (!levels_.Create(levelCount)) return qel::Fail("Cannot copy the levels");
    std::copy(collection.GetLevels().begin(), collection.GetLevels().end(), levels_.begin());
  }
  sections_[3] = Tell();
  if (!Write(levels_.begin(), static_cast<std::size_t>(levels_.GetCount()) * sizeof(double)) || !Flush())
    return qel::Fail(qel::Site{191});
  sections_[4] = Tell();
  commonBlocks_.assign(static_cast<std::size_t>(grid.x) * grid.y, QctrCommonBlockHeader{});
  if (!WriteTable(commonBlocks_.data(), commonBlocks_.size() * sizeof(QctrCommonBlockHeader)))
    return qel::Fail(qel::Site{200});
  path_ = path;
  made_ = true;
  return true;
}

QctrFile::RouteTotals QctrFile::TotalRoutes(const FilterableCollection& collection) {
  RouteTotals totals;
  std::vector<bool> levelHasRoutes(static_cast<std::size_t>(collection.GetLevels().GetCount()));
  for (const FilterableRoute& r : collection.GetRoutes()) {
    if (r.validCount == 0) continue;
    ++totals.wholeRoutes;
    totals.points += r.validCount;
    // A level index outside the levels fails when the routes are sorted into levels.
    if (r.levelIndex < levelHasRoutes.size() && !levelHasRoutes[r.levelIndex]) {
      levelHasRoutes[r.levelIndex] = true;
      ++totals.levelsWithRoutes;
    }
  }
  return totals;
}

bool QctrFile::CalculateHeaderParameters(FilterableCollection& collection, const RouteTotals& totals,
                                         qel::TPoint2d<int>& grid) {
  qel::TMinMax2d<double> range;
  double blockMeters = 0;
  if (!CalculateRangeAndBlockMeters(collection, range, blockMeters)) return qel::Fail(qel::Site{220});
  blockMeters = FitBlockMetersToRoutes(range, blockMeters, totals.levelsWithRoutes,
                                       totals.points * sizeof(qel::TPoint2d<double>));
  const double distCoeff = blockMeters * 0.0078125;
  int zooms = 0;
  // No grid: the caller logs it.
  if (!CalculateZoomLevelCount(range, distCoeff, kQctrBlockPixels, zooms, grid) ||
      std::min(grid.x, grid.y) <= 0)
    return false;
  header_.zoomsCount = static_cast<std::uint32_t>(zooms);
  header_.minX = range.min.x;
  header_.minY = range.min.y;
  header_.maxX = range.max.x;
  header_.maxY = range.max.y;
  header_.distCoeff = distCoeff;
  header_.blockMeters = blockMeters;
  header_.offsetX = (grid.x * 128.0 * distCoeff - (range.max.x - range.min.x)) * 0.5;
  header_.offsetY = (grid.y * 128.0 * distCoeff - (range.max.y - range.min.y)) * 0.5;
  offset_ = {header_.offsetX, header_.offsetY};
  return true;
}

bool QctrFile::CalculateRangeAndBlockMeters(FilterableCollection& collection, qel::TMinMax2d<double>& range,
                                            double& blockMeters) {
  range = {};
  std::uint64_t pointCount = 0;
  MeanDistanceCalculator mean;
  int pass = 0;
  auto sink = [&](const qel::TPoint2d<double>& p) {
    if (pass == 0) {
      range.Update(p);
      ++pointCount;
    } else {
      mean.AddPoint(p);
    }
  };
  std::list<qel::TPoint2d<double>> route;
  qel::Array<qel::TPoint2d<double>> buffer;
  const auto& routes = collection.GetRoutes();
  for (pass = 0; pass < 2; ++pass) {
    for (std::size_t i = 0; i < routes.size(); ++i) {
      bool closed = false;
      std::uint32_t level = 0;
      if (!collection.ReadPointListById(static_cast<std::int64_t>(i), route, closed, level))
        return qel::Fail(qel::Site{265});
      if (route.empty()) continue;
      if (route.size() < 4) {
        for (const auto& p : route) sink(p);
        continue;
      }
      if (buffer.GetCount() != static_cast<std::int64_t>(route.size()) &&
          !buffer.Create(static_cast<std::int64_t>(route.size())))
        return qel::Fail("Cannot make the smoothing buffer");
      std::copy(route.begin(), route.end(), buffer.begin());
      if (!qel::Spline::Calculate(buffer, qel::Spline::kQuadratic, sink)) return qel::Fail(qel::Site{284});
    }
    if (pass == 0) {
      const double width = range.max.x - range.min.x;
      const double height = range.max.y - range.min.y;
      // Two points, or routes along one line, have no area to spread over: the diagonal stands in for the
      // mean distance, so that such a file still has a block grid.
      if (pointCount > 0 && (pointCount <= 2 || width < 1e-6 || height < 1e-6)) {
        const double diagonal = std::hypot(width, height);
        blockMeters = std::sqrt(32768.0) * (diagonal < 1e-6 ? 1.0 : diagonal);
        return true;
      }
      if (!mean.Initialize(range, pointCount, 1.0)) return qel::Fail(qel::Site{292});
    }
  }
  if (!mean.Finalize()) return qel::Fail(qel::Site{299});
  blockMeters = std::sqrt(32768.0) * mean.GetMeanDistance();
  return true;
}

// The file holds its tables, every whole route, a block header for each block of each level with routes, and
// every point again in the pieces, with a route header for each piece (at least one a route). The pieces'
// temporary file and the crossings that cutting adds come on top.
bool QctrFile::FitsOnDisk(const std::wstring& path, const RouteTotals& totals,
                          const qel::TPoint2d<int>& grid) const {
  const std::optional<std::uint64_t> free = qel::FreeDiskSpaceFor(path);
  if (!free) return true;  // the writes report a disk that cannot be asked
  const std::uint64_t blocks = std::uint64_t(grid.x) * std::uint64_t(grid.y);
  const std::uint64_t pointBytes = totals.points * sizeof(qel::TPoint2d<double>);
  const std::uint64_t bytes =
      sizeof(QctrMainHeader) + sizeof(sections_) + header_.zoomsCount * sizeof(qel::TPoint2d<int>) +
      header_.levelCount * (sizeof(double) + sizeof(std::uint64_t)) + blocks * sizeof(QctrCommonBlockHeader) +
      totals.wholeRoutes * (sizeof(QctrWholeRouteHeader) + sizeof(QctrRouteHeader)) + 2 * pointBytes +
      totals.levelsWithRoutes * blocks * sizeof(QctrBlockHeader);
  if (bytes <= *free) return true;
  return qel::Fail(
      fmt::format("the contour file needs at least {} bytes ({} routes of {} points in {} levels, "
                  "a grid of {} x {} blocks), beyond the {} bytes free on the disk",
                  bytes, totals.wholeRoutes, totals.points, totals.levelsWithRoutes, grid.x, grid.y, *free));
}

bool QctrFile::SaveWholeRoutes(FilterableCollection& collection, qel::RangeStackCallback* progress) {
  const auto& routes = collection.GetRoutes();
  wholeRoutes_.clear();
  for (const FilterableRoute& r : routes) {
    if (r.validCount == 0) continue;
    QctrWholeRouteHeader h;
    h.minX = r.range.min.x;
    h.minY = r.range.min.y;
    h.maxX = r.range.max.x;
    h.maxY = r.range.max.y;
    h.pointCount = r.validCount;
    header_.maxWholeRoutePoints = std::max(header_.maxWholeRoutePoints, r.validCount);
    wholeRoutes_.push_back(h);
  }
  sections_[5] = Tell();
  if (!WriteTable(wholeRoutes_.data(), wholeRoutes_.size() * sizeof(QctrWholeRouteHeader)))
    return qel::Fail(qel::Site{343});
  sections_[6] = Tell();
  qel::ScopedProgressRange stage(progress, QctrFileProgressRanges[0]);
  qel::ArrayBuffer<qel::TPoint2d<double>> points;
  std::size_t j = 0;
  for (std::size_t i = 0; i < routes.size(); ++i) {
    if (routes[i].validCount == 0) continue;
    bool closed = false;
    std::uint32_t level = 0;
    if (!collection.ReadPointListById(static_cast<std::int64_t>(i), points, closed, level))
      return qel::Fail(qel::Site{368});
    QctrWholeRouteHeader& h = wholeRoutes_[j];
    h.closed = closed ? 1 : 0;
    h.position = Tell();
    h.levelIndex = static_cast<std::int32_t>(level);
    // A failed write of the points shows when the headers are written again below.
    Write(points.Data(), static_cast<std::size_t>(points.GetCount()) * sizeof(qel::TPoint2d<double>));
    if (j % 100 == 0 && progress &&
        !progress->Report(static_cast<std::int64_t>(j), static_cast<std::int64_t>(wholeRoutes_.size())))
      return qel::Fail(qel::Site{381}, "Cancel");
    ++j;
  }
  sections_[7] = Tell();
  if (!WriteAt(sections_[5], wholeRoutes_.data(), wholeRoutes_.size() * sizeof(QctrWholeRouteHeader)))
    return qel::Fail(qel::Site{396});
  if (!WriteMainHeader()) return qel::Fail("Cannot rewrite the header");
  return true;
}

bool QctrFile::FlattenRouteIndicesIntoLevels(std::vector<std::vector<std::int64_t>>& lists) const {
  lists.assign(header_.levelCount, {});
  for (std::size_t i = 0; i < wholeRoutes_.size(); ++i) {
    const std::int32_t level = wholeRoutes_[i].levelIndex;
    if (level < 0 || level >= static_cast<std::int32_t>(header_.levelCount)) return qel::Fail(qel::Site{85});
    lists[static_cast<std::size_t>(level)].push_back(static_cast<std::int64_t>(i));
  }
  return true;
}

bool QctrFile::MakeAndSaveBlocksDetail(qel::RangeStackCallback* progress) {
  levelGridOffsets_.assign(header_.levelCount, kNoPosition);
  if (!WriteAt(sections_[7], levelGridOffsets_.data(), levelGridOffsets_.size() * sizeof(std::uint64_t)))
    return qel::Fail(qel::Site{415});
  sections_[8] = Tell();
  std::vector<std::vector<std::int64_t>> lists;
  if (!FlattenRouteIndicesIntoLevels(lists)) return qel::Fail(qel::Site{424});
  {
    qel::ScopedProgressRange stage(progress, QctrFileProgressRanges[1]);
    qel::ArrayBuffer<qel::TPoint2d<double>> points;
    for (std::uint32_t level = 0; level < header_.levelCount; ++level) {
      if (!MakeAndSaveBlocksDetail_Level(lists[level], static_cast<std::int32_t>(level), points))
        return qel::Fail(qel::Site{438});
      if (progress && !progress->Report(level, header_.levelCount))
        return qel::Fail(qel::Site{443}, "Cancel");
    }
    stream_.seekp(0, std::ios::end);
    sections_[9] = Tell();
  }
  if (!WriteAt(sections_[7], levelGridOffsets_.data(), levelGridOffsets_.size() * sizeof(std::uint64_t)))
    return qel::Fail(qel::Site{452});
  if (!WriteAt(sections_[1], sections_.data(), sizeof sections_)) return qel::Fail(qel::Site{459});
  if (!WriteAt(sections_[4], commonBlocks_.data(), commonBlocks_.size() * sizeof(QctrCommonBlockHeader)))
    return qel::Fail(qel::Site{464});
  header_.endTime = static_cast<std::int64_t>(std::time(nullptr));
  // The header holds the maxima that readers size their buffers by: without it the file is not whole.
  if (!WriteMainHeader()) return qel::Fail("Cannot rewrite the header");
  return true;
}

// ---------------------------------------------------------------------------------------------------
// Block pieces

qel::TPoint2d<int> QctrFile::ClampedBlockOf(const qel::TPoint2d<double>& p) const {
  const qel::TPoint2d<int> grid = GetGrid();
  const double m = header_.blockMeters;
  const double bx = std::floor((p.x - header_.minX + header_.offsetX) / m);
  const double by = std::floor((p.y - header_.minY + header_.offsetY) / m);
  // Smoothing may carry a route a little past the range the grid was centred on; the border block holds it.
  auto clamp = [](double v, int n) { return v >= 0 ? static_cast<int>(std::min(v, n - 1.0)) : 0; };
  return {clamp(bx, grid.x), clamp(by, grid.y)};
}

bool QctrFile::MakeAndSaveBlocksDetail_Level(const std::vector<std::int64_t>& routes, std::int32_t level,
                                             qel::ArrayBuffer<qel::TPoint2d<double>>& points) {
  // Taken by an exclusive create: whatever is found under a name may be the user's, or another run's. The
  // set deletes its file when done; where the folder makes no file, it fails where it opens the name.
  const std::wstring title = qel::GetFileTitle(path_) + L"_buffer";
  qel::ScratchFile piecesFile;
  piecesFile.TakeBeside(path_, title + L".tmp", title + L"_", L".tmp");
  const std::wstring& piecesPath = piecesFile.Path();
  PieceSet pieces;
  if (!pieces.Open(piecesPath)) {
    qel::LogNotCreated(piecesPath);
    return qel::Fail(qel::Site{489});
  }
  if (routes.empty()) return true;
  for (std::int64_t r : routes) {
    if (!LoadWholeRoute(r, points)) return qel::Fail(qel::Site{511});
    if (!CutRoute(points, wholeRoutes_[static_cast<std::size_t>(r)].closed != 0, pieces)) return false;
  }
  if (!pieces.FinishHeaders()) return qel::Fail(qel::Site{611});
  if (!SaveBlocksDetail(pieces, level)) return qel::Fail(qel::Site{616});
  return true;
}

// Cuts a route at every grid line that its segments cross and stores each stretch once, with the block that
// holds it. A point on a grid line, which no crossing reports, still starts a new piece when the route goes
// on into another block; a route that starts on a grid line starts in the block its first segment enters.
// A ring ends with its point 0 again; a one-point route is one piece. A piece that cannot be kept is logged
// under the level's cutting.
bool QctrFile::CutRoute(const qel::ArrayBuffer<qel::TPoint2d<double>>& route, bool closed, PieceSet& pieces) {
  const std::int64_t n = route.GetCount();
  if (n == 0) return true;
  const double m = header_.blockMeters;
  const qel::TPoint2d<double> origin{header_.minX - header_.offsetX, header_.minY - header_.offsetY};
  std::vector<qel::TPoint2d<double>> piece{route[0]};
  qel::TPoint2d<int> block = ClampedBlockOf(route[0]);
  auto store = [&] { return pieces.AddArray(piece, block) != PieceSet::kNoIndex; };
  std::vector<std::pair<double, qel::TPoint2d<double>>> cuts;
  const std::int64_t segments = closed && n > 1 ? n : n - 1;
  for (std::int64_t i = 0; i < segments; ++i) {
    const qel::TPoint2d<double> p = route[i];
    const qel::TPoint2d<double> q = route[(i + 1) % n];
    cuts.clear();
    auto addCuts = [&](double pc, double qc, double o, bool isX) {
      const double lo = std::min(pc, qc);
      const double hi = std::max(pc, qc);
      if (!(hi > lo)) return;
      for (double k = std::floor((lo - o) / m) + 1; o + k * m < hi; ++k) {
        const double line = o + k * m;
        if (!(line > lo)) continue;
        const double t = (line - pc) / (qc - pc);
        cuts.emplace_back(t, isX ? qel::TPoint2d<double>{line, p.y + (q.y - p.y) * t}
                                 : qel::TPoint2d<double>{p.x + (q.x - p.x) * t, line});
      }
    };
    addCuts(p.x, q.x, origin.x, true);
    addCuts(p.y, q.y, origin.y, false);
    std::stable_sort(cuts.begin(), cuts.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    cuts.emplace_back(1.0, q);
    qel::TPoint2d<double> from = p;
    for (const auto& [t, to] : cuts) {
      if (to == from) continue;
      const qel::TPoint2d<int> here = ClampedBlockOf({(from.x + to.x) * 0.5, (from.y + to.y) * 0.5});
      if (here != block) {
        // A piece that has no segment yet is only its start on the border: it moves to the block its
        // first segment enters.
        if (piece.size() > 1 && !store()) return qel::Fail(qel::Site{579, kLevel});
        piece.assign(1, from);
        block = here;
      }
      piece.push_back(to);
      from = to;
    }
  }
  if (!store()) return qel::Fail(qel::Site{605, kLevel});
  return true;
}

bool QctrFile::SaveBlocksDetail(PieceSet& pieces, std::int32_t level) {
  const qel::TPoint2d<int> grid = GetGrid();
  const auto& headers = pieces.GetHeaders();
  const std::int64_t count = pieces.GetArrayCount();
  if (headers.GetCount() != count) return qel::Fail("Pieces and headers differ");
  auto cell = [&](std::int64_t k) { return static_cast<std::int64_t>(headers[k].x) * grid.y + headers[k].y; };
  // Pieces in block order, each block's pieces in the order they were cut.
  std::vector<std::int64_t> order(static_cast<std::size_t>(count));
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](auto a, auto b) { return cell(a) < cell(b); });

  stream_.seekp(0, std::ios::end);
  const std::uint64_t gridPosition = Tell();
  levelGridOffsets_[static_cast<std::size_t>(level)] = gridPosition;
  const std::size_t cells = static_cast<std::size_t>(grid.x) * grid.y;
  std::vector<QctrBlockHeader> blocks(cells);
  std::vector<QctrRouteHeader> routeHeaders(static_cast<std::size_t>(count));
  // Lay out every block first: its route headers, then its pieces' points.
  std::uint64_t position = gridPosition + cells * sizeof(QctrBlockHeader);
  std::size_t next = 0;
  for (std::size_t c = 0; c < cells; ++c) {
    std::size_t end = next;
    while (end < order.size() && static_cast<std::size_t>(cell(order[end])) == c) ++end;
    blocks[c].position = static_cast<std::int64_t>(position);
    blocks[c].count = static_cast<std::int32_t>(end - next);
    position += (end - next) * sizeof(QctrRouteHeader);
    for (std::size_t k = next; k < end; ++k) {
      const auto& entry = pieces.GetEntry(order[k]);
      routeHeaders[k] = {position, static_cast<std::int32_t>(entry.count)};
      position += static_cast<std::uint64_t>(entry.count) * sizeof(qel::TPoint2d<double>);
      header_.maxRoutePoints = std::max(header_.maxRoutePoints, static_cast<std::uint32_t>(entry.count));
    }
    if (end > next) {
      QctrCommonBlockHeader& common = commonBlocks_[c];
      common.hasData = 1;
      common.lowestLevel = std::min(common.lowestLevel, level);
      common.highestLevel = std::max(common.highestLevel, level);
      header_.maxBlockRoutes = std::max(header_.maxBlockRoutes, static_cast<std::uint32_t>(end - next));
    }
    next = end;
  }
  if (!WriteTable(blocks.data(), blocks.size() * sizeof(QctrBlockHeader))) return qel::Fail(qel::Site{689});
  std::vector<qel::TPoint2d<double>> points(static_cast<std::size_t>(pieces.GetLargestCount()));
  next = 0;
  for (std::size_t c = 0; c < cells; ++c) {
    const std::size_t n = static_cast<std::size_t>(blocks[c].count);
    if (n == 0) continue;
    if (!Write(&routeHeaders[next], n * sizeof(QctrRouteHeader))) return qel::Fail(qel::Site{736});
    for (std::size_t k = next; k < next + n; ++k) {
      const auto& entry = pieces.GetEntry(order[k]);
      std::fstream& in = pieces.Stream();
      in.seekg(static_cast<std::streamoff>(entry.position));
      in.read(reinterpret_cast<char*>(points.data()),
              static_cast<std::streamsize>(entry.count * sizeof(qel::TPoint2d<double>)));
      if (!in.good()) return qel::Fail(qel::Site{749});
      if (!Write(points.data(), static_cast<std::size_t>(entry.count) * sizeof(qel::TPoint2d<double>)))
        return qel::Fail(qel::Site{764});
    }
    next += n;
  }
  // Every block is laid out before it is written, so no block is written twice; the last blocks' route
  // headers and points reach the disk here.
  if (!Flush()) return qel::Fail(qel::Site{773});
  return true;
}

}  // namespace qpcd
