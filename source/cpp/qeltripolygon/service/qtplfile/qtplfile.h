#pragma once
// qtrp::QtplFile: one tri-polygon file held open for reading and writing, its whole content in memory. It
// answers the block-file questions as a file of one level with one block that covers everything, so that
// selections and the contour driver treat it like any other block file.
//
//   qtrp::QtplFile file;
//   if (!file.Load(path)) return false;         // header, both tables, constants
//   file.GetData().GetTriangles()[i].SetHidden(true);
//   if (!file.Update(false)) return false;      // rewrites header and tables in place
//
// Update never creates or truncates the file: bytes after the tables are left as they are. Once a write has
// failed, every later Update fails until the file is loaded again. Removing hidden triangles shrinks the
// tables, so that one writes a new file beside the old, the old bytes past the new tables included, and
// puts it in its place only when it is complete. One
// thread changes an object at a time; walks may read the tables from several threads.

#include <array>
#include <cstdint>
#include <fstream>
#include <optional>
#include <string>

#include "platform/platform.h"
#include "qellibrary/array/array.h"
#include "qellibrary/coloring/colorramp.h"
#include "qellibrary/geometry/matrix.h"
#include "qellibrary/geometry/point.h"
#include "qellibrary/rangestackcallback/rangestackcallback.h"
#include "qellibrary/userstruct/userstruct.h"
#include "qelpcllib/service/qpcdfile/datafile.h"
#include "qeltripolygon/service/qtpldata/qtpldata.h"
#include "qeltripolygon/service/qtplfile/qtplfilestructures.h"

namespace qtrp {

class QtplFile : public qpcd::IDataFile {
 public:
  QtplFile();
  ~QtplFile() override;
  QtplFile(const QtplFile&) = delete;
  QtplFile& operator=(const QtplFile&) = delete;

  /// Opens an existing file read-write (never creating it) and reads it whole. False, logged, for a file
  /// that cannot be opened or is damaged; the object then holds what was read and is discarded by its owner.
  bool Load(const std::wstring& path);
  /// Reads both tables from offset 39 with the loaded header.
  bool LoadData();
  /// Rewrites header and tables from offset 0 and flushes; with `recomputeConstants` refreshes the range and
  /// constants afterwards. False, logged, when a write or the flush fails; the tables in memory are kept.
  bool Update(bool recomputeConstants);
  /// Frees the tables, zeroes the header and range, resets the ramps and closes the stream. Harmless on a
  /// closed file.
  void Close();
  /// The range and the constants from the tables.
  void ComputeConstants();
  void GetConstants(TriPolygonsConstants& out) const { out = constants_; }
  const TriPolygonsConstants& GetConstants() const { return constants_; }
  /// Removes the hidden triangles and their unused points, then Replace(true). After a cancel nothing
  /// changes.
  bool RemoveHiddenTriangles(qel::RangeStackCallback* progress);
  /// Writes header and tables as a new file beside this one, under an unused name, and puts it in this
  /// file's place once it is whole, with its mode bits (through the replacing writer: a link that the file
  /// was opened by stays, and the file that it names is replaced); the stream is then open on the new file.
  /// False, logged, when the new file cannot be written or put in place: it is removed and the file on disk
  /// stays as it was; and, writing nothing, when the file at this file's name is no longer the one opened.
  /// With `recomputeConstants` refreshes the range and constants after a success.
  bool Replace(bool recomputeConstants);

  QtplData& GetData() { return data_; }
  const QtplData& GetData() const { return data_; }
  const QtplFileHeader& GetHeader() const { return header_; }
  const PointRange& GetRange() const { return range_; }
  /// Ramp 0 colours by height, ramp 1 by slope.
  qel::ColorRamp& GetRamp(int index) { return ramps_[index == 0 ? 0 : 1]; }

  // ---- One level, one block

  bool BlockExists(int, const qpcd::BlockIndex&) const override { return true; }
  /// Mean point spacing 2 sqrt(XY area / point count); not finite without points.
  double GetDistCoeff() const override;
  qel::TMinMax2d<int> GetMiniBlockRange(int) const override { return GetMiniBlockRange(); }
  qel::TMinMax2d<int> GetMiniBlockRange() const override { return {{0, 0}, {1, 1}}; }
  int GetBlockPixelSize() const override { return 0; }
  int GetZoomsCount() const override { return 1; }
  const qel::Array<qel::TPoint2d<int>>& GetZoomSizes() const override { return zoomSizes_; }
  int GetBlockLength(int, const qpcd::BlockIndex&) const override {
    return static_cast<int>(header_.GetPointCount());
  }
  qel::TMinMax2d<double> GetBlockRange(int, const qpcd::BlockIndex&) const override {
    return {{range_.min.x, range_.min.y}, {range_.max.x, range_.max.y}};
  }
  qpcd::Box3dRange GetBlockRange3d(int, const qpcd::BlockIndex&) const override { return GetXYZRange(); }
  int GetBlockID(int, const qpcd::BlockIndex&) const override { return 0; }
  const qel::Matrix4d& GetMatrix() const override { return matrix_; }
  qel::TPoint2d<double> GetBlockOrigin(int, const qpcd::BlockIndex&) const override {
    return {range_.min.x, range_.min.y};
  }
  double GetBlockMeters(int) const override;
  bool HasUserStruct() const override { return false; }
  const qel::UserStruct& GetUserStruct() const override { return userStruct_; }
  /// Field -1: ramp 0 (height); every other field: ramp 1 (slope).
  const qel::ColorRamp& GetColorRamp(int field) const override { return ramps_[field == -1 ? 0 : 1]; }
  bool ShowsMarkedPoints() const override { return false; }
  /// Absolute: resolved once at the open, so that it names this file whatever the current folder is later.
  const std::wstring& GetFileName() const override { return path_; }
  /// What the file was when it was opened or last replaced itself; it stays this file's while it is open, by
  /// whatever name.
  const std::optional<qel::platform::FileIdentity>& GetFileIdentity() const { return identity_; }
  qpcd::Box3dRange GetXYZRange() const override { return {range_.min, range_.max}; }
  qpcd::BlockIndex GetBlockIndex(int, const qel::TPoint2d<double>&) const override { return {0, 0}; }
  const qel::TPoint2d<double>& GetOffset() const override { return offset_; }
  int GetLevelScale(int) const override { return 1; }
  std::wstring GetOffsetDescription(std::int64_t) override { return {}; }
  std::fstream& GetStream() override { return stream_; }

 private:
  /// Copies this file's bytes past `out`'s position to `out`.
  bool CopyTail(std::ostream& out);
  /// Writes `header`, the tables and the old file's trailing bytes as a new file at `path`; false, logged,
  /// when any of it fails.
  bool WriteReplacement(const std::wstring& path, const QtplFileHeader& header);
  QtplFileHeader header_;
  std::fstream stream_;
  QtplData data_;
  PointRange range_ = EmptyPointRange();
  TriPolygonsConstants constants_;
  std::array<qel::ColorRamp, 2> ramps_;
  std::wstring path_;
  std::optional<qel::platform::FileIdentity> identity_;
  qel::Array<qel::TPoint2d<int>> zoomSizes_;
  qel::Matrix4d matrix_;
  qel::UserStruct userStruct_;
  qel::TPoint2d<double> offset_{0, 0};
};

}  // namespace qtrp
