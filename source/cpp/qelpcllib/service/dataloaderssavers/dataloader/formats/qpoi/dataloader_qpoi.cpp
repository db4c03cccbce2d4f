/*
 * Reads points straight from the stream, each as a raw ColoredPoint followed by its field record.
 * LoadHeaders checks the field description against the file size before parsing it, keeps the
 * file's layout in fileStruct_ and leaves the stream at the first point. GetPointCountImplement
 * and LoadPoint both work from that stream position and layout, so they need LoadHeaders first.
 */
#include "qelpcllib/service/dataloaderssavers/dataloader/formats/qpoi/dataloader_qpoi.h"

#include <algorithm>
#include <limits>

#include "qellibrary/log/log.h"

namespace qpcd {

namespace {
// Each field of the description: its 600-byte record and 20,480 bytes of histogram.
constexpr std::uint64_t kFieldDescriptionBytes = 600 + 20480;
}  // namespace

bool DataLoader_Qpoi::GetRangeFromHeader(qel::TMinMax2d<double>& range) {
  range.min.x = header_.minimum[0];
  range.min.y = header_.minimum[1];
  range.max.x = header_.maximum[0];
  range.max.y = header_.maximum[1];
  return true;
}

bool DataLoader_Qpoi::LoadPoint(ColoredPoint& point) {
  ColoredPoint read;
  // The bytes go directly into the struct, so the size and member order of ColoredPoint are the
  // file format. A cut-off last record returns false below and leaves point unchanged.
  stream.read(reinterpret_cast<char*>(&read), sizeof read);
  if (stream.gcount() != sizeof read) return false;
  const std::uint32_t bytes = fileStruct_.recordBytes;
  if (bytes > 0 && fileStruct_.count > 0 && fileStruct_.constBytes > 0) {
    if (destination->layoutHash != fileStruct_.layoutHash) {
      // The front end added fields (fileIndex): go through the file's own layout, field by field.
      if (fileStruct_.currentRecord.GetCount() < bytes) return false;
      stream.read(reinterpret_cast<char*>(fileStruct_.currentRecord.Data()), bytes);
      if (stream.gcount() != static_cast<std::streamsize>(bytes)) return false;
      qel::UserStruct::CopyRecordFrom(fileStruct_, fileStruct_.currentRecord.Data(), *destination,
                                      destination->currentRecord.Data());
    } else {
      // Checked first, since the read writes straight into this buffer. The record is consumed for
      // refused points too, which keeps the stream at the start of the next point.
      if (destination->currentRecord.GetCount() < bytes) return false;
      stream.read(reinterpret_cast<char*>(destination->currentRecord.Data()), bytes);
      if (stream.gcount() != static_cast<std::streamsize>(bytes)) return false;
    }
  }
  point = read;
  return qualifier_.Accepts(point.flags);
}

bool DataLoader_Qpoi::LoadHeaders() {
  if (!header_.LoadFromFile(stream)) return qel::Fail(qel::Site{91});
  // A field description longer than the file is damage, not a reason for a failed-read report.
  const auto size = StreamSize();
  const std::streamoff here = stream.tellg();
  if (!size || here < 0) return qel::Fail("The size of the qpoi file cannot be taken");
  const std::uint64_t left = *size - static_cast<std::uint64_t>(here);
  std::uint32_t fields = 0;
  stream.read(reinterpret_cast<char*>(&fields), sizeof fields);
  // The product is 64-bit, so a damaged count cannot wrap past the test, which also bounds the
  // loop below. Three fields need 4 + 3 * 21080 = 63244 bytes.
  if (stream.fail() || 4 + static_cast<std::uint64_t>(fields) * kFieldDescriptionBytes > left)
    return qel::Fail("The qpoi field description is cut short");
  std::uint64_t rangeBytes = 0;
  for (std::uint32_t i = 0; i < fields; ++i) {
    qel::AddField field;
    stream.read(reinterpret_cast<char*>(&field), sizeof field);
    // Four values of the field's own type are expected per field: an 8-byte type adds 32 bytes.
    rangeBytes += 4 * static_cast<std::uint64_t>(qel::DataTypeBytes(field.dataType));
  }
  if (stream.fail() || 4 + static_cast<std::uint64_t>(fields) * kFieldDescriptionBytes + rangeBytes > left)
    return qel::Fail("The qpoi field description is cut short");
  stream.seekg(here, std::ios::beg);
  fileStruct_.Read(stream);
  if (stream.fail()) return qel::Fail("The qpoi field description is damaged");
  *destination = fileStruct_;
  return true;
}

std::int64_t DataLoader_Qpoi::GetPointCountImplement() {
  // Never more than the file holds: a damaged count must not size anything.
  const auto size = StreamSize();
  const std::streamoff here = stream.tellg();
  const std::uint64_t record = sizeof(ColoredPoint) + fileStruct_.recordBytes;
  // The division drops a partial last record: 1000 bytes left at 48 a record give 20. Points the
  // qualifier will refuse are included.
  const std::uint64_t held = size && here >= 0 && *size > static_cast<std::uint64_t>(here)
                                 ? (*size - static_cast<std::uint64_t>(here)) / record
                                 : 0;
  return static_cast<std::int64_t>(std::min(header_.count, held));
}

}  // namespace qpcd
