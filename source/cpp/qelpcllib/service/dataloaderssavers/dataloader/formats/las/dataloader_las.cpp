/*
 * Turns the bytes of a LAS file into points, cutting records out of a memory block and decoding
 * them with a routine chosen once from the header. LoadHeaders has to succeed first: it checks the
 * header, picks the decoder, sets recordsLeft_ and allocates the block. SetAddFieldIndices then
 * links attributes to destination fields by name, so it must follow DefineFields or any other
 * change of those fields. LoadPoint walks through the block and calls Refill when it is used up.
 * GetRangeFromHeader works on the same block and position, but leaves the record it decodes for
 * LoadPoint to deliver.
 */
#include "qelpcllib/service/dataloaderssavers/dataloader/formats/las/dataloader_las.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <utility>

#include "qellibrary/log/log.h"
#include "qellibrary/names/pointattributes.h"
#include "qellibrary/userstruct/values.h"
#include "qelpcllib/service/dataloaderssavers/formats/las/lasattributes.h"

namespace qpcd {

namespace {

using qel::DataType;
using qel::LoadValue;

// Target size of a block, cut down to whole records in LoadHeaders: 34-byte records give 30840 per
// block, or 1048560 bytes.
constexpr std::uint64_t kBlockBytes = 1 << 20;

/// The record's attributes into the current record of the destination.
struct FieldWriter {
  qel::UserStruct& fields;
  // Destination field index per las:: attribute number, negative where the destination has no such
  // field.
  const std::int32_t* indices;
  unsigned char* record;

  // T is deduced from the argument and selects the Set instantiation. Callers therefore cast
  // masked bits back to std::uint8_t, since the bit operators would otherwise yield int.
  template <typename T>
  void Put(int attribute, T value) const {
    // Attributes without a field and fields marked constant are passed over, so decoders can put
    // everything their format holds without asking what the destination wants.
    const int i = indices[attribute];
    if (i < 0 || fields.headers[i].isConstant != 0) return;
    fields.Set<T>(value, i, record, false);
  }
};

// The steps of the decoder run once per point read: they are inlined, so that each format keeps one function.

/// The attributes of the 20-byte core of formats 0 to 5; gives the classification.
[[gnu::always_inline]] inline std::uint8_t PutLegacyCore(const unsigned char* r, const FieldWriter& w) {
  // Bit fields from the low end: 3 bits return number, 3 bits number of returns, then direction
  // and edge. 0x51 gives return 1 of 2, direction 1, edge 0.
  const std::uint8_t returns = r[14];
  const std::uint8_t classByte = r[15];
  // The class takes only the low 5 bits, so it stays within 0 to 31; the three bits above are
  // flags. 0x42 is class 2 with the key point flag set.
  const std::uint8_t classification = classByte & 31;
  w.Put(las::kReturnNumber, static_cast<std::uint8_t>(returns & 7));
  w.Put(las::kNumberOfReturns, static_cast<std::uint8_t>((returns >> 3) & 7));
  w.Put(las::kScanDirection, static_cast<std::uint8_t>((returns >> 6) & 1));
  w.Put(las::kEdgeOfFlightLine, static_cast<std::uint8_t>((returns >> 7) & 1));
  w.Put(las::kClassification, classification);
  w.Put(las::kSynthetic, static_cast<std::uint8_t>((classByte >> 5) & 1));
  w.Put(las::kKeyPoint, static_cast<std::uint8_t>((classByte >> 6) & 1));
  w.Put(las::kWithHeld, static_cast<std::uint8_t>((classByte >> 7) & 1));
  w.Put(las::kScanAngleRank, LoadValue<std::int8_t>(r + 16));
  w.Put(las::kUserData, r[17]);
  w.Put(las::kPointSourceId, LoadValue<std::uint16_t>(r + 18));
  return classification;
}

/// The attributes of the 30-byte core of formats 6 to 10; gives the classification.
[[gnu::always_inline]] inline std::uint8_t PutExtendedCore(const unsigned char* r, const FieldWriter& w) {
  // Here both return values have 4 bits, so 0x52 means return 2 of 5.
  const std::uint8_t returns = r[14];
  // The class has its own byte in these formats, which leaves this one to the flags. 0x58 sets
  // overlap, scanner channel 1 and scan direction 1.
  const std::uint8_t flags = r[15];
  const std::uint8_t classification = r[16];
  w.Put(las::kReturnNumber, static_cast<std::uint8_t>(returns & 15));
  w.Put(las::kNumberOfReturns, static_cast<std::uint8_t>(returns >> 4));
  w.Put(las::kSynthetic, static_cast<std::uint8_t>(flags & 1));
  w.Put(las::kKeyPoint, static_cast<std::uint8_t>((flags >> 1) & 1));
  w.Put(las::kWithHeld, static_cast<std::uint8_t>((flags >> 2) & 1));
  w.Put(las::kOverlap, static_cast<std::uint8_t>((flags >> 3) & 1));
  w.Put(las::kScannerChannel, static_cast<std::uint8_t>((flags >> 4) & 3));
  w.Put(las::kScanDirection, static_cast<std::uint8_t>((flags >> 6) & 1));
  w.Put(las::kEdgeOfFlightLine, static_cast<std::uint8_t>((flags >> 7) & 1));
  w.Put(las::kClassification, classification);
  w.Put(las::kUserData, r[17]);
  // The angle is a 16-bit value at byte 18, which moves the point source to byte 20; the legacy
  // core has an 8-bit angle at 16 and the source at 18.
  w.Put(las::kScanAngle, LoadValue<std::int16_t>(r + 18));
  w.Put(las::kPointSourceId, LoadValue<std::uint16_t>(r + 20));
  return classification;
}

/// The attributes of a wave packet, and the entry point of the pulse when asked for.
[[gnu::always_inline]] inline void PutWavePacket(const unsigned char* p, const LasHeader& h,
                                                 bool withEntryFields, const FieldWriter& w) {
  w.Put(las::kWavePacketIndex, p[0]);
  // The packet is 29 bytes long and its wider fields start at odd offsets, so they are loaded from
  // bytes instead of through a typed pointer.
  w.Put(las::kWaveformOffset, LoadValue<std::uint64_t>(p + 1));
  w.Put(las::kWaveformSize, LoadValue<std::uint32_t>(p + 9));
  w.Put(las::kWaveformLocation, LoadValue<float>(p + 13));
  const float t[3] = {LoadValue<float>(p + 17), LoadValue<float>(p + 21), LoadValue<float>(p + 25)};
  w.Put(las::kXt, t[0]);
  w.Put(las::kYt, t[1]);
  w.Put(las::kZt, t[2]);
  if (withEntryFields) {
    // In double: a single-precision sum loses decimetres at survey coordinates.
    w.Put(las::kEntryX, h.offset[0] + static_cast<double>(t[0]));
    w.Put(las::kEntryY, h.offset[1] + static_cast<double>(t[1]));
    w.Put(las::kEntryZ, h.offset[2] + static_cast<double>(t[2]));
  }
}

// Decodes one record in the order coordinates, colour, fields. Format is a template argument so
// that the layout is a compile-time constant and branches for parts the format lacks disappear.
// The record must hold at least the layout's length in bytes, which LoadHeaders checks for the
// whole file.
template <int Format>
void DecodeRecord(const unsigned char* r, ColoredPoint& point, const DataLoader_Las::DecodeContext& c) {
  constexpr LasRecordLayout layout = kLasRecordLayouts[Format];
  const LasHeader& h = *c.header;
  if (Wants(c.mask, PointPart::Coordinates)) {
    // Stored integers are scaled first and then shifted: 123456 with scale 0.01 and offset 500000
    // gives 501234.56.
    point.x = LoadValue<std::int32_t>(r) * h.scale[0] + h.offset[0];
    point.y = LoadValue<std::int32_t>(r + 4) * h.scale[1] + h.offset[1];
    point.z = LoadValue<std::int32_t>(r + 8) * h.scale[2] + h.offset[2];
  }
  if (Wants(c.mask, PointPart::Colour)) {
    if constexpr (layout.rgb >= 0) {
      const std::uint16_t red = LoadValue<std::uint16_t>(r + layout.rgb);
      const std::uint16_t green = LoadValue<std::uint16_t>(r + layout.rgb + 2);
      const std::uint16_t blue = LoadValue<std::uint16_t>(r + layout.rgb + 4);
      // One decision per point: a nearly black channel of a 16-bit colour must stay dark.
      const int shift = (red > 255 || green > 255 || blue > 255) ? 8 : 0;
      // With red 0x1200 and green 200 all channels shift by 8, giving 18 and 0. If no channel
      // exceeds 255, the values are taken as bytes unchanged.
      point.SetColor(static_cast<std::uint8_t>(red >> shift), static_cast<std::uint8_t>(green >> shift),
                     static_cast<std::uint8_t>(blue >> shift));
    } else {
      // Formats without colour give mid grey, so a reused point does not keep an earlier colour.
      point.SetColor(128, 128, 128);
    }
  }
  // Without fields the work ends here, and the classification is not counted either. This lets
  // GetRangeFromHeader decode a record without counting it twice.
  if (!c.fields) return;
  unsigned char* record = c.fields->currentRecord.Data();
  if (!record) return;
  // Fields that the format declares but does not fill hold 0, not the bytes of an earlier point.
  std::memset(record, 0, c.fields->recordBytes);
  const FieldWriter w{*c.fields, c.fieldIndices, record};
  w.Put(las::kIntensity, LoadValue<std::uint16_t>(r + 12));
  const std::uint8_t classification = layout.extended ? PutExtendedCore(r, w) : PutLegacyCore(r, w);
  if constexpr (layout.nir >= 0) w.Put(las::kNir, LoadValue<std::uint16_t>(r + layout.nir));
  if constexpr (layout.gpsTime >= 0) w.Put(las::kGpsTime, LoadValue<double>(r + layout.gpsTime));
  if constexpr (layout.wavePacket >= 0) PutWavePacket(r + layout.wavePacket, h, c.withEntryFields, w);
  // Class 255 is left out of the counts. It can only come from the extended formats, whose class
  // is a full byte.
  if (c.counts && classification != 255) ++c.counts->classCounts[classification];
}

// Builds the table of decoders, one instantiation per format number, so that entry F decodes
// format F.
template <std::size_t... F>
constexpr std::array<DataLoader_Las::Decoder, sizeof...(F)> MakeDecoders(std::index_sequence<F...>) {
  return {&DecodeRecord<F>...};
}
// Indexed directly by the header's format number; LoadHeaders does so only after Layout() has
// accepted that format.
constexpr auto kDecoders = MakeDecoders(std::make_index_sequence<kLasFormatCount>());

// A destination field to create. SetAddFieldIndices finds fields by the names in
// qel::PointAttributeNames, so a row spelled differently there would never be filled.
struct FieldRow {
  std::wstring_view name;
  DataType type;
};
constexpr FieldRow kCommonFields[] = {{L"intensity", DataType::Uint16},
                                      {L"return_number", DataType::Uint8},
                                      {L"number_of_returns", DataType::Uint8},
                                      {L"scan_direction", DataType::Uint8},
                                      {L"edge_of_flight_line", DataType::Uint8},
                                      {L"user_data", DataType::Uint8},
                                      {L"classification", DataType::Uint8},
                                      {L"synthetic", DataType::Uint8},
                                      {L"keyPoint", DataType::Uint8},
                                      {L"point_source_id", DataType::Uint16},
                                      {L"with_held", DataType::Uint8}};
constexpr FieldRow kExtendedFields[] = {{L"classification_flags", DataType::Uint8},
                                        {L"GPSTime", DataType::Double},
                                        {L"scan_angle", DataType::Int16},
                                        {L"overlap", DataType::Uint8},
                                        {L"scanner_channel", DataType::Uint8}};
constexpr FieldRow kWaveFields[] = {{L"wave_packet_descriptor_index", DataType::Uint8},
                                    {L"byte_offset_to_waveform_data", DataType::Uint64},
                                    {L"waveform_packet_size_in_bytes", DataType::Uint32},
                                    {L"return_point_waveform_location", DataType::Float},
                                    {L"X(t)", DataType::Float},
                                    {L"Y(t)", DataType::Float},
                                    {L"Z(t)", DataType::Float}};
constexpr FieldRow kEntryFields[] = {
    {L"EntryX", DataType::Double}, {L"EntryY", DataType::Double}, {L"EntryZ", DataType::Double}};

}  // namespace

DataLoader_Las::DataLoader_Las(qel::UserStruct* destination, LasInfo* lasInfo, bool withEntryFields)
    : DataLoader_Base(destination), lasInfo_(lasInfo), withEntryFields_(withEntryFields) {
  header_.versionMinor = 2;
  header_.headerSize = 227;
  header_.offsetToPointData = 229;
  // With every index at -1, Put skips all attributes until SetAddFieldIndices has run.
  std::fill_n(fieldIndices_, 38, -1);
}

// Checks the header before anything depends on it, then prepares the stream, the record limit and
// the block. The order matters: the format must be known before its length is compared or its
// decoder looked up, and the length before it is used as a divisor.
bool DataLoader_Las::LoadHeaders() {
  if (!MoveFilePointerToStart()) return false;
  if (!header_.LoadFromFile(stream)) return qel::Fail(qel::Site{225});
  const LasRecordLayout* layout = header_.Layout();
  // Compressed content announces itself with a format of 128 and up.
  if (!layout)
    return qel::Fail("LAS point format " + std::to_string(header_.pointDataRecordFormat) + " is not read");
  // Longer records are accepted. Blocks are stepped through by the header's length, so a format 1
  // record of 34 bytes has its 28 known bytes decoded and the other 6 skipped.
  if (header_.pointDataRecordLength < layout->length)
    return qel::Fail("LAS records shorter than their format");
  // A scale of 0 puts every point of the file on the offset of that axis.
  for (int axis = 0; axis < 3; ++axis)
    if (header_.scale[axis] == 0.0)
      return qel::Fail(std::string("LAS scale factor of ") + "XYZ"[axis] + " is 0");
  // Points that started inside the public header would be read from its bytes.
  const std::uint16_t headerSize = header_.headerSize;
  const std::uint32_t offsetToPoints = header_.offsetToPointData;
  // The larger of the stated and the version's header size counts, so a header that understates
  // its own size does not weaken the check.
  const std::uint32_t headerBytes = std::max(headerSize, LasHeaderSizeFor(header_.versionMinor));
  if (offsetToPoints < headerBytes)
    return qel::Fail("LAS point data at " + std::to_string(offsetToPoints) +
                     " would start inside its public header of " + std::to_string(headerBytes) + " bytes");
  decoder_ = kDecoders[header_.pointDataRecordFormat];
  // Flags left from reading the header would make the seek fail.
  stream.clear();
  stream.seekg(header_.offsetToPointData, std::ios::beg);
  if (stream.fail()) return qel::Fail(qel::Site{233});
  // Waveform data or extended variable length records after the points: read only the announced points.
  recordsLeft_ = std::numeric_limits<std::uint64_t>::max();
  // The header is packed: its fields are copied, never bound to references.
  const std::uint64_t waveform = header_.startOfWaveformData,
                      firstExtendedVlr = header_.startOfFirstExtendedVlr;
  // Start of the nearest data behind the points, 0 if there is none. Each start is looked at only
  // from the minor version that defines it, and only if it lies behind the points.
  std::uint64_t after = 0;
  if (header_.versionMinor >= 3 && waveform > header_.offsetToPointData) after = waveform;
  if (header_.versionMinor >= 4 && firstExtendedVlr > header_.offsetToPointData)
    after = after == 0 ? firstExtendedVlr : std::min(after, firstExtendedVlr);
  if (after != 0) {
    // The records end where what follows them begins, whatever the count says.
    const std::uint64_t declared = header_.versionMinor >= 4 ? header_.pointCount : header_.legacyPointCount;
    // With points at 229, the following data at 10229 and 20-byte records, 500 fit; a declared 600
    // is cut to 500, a declared 400 stands.
    const std::uint64_t fit = (after - header_.offsetToPointData) / header_.pointDataRecordLength;
    recordsLeft_ = declared != 0 ? std::min(declared, fit) : fit;
  }
  const std::uint64_t perBlock = std::max<std::uint64_t>(1, kBlockBytes / header_.pointDataRecordLength);
  if (!block_.Create(static_cast<std::int64_t>(perBlock * header_.pointDataRecordLength)))
    return qel::Fail("No memory for a block of LAS records");
  // An empty block makes the first LoadPoint or GetRangeFromHeader call Refill.
  blockRecords_ = nextRecord_ = 0;
  ended_ = false;
  return true;
}

// Rebuilds the destination's fields from the header's format, so LoadHeaders must have run.
bool DataLoader_Las::DefineFields() {
  destination->Clear(true);
  const std::uint8_t format = header_.pointDataRecordFormat;
  const LasRecordLayout& layout = kLasRecordLayouts[format];
  auto append = [&](const auto& rows) {
    for (const FieldRow& row : rows) destination->AppendField(qel::AddField(row.name, row.type));
  };
  append(kCommonFields);
  if (layout.extended) append(kExtendedFields);
  if (layout.nir >= 0) destination->AppendField(qel::AddField(L"NIR", DataType::Uint16));
  // The extended rows already contain GPSTime and a 16-bit angle, so the legacy variants are added
  // only here and no name occurs twice.
  if (!layout.extended) {
    destination->AppendField(qel::AddField(L"scan_angle_rank", DataType::Int8));
    if (layout.gpsTime >= 0) destination->AppendField(qel::AddField(L"GPSTime", DataType::Double));
  }
  if (layout.wavePacket >= 0) append(kWaveFields);
  // Added for formats without a wave packet too; nothing writes them there and they stay 0.
  if (withEntryFields_) append(kEntryFields);
  return destination->Build();
}

// Slot k receives the field named by entry k of the name table, while Put reads the slot by las::
// number. The two orders must therefore agree.
void DataLoader_Las::SetAddFieldIndices() {
  for (int k = 0; k < qel::PointAttributeCount; ++k)
    fieldIndices_[k] = destination->FindField(std::wstring(qel::PointAttributeNames[k]));
}

// Takes the header's count, limited by what the file can hold. With 2229 bytes, points at 229 and
// 20-byte records, 100 are held: a count of 150 becomes 100, 60 stays 60, and 0 becomes 100.
std::int64_t DataLoader_Las::GetPointCountImplement() {
  std::uint64_t count = 0;
  if (header_.versionMajor == 1)
    count = header_.versionMinor >= 4 ? header_.pointCount : header_.legacyPointCount;
  // Never more than the file holds: a damaged count must not size anything.
  std::uint64_t held = 0;
  const auto size = StreamSize();
  // The comparison comes first because the unsigned subtraction would wrap for a file that ends
  // before its points.
  if (size && *size > header_.offsetToPointData && header_.pointDataRecordLength != 0)
    held = std::min((*size - header_.offsetToPointData) / header_.pointDataRecordLength, recordsLeft_);
  count = count == 0 ? held : std::min(count, held);
  return count > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
             ? kUnknownPointCount
             : static_cast<std::int64_t>(count);
}

// Replaces the block with the next records and restarts at its first one. Must be called only when
// the block is used up, since unread records would be lost.
bool DataLoader_Las::Refill() {
  if (ended_) return false;
  const std::uint64_t length = header_.pointDataRecordLength;
  const std::uint64_t wanted =
      std::min<std::uint64_t>(recordsLeft_, static_cast<std::uint64_t>(block_.GetCount()) / length);
  blockRecords_ = nextRecord_ = 0;
  if (wanted == 0) {
    ended_ = true;
    return false;
  }
  stream.read(reinterpret_cast<char*>(block_.Data()), static_cast<std::streamsize>(wanted * length));
  if (stream.bad()) SetReadError();
  // Only whole records count: 50 bytes of 20-byte records give 2, and the last 10 bytes are
  // dropped.
  blockRecords_ = static_cast<std::uint64_t>(std::max<std::streamsize>(stream.gcount(), 0)) / length;
  recordsLeft_ -= blockRecords_;
  // A short read means the stream has no more, so the next call finds nothing wanted and ends the
  // reading.
  if (blockRecords_ < wanted) recordsLeft_ = 0;
  if (blockRecords_ == 0) {
    ended_ = true;
    return false;
  }
  return true;
}

// Ties the counts to the fields: classifications are counted only when fields are asked for,
// selected by the mask and present in the destination.
DataLoader_Las::DecodeContext DataLoader_Las::Context(std::uint64_t mask, bool withFields) {
  const bool fields = withFields && Wants(mask, PointPart::Fields) && destination->count > 0;
  return {&header_,        mask, fields ? destination : nullptr, fieldIndices_, fields ? lasInfo_ : nullptr,
          withEntryFields_};
}

bool DataLoader_Las::LoadPoint(ColoredPoint& point) {
  if (!decoder_) return false;
  // The block is refilled only when a record is needed, so the end can show up here first.
  if (nextRecord_ >= blockRecords_ && !Refill()) return false;
  const unsigned char* record = block_.Data() + nextRecord_ * header_.pointDataRecordLength;
  ++nextRecord_;
  decoder_(record, point, Context(fieldMask, true));
  return true;
}

// When no data follows the points, recordsLeft_ is unbounded and only a short read reveals the
// end. If the file's last record also fills a block, this is still false and the next LoadPoint
// returns false.
bool DataLoader_Las::IsEof() {
  if (HasReadError() || ended_) return true;
  return nextRecord_ >= blockRecords_ && recordsLeft_ == 0;
}

// The range is written before the checks, so callers may use it only when the result is true.
bool DataLoader_Las::GetRangeFromHeader(qel::TMinMax2d<double>& range) {
  if (!stream.is_open() || !decoder_) return false;
  range.min.x = header_.minX;
  range.min.y = header_.minY;
  range.max.x = header_.maxX;
  range.max.y = header_.maxY;
  // Bounds that are not finite are no bounds at all: the points set the extent.
  if (!std::isfinite(header_.minX) || !std::isfinite(header_.maxX) || !std::isfinite(header_.minY) ||
      !std::isfinite(header_.maxY))
    return false;
  if (!(header_.maxX > header_.minX && header_.maxY > header_.minY)) return false;
  if (nextRecord_ >= blockRecords_ && !Refill()) return false;
  ColoredPoint first;
  // nextRecord_ is not advanced, so LoadPoint still delivers this record. Only coordinates are
  // decoded, which leaves the destination's current record untouched.
  decoder_(block_.Data() + nextRecord_ * header_.pointDataRecordLength, first,
           Context(static_cast<std::uint64_t>(PointPart::Coordinates), false));
  return header_.minX <= first.x && first.x < header_.maxX && header_.minY <= first.y &&
         first.y < header_.maxY;
}

}  // namespace qpcd
