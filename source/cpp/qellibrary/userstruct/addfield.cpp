/*
 * Stores and reads the name of a packed field record and derives the members that depend on its
 * type or name. Names are written zero-padded and read up to the first zero or the full 256 units.
 * After a direct change of type or name, RefreshDerived has to run to bring the derived members
 * back in step.
 */
#include "qellibrary/userstruct/addfield.h"

#include <algorithm>

#include "qellibrary/names/pointattributes.h"
#include "qellibrary/text/text.h"

namespace qel {

AddField::AddField(std::wstring_view fieldName, std::uint32_t type) : dataType(type) {
  SetName(fieldName);
  // Looked up by the stored name, already cut to 256 units. RefreshDerived leaves colorMode alone,
  // so a mode chosen later survives a retype.
  const int attribute = PointAttributeIndex(Name());
  colorMode = attribute >= 0 ? PointAttributeColorModes[attribute] : 0;
  RefreshDerived();
}

void AddField::RefreshDerived() {
  bytes = DataTypeBytes(dataType);
  isInt = IsIntegerType(dataType);
  isSigned = IsKnownDataType(dataType) && IsSignedType(dataType);
  const int attribute = PointAttributeIndex(Name());
  fillable = attribute >= 0 ? PointAttributeFillable[attribute] : 1;
}

// The record is packed, so the name is read unit by unit where it lies; no pointer into it is formed.

std::size_t AddField::NameLength() const {
  std::size_t length = 0;
  while (length < FieldNameUnits && name[length] != 0) ++length;
  return length;
}

std::u16string AddField::NameUtf16() const {
  std::u16string units(NameLength(), u'\0');
  for (std::size_t i = 0; i < units.size(); ++i) units[i] = name[i];
  return units;
}

std::wstring AddField::Name() const { return FromUtf16(NameUtf16()); }

bool AddField::HasName(std::u16string_view units) const {
  if (units.size() > FieldNameUnits) return false;
  for (std::size_t i = 0; i < units.size(); ++i)
    if (name[i] != units[i]) return false;
  // Rejects a mere prefix: for "inte" against a stored "intensity", unit 4 is 'n', not zero.
  return units.size() == FieldNameUnits || name[units.size()] == 0;
}

void AddField::SetName(std::wstring_view fieldName) {
  const std::u16string units = ToUtf16(fieldName);
  const std::size_t length = std::min(units.size(), FieldNameUnits);
  // The tail is zeroed too, since UserStruct::UpdateHash hashes all 256 units and remnants of a
  // longer name would change the hash.
  for (std::size_t i = 0; i < FieldNameUnits; ++i) name[i] = i < length ? units[i] : u'\0';
}

}  // namespace qel
