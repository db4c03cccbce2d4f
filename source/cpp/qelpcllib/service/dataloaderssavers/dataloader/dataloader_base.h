#pragma once
// qpcd::DataLoader_Base: what every point-file reader implements behind the loader front end. The front end
// calls OpenFile once, then LoadPoint until IsEof; a false LoadPoint without the end is a skipped point.
//
// A read error ends the reading like the end of the file (IsEof becomes true), but HasReadError tells the
// two apart, so that callers can fail instead of taking a damaged file for a short one. A last record cut
// short is a normal end.

#include <cstdint>
#include <fstream>
#include <memory>
#include <optional>
#include <source_location>
#include <string>

#include "qellibrary/geometry/point.h"
#include "qellibrary/userstruct/userstruct.h"
#include "qelpcllib/service/points/coloredpoint.h"

namespace qpcd {

/// Bits of the field mask with which a caller asks a reader for parts of each point.
enum class PointPart : std::uint64_t {
  Coordinates = 1,
  Colour = 2,
  Fields = 4,
};
constexpr bool Wants(std::uint64_t mask, PointPart part) {
  return (mask & static_cast<std::uint64_t>(part)) != 0;
}

/// The point count a reader gives when it cannot tell.
inline constexpr std::int64_t kUnknownPointCount = -1;

class DataLoader_Base {
 public:
  /// `destination` is the front end's user struct; the reader defines its fields and writes each point's
  /// values into its current record. It must outlive the reader.
  explicit DataLoader_Base(qel::UserStruct* destination) : destination(destination) {}
  virtual ~DataLoader_Base();
  DataLoader_Base(const DataLoader_Base&) = delete;
  DataLoader_Base& operator=(const DataLoader_Base&) = delete;

  /// Opens the file, reads its headers, defines the fields and takes the point count. False, logged, when
  /// any step fails.
  bool OpenFile(const std::wstring& path, std::uint64_t mask);
  /// The count taken at opening; kUnknownPointCount, logged, before a successful open.
  std::int64_t GetPointCount() const;
  /// Seeks the input to its start, clearing an end-of-file state first.
  bool MoveFilePointerToStart();
  /// Whether reading ended on a read error rather than at the end of the file.
  virtual bool HasReadError() const;

  // ---- The operations a format implements.

  /// The XY range of the header, only when it covers exactly the points that will be delivered.
  virtual bool GetRangeFromHeader(qel::TMinMax2d<double>& range);
  /// The next point; false at the end or for a point the reader skips.
  virtual bool LoadPoint(ColoredPoint& point) = 0;
  /// True when no further point can come, also after a read error.
  virtual bool IsEof();
  /// Defines the format's fields in `destination`; false fails the open.
  virtual bool DefineFields() { return true; }
  /// Looks up the indices of the fields the reader writes.
  virtual void SetAddFieldIndices() {}
  virtual bool OpenFileImplement(const std::wstring& path);
  virtual bool CloseFileImplement();
  /// Reads and checks the headers and stands before the first point; false fails the open.
  virtual bool LoadHeaders() = 0;
  /// The point count as far as the format knows it after LoadHeaders.
  virtual std::int64_t GetPointCountImplement() = 0;

  std::uint64_t GetFieldMask() const { return fieldMask; }
  const std::wstring& GetPath() const { return path; }

 protected:
  /// The file's size from the open stream, the read position kept; empty when it cannot be taken.
  std::optional<std::uint64_t> StreamSize();
  /// Marks the reading as ended by an error, logging it once.
  void SetReadError(std::source_location where = std::source_location::current());
  /// Marks the reading as ended by an error whose cause the reader has logged already.
  void MarkReadError() { readError_ = true; }
  /// Whether the field of that index takes values per point.
  bool IsWritableField(int index) const {
    return index >= 0 && destination && index < destination->count &&
           destination->headers.GetCount() > index && destination->headers[index].isConstant == 0;
  }

  std::fstream stream;
  std::uint64_t fieldMask = 0;
  std::int64_t pointCount = kUnknownPointCount;
  bool pointCountKnown = false;
  std::wstring path;
  qel::UserStruct* destination = nullptr;

 private:
  std::unique_ptr<char[]> streamBuffer_;
  bool readError_ = false;
};

}  // namespace qpcd
