#pragma once
// qpcd::TCrossSectionCollector_Transformed: the store of one cross section, shared by every library that
// cuts a surface along a vertical plane. A section is given by a line on the map; its points are kept as
// (station, height, offset): the distance along the line from its start, the height, and the signed distance
// from the vertical plane through the line.
//
//   qpcd::TCrossSectionCollector_Transformed<qtrm::TriMeshPoint, qtrm::TriMeshFlaggedColor> section;
//   section.SetLine(a, b, file.GetMatrix(), file.GetUserStruct());   // empties the section
//   for (each cut triangle) { section.AddPoint(colour, s, sUser, false); section.AddPoint(colour, t, ...); }
//   if (!section.Finish()) return false;                               // the point array was refused
//   const auto& points = section.GetPoints();   // usedCount records: station, height, offset as x, y, z
//
// Points come in through their stored coordinates (the data file's frame); the collector carries them to the
// map with the inverse of the matrix given to SetLine, then into the section frame. Callers that only need
// the frame (sections kept elsewhere) use ToSection.
//
// A finished record is the fixed part TPoint followed by the user-struct record of the point. TPoint must
// have the members `color`, `flags`, `x`, `y` and `z`; TColor the members `color` and `flags`. Another pair
// of types specializes CrossSectionRecord.

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <vector>

#include "qellibrary/geometry/matrix.h"
#include "qellibrary/geometry/point.h"
#include "qellibrary/geometry/shapes.h"
#include "qellibrary/userstruct/userstruct.h"
#include "qellibrary/userstruct/userstructarray.h"

namespace qpcd {

/// How a section point's fixed record is made and read. The default zeroes every other byte of the record
/// (normals, reserved bytes), so finished sections compare bytewise.
template <typename TPoint, typename TColor>
struct CrossSectionRecord {
  static TPoint Make(const TColor& color, const qel::TPoint3d<double>& at) {
    TPoint record;
    std::memset(static_cast<void*>(&record), 0, sizeof record);
    record.color = color.color;
    record.flags = color.flags;
    record.x = at.x;
    record.y = at.y;
    record.z = at.z;
    return record;
  }
  static qel::TPoint3d<double> Position(const TPoint& record) {
    const double x = record.x, y = record.y, z = record.z;
    return {x, y, z};
  }
};

/// The collecting side of a cross section, as calculators see it.
template <typename TPoint, typename TColor>
class ICrossSectionCollector {
 public:
  using Points = qel::UserStructArrayPlusBuffer<TPoint>;

  virtual ~ICrossSectionCollector() = default;
  /// Minimum station, minimum height, maximum station, maximum height of the collected points.
  virtual const qel::TMinMax2d<double>& GetRange() const = 0;
  virtual std::uint64_t GetUsedMemory() const = 0;
  virtual const Points& GetPoints() const = 0;
  virtual Points& GetPoints() = 0;
  /// Points farther from the plane than the tolerance (interpolated along the line) are dropped.
  virtual void SetOffsetTolerance(double start, double end) = 0;
  /// Non-zero: Finish orders the points by station, largest first.
  virtual void SetSortByStation(std::uint8_t sort) = 0;
  virtual void AddSegment(const TColor& color1, const TPoint& point1, const unsigned char* user1,
                          const TColor& color2, const TPoint& point2, const unsigned char* user2) = 0;
  /// Empties the section and sets its line (map coordinates), the data file's matrix and the user struct of
  /// the points' user records.
  virtual void SetLine(const qel::TPoint3d<double>& a, const qel::TPoint3d<double>& b,
                       const qel::Matrix4d& matrix, const qel::UserStruct& userStruct) = 0;
  /// Moves the collected points into the point array; false when its storage is refused, the section then
  /// holds no points.
  virtual bool Finish() = 0;
  virtual void Clear() = 0;
  /// A point at its stored position; with `checkStation` one beyond either end of the line is dropped.
  virtual void AddPoint(const TColor& color, const TPoint& point, const unsigned char* user,
                        bool checkStation) = 0;
};

template <typename TPoint, typename TColor>
class TCrossSectionCollector_Transformed : public ICrossSectionCollector<TPoint, TColor> {
 public:
  using Points = typename ICrossSectionCollector<TPoint, TColor>::Points;
  using Record = CrossSectionRecord<TPoint, TColor>;

  const qel::TMinMax2d<double>& GetRange() const override { return range_; }

  std::uint64_t GetUsedMemory() const override {
    return points_.GetByteSize() + userBytes_.capacity() + records_.capacity() * sizeof(Collected) + 1208;
  }

  const Points& GetPoints() const override { return points_; }
  Points& GetPoints() override { return points_; }

  void SetOffsetTolerance(double start, double end) override {
    toleranceStart_ = start;
    toleranceEnd_ = end;
  }
  void SetSortByStation(std::uint8_t sort) override { sortByStation_ = sort; }

  void AddSegment(const TColor& color1, const TPoint& point1, const unsigned char* user1,
                  const TColor& color2, const TPoint& point2, const unsigned char* user2) override {
    AddPoint(color1, point1, user1, false);
    AddPoint(color2, point2, user2, false);
  }

  void SetLine(const qel::TPoint3d<double>& a, const qel::TPoint3d<double>& b, const qel::Matrix4d& matrix,
               const qel::UserStruct& userStruct) override {
    Clear();
    userStruct_ = userStruct;
    inputTransform_ = matrix;
    inputTransform_.Invert();
    inputIsIdentity_ = inputTransform_.IsIdentity();
    // Scaled where the squares of a long line's extent would overflow, which would lose its direction.
    const qel::TPoint3d<double> normal = qel::NormalizePlanVector(b.y - a.y, -(b.x - a.x));
    // The normal turned onto the x axis: x becomes the distance from the plane, y the station.
    sectionFrame_ = qel::Matrix4d::Translation(-a.x, -a.y, 0);
    sectionFrame_.RotateZ(-qel::DirectionAngleDegrees(normal.x, normal.y));
    length_ = qel::PlanLength(b.x - a.x, b.y - a.y);
    range_ = qel::TMinMax2d<double>{};
  }

  /// (station, height, offset) of a stored position.
  qel::TPoint3d<double> ToSection(const qel::TPoint3d<double>& stored) const {
    const qel::TPoint3d<double> map = inputIsIdentity_ ? stored : inputTransform_.Transformed(stored);
    const qel::TPoint3d<double> q = sectionFrame_.Transformed(map);
    return {q.y, q.z, q.x};
  }

  void AddPoint(const TColor& color, const TPoint& point, const unsigned char* user,
                bool checkStation) override {
    const qel::TPoint3d<double> s = ToSection(Record::Position(point));
    if (checkStation && (s.x < 0 || s.x > length_)) return;
    double tolerance = toleranceStart_;
    if (toleranceStart_ != toleranceEnd_ && length_ != 0)
      tolerance += (toleranceEnd_ - toleranceStart_) / length_ * s.x;
    if (std::fabs(s.z) > tolerance) return;
    range_.Update({s.x, s.y});
    records_.push_back({color, s});
    const std::size_t bytes = userStruct_.recordBytes;
    if (bytes == 0) return;
    const std::size_t at = userBytes_.size();
    userBytes_.resize(at + bytes, 0);
    if (user) std::memcpy(userBytes_.data() + at, user, bytes);
  }

  bool Finish() override {
    const auto n = static_cast<std::int64_t>(records_.size());
    const std::size_t bytes = userStruct_.recordBytes;
    const bool refused = !points_.Reset(userStruct_, n) || (n > 0 && points_.IsEmpty());
    if (refused) {
      points_.Free();
      points_.usedCount = 0;
    } else {
      std::vector<std::size_t> order(records_.size());
      std::iota(order.begin(), order.end(), std::size_t{0});
      if (sortByStation_)
        std::stable_sort(order.begin(), order.end(),
                         [&](std::size_t i, std::size_t j) { return records_[i].at.x > records_[j].at.x; });
      for (std::int64_t i = 0; i < n; ++i) {
        const std::size_t k = order[static_cast<std::size_t>(i)];
        const TPoint record = Record::Make(records_[k].color, records_[k].at);
        std::memcpy(points_.Record(i), &record, sizeof record);
        if (bytes > 0) std::memcpy(points_.UserPart(i), userBytes_.data() + k * bytes, bytes);
      }
    }
    records_.clear();
    userBytes_.clear();
    return !refused;
  }

  void Clear() override {
    points_.Free();
    points_.usedCount = 0;
    range_ = {{0, 0}, {0, 0}};
    records_.clear();
    userBytes_.clear();
  }

  double GetLength() const { return length_; }
  const qel::UserStruct& GetUserStruct() const { return userStruct_; }

 private:
  struct Collected {
    TColor color;
    qel::TPoint3d<double> at;  ///< Station, height, offset.
  };

  Points points_;
  qel::Matrix4d sectionFrame_;
  qel::Matrix4d inputTransform_;
  bool inputIsIdentity_ = true;
  qel::TMinMax2d<double> range_;
  std::vector<Collected> records_;
  std::vector<unsigned char> userBytes_;
  qel::UserStruct userStruct_;
  double length_ = 0;
  double toleranceStart_ = DBL_MAX;
  double toleranceEnd_ = DBL_MAX;
  std::uint8_t sortByStation_ = 0;
};

}  // namespace qpcd
