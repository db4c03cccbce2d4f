#pragma once
// Reader of LAS 1.0 to 1.4 files with point data record formats 0 to 10. Records are read in blocks of
// about 1 MiB and decoded by one routine instantiated per format from the layout table.
//
// Reading stops at the last whole record; when the header places waveform data or extended variable length
// records after the points, it stops after the header's point count instead (or at that start when the count
// is 0), so that those bytes never become points.

#include <cstdint>

#include "qellibrary/array/array.h"
#include "qelpcllib/service/dataloaderssavers/dataloader/dataloader_base.h"
#include "qelpcllib/service/dataloaderssavers/formats/las/lasheader.h"

namespace qpcd {

class DataLoader_Las : public DataLoader_Base {
 public:
  /// `lasInfo` receives the classification counts; `withEntryFields` adds "EntryX", "EntryY", "EntryZ"
  /// from the wave packets.
  DataLoader_Las(qel::UserStruct* destination, LasInfo* lasInfo, bool withEntryFields);

  /// The header's XY range when the first record lies in it (maximum excluded).
  bool GetRangeFromHeader(qel::TMinMax2d<double>& range) override;
  bool LoadPoint(ColoredPoint& point) override;
  bool IsEof() override;
  /// The attribute fields of the header's format, whatever the field mask.
  bool DefineFields() override;
  void SetAddFieldIndices() override;
  /// The header; false for formats above 10 (compressed content too) and records shorter than the format's.
  bool LoadHeaders() override;
  std::int64_t GetPointCountImplement() override;

  const LasHeader& GetHeader() const { return header_; }

  /// Decodes one record; `fields` and `counts` may be null (coordinates and colour only).
  struct DecodeContext {
    const LasHeader* header;
    std::uint64_t mask;
    qel::UserStruct* fields;
    const std::int32_t* fieldIndices;
    LasInfo* counts;
    bool withEntryFields;
  };
  using Decoder = void (*)(const unsigned char* record, ColoredPoint& point, const DecodeContext& context);

 private:
  /// Reads the next block of records; false at the end or after a read error.
  bool Refill();
  DecodeContext Context(std::uint64_t mask, bool withFields);

  LasHeader header_;
  LasInfo* lasInfo_;
  bool withEntryFields_;
  std::int32_t fieldIndices_[38]{};
  Decoder decoder_ = nullptr;
  qel::Array<unsigned char> block_;
  std::uint64_t blockRecords_ = 0;  ///< Whole records in the block.
  std::uint64_t nextRecord_ = 0;    ///< Index of the next record of the block.
  std::uint64_t recordsLeft_ = 0;   ///< Records still to be read from the stream.
  bool ended_ = false;
};

}  // namespace qpcd
