#pragma once
// Writer of LAS 1.0 to 1.4 files: the public header block without variable length records, two zero
// bytes, then one record per point in the format that the minor version and the fields call for. The
// header is rewritten at closing with the count, the bounds and the per-return counts.

#include <cstdint>

#include "qelpcllib/service/dataloaderssavers/datasaver/datasaver_base.h"
#include "qelpcllib/service/dataloaderssavers/formats/las/lasheader.h"

namespace qpcd {

class DataSaver_Las : public DataSaver_Base {
 public:
  /// `expected`: where the caller knows it, the range of each coordinate of the points to come (an empty
  /// range where it does not).
  DataSaver_Las(const qel::UserStruct& fields, const qel::UserStructRecordRef* const* fieldsRef,
                const LasProperties& properties, const ExpectedRange& expected = {});

  /// One record. False, writing nothing, when a scaled coordinate is not finite or outside 32 bits.
  bool SavePoint(const ColoredPoint& point) override;
  void PrepareFields() override;
  /// False, logged as SaveHeadersLas logs it, for a version this writer cannot make; false with the reason
  /// for an offset that is not finite, and for a scale and offset that cannot hold the expected range or
  /// at which every coordinate of an axis would be written as its offset: the points would keep nothing of
  /// that axis.
  bool CheckSettings() override;
  bool SaveInitialHeaders() override { return SaveHeadersLas(0); }
  bool SaveFinalHeaders() override { return SaveHeadersLas(savedCount); }
  /// Writes the header for `count` points. False, logged, for a version this writer cannot make or more
  /// points than the version can count.
  bool SaveHeadersLas(std::uint64_t count);

  const LasHeader& GetHeader() const { return header_; }
  /// The LAS class of a point's flag byte: 2 without a kind, else by the kind table.
  static std::uint8_t ClassFromFlags(std::uint8_t flags);

 private:
  void CountReturn(std::uint32_t returnNumber);
  bool CheckScales() const;

  LasHeader header_;
  LasProperties properties_;
  ExpectedRange expected_;
  std::int32_t fieldIndices_[38]{};
  unsigned char record_[128] = {};
};

}  // namespace qpcd
