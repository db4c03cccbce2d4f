#pragma once
// qpcd::DataLoader: the one front end through which points are read from any supported point file.
//
//   qpcd::DataLoader loader;
//   loader.txtReaderSettings = settings;             // options first, then open
//   if (!loader.OpenFile(path, 7)) return false;     // coordinates, colour and fields
//   qpcd::ColoredPoint p;
//   while (!loader.IsEof()) {
//     if (!loader.LoadNextPoint(p)) continue;        // false without the end: a skipped point
//     ... p, and loader.userStruct.currentRecord for the fields ...
//   }
//   if (loader.HasReadError()) return false;         // the reading broke off
//
// The reader is chosen by the extension (GetPointFileFormat). Every delivered point has finite coordinates,
// has been transformed (transformFunction, else matrix when applyMatrix is set) and carries the flag byte
// 0xC0 unless its format keeps flags (qpcd, qpoi).

#include <cfloat>
#include <cstdint>
#include <memory>
#include <string>

#include "qellibrary/coloring/color.h"
#include "qellibrary/geometry/matrix.h"
#include "qellibrary/userstruct/userstruct.h"
#include "qelpcllib/service/dataloaderssavers/dataloader/dataloader_base.h"
#include "qelpcllib/service/dataloaderssavers/formats/las/lasheader.h"
#include "qelpcllib/service/dataloaderssavers/formats/txt/txtreadersettings.h"
#include "qelpcllib/service/dataloaderssavers/pointfileformat.h"
#include "qelpcllib/service/points/coloredpoint.h"

namespace qpcd {

/// A host coordinate callback: may change the three consecutive doubles in place; false drops the point.
using TransformFunction = bool (*)(double* xyz);
/// The host's latitude/longitude to plane conversion: overwrites (latitude, longitude) with (x, y).
using LlToXyFunction = bool (*)(double* latitudeLongitude);

class DataLoader {
 public:
  qel::Matrix4d matrix;  ///< Applied when applyMatrix is set and no function is.
  TransformFunction transformFunction = nullptr;
  LlToXyFunction llToXyFunction = nullptr;  ///< Handed to the elevation-model XML reader.
  qel::UserStruct userStruct;               ///< The fields of the points read; defined by the reader.
  LasInfo lasInfo;                          ///< Filled by the LAS reader.
  bool addFileIndexField = false;           ///< Opening appends the "fileIndex" field.
  qel::UserStruct textColumns;              ///< Columns of delimited text input.
  TxtReaderSettings txtReaderSettings;
  ActivePointQualifier activePointQualifier;  ///< For the formats that keep flag bytes.
  std::int32_t format = FormatNone;           ///< Code of the last file given to InitializeLoader.
  bool applyMatrix = false;                   ///< Set by the caller: matrix is not the identity.
  std::uint64_t loadedCount = 0;              ///< Points handed out since construction.
  /// The XY range of the points read, as the file holds them, before the matrix moved them; widened only
  /// while applyMatrix is set and no function is.
  qel::TMinMax2d<double> readRange{{DBL_MAX, DBL_MAX}, {-DBL_MAX, -DBL_MAX}};
  std::uint32_t fileIndexValue = 0;  ///< Written into "fileIndex".
  std::int32_t fileIndexField = -1;
  bool allSameColour = true;  ///< Since the reader was built, every point had the colour of the very first.
  QRGB firstColour{128, 128, 128};

  DataLoader() = default;
  ~DataLoader();
  DataLoader(const DataLoader&) = delete;
  DataLoader& operator=(const DataLoader&) = delete;

  /// Builds the reader for the path and opens the file with the field mask (PointPart bits). False, logged,
  /// when the format has no reader here or the file does not open.
  bool OpenFile(const std::wstring& path, std::uint64_t fieldMask);
  /// The next point, or false when none was delivered; ask IsEof whether that was the end.
  bool LoadNextPoint(ColoredPoint& point);
  /// True when no further point can come (also without a reader, and after a read error).
  bool IsEof() const;
  /// Whether the reading ended on a read error rather than at the end of the file.
  bool HasReadError() const;
  /// The reader's count; 0 (logged) without an open file; all bits set when the count is unknown.
  std::uint64_t GetPointCount() const;
  /// Closes and deletes the reader; false (logged) without an open file.
  bool CloseFile();
  /// The reader factory behind OpenFile.
  bool InitializeLoader(const std::wstring& path);
  /// Appends "fileIndex" (Uint8) to the fields the reader defined.
  void AddFileIndexField();
  bool IsOpen() const { return isOpen_; }
  DataLoader_Base* GetReader() const { return reader_.get(); }

  /// 1 for an elevation-model file ("<Dataset"), 2 for LandXML ("<LandXML"), 0 otherwise: the first of the
  /// first ten whitespace-separated tokens that is one of the two decides.
  static std::int32_t DetectXmlRoot(const std::wstring& path);
  /// The value of the first encoding="..." among the first ten tokens; empty when there is none.
  static std::string DetectXmlEncoding(const std::wstring& path);

 private:
  std::unique_ptr<DataLoader_Base> reader_;
  bool isOpen_ = false;
};

}  // namespace qpcd
