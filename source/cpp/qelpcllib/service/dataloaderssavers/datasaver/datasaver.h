#pragma once
// qpcd::DataSaver: the one front end through which points are written to a point file.
//
//   qpcd::DataSaver saver;
//   saver.userStruct = fields;            // the layout of the fields handed over with each point
//   saver.fieldsRef = &current;           // kept pointing at the current point's record
//   if (!saver.MakeFile(path)) return false;
//   for (...) if (!saver.SaveNextPoint(p)) return false;
//   return saver.CloseFile();             // rewrites the headers with the count and range
//
// The writer is chosen by the extension; qpcd, XML, DBR and its LAS variants have none. A full disk and a
// point with a NaN coordinate are told to the host through `progress`; the host may cancel at the latter.

#include <cstdint>
#include <memory>
#include <string>

#include "qellibrary/geometry/matrix.h"
#include "qellibrary/rangestackcallback/rangestackcallback.h"
#include "qellibrary/userstruct/userstruct.h"
#include "qelpcllib/service/dataloaderssavers/datasaver/datasaver_base.h"
#include "qelpcllib/service/dataloaderssavers/formats/las/lasheader.h"
#include "qelpcllib/service/dataloaderssavers/formats/txt/txtreadersettings.h"
#include "qelpcllib/service/dataloaderssavers/pointfileformat.h"

namespace qpcd {

/// Codes of the host notices, OR'ed with the record's message or query bits.
inline constexpr std::uint64_t kDiskFullNotice = 0x40000;
inline constexpr std::uint64_t kNanPointQuery = 0x20000000000ull;

class DataSaver {
 public:
  using TransformFunction = bool (*)(double* xyz);

  qel::Matrix4d matrix;
  TransformFunction transformFunction = nullptr;        ///< False from it leaves the point out.
  const qel::UserStructRecordRef* fieldsRef = nullptr;  ///< The current point's fields; may be null.
  qel::UserStruct userStruct;                           ///< Layout of those fields; copied at MakeFile.
  qel::RangeStackCallback* progress = nullptr;          ///< Receives the notices; may be null.
  qel::UserStruct textColumns;                          ///< Columns of delimited text output.
  TxtReaderSettings txtReaderSettings;
  LasProperties lasProperties;
  /// Where the caller knows it, the range of the coordinates as they will be written (after the matrix);
  /// writers check their settings against it before the file is made.
  ExpectedRange expectedRange{};
  std::int32_t format = FormatNone;  ///< Code of the last path given to InitializeSaver.
  bool applyMatrix = false;          ///< Set by the caller: matrix is not the identity.

  DataSaver() = default;
  ~DataSaver();
  DataSaver(const DataSaver&) = delete;
  DataSaver& operator=(const DataSaver&) = delete;

  /// Builds the writer and makes the file with headers for no points. False, logged or told as a full
  /// disk, when it cannot.
  bool MakeFile(const std::wstring& path);
  /// True when the point was written or left out without a failure (refused by the transform function, or
  /// a NaN coordinate the host let pass); false on a failure or when the host cancelled.
  bool SaveNextPoint(const ColoredPoint& point);
  /// Rewrites the headers, closes the file and deletes the writer; false, logged, when no file is made or
  /// the headers cannot be written (the file then stays made).
  bool CloseFile();
  /// The writer factory behind MakeFile.
  bool InitializeSaver(const std::wstring& path);
  /// Closes the writer's file if open and deletes the writer.
  void ReleaseWriter();
  bool IsMade() const { return isMade_; }
  DataSaver_Base* GetWriter() const { return writer_.get(); }

 private:
  void TellDiskFull();

  std::unique_ptr<DataSaver_Base> writer_;
  bool isMade_ = false;
};

}  // namespace qpcd
