#pragma once
// Reader of elevation-model grids in GML (a "<Dataset" root): one point per grid cell whose tuple names a
// known surface type and a height other than the no-data value -9999. A cell is placed at its north-west
// corner (row 0 on the upper latitude, column 0 on the lower longitude) and converted to plane coordinates
// by the host's function. UTF-8 and Shift_JIS files are read alike as bytes; only the surface-type names
// differ. A tuple ends at CR, LF or the end of the list.

#include <cstdint>
#include <string_view>

#include "qelpcllib/service/dataloaderssavers/dataloader/dataloader.h"
#include "qelpcllib/service/dataloaderssavers/formats/xml/xmldocument.h"

namespace qpcd {

enum class GsiEncoding { Utf8, ShiftJis };

class DataLoader_Xml_GSI : public DataLoader_Base {
 public:
  DataLoader_Xml_GSI(qel::UserStruct* destination, GsiEncoding encoding, LlToXyFunction llToXy)
      : DataLoader_Base(destination), encoding_(encoding), llToXy_(llToXy) {}

  bool LoadPoint(ColoredPoint& point) override;
  bool IsEof() override;
  bool DefineFields() override;
  /// Parses the file and takes the grid. False, logged, for a missing element, a grid without rows or
  /// columns, or no conversion function.
  bool LoadHeaders() override;
  /// ceil(characters of the tuple list / 15).
  std::int64_t GetPointCountImplement() override { return estimate_; }

 private:
  bool IsSurfaceType(std::string_view type) const;

  GsiEncoding encoding_;
  LlToXyFunction llToXy_;
  XmlDocument document_;
  double lower_[2] = {0.0, 0.0};  ///< Latitude, longitude.
  double upper_[2] = {0.0, 0.0};
  std::int64_t rows_ = 0;
  std::int64_t columns_ = 0;
  std::string_view tuples_;
  std::size_t position_ = 0;
  /// The next "," at or after position_, npos when there is none: found once for every line before it.
  std::size_t comma_ = std::string_view::npos;
  bool ended_ = true;
  std::int64_t gridIndex_ = 0;
  std::int64_t estimate_ = 0;
};

}  // namespace qpcd
