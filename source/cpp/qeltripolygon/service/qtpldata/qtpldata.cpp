#include "qeltripolygon/service/qtpldata/qtpldata.h"

#include <cfloat>
#include <limits>
#include <utility>

#include "qellibrary/log/log.h"

namespace qtrp {
namespace {

/// Swaps the first and third colour byte: file order (blue, green, red) to memory order and back.
template <typename Record>
void SwapColorBytes(qel::Array<Record>& records) {
  for (Record& r : records) {
    QRGB c = r.color;
    std::swap(c.red, c.blue);
    r.color = c;
  }
}

/// Holds a table in file colour order while it is written.
template <typename Record>
class FileColorOrder {
 public:
  explicit FileColorOrder(qel::Array<Record>& records) : records_(records) { SwapColorBytes(records_); }
  ~FileColorOrder() { SwapColorBytes(records_); }
  FileColorOrder(const FileColorOrder&) = delete;
  FileColorOrder& operator=(const FileColorOrder&) = delete;

 private:
  qel::Array<Record>& records_;
};

constexpr std::int64_t kProgressStep = 10000;

/// Reports (i, total) when i is a multiple of the step; false when the host cancels.
bool ReportStep(qel::RangeStackCallback* progress, std::int64_t i, std::int64_t total) {
  if (!progress || i % kProgressStep != 0) return true;
  return progress->Report(i, total);
}

/// Reads `count` records of a table; the caller has checked that the file holds them.
template <typename Record>
bool ReadTable(std::istream& stream, std::int64_t count, qel::Array<Record>& records) {
  records.Free();
  if (count == 0) return true;
  if (!records.Create(count)) return false;
  if (!records.Read(stream)) return false;
  SwapColorBytes(records);
  return true;
}

/// Writes a table through to the file: a disk that is full fails the table whose bytes did not fit, not a
/// later write that empties the stream's buffer.
template <typename Record>
bool WriteTable(std::ostream& stream, const qel::Array<Record>& records) {
  return records.Write(stream) && stream.flush();
}

}  // namespace

PointRange EmptyPointRange() { return {{DBL_MAX, DBL_MAX, DBL_MAX}, {-DBL_MAX, -DBL_MAX, -DBL_MAX}}; }

bool QtplData::Load(std::istream& stream, const QtplFileHeader& header) {
  constexpr std::uint32_t kLimit = std::numeric_limits<std::int32_t>::max();
  const std::uint32_t pointCount = header.GetPointCount(), triangleCount = header.GetTriangleCount();
  if (pointCount > kLimit || triangleCount > kLimit) return qel::Fail("Too many points or triangles");
  // Counts of a damaged header must not size the arrays: the rest of the file has to hold each table before
  // it is read. A table that does not fit fails as its read would, under the table's line alone.
  const std::uint64_t pointBytes = std::uint64_t{pointCount} * sizeof(TriPolygonPoint);
  const std::uint64_t triangleBytes = std::uint64_t{triangleCount} * sizeof(TriPolygon);
  const auto left = qel::detail::BytesLeft(stream);
  if (!left) return qel::Fail("The length of the file cannot be told");
  if (*left < pointBytes) return qel::Fail(qel::Site{63});
  if (!ReadTable(stream, pointCount, points_)) return qel::Fail(qel::Site{63});
  if (*left - pointBytes < triangleBytes) return qel::Fail(qel::Site{73});
  if (!ReadTable(stream, triangleCount, triangles_)) return qel::Fail(qel::Site{73});
  for (const TriPolygon& t : triangles_) {
    if (!HasValidIndices(t, pointCount)) return qel::Fail("A triangle names a point that does not exist");
  }
  return true;
}

bool QtplData::Save(std::ostream& stream) {
  {
    FileColorOrder order(points_);
    if (!WriteTable(stream, points_)) return qel::Fail(qel::Site{159});
  }
  {
    FileColorOrder order(triangles_);
    if (!WriteTable(stream, triangles_)) return qel::Fail(qel::Site{174});
  }
  return true;
}

bool QtplData::RemoveHiddenTriangles(qel::RangeStackCallback* progress) {
  const std::int64_t pointCount = points_.IsEmpty() ? 0 : points_.GetCount();
  const std::int64_t triangleCount = triangles_.IsEmpty() ? 0 : triangles_.GetCount();

  // Stage 1: mark the points of the visible triangles.
  qel::Array<std::uint8_t> used;
  if (pointCount > 0 && !used.Create(pointCount)) return false;
  used.Fill(0);
  std::int64_t keptTriangles = 0;
  {
    qel::ScopedProgressRange range(progress, 0.0, 0.25);
    for (std::int64_t i = 0; i < triangleCount; ++i) {
      const TriPolygon t = triangles_[i];
      if (!t.IsHidden()) {
        if (!HasValidIndices(t, pointCount)) return qel::Fail("A triangle names a point that does not exist");
        used[t.i0] = used[t.i1] = used[t.i2] = 1;
        ++keptTriangles;
      }
      if (!ReportStep(progress, i, triangleCount)) return qel::Fail(qel::Site{230}, "Cancel");
    }
  }
  // Stage 2: count them.
  std::int64_t keptPoints = 0;
  {
    qel::ScopedProgressRange range(progress, 0.25, 0.25);
    for (std::int64_t j = 0; j < pointCount; ++j) {
      keptPoints += used[j];
      if (!ReportStep(progress, j, pointCount)) return qel::Fail(qel::Site{255}, "Cancel");
    }
  }
  // Stage 3: the kept points and where each old point went.
  qel::Array<std::int32_t> newIndex;
  qel::Array<TriPolygonPoint> newPoints;
  if ((pointCount > 0 && !newIndex.Create(pointCount)) || (keptPoints > 0 && !newPoints.Create(keptPoints)))
    return false;
  newIndex.Fill(-1);
  {
    qel::ScopedProgressRange range(progress, 0.5, 0.25);
    std::int32_t next = 0;
    for (std::int64_t j = 0; j < pointCount; ++j) {
      if (used[j]) {
        newPoints[next] = points_[j];
        newIndex[j] = next++;
      }
      if (!ReportStep(progress, j, pointCount)) return qel::Fail(qel::Site{287}, "Cancel");
    }
  }
  // Stage 4: the visible triangles, renumbered.
  qel::Array<TriPolygon> newTriangles;
  if (keptTriangles > 0 && !newTriangles.Create(keptTriangles)) return false;
  {
    qel::ScopedProgressRange range(progress, 0.75, 0.25);
    std::int64_t next = 0;
    for (std::int64_t i = 0; i < triangleCount; ++i) {
      TriPolygon t = triangles_[i];
      if (!t.IsHidden()) {
        t.i0 = newIndex[t.i0];
        t.i1 = newIndex[t.i1];
        t.i2 = newIndex[t.i2];
        newTriangles[next++] = t;
      }
      if (!ReportStep(progress, i, triangleCount)) return qel::Fail(qel::Site{323}, "Cancel");
    }
  }
  // Moving an empty array leaves the target as it was, so empty results free the tables instead.
  if (keptPoints > 0) {
    points_ = std::move(newPoints);
  } else {
    points_.Free();
  }
  if (keptTriangles > 0) {
    triangles_ = std::move(newTriangles);
  } else {
    triangles_.Free();
  }
  if (progress) progress->ReportStageDone();
  return true;
}

void QtplData::Clear() {
  points_.Free();
  triangles_.Free();
}

PointRange QtplData::CalculateRange() const {
  PointRange r = EmptyPointRange();
  for (const TriPolygonPoint& p : points_) {
    const double x = p.x, y = p.y, z = p.z;
    r.min = {std::min(r.min.x, x), std::min(r.min.y, y), std::min(r.min.z, z)};
    r.max = {std::max(r.max.x, x), std::max(r.max.y, y), std::max(r.max.z, z)};
  }
  return r;
}

}  // namespace qtrp
