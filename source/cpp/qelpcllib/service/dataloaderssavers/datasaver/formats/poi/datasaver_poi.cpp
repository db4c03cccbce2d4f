/*
 * Writes fixed 31-byte records behind a short header that holds the point count. PrepareFields
 * finds the intensity field that ScaledIntensity reads for each SavePoint, so it has to run before
 * the points. SaveHeaders overwrites the header in place and returns to the end of the file, which
 * lets it serve both opening and closing.
 */
#include "qelpcllib/service/dataloaderssavers/datasaver/formats/poi/datasaver_poi.h"

#include <cstring>

#include "qellibrary/log/log.h"
#include "qellibrary/userstruct/values.h"

namespace qpcd {

namespace {
// The count is stored as a signed 32-bit integer, so 2147483647 is the highest that fits.
constexpr std::uint64_t kCountLimit = 0x80000000ull;
constexpr unsigned char kMarker = 0xFF;
}  // namespace

void DataSaver_PoiFamily::PrepareFields() { intensityField_ = userStruct.FindField(L"intensity"); }

std::uint16_t DataSaver_PoiFamily::ScaledIntensity() const {
  const qel::UserStructRecordRef fields = Fields();
  if (!IsSet(fields) || intensityField_ < 0) return 0;
  const qel::TMinMax<double> range = userStruct.GetRange(intensityField_, qel::OfferRange);
  // Read as a double: an Int16 read would clip Uint16 values and turn fractions of 0..1 into 0.
  const double t =
      (FieldValue<double>(fields, intensityField_) - range.min) / (range.max - range.min) * 255.0;
  if (t > 255.0) return 255;
  // Written as a negation so that NaN, from 0 / 0 over an empty range, also gives 0 and never
  // reaches the cast.
  if (!(t >= 0.0)) return 0;
  return static_cast<std::uint16_t>(t);
}

bool DataSaver_PoiFamily::SavePoint(const ColoredPoint& point) {
  unsigned char record[32] = {};
  std::size_t at = 0;
  // POI puts a zero byte in front, which moves the marker from byte 29 to byte 30; both kinds thus
  // fill 31 bytes.
  if (kind_ == Kind::Poi) record[at++] = 0;
  qel::StoreValue(record + at, point.x);
  qel::StoreValue(record + at + 8, point.y);
  qel::StoreValue(record + at + 16, point.z);
  qel::StoreValue(record + at + 24, ScaledIntensity());
  record[at + 26] = point.red;
  record[at + 27] = point.green;
  record[at + 28] = point.blue;
  record[at + 29] = kMarker;
  // DAT records end with a zero byte after the marker.
  stream.write(reinterpret_cast<const char*>(record), 31);
  return !stream.fail();
}

bool DataSaver_PoiFamily::SaveHeaders(std::uint64_t count) {
  if (count >= kCountLimit)
    return qel::Fail(kind_ == Kind::Poi ? qel::Site{91, "qpcd::DataSaver_Poi::SaveHeadersPoi"}
                                        : qel::Site{87, "qpcd::DataSaver_Dat_Kalv2::SaveHeadersDatKalv2"});
  MoveFilePointerToStart();
  unsigned char header[18] = {};
  std::size_t bytes = 0;
  if (kind_ == Kind::Poi) {
    // The 10 bytes include the closing zero of the text; bytes 10 to 13 stay 0 before the count.
    std::memcpy(header, "PointFile", 10);
    qel::StoreValue(header + 14, static_cast<std::int32_t>(count));
    bytes = 18;
  } else {
    qel::StoreValue(header + 4, static_cast<std::int32_t>(count));
    bytes = 8;
  }
  stream.write(reinterpret_cast<const char*>(header), static_cast<std::streamsize>(bytes));
  // The next point follows the points already written.
  stream.seekp(0, std::ios::end);
  return !stream.fail();
}

}  // namespace qpcd
