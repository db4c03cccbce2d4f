#pragma once
// POI ("PointFile" header, prefixed 30-byte bodies) and DAT (8-byte header, 31-byte records): x, y, z,
// an intensity and a colour per point. The readers run to the end of the file whatever the header's count.

#include <cstdint>

#include "qelpcllib/service/dataloaderssavers/dataloader/formats/poi/fixedrecordreader.h"

namespace qpcd {

class DataLoader_Poi : public DataLoader_FixedRecord {
 public:
  explicit DataLoader_Poi(qel::UserStruct* destination) : DataLoader_FixedRecord(destination, kPoiLayout) {}
  /// Checks the first nine signature bytes and takes the count.
  bool LoadHeaders() override;
  /// The header's count, or what the file's size allows when the count is negative or larger.
  std::int64_t GetPointCountImplement() override;

 private:
  std::int32_t count_ = 0;
};

class DataLoader_Dat_Kalv2 : public DataLoader_FixedRecord {
 public:
  explicit DataLoader_Dat_Kalv2(qel::UserStruct* destination)
      : DataLoader_FixedRecord(destination, kDatLayout) {}
  /// Reads the 8-byte header; a shorter file opens with count 0.
  bool LoadHeaders() override;
  std::int64_t GetPointCountImplement() override;

 private:
  std::int32_t count_ = 0;
};

/// The headerless 56-byte records with the measuring position ("EntryX", "EntryY", "EntryZ") and intensity.
class DataLoader_Dbr : public DataLoader_FixedRecord {
 public:
  explicit DataLoader_Dbr(qel::UserStruct* destination) : DataLoader_FixedRecord(destination, kDbrLayout) {}
  bool LoadHeaders() override;
  /// The whole records the file holds.
  std::int64_t GetPointCountImplement() override { return RecordsInFile(); }
};

}  // namespace qpcd
