#include "qelpcllib/service/dataloaderssavers/dataloader/formats/qpoi/dataloader_qpoi.h"

#include <limits>

#include "qellibrary/log/log.h"

namespace qpcd {

bool DataLoader_Qpoi::GetRangeFromHeader(qel::TMinMax2d<double>& range) {
  range.min.x = header_.minimum[0];
  range.min.y = header_.minimum[1];
  range.max.x = header_.maximum[0];
  range.max.y = header_.maximum[1];
  return true;
}

bool DataLoader_Qpoi::LoadPoint(ColoredPoint& point) {
  ColoredPoint read;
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
      if (destination->currentRecord.GetCount() < bytes) return false;
      stream.read(reinterpret_cast<char*>(destination->currentRecord.Data()), bytes);
      if (stream.gcount() != static_cast<std::streamsize>(bytes)) return false;
    }
  }
  point = read;
  return qualifier_.Accepts(point.flags);
}

bool DataLoader_Qpoi::LoadHeaders() {
  if (!header_.LoadFromFile(stream)) return qel::Fail();
  fileStruct_.Read(stream);
  if (stream.fail()) return qel::Fail("The qpoi field description is damaged");
  *destination = fileStruct_;
  return true;
}

std::int64_t DataLoader_Qpoi::GetPointCountImplement() {
  return header_.count > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
             ? kUnknownPointCount
             : static_cast<std::int64_t>(header_.count);
}

}  // namespace qpcd
