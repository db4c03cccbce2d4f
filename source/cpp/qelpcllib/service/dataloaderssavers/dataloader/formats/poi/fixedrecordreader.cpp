/*
 * Reads points from records of fixed size, with layout_ telling where colour, intensity and entry
 * position lie and whether a prefix precedes each body. SetAddFieldIndices looks up the fields
 * that LoadPoint fills, so it must run after the fields are defined.
 */
#include "qelpcllib/service/dataloaderssavers/dataloader/formats/poi/fixedrecordreader.h"

#include "qellibrary/userstruct/values.h"

namespace qpcd {

namespace {
// The position in this array is also the axis, and so the place of the value in the record.
constexpr std::wstring_view kEntryNames[3] = {L"EntryX", L"EntryY", L"EntryZ"};
}

bool DataLoader_FixedRecord::LoadPoint(ColoredPoint& point) {
  if (layout_.prefixed) {
    // The prefix byte tells how many bytes to skip before the body: after a 3 the body starts 4
    // bytes past the prefix.
    const int skip = stream.get();
    if (skip == std::char_traits<char>::eof()) return false;
    if (skip > 0) stream.ignore(skip);
  }
  stream.read(reinterpret_cast<char*>(body_), layout_.bodyBytes);
  // An incomplete last record ends the reading without touching the point.
  if (stream.gcount() != layout_.bodyBytes) return false;
  if (Wants(fieldMask, PointPart::Coordinates)) {
    point.x = qel::LoadValue<double>(body_);
    point.y = qel::LoadValue<double>(body_ + 8);
    point.z = qel::LoadValue<double>(body_ + 16);
  }
  if (Wants(fieldMask, PointPart::Colour)) {
    if (layout_.colour >= 0)
      point.SetColor(body_[layout_.colour], body_[layout_.colour + 1], body_[layout_.colour + 2]);
    else
      point.SetColor(128, 128, 128);
  }
  if (Wants(fieldMask, PointPart::Fields)) {
    unsigned char* record = destination->currentRecord.Data();
    if (IsWritableField(intensityField_))
      destination->SetInt16(qel::LoadValue<std::int16_t>(body_ + layout_.intensity), intensityField_, record,
                            false);
    // The three doubles follow each other, at entry, entry + 8 and entry + 16.
    for (int i = 0; i < 3; ++i)
      if (layout_.entry >= 0 && IsWritableField(entryFields_[i]))
        destination->SetValue(qel::LoadValue<double>(body_ + layout_.entry + std::ptrdiff_t{8} * i),
                              entryFields_[i], record, false);
  }
  return true;
}

bool DataLoader_FixedRecord::DefineFields() {
  destination->Clear(true);
  if (layout_.entry >= 0)
    for (std::wstring_view name : kEntryNames)
      destination->AppendField(qel::AddField(name, qel::DataType::Double));
  destination->AppendField(qel::AddField(L"intensity", qel::DataType::Int16));
  return destination->Build();
}

void DataLoader_FixedRecord::SetAddFieldIndices() {
  intensityField_ = destination->FindField(L"intensity");
  // Layouts without an entry position get -1 even if the destination has fields of these names.
  for (int i = 0; i < 3; ++i)
    entryFields_[i] = layout_.entry >= 0 ? destination->FindField(std::wstring(kEntryNames[i])) : -1;
}

std::int64_t DataLoader_FixedRecord::RecordsInFile() {
  const auto size = StreamSize();
  if (!size || *size <= layout_.headerBytes) return 0;
  // A prefix takes at least one byte, so 3100 bytes of prefixed 30-byte bodies give 100. Prefixes
  // above 0 make the true number smaller, so this is an upper bound.
  const std::uint64_t smallest = layout_.bodyBytes + (layout_.prefixed ? 1 : 0);
  return static_cast<std::int64_t>((*size - layout_.headerBytes) / smallest);
}

}  // namespace qpcd
