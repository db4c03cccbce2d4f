#pragma once
// Reader of qpoi point files: every point comes whole, with its stored flag byte, and passes only when the
// active-point qualifier accepts that byte.

#include <cstdint>

#include "qelpcllib/service/dataloaderssavers/dataloader/dataloader_base.h"
#include "qelpcllib/service/dataloaderssavers/formats/qpoi/structures_qpoi.h"

namespace qpcd {

class DataLoader_Qpoi : public DataLoader_Base {
 public:
  DataLoader_Qpoi(qel::UserStruct* destination, const ActivePointQualifier& qualifier)
      : DataLoader_Base(destination), qualifier_(qualifier) {}

  /// The header's XY range, always.
  bool GetRangeFromHeader(qel::TMinMax2d<double>& range) override;
  /// False at the end and for a point the qualifier refuses.
  bool LoadPoint(ColoredPoint& point) override;
  /// The header, then the field description, which the destination takes over.
  bool LoadHeaders() override;
  std::int64_t GetPointCountImplement() override;

 private:
  QpoiHeader header_;
  ActivePointQualifier qualifier_;
  qel::UserStruct fileStruct_;
};

}  // namespace qpcd
