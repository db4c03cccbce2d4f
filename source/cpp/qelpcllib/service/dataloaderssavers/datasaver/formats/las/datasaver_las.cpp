/*
 * Packs points and their user fields into fixed-length LAS records and keeps the header's figures
 * in step with them. PrepareFields maps attribute numbers to field indices, SaveHeadersLas picks
 * the record format from that map, and SavePoint lays out each record by that format, so they have
 * to run in this order. SavePoint and CountReturn gather bounds and per-return counts along the
 * way, and a closing SaveHeadersLas writes them over the header made at the start.
 */
#include "qelpcllib/service/dataloaderssavers/datasaver/formats/las/datasaver_las.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <limits>
#include <string>

#include <fmt/format.h>

#include "qellibrary/log/log.h"
#include "qellibrary/names/pointattributes.h"
#include "qellibrary/userstruct/values.h"
#include "qelpcllib/service/dataloaderssavers/formats/las/lasattributes.h"

namespace qpcd {

namespace {

using qel::StoreValue;

/// LAS class of each point kind.
constexpr std::uint8_t kKindClasses[16] = {1, 5, 3, 4, 15, 6, 9, 14, 16, 13, 10, 8, 7, 17, 19, 20};
// An exclusive limit: a count of 4294967295 is refused, and the legacy return counters stop at
// 4294967294.
constexpr std::uint32_t kLegacyCountLimit = 0xFFFFFFFFu;

/// The scaled coordinate, or none when it cannot be stored.
bool Scaled(double value, double offset, double scale, std::int32_t& out) {
  // Rounds to the nearest step: 12.346 with offset 10 and scale 0.01 gives 234.6, stored as 235.
  const double s = std::round((value - offset) / scale);
  // Tested before the cast, because converting a double outside the 32-bit range to an integer is
  // undefined; NaN and infinity fail here too.
  if (!std::isfinite(s) || s < -2147483648.0 || s > 2147483647.0) return false;
  out = static_cast<std::int32_t>(s);
  return true;
}

/// The attributes of the point being written, by attribute number; an attribute without a field is 0.
struct AttributeReader {
  // Both members only refer to the caller's data, so a reader must not outlive the record
  // reference or the index array.
  const qel::UserStructRecordRef& fields;
  const std::int32_t* indices;

  template <typename T>
  T Get(int attribute) const {
    const int i = indices[attribute];
    return i < 0 ? T{} : FieldValue<T>(fields, i);
  }
  /// A one-bit attribute: 0 for zero and below, else 1.
  unsigned Bit(int attribute) const {
    // Read as a double so that a fraction counts as set: 0.5 gives 1, which an integer read could
    // lose.
    const double v = Get<double>(attribute);
    return v > 1.0 ? 1u : v < 0.0 ? 0u : (v != 0.0 ? 1u : 0u);
  }
};

/// The intensity as stored: integer fields as they are, others scaled from their offer range to 0 to 255.
std::uint16_t IntensityValue(const qel::UserStruct& layout, const qel::UserStructRecordRef& fields,
                             int intensity) {
  if (intensity < 0) return 0;
  if (qel::IsIntegerType(layout.headers[intensity].dataType))
    return FieldValue<std::uint16_t>(fields, intensity);
  const qel::TMinMax<double> range = layout.GetRange(intensity, qel::OfferRange);
  // With a range of 0 to 1, the value 0.5 gives 127.5 and is cut to 127. An empty span divides by
  // zero: the result is then infinite or NaN, and the negated comparison below sends NaN to 0
  // before the cast.
  const double t = (FieldValue<double>(fields, intensity) - range.min) / (range.max - range.min) * 255.0;
  return t > 255.0 ? 255 : !(t >= 0.0) ? 0 : static_cast<std::uint16_t>(t);
}

/// Bytes 14 to 19 of formats 0 to 5; gives the return number.
std::uint32_t StoreLegacyCore(unsigned char* r, const AttributeReader& a) {
  // Out-of-range values saturate: masking would turn class 34 into ground or return 9 into 1.
  const std::uint32_t returnNumber = std::min<std::uint32_t>(a.Get<std::uint8_t>(las::kReturnNumber), 7);
  const std::uint32_t returns = std::min<std::uint32_t>(a.Get<std::uint8_t>(las::kNumberOfReturns), 7);
  const std::uint8_t cls = a.Get<std::uint8_t>(las::kClassification);
  // Three bits each for return number and return count, then two flags: return 2 of 3 with the
  // scan direction set is 2 + 24 + 64 = 90.
  r[14] = static_cast<std::uint8_t>(returnNumber + returns * 8 + a.Bit(las::kScanDirection) * 64 +
                                    a.Bit(las::kEdgeOfFlightLine) * 128);
  // The class has five bits here, so one above 31 becomes 1 and cannot spill into the flag bits.
  // Class 6 with the key point flag is 6 + 64 = 70.
  r[15] = static_cast<std::uint8_t>((cls > 31 ? 1 : cls) + a.Bit(las::kSynthetic) * 32 +
                                    a.Bit(las::kKeyPoint) * 64 + a.Bit(las::kWithHeld) * 128);
  StoreValue(r + 16, a.Get<std::int8_t>(las::kScanAngleRank));
  r[17] = a.Get<std::uint8_t>(las::kUserData);
  StoreValue(r + 18, a.Get<std::uint16_t>(las::kPointSourceId));
  return returnNumber;
}

/// Bytes 14 to 21 of formats 6 to 10; gives the return number.
std::uint32_t StoreExtendedCore(unsigned char* r, const AttributeReader& a) {
  const std::uint32_t returnNumber = std::min<std::uint32_t>(a.Get<std::uint8_t>(las::kReturnNumber), 15);
  const std::uint32_t returns = std::min<std::uint32_t>(a.Get<std::uint8_t>(las::kNumberOfReturns), 15);
  const std::uint32_t channel = std::min<std::uint32_t>(a.Get<std::uint8_t>(las::kScannerChannel), 3);
  // Four bits each, hence the limit of 15 above: return 3 of 5 is 3 + 80 = 83.
  r[14] = static_cast<std::uint8_t>(returnNumber + returns * 16);
  // Flags in the low four bits, the channel in the next two: overlap on channel 2 is 8 + 32 = 40.
  r[15] = static_cast<std::uint8_t>(a.Bit(las::kSynthetic) + a.Bit(las::kKeyPoint) * 2 +
                                    a.Bit(las::kWithHeld) * 4 + a.Bit(las::kOverlap) * 8 + channel * 16 +
                                    a.Bit(las::kScanDirection) * 64 + a.Bit(las::kEdgeOfFlightLine) * 128);
  // The class has a whole byte in these formats, so classes above 31 are kept.
  r[16] = a.Get<std::uint8_t>(las::kClassification);
  r[17] = a.Get<std::uint8_t>(las::kUserData);
  // The angle takes two bytes here instead of one, which moves the point source id from byte 18 to
  // byte 20.
  StoreValue(r + 18, a.Get<std::int16_t>(las::kScanAngle));
  StoreValue(r + 20, a.Get<std::uint16_t>(las::kPointSourceId));
  return returnNumber;
}

/// The near-infrared channel, GPS time and wave packet, where the format has them.
void StoreOptionalBlocks(unsigned char* r, const LasRecordLayout& layout, const AttributeReader& a) {
  // A negative offset in the layout means that the format lacks the block.
  if (layout.nir >= 0) StoreValue(r + layout.nir, a.Get<std::uint16_t>(las::kNir));
  if (layout.gpsTime >= 0) StoreValue(r + layout.gpsTime, a.Get<double>(las::kGpsTime));
  if (layout.wavePacket < 0) return;
  // The packet is 29 bytes without gaps: index 1, offset 8, size 4, location 4 and three floats of
  // 4.
  unsigned char* p = r + layout.wavePacket;
  p[0] = a.Get<std::uint8_t>(las::kWavePacketIndex);
  StoreValue(p + 1, a.Get<std::uint64_t>(las::kWaveformOffset));
  StoreValue(p + 9, a.Get<std::uint32_t>(las::kWaveformSize));
  StoreValue(p + 13, a.Get<float>(las::kWaveformLocation));
  StoreValue(p + 17, a.Get<float>(las::kXt));
  StoreValue(p + 21, a.Get<float>(las::kYt));
  StoreValue(p + 25, a.Get<float>(las::kZt));
}

}  // namespace

DataSaver_Las::DataSaver_Las(const qel::UserStruct& fields, const qel::UserStructRecordRef* const* fieldsRef,
                             const LasProperties& properties, const ExpectedRange& expected)
    : DataSaver_Base(fields, fieldsRef),
      header_(properties.versionMinor, properties.scale, properties.offset),
      properties_(properties),
      expected_(expected) {
  // The zeros from the member's initializer would mean field 0 for every attribute; -1 means no
  // field.
  std::fill_n(fieldIndices_, 38, -1);
}

// The no-kind flag is tested first, so the kind bits are not looked at when it is set.
std::uint8_t DataSaver_Las::ClassFromFlags(std::uint8_t flags) {
  if (HasFlag(flags, PointFlag::NoKind)) return 2;
  return kKindClasses[flags & static_cast<std::uint8_t>(PointFlag::KindMask)];
}

// Has to run before the first header, whose record format depends on these indices. The array has
// 38 entries, so PointAttributeCount must not exceed that.
void DataSaver_Las::PrepareFields() {
  for (int k = 0; k < qel::PointAttributeCount; ++k)
    fieldIndices_[k] = userStruct.count > 0 && userStruct.constBytes > 0
                           ? userStruct.FindField(std::wstring(qel::PointAttributeNames[k]))
                           : -1;
}

// Makes the version tests of SaveHeadersLas without touching the stream, then tests the scales.
bool DataSaver_Las::CheckSettings() {
  if (header_.versionMajor != 1) return qel::Fail(qel::Site{121, "qpcd::DataSaver_Las::SaveHeadersLas"});
  if (header_.versionMinor > 4)
    return qel::Fail("LAS minor version " + std::to_string(header_.versionMinor) + " is not written");
  return CheckScales();
}

bool DataSaver_Las::CheckScales() const {
  constexpr char kAxes[3] = {'x', 'y', 'z'};
  for (int i = 0; i < 3; ++i) {
    const double scale = header_.scale[i], offset = header_.offset[i];
    if (!std::isfinite(offset))
      return qel::Fail(fmt::format("the LAS {} offset {} is not finite", kAxes[i], offset));
    const qel::TMinMax<double>& r = expected_[i];
    // An empty range means that the caller does not know the coordinates; SavePoint still tests
    // each point.
    if (r.IsEmpty()) continue;
    // Scaling keeps the order of values, so testing both ends covers all between them. With offset
    // 0 and scale 0.01, a maximum of 30000000 would need 3000000000 and is refused. With scale
    // 1000, a range from 10 to 400 gives 0 at both ends and is refused as too coarse.
    std::int32_t low = 0, high = 0;
    if (!Scaled(r.min, offset, scale, low) || !Scaled(r.max, offset, scale, high))
      return qel::Fail(fmt::format(
          "the LAS {0} scale {1} and offset {2} cannot hold the points' {0} from {3} to {4}: a record "
          "holds (x - offset) / scale as a 32-bit integer",
          kAxes[i], scale, offset, r.min, r.max));
    // A scale so coarse that every coordinate rounds to the offset keeps nothing of the points on that axis.
    if (low == 0 && high == 0 && (r.min != offset || r.max != offset))
      return qel::Fail(fmt::format(
          "the LAS {0} scale {1} would write every {0} of the points, from {2} to {3}, as the offset {4}",
          kAxes[i], scale, r.min, r.max, offset));
  }
  return true;
}

bool DataSaver_Las::SaveHeadersLas(std::uint64_t count) {
  if (header_.versionMajor != 1) return qel::Fail(qel::Site{121});
  if (header_.versionMinor > 4)
    return qel::Fail("LAS minor version " + std::to_string(header_.versionMinor) + " is not written");
  // Version 1.4 carries the count in pointCount and leaves the legacy count 0; older versions have
  // just the legacy one.
  if (header_.versionMinor == 4) {
    header_.pointCount = count;
    header_.legacyPointCount = 0;
  } else {
    if (count >= kLegacyCountLimit) return qel::Fail(qel::Site{121});
    header_.legacyPointCount = static_cast<std::uint32_t>(count);
  }
  MoveFilePointerToStart();
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  header_.creationDayOfYear = static_cast<std::uint16_t>(local.tm_yday + 1);
  header_.creationYear = static_cast<std::uint16_t>(local.tm_year + 1900);
  // Runs at both header writes. The field indices must not change in between, or the closing
  // header would announce another format than the records have.
  header_.ChoosePointFormat(fieldIndices_);
  header_.minX = minimum[0];
  header_.minY = minimum[1];
  header_.minZ = minimum[2];
  header_.maxX = maximum[0];
  header_.maxY = maximum[1];
  header_.maxZ = maximum[2];
  // The object's bytes are the file's bytes, so the member layout of LasHeader must match the
  // format.
  stream.write(reinterpret_cast<const char*>(&header_), LasHeaderSizeFor(header_.versionMinor));
  const std::uint32_t padding = header_.offsetToPointData - LasHeaderSizeFor(header_.versionMinor);
  for (std::uint32_t i = 0; i < padding; ++i) stream.put('\0');
  // After the first header this is where the records begin; at closing it is behind the last
  // record.
  stream.seekp(0, std::ios::end);
  return !stream.fail();
}

void DataSaver_Las::CountReturn(std::uint32_t returnNumber) {
  // Return number 0 means no field or no value, and has no counter.
  if (returnNumber == 0 || header_.versionMajor != 1) return;
  const std::uint32_t r = returnNumber - 1;
  if (header_.versionMinor == 4) {
    // Return n is counted in slot n - 1. Version 1.4 has 15 slots; older versions have 5, so their
    // returns 6 and 7 go uncounted.
    if (r < 15) ++header_.pointsByReturn[r];
  } else if (r < 5 && header_.legacyPointsByReturn[r] + 1 < kLegacyCountLimit) {
    ++header_.legacyPointsByReturn[r];
  }
}

bool DataSaver_Las::SavePoint(const ColoredPoint& point) {
  const LasRecordLayout* layout = header_.Layout();
  if (!layout) return false;
  std::int32_t xyz[3];
  // All three axes are tested before anything is written or counted, so a refused point leaves
  // file, bounds and counters as they were.
  if (!Scaled(point.x, header_.offset[0], header_.scale[0], xyz[0]) ||
      !Scaled(point.y, header_.offset[1], header_.scale[1], xyz[1]) ||
      !Scaled(point.z, header_.offset[2], header_.scale[2], xyz[2]))
    return qel::Fail("A coordinate outside the range of the LAS scale and offset");
  unsigned char* r = record_;
  // Clears the previous point's bytes; whatever the format or the fields do not supply stays 0.
  // The layout's length must fit the 128 bytes of record_.
  std::fill_n(r, layout->length, 0);
  for (int i = 0; i < 3; ++i) StoreValue(r + std::ptrdiff_t{4} * i, xyz[i]);
  if (layout->rgb >= 0) {
    // The 16-bit colour slots take the 0 to 255 values unscaled: red 200 is written as 200.
    StoreValue<std::uint16_t>(r + layout->rgb, point.red);
    StoreValue<std::uint16_t>(r + layout->rgb + 2, point.green);
    StoreValue<std::uint16_t>(r + layout->rgb + 4, point.blue);
  }
  if (userStruct.count > 0 && userStruct.constBytes > 0) {
    const qel::UserStructRecordRef fields = Fields();
    const AttributeReader attributes{fields, fieldIndices_};
    StoreValue(r + 12, IntensityValue(userStruct, fields, fieldIndices_[las::kIntensity]));
    const std::uint32_t returnNumber =
        layout->extended ? StoreExtendedCore(r, attributes) : StoreLegacyCore(r, attributes);
    StoreOptionalBlocks(r, *layout, attributes);
    CountReturn(returnNumber);
  }
  // Comes after the core bytes because it replaces the class taken from the fields. In the older
  // formats the mask keeps the three flag bits: 70 (class 6, key point) with class 5 becomes 64 +
  // 5 = 69.
  if (properties_.Has(LasOption::KeepFlags)) {
    const std::uint8_t cls = ClassFromFlags(point.flags);
    if (layout->extended)
      r[16] = cls;
    else
      r[15] = static_cast<std::uint8_t>((r[15] & 0xE0) | (cls & 31));
  }
  stream.write(reinterpret_cast<const char*>(r), layout->length);
  for (int i = 0; i < 3; ++i) {
    // The bounds use the coordinate as a reader will recompute it, not the original: 12.346 stored
    // as 235 counts as 12.35.
    const double written = xyz[i] * header_.scale[i] + header_.offset[i];
    minimum[i] = std::min(minimum[i], written);
    maximum[i] = std::max(maximum[i], written);
  }
  return !stream.fail();
}

}  // namespace qpcd
