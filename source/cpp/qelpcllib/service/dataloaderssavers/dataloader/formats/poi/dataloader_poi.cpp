#include "qelpcllib/service/dataloaderssavers/dataloader/formats/poi/dataloader_poi.h"

#include <cstring>

#include "qellibrary/log/log.h"
#include "qellibrary/userstruct/values.h"

namespace qpcd {

namespace {

/// The header's count unless it is negative or more than the file can hold.
std::int64_t PlausibleCount(std::int32_t declared, std::int64_t possible) {
  return declared >= 0 && declared <= possible ? declared : possible;
}

}  // namespace

bool DataLoader_Poi::LoadHeaders() {
  if (!MoveFilePointerToStart()) return qel::Fail(qel::Site{108});
  unsigned char header[18] = {};
  stream.read(reinterpret_cast<char*>(header), 10);
  // Only the nine letters are compared: a file of just "PointFile" has a signature but no header.
  if (stream.gcount() < 9 || std::memcmp(header, "PointFile", 9) != 0) return qel::Fail(qel::Site{119});
  stream.read(reinterpret_cast<char*>(header + 10), 8);
  if (stream.fail()) return qel::Fail(qel::Site{129});
  count_ = qel::LoadValue<std::int32_t>(header + 14);
  return true;
}

std::int64_t DataLoader_Poi::GetPointCountImplement() { return PlausibleCount(count_, RecordsInFile()); }

bool DataLoader_Dat_Kalv2::LoadHeaders() {
  MoveFilePointerToStart();
  unsigned char header[8] = {};
  stream.read(reinterpret_cast<char*>(header), 8);
  count_ = stream.gcount() == 8 ? qel::LoadValue<std::int32_t>(header + 4) : 0;
  return true;
}

std::int64_t DataLoader_Dat_Kalv2::GetPointCountImplement() {
  return PlausibleCount(count_, RecordsInFile());
}

bool DataLoader_Dbr::LoadHeaders() {
  if (!MoveFilePointerToStart()) return qel::Fail(qel::Site{125});
  if (stream.fail() || stream.bad()) return qel::Fail(qel::Site{130});
  return true;
}

}  // namespace qpcd
