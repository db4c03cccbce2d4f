// The serialised header of a user struct, as point-cloud, trimesh and point files store it:
//
//   offset           size         content
//   0                4            count c (i32)
//   4                600 c        the field records
//   4 + 600c         B each       Absolute minimum, Absolute maximum, Offer minimum, Offer maximum (full
//   records) 4 + 600c + 4B    20480 c      per field its 2560 histogram counters (u64)
//
// B is constBytes. A struct without fields is the count alone. The Ramp range is not stored: it is Offer.

#include <cstring>
#include <limits>
#include <numeric>

#include "platform/platform.h"
#include "qellibrary/names/names.h"
#include "qellibrary/userstruct/userstruct.h"

namespace qel {

namespace {

constexpr std::uint64_t FieldRecordBytes = sizeof(AddField);
constexpr std::uint64_t HistogramBytes = UserStructHistogramBins * sizeof(std::uint64_t);
constexpr std::uint64_t BytesPerField = FieldRecordBytes + HistogramBytes;
/// The stored ranges in file order.
constexpr std::pair<int, bool> StoredRanges[4] = {
    {AbsoluteRange, false}, {AbsoluteRange, true}, {OfferRange, false}, {OfferRange, true}};

/// Header bytes for c fields and B bytes per full record; beyond what a 32-bit size can state, none.
std::optional<std::int32_t> HeaderBytes(std::int64_t fields, std::uint64_t fullRecordBytes) {
  if (fields <= 0 || fullRecordBytes == 0) return 4;
  const std::uint64_t bytes = 4 + BytesPerField * static_cast<std::uint64_t>(fields) + 4 * fullRecordBytes;
  if (bytes > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) return std::nullopt;
  return static_cast<std::int32_t>(bytes);
}

void WriteZeros(std::ostream& stream, std::uint64_t bytes) {
  static const char zeros[4096] = {};
  while (bytes > 0 && stream) {
    const std::uint64_t n = std::min<std::uint64_t>(bytes, sizeof zeros);
    stream.write(zeros, static_cast<std::streamsize>(n));
    bytes -= n;
  }
}

bool ReadBytes(std::istream& stream, void* target, std::uint64_t bytes) {
  stream.read(static_cast<char*>(target), static_cast<std::streamsize>(bytes));
  return static_cast<std::uint64_t>(stream.gcount()) == bytes && !stream.fail();
}

}  // namespace

std::int32_t UserStruct::GetHeadersByteSize() const { return HeaderBytes(count, constBytes).value_or(4); }

std::int32_t UserStruct::Write(std::ostream& stream) const {
  const bool hasLayout = count > 0 && constBytes > 0 && HeaderBytes(count, constBytes).has_value();
  if (count > 0 && constBytes == 0)
    platform::ShowMessageBox(L"Memory error", L"Trying to save userStruct header with constBytes == 0");
  // A count without the records that it announces would make a reader take what follows for field records.
  const std::int32_t storedCount = hasLayout ? count : 0;
  stream.write(reinterpret_cast<const char*>(&storedCount), sizeof storedCount);
  if (!hasLayout) return 4;

  stream.write(reinterpret_cast<const char*>(headers.Data()),
               static_cast<std::streamsize>(FieldRecordBytes * count));
  for (const auto& [range, maximum] : StoredRanges) {
    const unsigned char* record = RangeRecord(range, maximum);
    if (record)
      stream.write(reinterpret_cast<const char*>(record), constBytes);
    else
      WriteZeros(stream, constBytes);
  }
  for (std::int32_t i = 0; i < count; ++i) {
    // Every field has its 2560 counters in the file, zeros when it has none, so later parts stay in place.
    const bool hasBins = static_cast<std::size_t>(i) < histograms.size() && histograms[i].bins &&
                         histograms[i].binCount == static_cast<std::int64_t>(UserStructHistogramBins);
    if (hasBins)
      stream.write(reinterpret_cast<const char*>(histograms[i].bins),
                   static_cast<std::streamsize>(HistogramBytes));
    else
      WriteZeros(stream, HistogramBytes);
    if (!stream) {
      ReportArrayError({ArrayErrorKind::Write, raiser::kArrayWrite}, HistogramBytes, kCurrentPosition);
      break;
    }
  }
  return GetHeadersByteSize();
}

std::int32_t UserStruct::Read(std::istream& stream) {
  Clear(true);
  const auto refuse = [&] {
    Clear(true);
    stream.setstate(std::ios::failbit);
    return GetHeadersByteSize();
  };
  std::int32_t fields = 0;
  if (!ReadBytes(stream, &fields, sizeof fields)) return refuse();
  if (fields == 0) return 4;
  // Every field takes at least its record and its counters, so a count that the size cannot state or that the
  // rest of the stream cannot hold is damage, refused before anything is allocated for it.
  if (fields < 0 || !HeaderBytes(fields, 1)) return refuse();
  if (const auto left = detail::BytesLeft(stream);
      left && *left < BytesPerField * static_cast<std::uint64_t>(fields))
    return refuse();

  if (!headers.Create(fields) || !ReadBytes(stream, headers.Data(), FieldRecordBytes * fields))
    return refuse();
  count = fields;
  for (std::int32_t i = 0; i < count; ++i) headers[i].RefreshDerived();
  if (!LayOut() || constBytes == 0 || !HeaderBytes(count, constBytes)) return refuse();

  for (const auto& [range, maximum] : StoredRanges)
    if (!ReadBytes(stream, RangeRecord(range, maximum), constBytes)) return refuse();
  std::memcpy(RangeRecord(RampRange, false), RangeRecord(OfferRange, false), constBytes);
  std::memcpy(RangeRecord(RampRange, true), RangeRecord(OfferRange, true), constBytes);

  if (!ResetHistograms()) return refuse();
  for (HistogramWithData& histogram : histograms) {
    if (!ReadBytes(stream, histogram.bins, HistogramBytes)) {
      ReportArrayError({ArrayErrorKind::Read, raiser::kArrayRead}, HistogramBytes, kCurrentPosition);
      return refuse();
    }
    histogram.total = std::accumulate(histogram.bins, histogram.bins + histogram.binCount, std::uint64_t{0});
  }
  if (!BuildColorRamps()) return refuse();
  UpdateHash();
  return GetHeadersByteSize();
}

std::wstring UserStruct::DescribeHeaderByte(std::uint64_t position) const {
  const auto number = [](const wchar_t* label, std::uint64_t value) {
    return label + std::to_wstring(value);
  };
  const auto flag = [](const wchar_t* label, std::uint8_t value) {
    return std::wstring(label) + (value ? L"true" : L"false");
  };
  const auto named = [](const wchar_t* label, std::wstring_view name, std::uint64_t code) {
    // A damaged file may hold a code that no table names; it is shown as a number.
    return name.empty() ? label + std::to_wstring(code) : label + std::wstring(name);
  };
  const std::uint64_t fields = count > 0 ? static_cast<std::uint64_t>(count) : 0;
  if (position < 4) return number(L"count=", static_cast<std::uint64_t>(static_cast<std::int64_t>(count)));
  if (position < 4 + FieldRecordBytes * fields) {
    const AddField& f = headers[static_cast<std::int64_t>((position - 4) / FieldRecordBytes)];
    const std::uint64_t r = (position - 4) % FieldRecordBytes;
    if (r < 4) return named(L"dataType=", NameOf(DataTypeNames, f.dataType), f.dataType);
    if (r < 8) return number(L"number=", f.number);
    if (r == 8) return named(L"colorMode=", NameOf(ColorRampModeNames, f.colorMode), f.colorMode);
    if (r == 9) return L"filler1";
    if (r < 522) return L"name=" + f.Name();
    if (r == 522) return flag(L"isConstant=", f.isConstant);
    if (r < 527) return number(L"constOffset=", f.constOffset);
    if (r < 582) return L"reserved";
    if (r < 584) return L"filler2";
    if (r < 588) return number(L"mergeCounter=", f.mergeCounter);
    if (r < 592) return number(L"offset=", f.offset);
    if (r < 596) return number(L"bytes=", f.bytes);
    if (r == 596) return flag(L"isInt=", f.isInt);
    if (r == 597) return flag(L"isSigned=", f.isSigned);
    if (r == 598) return flag(L"fillable=", f.fillable);
    return L"filler3";
  }
  const std::uint64_t ranges = position - (4 + FieldRecordBytes * fields);
  const wchar_t* const names[4] = {L"Absolute.min", L"Absolute.max", L"Offer.min", L"Offer.max"};
  if (constBytes > 0 && ranges / constBytes < 4) return names[ranges / constBytes];
  return L"histogram";
}

}  // namespace qel
