#include "qeltripolygon/service/qtplfile/qtplfile.h"

#include <cmath>
#include <limits>

#include "qellibrary/files/paths.h"
#include "qellibrary/log/log.h"

namespace qtrp {
namespace {

void SetConstantsRange(TriPolygonsConstants& c, const PointRange& r) {
  c.min[0] = r.min.x;
  c.min[1] = r.min.y;
  c.min[2] = r.min.z;
  c.max[0] = r.max.x;
  c.max[1] = r.max.y;
  c.max[2] = r.max.z;
}

}  // namespace

QtplFile::QtplFile() {
  SetConstantsRange(constants_, range_);
  zoomSizes_.Create(1);
  zoomSizes_[0] = {1, 1};
}

QtplFile::~QtplFile() { Close(); }

bool QtplFile::Load(const std::wstring& path) {
  path_ = path;
  stream_ = qel::OpenFile(path_, std::ios::in | std::ios::out | std::ios::binary);
  if (!stream_.is_open()) return qel::Fail("Cannot open the tri-polygon file");
  if (!header_.Load(stream_)) return qel::Fail("The tri-polygon header is rejected");
  if (!LoadData()) return false;
  ComputeConstants();
  return true;
}

bool QtplFile::LoadData() {
  stream_.seekg(kQtplHeaderSize);
  return data_.Load(stream_, header_);
}

void QtplFile::ComputeConstants() {
  range_ = data_.CalculateRange();
  const auto& points = data_.GetPoints();
  const auto& triangles = data_.GetTriangles();
  constants_.pointCount = static_cast<std::uint64_t>(points.IsEmpty() ? 0 : points.GetCount());
  constants_.triangleCount = static_cast<std::uint64_t>(triangles.IsEmpty() ? 0 : triangles.GetCount());
  SetConstantsRange(constants_, range_);
  constants_.version = static_cast<std::uint8_t>(header_.GetVersion() & 0xFF);
}

bool QtplFile::Update(bool recomputeConstants) {
  const auto& points = data_.GetPoints();
  const auto& triangles = data_.GetTriangles();
  stream_.seekp(0);
  header_.SetPointCount(static_cast<std::uint32_t>(points.IsEmpty() ? 0 : points.GetCount()));
  header_.SetTriangleCount(static_cast<std::uint32_t>(triangles.IsEmpty() ? 0 : triangles.GetCount()));
  if (!header_.Save(stream_)) return qel::Fail("Cannot write the tri-polygon header");
  stream_.seekp(kQtplHeaderSize);
  if (stream_.fail() || !data_.Save(stream_)) return qel::Fail("Cannot write the tri-polygon tables");
  // A write that fails only when the buffer goes out must not pass for success.
  if (!stream_.flush()) return qel::Fail("Cannot write the tri-polygon tables");
  if (recomputeConstants) ComputeConstants();
  return true;
}

bool QtplFile::RemoveHiddenTriangles(qel::RangeStackCallback* progress) {
  if (!data_.RemoveHiddenTriangles(progress)) return false;
  return Update(true);
}

void QtplFile::Close() {
  data_.Clear();
  header_.Clear();
  range_ = {{0, 0, 0}, {0, 0, 0}};
  ramps_ = {};
  if (stream_.is_open()) stream_.close();
  path_.clear();
}

double QtplFile::GetDistCoeff() const {
  const double area = (range_.max.x - range_.min.x) * (range_.max.y - range_.min.y);
  return 2.0 * std::sqrt(area / static_cast<double>(constants_.pointCount));
}

double QtplFile::GetBlockMeters(int) const { return std::numeric_limits<double>::quiet_NaN(); }

}  // namespace qtrp
