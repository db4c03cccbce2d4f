#pragma once
// The reader shared by the small binary formats of fixed records (POI, DAT, DBR): each record body holds
// x, y, z as doubles at its start, then an intensity and optionally a colour or the measuring position.

#include <cstdint>
#include <string_view>

#include "qelpcllib/service/dataloaderssavers/dataloader/dataloader_base.h"

namespace qpcd {

/// Where a format keeps its values in a record body; -1 where it has none.
struct FixedRecordLayout {
  std::uint16_t bodyBytes;
  bool prefixed;           ///< A byte n and n skipped bytes stand before each body.
  std::int16_t intensity;  ///< u16 on disk, read as Int16.
  std::int16_t colour;     ///< red, green, blue bytes.
  std::int16_t entry;      ///< EntryX, EntryY, EntryZ doubles.
  std::uint16_t headerBytes;
};

inline constexpr FixedRecordLayout kPoiLayout{30, true, 24, 26, -1, 18};
inline constexpr FixedRecordLayout kDatLayout{31, false, 24, 26, -1, 8};
inline constexpr FixedRecordLayout kDbrLayout{56, false, 48, -1, 24, 0};

class DataLoader_FixedRecord : public DataLoader_Base {
 public:
  DataLoader_FixedRecord(qel::UserStruct* destination, const FixedRecordLayout& layout)
      : DataLoader_Base(destination), layout_(layout) {}

  bool LoadPoint(ColoredPoint& point) override;
  bool DefineFields() override;
  void SetAddFieldIndices() override;

 protected:
  /// Records the file's size leaves room for after the header, at the smallest record size.
  std::int64_t RecordsInFile();

 private:
  static constexpr std::size_t kMaxBody = 56;
  const FixedRecordLayout& layout_;
  unsigned char body_[kMaxBody] = {};
  int intensityField_ = -1;
  int entryFields_[3] = {-1, -1, -1};
};

}  // namespace qpcd
