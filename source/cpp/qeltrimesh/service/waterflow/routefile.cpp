/*
 * Turns recognised water-flow blocks into the sections of a route file and reads them back. When
 * writing, Create puts down the header, SaveBlock converts each block into `blockData` and appends
 * it as one set, and SetMaxRouteWeight rewrites the header last. When reading, Open goes through
 * LoadData to LoadBlockData, which reads through SectionReader so that a count is held against the
 * bytes left before memory is sized by it. The write helpers and the Read functions mirror each
 * other field by field, so a change to a record's layout has to be made on both sides. `stream`,
 * `header` and `blockData` are shared by both directions.
 */
#include "qeltrimesh/service/waterflow/routefile.h"

#include <algorithm>
#include <sstream>
#include <string>
#include <utility>

#include "qellibrary/files/paths.h"
#include "qellibrary/files/replacingfile.h"
#include "qellibrary/log/log.h"
#include "qellibrary/text/text.h"

namespace qtrm {
namespace {

/// Counts are stored as u32 and used as i32.
constexpr std::uint32_t kCountLimit = 0x80000000u;

// The least a route takes is its count and key, 4 + 8 = 12 bytes with no coordinates. With 120
// bytes left, a stored count above 10 is therefore refused.
constexpr std::uint64_t kRouteRecordMinimum = sizeof(std::uint32_t) + sizeof(std::uint64_t);
constexpr std::uint64_t kRegionRecordMinimum = sizeof(std::uint32_t) + sizeof(std::uint64_t);
// An empty polyline still takes its point count and its closed byte, 4 + 1 = 5 bytes.
constexpr std::uint64_t kPolylineMinimum = sizeof(std::uint32_t) + sizeof(std::uint8_t);

/// Reads the sections of a route file up to a known end, checking every count against the bytes left before
/// anything is sized by it. Reports nothing itself: the caller decides whether a refused set is a failure.
class SectionReader {
 public:
  // `end` is an absolute stream offset, not a length. The stream is held by reference and has to
  // outlive the reader.
  SectionReader(std::istream& stream, std::uint64_t end) : stream_(stream), end_(end) {}

  // Meaningful only while the stream is good: a failed stream tells -1, which the cast turns into
  // a huge offset. LoadBlockData asks for it only after every section of the first set was read.
  std::uint64_t Position() { return static_cast<std::uint64_t>(stream_.tellg()); }
  std::uint64_t Left() {
    const auto position = stream_.tellg();
    // A failed stream (position -1) and a position past the end both count as nothing left, which
    // also keeps the subtraction below from wrapping around.
    if (position < 0 || static_cast<std::uint64_t>(position) > end_) return 0;
    return end_ - static_cast<std::uint64_t>(position);
  }

  template <typename T>
  bool Value(T& value) {
    // Refused before the read, so `value` keeps what it had and the stream is not driven into its
    // fail state by a short file.
    if (Left() < sizeof(T)) return false;
    stream_.read(reinterpret_cast<char*>(&value), sizeof(T));
    return static_cast<bool>(stream_);
  }
  /// A count whose items take at least `itemBytes` each within the bytes left.
  bool Count(std::int64_t& count, std::uint64_t itemBytes) {
    std::uint32_t stored = 0;
    if (!Value(stored) || stored >= kCountLimit) return false;
    // Dividing the bytes left, instead of multiplying the count, cannot overflow. With 100 bytes
    // left and items of 24, 100 / 24 = 4, so a count of 5 is refused. An `itemBytes` of 0 turns
    // the check off for callers that check later themselves.
    if (itemBytes > 0 && stored > Left() / itemBytes) return false;
    count = stored;
    return true;
  }
  /// `count` raw records into a fresh array.
  template <typename T>
  bool Records(qel::Array<T>& array, std::int64_t count) {
    // Freed first, so that a count of 0 gives an empty array and not the former contents.
    array.Free();
    if (count == 0) return true;
    if (!array.Create(count)) return false;
    return Raw(array.Data(), count);
  }
  template <typename T>
  bool Raw(T* data, std::int64_t count) {
    // Counts from the file lie below 2^31, so the product with a record size fits in 64 bits.
    const std::uint64_t bytes = static_cast<std::uint64_t>(count) * sizeof(T);
    if (bytes > Left()) return false;
    stream_.read(reinterpret_cast<char*>(data), static_cast<std::streamsize>(bytes));
    return static_cast<bool>(stream_);
  }
  bool Skip(std::uint64_t bytes) {
    // Seeking a file stream beyond its end is no error in itself, so a cut-off record would go
    // unnoticed without this comparison.
    if (bytes > Left()) return false;
    stream_.seekg(static_cast<std::streamoff>(bytes), std::ios::cur);
    return static_cast<bool>(stream_);
  }

 private:
  std::istream& stream_;
  std::uint64_t end_;
};

template <typename T>
bool ReadSection(SectionReader& in, qel::Array<T>& array) {
  std::int64_t count = 0;
  return in.Count(count, sizeof(T)) && in.Records(array, count);
}

// Reads the region count, then per region its polyline count and key, then per polyline its point
// count, closed byte and points. On false, `regions` may hold the part read so far.
bool ReadBorderRoutes(SectionReader& in, WfrBorderRoutes& regions) {
  std::int64_t count = 0;
  regions.Free();
  if (!in.Count(count, kRegionRecordMinimum)) return false;
  if (count == 0) return true;
  if (!regions.Create(count)) return false;
  for (WfrRegionBorder& region : regions) {
    std::int64_t polylines = 0;
    std::uint32_t stored = 0;
    // Count does not fit here: the key stands between the polyline count and the polylines, so the
    // bytes left are compared only after the key is read. With 23 bytes left then, at most 23 / 5
    // = 4 polylines are accepted.
    if (!in.Value(stored) || stored >= kCountLimit || !in.Value(region.first)) return false;
    polylines = stored;
    if (static_cast<std::uint64_t>(polylines) > in.Left() / kPolylineMinimum) return false;
    // A region without polylines is valid and stays in the array with its key.
    if (polylines == 0) continue;
    if (!region.second.Create(polylines)) return false;
    for (WfrBorderPolyline& polyline : region.second) {
      std::int64_t points = 0;
      std::uint8_t closed = 0;
      // The closed byte is still unread when the point count is checked, so the check is one byte
      // too generous. Raw, called by Records, compares the exact size again before it reads.
      if (!in.Count(points, sizeof(qel::TPoint3d<double>)) || !in.Value(closed)) return false;
      polyline.first = closed != 0;
      if (!in.Records(polyline.second, points)) return false;
    }
  }
  return true;
}

/// One flow-route section into `routes`, or over it when `skip` is set.
bool ReadFlowRoutes(SectionReader& in, WfrFlowRoutes& routes, bool skip) {
  std::int64_t count = 0;
  if (!in.Count(count, kRouteRecordMinimum)) return false;
  if (!skip) {
    routes.Free();
    if (count > 0 && !routes.Create(count)) return false;
  }
  for (std::int64_t r = 0; r < count; ++r) {
    std::int64_t coords = 0;
    // The 0 leaves out the size check, because the route's key comes before its coordinates. Skip,
    // or the division after the key is read, makes up for it.
    if (!in.Count(coords, 0)) return false;
    if (skip) {
      // Routes vary in length, so even skipping has to read each count to find the next route: 8
      // bytes of key plus the coordinates are passed over.
      if (!in.Skip(sizeof(std::uint64_t) + static_cast<std::uint64_t>(coords) * sizeof(WfrRouteCoord))) {
        return false;
      }
      continue;
    }
    WfrFlowRoute& route = routes[r];
    if (!in.Value(route.first)) return false;
    // Has to come before SetUsedCount, or a damaged count would decide how much memory is asked
    // for.
    if (static_cast<std::uint64_t>(coords) > in.Left() / sizeof(WfrRouteCoord)) return false;
    if (!route.second.SetUsedCount(coords)) return false;
    if (!in.Raw(route.second.Data(), coords)) return false;
    // Whatever the file held in the padding is replaced by 0, so it does not travel on into the
    // routes kept in memory.
    for (WfrRouteCoord& c : route.second) c.padding = 0;
  }
  return true;
}

/// Sections A to E; the flow routes are skipped when they were rebuilt and stored behind the set.
bool ReadBlockSet(SectionReader& in, QwfrBlockData& data, bool skipFlowRoutes) {
  // The calls run from left to right, which is the order of the sections in the file, and stop at
  // the first refusal. `data` may then be partly filled, so the caller has to discard it.
  return ReadSection(in, data.endCoords) && ReadBorderRoutes(in, data.borderRoutes) &&
         ReadFlowRoutes(in, data.flowRoutes, skipFlowRoutes) && ReadSection(in, data.triangles) &&
         ReadSection(in, data.lines);
}

/// Moves the elements of `tail` behind those of `head`. False, both unchanged, when the joined array is
/// refused.
template <typename T, typename ArrayType>
bool AppendArray(ArrayType& head, ArrayType& tail) {
  // Handled before the moves below, since moving an empty container in would leave `head` as it
  // was.
  if (tail.GetCount() == 0) return true;
  if (head.GetCount() == 0) {
    head = std::move(tail);
    return true;
  }
  // The joined array is obtained before either input is touched. With 3 elements in `head` and 2
  // in `tail`, it gets 5, and those of `tail` land at indices 3 and 4. `tail` keeps its count but
  // holds moved-from elements, so it is fit only to be discarded.
  qel::Array<T> joined;
  if (!joined.Create(head.GetCount() + tail.GetCount())) return false;
  std::move(head.begin(), head.end(), joined.begin());
  std::move(tail.begin(), tail.end(), joined.begin() + head.GetCount());
  head.Free();
  // `ArrayType` may be a class derived from the array, such as the flow routes, while `joined` is
  // the plain base. The cast picks the base's assignment.
  static_cast<qel::Array<T>&>(head) = std::move(joined);
  return true;
}

// Not all or nothing: when one array is refused, those before it are already joined and those
// after it are not. LoadBlockData fails the load in that case.
bool AppendBlockData(QwfrBlockData& head, QwfrBlockData& tail) {
  return AppendArray<WfrEndCoord>(head.endCoords, tail.endCoords) &&
         AppendArray<WfrRegionBorder>(head.borderRoutes, tail.borderRoutes) &&
         AppendArray<WfrFlowRoute>(head.flowRoutes, tail.flowRoutes) &&
         AppendArray<WfrTriangle>(head.triangles, tail.triangles) &&
         AppendArray<WfrLine>(head.lines, tail.lines);
}

template <typename T>
bool WriteCounted(std::ostream& stream, const qel::Array<T>& array) {
  // The same limit as in SectionReader::Count, so that no count is written that reading would
  // refuse.
  if (array.GetCount() >= static_cast<std::int64_t>(kCountLimit)) return false;
  const auto count = static_cast<std::uint32_t>(array.GetCount());
  stream.write(reinterpret_cast<const char*>(&count), sizeof count);
  return stream && array.Write(stream);
}

// Writes the object's bytes as they lie in memory, including any padding, so `T` has to be plain
// data without pointers.
template <typename T>
bool WriteValue(std::ostream& stream, const T& value) {
  stream.write(reinterpret_cast<const char*>(&value), sizeof value);
  return static_cast<bool>(stream);
}

// The order of the fields has to match ReadBorderRoutes: the polyline count goes before the region
// key, and the point count before the closed byte.
bool WriteBorderRoutes(std::ostream& stream, const WfrBorderRoutes& regions) {
  if (regions.GetCount() >= static_cast<std::int64_t>(kCountLimit)) return false;
  if (!WriteValue(stream, static_cast<std::uint32_t>(regions.GetCount()))) return false;
  for (const WfrRegionBorder& region : regions) {
    if (region.second.GetCount() >= static_cast<std::int64_t>(kCountLimit)) return false;
    if (!WriteValue(stream, static_cast<std::uint32_t>(region.second.GetCount())) ||
        !WriteValue(stream, region.first)) {
      return false;
    }
    for (const WfrBorderPolyline& polyline : region.second) {
      if (polyline.second.GetCount() >= static_cast<std::int64_t>(kCountLimit)) return false;
      if (!WriteValue(stream, static_cast<std::uint32_t>(polyline.second.GetCount())) ||
          !WriteValue(stream, static_cast<std::uint8_t>(polyline.first ? 1 : 0)) ||
          !polyline.second.Write(stream)) {
        return false;
      }
    }
  }
  return true;
}

// Without a callback nothing can be cancelled; with one, a false answer from Report is the cancel.
bool Cancelled(qel::RangeStackCallback* progress, std::int64_t step) {
  return progress && !progress->Report(step, 3);
}

}  // namespace

void QwfrBlockData::Clear() {
  // Moving an empty container in leaves the target as it was, so each one is freed.
  endCoords.Free();
  borderRoutes.Free();
  flowRoutes.Free();
  triangles.Free();
  lines.Free();
}

// Every member is listed by hand, so a new one has to be added here or it starts with its default
// in the new object. The name and identity go through std::exchange because a moved-from optional
// still counts as holding a value. Plain settings and numbers are copied and remain in the source.
QwfrFile::QwfrFile(QwfrFile&& other) noexcept
    : stream(std::move(other.stream)),
      header(other.header),
      fileName(std::exchange(other.fileName, {})),
      identity(std::exchange(other.identity, {})),
      blockData{std::move(other.blockData.endCoords), std::move(other.blockData.borderRoutes),
                std::move(other.blockData.flowRoutes), std::move(other.blockData.triangles),
                std::move(other.blockData.lines)},
      maxRouteWeight(other.maxRouteWeight),
      routeBuffers(std::move(other.routeBuffers)),
      viewBuffers(other.viewBuffers),
      simplifyParameters(other.simplifyParameters),
      smoothingMode(other.smoothingMode),
      colorSeed(other.colorSeed),
      weightThreshold(other.weightThreshold),
      meanSegmentLength(other.meanSegmentLength),
      flowRoutesEnd(other.flowRoutesEnd),
      routeLines(std::move(other.routeLines)),
      lineBuffers{std::move(other.lineBuffers[0]), std::move(other.lineBuffers[1])},
      pointVertices(std::move(other.pointVertices)),
      meshVertices(std::move(other.meshVertices)),
      regionParameters(std::move(other.regionParameters)),
      selectedRoutes(std::move(other.selectedRoutes)),
      selectionHash(other.selectionHash),
      selectionParameters(other.selectionParameters) {
  // The standard does not promise that a moved-from map is empty, so it is cleared explicitly.
  other.routeLines.clear();
}

bool QwfrFile::Create(const std::wstring& path, std::int64_t creationTime) {
  fileName = qel::platform::AbsolutePath(path);
  stream = qel::OpenFile(fileName, std::ios::out | std::ios::binary | std::ios::trunc);
  if (!stream.is_open()) {
    qel::LogNotCreated(fileName);
    return qel::Fail(qel::Site{28});
  }
  // Comes after the open, since only then does the file surely exist to be identified.
  identity = qel::platform::IdentifyFile(fileName);
  header = QwfrFileHeader{};
  // With a creation time set, MakingFinished stays false as long as the finish time is 0, so a run
  // that breaks off leaves a file LoadData refuses.
  header.SetTime(QwfrFileHeader::kCreationTime, creationTime);
  // On disk at once: a volume that cannot take the header fails the run before any block is recognised.
  if (!WriteValue(stream, header) || !stream.flush()) {
    qel::LogNotWritten(fileName, sizeof header);
    return qel::Fail(qel::Site{34});
  }
  return true;
}

bool QwfrFile::SaveBlock(const WfrBlockResult& result, qel::RangeStackCallback* progress) {
  // A step that fails says why on its own line (a cancel, no memory, a full disk).
  if (!FillBlockData(result, progress)) return qel::Fail(qel::Site{54});
  // The block is converted whole before its first byte is written, so a cancel or a refused array
  // in FillBlockData adds nothing to the file.
  if (!SaveBlockData()) return qel::Fail(qel::Site{59});
  return true;
}

bool QwfrFile::FillBlockData(const WfrBlockResult& result, qel::RangeStackCallback* progress) {
  if (Cancelled(progress, 0)) return qel::Fail(qel::Site{89}, "Cancel");
  blockData.Clear();

  // An empty list leaves its container as Clear left it, and SaveBlockData still writes a count of
  // 0 for it, so a set has all five sections.
  if (!result.endPoints.empty()) {
    if (!blockData.endCoords.Create(static_cast<std::int64_t>(result.endPoints.size())))
      return qel::Fail("No memory for the block's end points");
    for (std::size_t i = 0; i < result.endPoints.size(); ++i) {
      const auto& p = result.endPoints[i];
      blockData.endCoords[static_cast<std::int64_t>(i)] = {p.x, p.y, p.z, PointKey(p)};
    }
  }
  if (Cancelled(progress, 1)) return qel::Fail(qel::Site{114}, "Cancel");

  if (!result.regions.empty()) {
    if (!blockData.borderRoutes.Create(static_cast<std::int64_t>(result.regions.size())))
      return qel::Fail("No memory for the block's region borders");
    for (std::size_t r = 0; r < result.regions.size(); ++r) {
      const auto& source = result.regions[r];
      WfrRegionBorder& region = blockData.borderRoutes[static_cast<std::int64_t>(r)];
      region.first = PointKey(source.sink);
      // The region is kept for its key even when it has no borders.
      if (source.borders.empty()) continue;
      if (!region.second.Create(static_cast<std::int64_t>(source.borders.size())))
        return qel::Fail("No memory for the block's region borders");
      for (std::size_t k = 0; k < source.borders.size(); ++k) {
        const auto& from = source.borders[k];
        WfrBorderPolyline& to = region.second[static_cast<std::int64_t>(k)];
        to.first = from.closed;
        if (from.points.empty()) continue;
        if (!to.second.Create(static_cast<std::int64_t>(from.points.size())))
          return qel::Fail("No memory for the block's region borders");
        std::copy(from.points.begin(), from.points.end(), to.second.begin());
      }
    }
  }
  if (Cancelled(progress, 2)) return qel::Fail(qel::Site{162}, "Cancel");

  if (!result.routes.empty()) {
    if (!blockData.flowRoutes.Create(static_cast<std::int64_t>(result.routes.size())))
      return qel::Fail("No memory for the block's flow routes");
    for (std::size_t r = 0; r < result.routes.size(); ++r) {
      const auto& source = result.routes[r];
      WfrFlowRoute& route = blockData.flowRoutes[static_cast<std::int64_t>(r)];
      // Made from the sink in the same way as the region key above, so a route and a region with
      // the same sink share their key.
      route.first = PointKey(source.sink);
      if (!route.second.SetUsedCount(static_cast<std::int64_t>(source.points.size())))
        return qel::Fail("No memory for the block's flow routes");
      for (std::size_t i = 0; i < source.points.size(); ++i) {
        const auto& p = source.points[i];
        route.second[static_cast<std::int64_t>(i)] = {p.point.x, p.point.y, p.point.z, p.weight, 0};
        // Clear does not touch this maximum, so it runs on over all blocks: 12 in one block and 7
        // in the next leave 12. It starts at the smallest i32, so negative weights count too.
        maxRouteWeight = std::max(maxRouteWeight, p.weight);
      }
    }
  }
  if (!result.triangles.empty()) {
    qel::Array<WfrTriangle> triangles(result.triangles.data(),
                                      static_cast<std::int64_t>(result.triangles.size()));
    // The constructor has no result to return, so an empty array made from a list that is not
    // empty is the sign that memory was refused.
    if (triangles.IsEmpty()) return qel::Fail("No memory for the block's triangles");
    blockData.triangles.Free();
    blockData.triangles = std::move(triangles);
  }
  if (Cancelled(progress, 3)) return qel::Fail(qel::Site{206}, "Cancel");

  if (!result.lines.empty()) {
    qel::Array<WfrLine> lines(result.lines.data(), static_cast<std::int64_t>(result.lines.size()));
    if (lines.IsEmpty()) return qel::Fail("No memory for the block's lines");
    blockData.lines.Free();
    blockData.lines = std::move(lines);
  }
  return true;
}

// Serves both the routes as recognised, through SaveBlockData, and the rebuilt ones LoadBlockData
// appends. Its field order is the one ReadFlowRoutes expects. On false, part of the section may
// already be in the stream.
bool QwfrFile::WriteFlowRoutes(std::ostream& stream, const WfrFlowRoutes& routes) {
  if (routes.GetCount() >= static_cast<std::int64_t>(kCountLimit)) return false;
  if (!WriteValue(stream, static_cast<std::uint32_t>(routes.GetCount()))) return false;
  for (const WfrFlowRoute& route : routes) {
    if (route.second.GetCount() >= static_cast<std::int64_t>(kCountLimit)) return false;
    if (!WriteValue(stream, static_cast<std::uint32_t>(route.second.GetCount())) ||
        !WriteValue(stream, route.first) || !route.second.Write(stream)) {
      return false;
    }
  }
  return true;
}

// Each part of the set is laid out whole before it goes to the file in one write, flushed where it is
// checked: a full disk fails the part it hits, with the bytes that part needed.
bool QwfrFile::SaveBlockData() {
  const auto written = [&](const std::ostringstream& part) {
    const std::string& bytes = part.str();
    // Without the flush the bytes could sit in the stream's buffer, and a full disk would show
    // only at some later write.
    if (stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size())) && stream.flush()) return true;
    qel::LogNotWritten(fileName, bytes.size());
    return false;
  };
  std::ostringstream routes;
  // `written` comes last in the chain, so nothing reaches the file unless all three sections could
  // be laid out.
  if (!stream || !WriteCounted(routes, blockData.endCoords) ||
      !WriteBorderRoutes(routes, blockData.borderRoutes) || !WriteFlowRoutes(routes, blockData.flowRoutes) ||
      !written(routes)) {
    return qel::Fail(qel::Site{254});
  }
  // Triangles and lines form a second write. If it fails, the first three sections are already in
  // the file and the set there is incomplete.
  std::ostringstream parts;
  if (!WriteCounted(parts, blockData.triangles) || !WriteCounted(parts, blockData.lines) || !written(parts))
    return qel::Fail("The triangles or lines of the block could not be written");
  return true;
}

bool QwfrFile::SetMaxRouteWeight(std::int64_t finishTime) {
  header.SetMaxRouteWeight(maxRouteWeight);
  header.SetTime(QwfrFileHeader::kFinishTime, finishTime);
  stream.seekp(0);
  if (!WriteValue(stream, header) || !stream.flush()) qel::LogNotWritten(fileName, sizeof header);
  // Leaves the write position at the first set, not at the end of the file. A SaveBlock after this
  // would overwrite that set, so this call belongs after the last block.
  stream.seekp(kHeaderBytes);
  // Neither the logging nor the seek clears a failed write from the stream's state, so the result
  // still reports it.
  return static_cast<bool>(stream);
}

bool QwfrFile::Open(const std::wstring& path) {
  // The open export's failure lines name this site; hosts look it up.
  if (!LoadData(path)) return qel::Fail(qel::Site{21});
  return true;
}

bool QwfrFile::LoadData(const std::wstring& path) {
  fileName = qel::platform::AbsolutePath(path);
  // Opened for writing as well, because the first open may append the rebuilt routes; `in`
  // together with `out` keeps the contents. When a later step fails, the stream stays open until
  // Close.
  stream = qel::OpenFile(fileName, std::ios::in | std::ios::out | std::ios::binary);
  if (!stream.is_open()) return qel::Fail(qel::Site{37});
  identity = qel::platform::IdentifyFile(fileName);
  if (!header.LoadFromFile(stream)) return qel::Fail(qel::Site{44});
  // Refused before its routes are read, which may write the rebuilt routes behind them.
  if (!MakingFinished())
    return qel::Fail("the route file \"" + qel::ToNarrow(path) + "\" is refused: its making did not finish");
  stream.seekg(kHeaderBytes);
  if (!stream) return qel::Fail(qel::Site{53});
  if (!LoadBlockData()) return qel::Fail(qel::Site{58});
  return true;
}

bool QwfrFile::LoadBlockData() {
  stream.seekg(0, std::ios::end);
  const auto end = stream.tellg();
  stream.seekg(kHeaderBytes);
  if (!stream || end < kHeaderBytes) return qel::Fail("The route file's length cannot be told");
  SectionReader in(stream, static_cast<std::uint64_t>(end));

  // Every section's count is checked against the bytes left before anything is sized by it, so a file cut
  // short fails at the section it ends in.
  blockData.Clear();
  // Taken before reading, as it decides which routes count: with the marker set, those of the
  // first set are passed over and the appended ones are read.
  const bool rebuilt = header.IsFlowRoutesRebuilt();
  if (!ReadSection(in, blockData.endCoords) || !ReadBorderRoutes(in, blockData.borderRoutes))
    return qel::Fail("The end points or region borders cannot be read");
  if (!ReadFlowRoutes(in, blockData.flowRoutes, rebuilt)) return qel::Fail(qel::Site{135});
  if (!ReadSection(in, blockData.triangles) || !ReadSection(in, blockData.lines))
    return qel::Fail("The triangles or lines cannot be read");
  // Reading has stopped right behind the lines of the first set. Comparing this offset with the
  // file's end tells the cases below apart: both at 5000 means one set, while an end at 9000 means
  // that more follows.
  flowRoutesEnd = in.Position();

  if (rebuilt) {
    if (!ReadFlowRoutes(in, blockData.flowRoutes, false)) return qel::Fail(qel::Site{192});
  } else if (flowRoutesEnd == static_cast<std::uint64_t>(end)) {
    // One set: store the rebuilt routes behind it, and mark the header only once they are on disk.
    blockData.flowRoutes.Rebuild();
    // A file stream needs a seek when it changes from reading to writing, and the appended section
    // has to start exactly here for later opens to find it.
    stream.seekp(static_cast<std::streamoff>(flowRoutesEnd));
    if (!WriteFlowRoutes(stream, blockData.flowRoutes) || !stream.flush()) return qel::Fail(qel::Site{176});
    header.SetFlowRoutesRebuilt();
    stream.seekp(0);
    if (!WriteValue(stream, header) || !stream.flush()) return qel::Fail(qel::Site{185});
  } else {
    // Several sets: each is rebuilt on its own and joined here; the file stays as it is. Trailing bytes that
    // form no whole set are left out.
    blockData.flowRoutes.Rebuild();
    while (in.Left() > 0) {
      // A new object on each pass, so a set that breaks off is dropped whole and leaves nothing in
      // `blockData`.
      QwfrBlockData next;
      if (!ReadBlockSet(in, next, false)) break;
      // Done before joining, so that each rebuild sees the routes of its own set alone.
      next.flowRoutes.Rebuild();
      if (!AppendBlockData(blockData, next)) return qel::Fail("The sets of the route file cannot be joined");
    }
    // A refused last set may have left the stream failed. Without the reset, the return below
    // would report the whole load as failed although the complete sets were joined.
    stream.clear();
  }
  // Computed last, so that it covers the rebuilt routes of all joined sets.
  meanSegmentLength = blockData.flowRoutes.MeanSegmentLength();
  return static_cast<bool>(stream);
}

// Only forgets the handles, setting each view record back to no buffer, not uploaded and no client
// array. It deletes no OpenGL buffer.
void QwfrFile::ResetDrawRecords() {
  routeBuffers.Free();
  viewBuffers.fill(IdAndSize{});
}

bool QwfrFile::Close() {
  fileName.clear();
  identity.reset();
  routeLines.clear();
  pointVertices.Free();
  blockData.Clear();
  // Back to the starting value, so that the weights of this file do not raise the maximum of the
  // next one.
  maxRouteWeight = kNoWeight;
  // Every draw record goes, so that nothing is drawn from the freed arrays.
  ResetDrawRecords();
  selectedRoutes.Free();
  selectionHash = 0;
  // The memory is released before this test, so Close also works on an object that was never
  // opened, and a second call returns true.
  if (!stream.is_open()) return true;
  stream.close();
  return static_cast<bool>(stream);
}

}  // namespace qtrm
