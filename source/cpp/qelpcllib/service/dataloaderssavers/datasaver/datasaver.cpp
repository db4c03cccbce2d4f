/*
 * Picks a format writer from the path and passes points to it, transformed and checked on the way.
 * MakeFile creates the writer and its file, SaveNextPoint may run only while isMade_ is set, and
 * CloseFile completes the file and drops the writer. The writer reports a SaveResult, which is
 * turned here into a bool plus either a log entry or a notice to the host.
 */
#include "qelpcllib/service/dataloaderssavers/datasaver/datasaver.h"

#include <cmath>

#include "qellibrary/log/log.h"
#include "qelpcllib/service/dataloaderssavers/datasaver/formats/e57/datasaver_e57.h"
#include "qelpcllib/service/dataloaderssavers/datasaver/formats/las/datasaver_las.h"
#include "qelpcllib/service/dataloaderssavers/datasaver/formats/poi/datasaver_poi.h"
#include "qelpcllib/service/dataloaderssavers/datasaver/formats/qpoi/datasaver_qpoi.h"
#include "qelpcllib/service/dataloaderssavers/datasaver/formats/txt/datasaver_txt.h"

namespace qpcd {

// Does not call CloseFile, so a saver destroyed early does not ask its writer for the final
// headers.
DataSaver::~DataSaver() { ReleaseWriter(); }

bool DataSaver::InitializeSaver(const std::wstring& path) {
  format = GetPointFileFormat(path);
  std::unique_ptr<DataSaver_Base> made;
  // Each writer gets the address of fieldsRef, not its value, so a record set later is seen at the
  // next point. The saver must therefore outlive the writer.
  switch (format) {
    case FormatPoi:
      made = std::make_unique<DataSaver_Poi>(userStruct, &fieldsRef);
      break;
    case FormatDat:
      made = std::make_unique<DataSaver_Dat_Kalv2>(userStruct, &fieldsRef);
      break;
    case FormatLas:
      made = std::make_unique<DataSaver_Las>(userStruct, &fieldsRef, lasProperties, expectedRange);
      break;
    case FormatText:
      made = std::make_unique<DataSaver_Txt>(userStruct, &fieldsRef, textColumns, txtReaderSettings);
      break;
    case FormatQpoi:
      made = std::make_unique<DataSaver_Qpoi>(userStruct, &fieldsRef);
      break;
    case FormatE57:
      made = std::make_unique<DataSaver_E57>(userStruct, &fieldsRef);
      break;
    default:
      return qel::Fail(qel::Site{277});
  }
  writer_ = std::move(made);
  return true;
}

void DataSaver::ReleaseWriter() {
  writer_.reset();
  isMade_ = false;
}

bool DataSaver::MakeFile(const std::wstring& path) {
  if (!InitializeSaver(path)) return qel::Fail(qel::Site{138});
  isMade_ = false;
  switch (writer_->MakeFile(path)) {
    case SaveResult::Success:
      isMade_ = true;
      return true;
    case SaveResult::DiskFull:
      TellDiskFull();
      return false;
    default:
      return qel::Fail(qel::Site{145});
  }
}

bool DataSaver::SaveNextPoint(const ColoredPoint& point) {
  if (!isMade_ || !writer_) return false;
  ColoredPoint p = point;
  // A transform function takes the place of the matrix, which is then ignored even with
  // applyMatrix set. It receives the address of x and reaches y and z as the doubles that follow.
  if (transformFunction) {
    if (!transformFunction(&p.x)) return true;
  } else if (applyMatrix) {
    qel::TPoint3d<double> xyz{p.x, p.y, p.z};
    matrix.TransformPoint(xyz);
    p.x = xyz.x;
    p.y = xyz.y;
    p.z = xyz.z;
  }
  if (!KeepsFlagByte(format) && !lasProperties.Has(LasOption::KeepFlags)) p.flags = kActiveWithoutKind;
  // Tested after the transformation, so that a NaN produced there is caught too. Without progress
  // it is a failure; with progress but no callback the point is dropped silently.
  if (std::isnan(p.x) || std::isnan(p.y) || std::isnan(p.z)) {
    if (!progress) return qel::Fail(qel::Site{226});
    if (!progress->callback) return true;
    if (!progress->SendQuery(kNanPointQuery)) return qel::Fail(qel::Site{221}, "Cancel");
    return true;
  }
  switch (writer_->SaveNextPoint(p)) {
    case SaveResult::Success:
      return true;
    case SaveResult::DiskFull:
      TellDiskFull();
      return false;
    default:
      return qel::Fail(qel::Site{234});
  }
}

bool DataSaver::CloseFile() {
  if (!isMade_ || !writer_) return qel::Fail(qel::Site{163});
  if (!writer_->CloseFile()) return qel::Fail(qel::Site{168});
  ReleaseWriter();
  return true;
}

void DataSaver::TellDiskFull() {
  if (progress && progress->callback) progress->SendStage(kDiskFullNotice);
}

}  // namespace qpcd
