#pragma once
// Writer of delimited text point files: one line per point, CR LF, coordinates and real fields with six
// decimals, colours and integer fields as integers; a header line of the column names when asked for.

#include <cstdint>
#include <string>
#include <vector>

#include "qelpcllib/service/dataloaderssavers/datasaver/datasaver_base.h"
#include "qelpcllib/service/dataloaderssavers/formats/txt/textcolumns.h"
#include "qelpcllib/service/dataloaderssavers/formats/txt/txtreadersettings.h"

namespace qpcd {

class DataSaver_Txt : public DataSaver_Base {
 public:
  DataSaver_Txt(const qel::UserStruct& fields, const qel::UserStructRecordRef* const* fieldsRef,
                const qel::UserStruct& columns, const TxtReaderSettings& settings);

  /// One line; false when the write failed.
  bool SavePoint(const ColoredPoint& point) override;
  /// False without columns.
  bool CheckSettings() override;
  /// Column codes, then the names line and the empty header lines.
  bool SaveInitialHeaders() override;
  bool SaveFinalHeaders() override { return true; }

 private:
  std::vector<TextColumn> columns_;
  TxtReaderSettings settings_;
  char delimiter_;
  std::string line_;
};

}  // namespace qpcd
