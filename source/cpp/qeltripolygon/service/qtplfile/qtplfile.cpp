#include "qeltripolygon/service/qtplfile/qtplfile.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include <fmt/format.h>

#include "platform/platform.h"
#include "qellibrary/files/paths.h"
#include "qellibrary/files/replacingfile.h"
#include "qellibrary/log/log.h"
#include "qellibrary/text/text.h"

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
  path_ = qel::platform::AbsolutePath(path);
  stream_ = qel::OpenFile(path_, std::ios::in | std::ios::out | std::ios::binary);
  if (!stream_.is_open()) return qel::Fail(qel::Site{86});
  identity_ = qel::platform::IdentifyFile(path_);
  if (!header_.Load(stream_)) return qel::Fail(qel::Site{91});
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
  // The header goes through to the file at once, so that a full disk fails it here and not with the tables.
  if (!header_.Save(stream_) || !stream_.flush()) return qel::Fail(qel::Site{151});
  stream_.seekp(kQtplHeaderSize);
  if (stream_.fail() || !data_.Save(stream_)) return qel::Fail(qel::Site{157});
  if (recomputeConstants) ComputeConstants();
  return true;
}

bool QtplFile::CopyTail(std::ostream& out) {
  // The bytes of the old file past the new tables stay, as a rewrite in place would leave them.
  const std::streamoff end = out.tellp();
  stream_.clear();
  stream_.seekg(0, std::ios::end);
  const std::streamoff length = stream_.tellg();
  if (end < 0 || length < 0) return false;
  constexpr std::streamoff kChunk = 1 << 16;
  std::vector<char> buffer(kChunk);
  stream_.seekg(end);
  for (std::streamoff left = length - end; left > 0;) {
    const std::streamsize chunk = std::min(left, kChunk);
    if (!stream_.read(buffer.data(), chunk) || !out.write(buffer.data(), chunk)) return false;
    left -= chunk;
  }
  return true;
}

bool QtplFile::WriteReplacement(const std::wstring& path, const QtplFileHeader& header) {
  std::fstream out = qel::OpenFile(path, std::ios::out | std::ios::binary | std::ios::trunc);
  if (!out.is_open()) return qel::Fail("Cannot make the reduced tri-polygon file beside the old one");
  // Header and tables fail as the rewrite in place fails them, which is what hosts know these writes by.
  if (!header.Save(out) || !out.flush()) return qel::Fail(qel::Site{151, "qtrp::QtplFile::Update"});
  out.seekp(kQtplHeaderSize);
  if (out.fail() || !data_.Save(out)) return qel::Fail(qel::Site{157, "qtrp::QtplFile::Update"});
  if (!CopyTail(out) || !out.flush()) return qel::Fail("Cannot copy the bytes past the old file's tables");
  out.close();
  if (out.fail()) return qel::Fail("Cannot close the reduced tri-polygon file");
  return true;
}

bool QtplFile::Replace(bool recomputeConstants) {
  // Made beside the file by the writer that every output goes through: a link to it stays a link and the
  // file that it names is replaced, with its mode bits.
  qel::ReplacingFile made(path_, L".tmp");
  if (qel::platform::IdentifyFile(made.Target()) != identity_)
    return qel::Fail(fmt::format("the open tri-polygon file is no longer at \"{}\": nothing was written",
                                 qel::ToNarrow(path_)));
  if (!made.Reserved())
    return qel::Fail(fmt::format("the reduced tri-polygon file cannot be made beside \"{}\": {}",
                                 qel::ToNarrow(made.Target()), made.WhyNotReserved()));
  const auto& points = data_.GetPoints();
  const auto& triangles = data_.GetTriangles();
  QtplFileHeader header = header_;
  header.SetPointCount(static_cast<std::uint32_t>(points.IsEmpty() ? 0 : points.GetCount()));
  header.SetTriangleCount(static_cast<std::uint32_t>(triangles.IsEmpty() ? 0 : triangles.GetCount()));
  if (!WriteReplacement(made.Path(), header)) return false;
  header_ = header;
  stream_.close();
  const bool replaced = made.PutInPlace();
  stream_ = qel::OpenFile(path_, std::ios::in | std::ios::out | std::ios::binary);
  // The stream holds the file in place now: the new one, or the old one when the rename failed.
  identity_ = stream_.is_open() ? qel::platform::IdentifyFile(path_) : std::nullopt;
  if (!replaced) return qel::Fail("Cannot put the reduced tri-polygon file in place of the old one");
  if (!stream_.is_open()) return qel::Fail("Cannot open the reduced tri-polygon file");
  if (recomputeConstants) ComputeConstants();
  return true;
}

bool QtplFile::RemoveHiddenTriangles(qel::RangeStackCallback* progress) {
  if (!data_.RemoveHiddenTriangles(progress)) return false;
  return Replace(true);
}

void QtplFile::Close() {
  data_.Clear();
  header_.Clear();
  range_ = {{0, 0, 0}, {0, 0, 0}};
  ramps_ = {};
  if (stream_.is_open()) stream_.close();
  path_.clear();
  identity_.reset();
}

double QtplFile::GetDistCoeff() const {
  const double area = (range_.max.x - range_.min.x) * (range_.max.y - range_.min.y);
  return 2.0 * std::sqrt(area / static_cast<double>(constants_.pointCount));
}

double QtplFile::GetBlockMeters(int) const { return std::numeric_limits<double>::quiet_NaN(); }

}  // namespace qtrp
