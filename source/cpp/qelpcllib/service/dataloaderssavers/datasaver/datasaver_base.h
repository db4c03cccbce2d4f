#pragma once
// qpcd::DataSaver_Base: what every point-file writer implements behind the saver front end. MakeFile creates
// the file and writes the headers for no points, SaveNextPoint appends one point, CloseFile rewrites the
// headers with the final count and range.

#include <array>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>

#include "qellibrary/geometry/point.h"
#include "qellibrary/userstruct/userstruct.h"
#include "qellibrary/userstruct/userstructarray.h"
#include "qelpcllib/service/points/coloredpoint.h"

namespace qpcd {

/// Whether the reference points at a record and its layout.
inline bool IsSet(const qel::UserStructRecordRef& ref) { return ref.description && ref.record; }

/// Field i of the referenced record converted to T (saturated), a constant field's value from the layout;
/// T{} for bad arguments.
template <typename T>
T FieldValue(const qel::UserStructRecordRef& ref, int i) {
  const qel::UserStruct* s = ref.description;
  if (!IsSet(ref) || i < 0 || i >= s->count || s->headers.GetCount() <= i) return T{};
  if (s->headers[i].isConstant != 0) return s->Get<T>(i, s->RangeRecord(qel::AbsoluteRange, false), true);
  return s->Get<T>(i, ref.record, false);
}

/// The range of x, y and z of the points a writer will be given; an axis whose range is empty is not known.
using ExpectedRange = std::array<qel::TMinMax<double>, 3>;

/// Results of the writer steps.
enum class SaveResult : std::int32_t {
  Success = 0,
  Error = 1,
  DiskFull = 2,
};

class DataSaver_Base {
 public:
  /// Copies `fields` (the layout of the points to come); reads `*fieldsRef` at every point.
  DataSaver_Base(const qel::UserStruct& fields, const qel::UserStructRecordRef* const* fieldsRef)
      : userStruct(fields), fieldsRef_(fieldsRef) {}
  virtual ~DataSaver_Base();
  DataSaver_Base(const DataSaver_Base&) = delete;
  DataSaver_Base& operator=(const DataSaver_Base&) = delete;

  SaveResult MakeFile(const std::wstring& path);
  SaveResult SaveNextPoint(const ColoredPoint& point);
  bool CloseFile();
  bool MoveFilePointerToStart();
  bool IsOpen() const { return isOpen; }
  std::uint64_t GetSavedCount() const { return savedCount; }

  // ---- The operations a format implements.

  /// Appends one point; false when the write failed.
  virtual bool SavePoint(const ColoredPoint& point) = 0;
  /// Looks up the fields the format writes; called before the file is created.
  virtual void PrepareFields() {}
  /// Refuses, logged, settings that the format cannot write; called before the file is created, so that a
  /// refused file leaves what was at its path as it was.
  virtual bool CheckSettings() { return true; }
  virtual bool CreateFileImplement(const std::wstring& path);
  virtual bool CloseFileImplement();
  virtual bool SaveInitialHeaders() = 0;
  virtual bool SaveFinalHeaders() = 0;

 protected:
  /// The current point's fields; an unset reference when the caller gave none.
  qel::UserStructRecordRef Fields() const {
    return fieldsRef_ && *fieldsRef_ ? **fieldsRef_ : qel::UserStructRecordRef{};
  }
  /// Whether the output's file system has 1 MiB or less left; an unknown figure is not a full disk.
  bool IsDiskFull() const;

  std::fstream stream;
  bool isOpen = false;
  std::wstring path;
  qel::UserStruct userStruct;
  std::uint64_t savedCount = 0;
  double minimum[3] = {};
  double maximum[3] = {};

 private:
  const qel::UserStructRecordRef* const* fieldsRef_;
  std::unique_ptr<char[]> streamBuffer_;
};

}  // namespace qpcd
