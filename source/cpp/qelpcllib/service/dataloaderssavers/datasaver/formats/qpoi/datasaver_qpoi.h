#pragma once
// Writer of qpoi point files: each point's 32 bytes with its flag byte, then its field record.

#include <cstdint>

#include "qelpcllib/service/dataloaderssavers/datasaver/datasaver_base.h"
#include "qelpcllib/service/dataloaderssavers/formats/qpoi/structures_qpoi.h"

namespace qpcd {

class DataSaver_Qpoi : public DataSaver_Base {
 public:
  DataSaver_Qpoi(const qel::UserStruct& fields, const qel::UserStructRecordRef* const* fieldsRef)
      : DataSaver_Base(fields, fieldsRef) {}

  /// The point, then the record of `userStruct.recordBytes` bytes (zeros without a fields reference, so
  /// that every record has the size the header announces).
  bool SavePoint(const ColoredPoint& point) override;
  bool SaveInitialHeaders() override { return SaveHeadersQpoi(0); }
  bool SaveFinalHeaders() override { return SaveHeadersQpoi(savedCount); }
  /// The header with the current range and this count, stamped now, and the field description.
  bool SaveHeadersQpoi(std::uint64_t count);

 private:
  QpoiHeader header_;
};

}  // namespace qpcd
