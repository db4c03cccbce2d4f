#pragma once
// Writers of POI and DAT point files: x, y, z, an intensity scaled to 0..255 over the field's Offer range,
// and the colour. The header is written with count 0 first and rewritten with the count at closing.

#include <cstdint>

#include "qelpcllib/service/dataloaderssavers/datasaver/datasaver_base.h"

namespace qpcd {

/// The two formats differ only in their header and the bytes around a record body.
class DataSaver_PoiFamily : public DataSaver_Base {
 public:
  enum class Kind { Poi, Dat };
  DataSaver_PoiFamily(Kind kind, const qel::UserStruct& fields,
                      const qel::UserStructRecordRef* const* fieldsRef)
      : DataSaver_Base(fields, fieldsRef), kind_(kind) {}

  bool SavePoint(const ColoredPoint& point) override;
  void PrepareFields() override;
  bool SaveInitialHeaders() override { return SaveHeaders(0); }
  bool SaveFinalHeaders() override { return SaveHeaders(savedCount); }
  /// The header with this count; false, logged, for 2^31 points or more.
  bool SaveHeaders(std::uint64_t count);
  /// The stored intensity 0..255 of the current point.
  std::uint16_t ScaledIntensity() const;

 private:
  Kind kind_;
  int intensityField_ = -1;
};

class DataSaver_Poi : public DataSaver_PoiFamily {
 public:
  DataSaver_Poi(const qel::UserStruct& fields, const qel::UserStructRecordRef* const* fieldsRef)
      : DataSaver_PoiFamily(Kind::Poi, fields, fieldsRef) {}
};

class DataSaver_Dat_Kalv2 : public DataSaver_PoiFamily {
 public:
  DataSaver_Dat_Kalv2(const qel::UserStruct& fields, const qel::UserStructRecordRef* const* fieldsRef)
      : DataSaver_PoiFamily(Kind::Dat, fields, fieldsRef) {}
};

}  // namespace qpcd
