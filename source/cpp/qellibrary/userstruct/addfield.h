#pragma once
// The field record of a user struct and the data types of its values. The record lies in file headers byte
// for byte, so its layout is fixed: 600 bytes, packed, little-endian.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

namespace qel {

/// Codes of the value types a field can have; the names are DataTypeNames[code].
enum class DataType : std::uint32_t {
  Int8 = 0,
  Int16 = 1,
  Int32 = 2,
  Int64 = 3,
  Uint8 = 4,
  Uint16 = 5,
  Uint32 = 6,
  Uint64 = 7,
  Float = 8,
  Double = 9,
  /// What a field gets when no type can be fitted to its values; it then has no bytes and reads as 0.
  None = 0xFFFFFFFF,
};

inline constexpr std::uint32_t DataTypeCount = 10;
/// `constOffset` and `offset` of a field that is not laid out yet.
inline constexpr std::uint32_t NotLaidOut = 0xFFFFFFFF;
/// Code units in a field name; a name of exactly this length has no terminating zero.
inline constexpr std::size_t FieldNameUnits = 256;

constexpr bool IsKnownDataType(std::uint32_t code) { return code < DataTypeCount; }
constexpr bool IsIntegerType(std::uint32_t code) { return code < 8; }
constexpr bool IsFloatingType(std::uint32_t code) { return code == 8 || code == 9; }
/// Value size in bytes; 0 for a code outside the table.
constexpr std::uint32_t DataTypeBytes(std::uint32_t code) {
  constexpr std::uint32_t bytes[DataTypeCount] = {1, 2, 4, 8, 1, 2, 4, 8, 4, 8};
  return IsKnownDataType(code) ? bytes[code] : 0;
}
constexpr bool IsSignedType(std::uint32_t code) { return code < 4 || IsFloatingType(code); }

/// The value bits of a type as (low, high): a type holds another when its range contains the other's.
/// Empty (2147483647, -2147483648) for a code outside the table.
struct DataTypeBits {
  int min;
  int max;
  constexpr bool Contains(const DataTypeBits& other) const { return min <= other.min && max >= other.max; }
  friend constexpr bool operator==(const DataTypeBits&, const DataTypeBits&) = default;
};
constexpr DataTypeBits DataTypeBitRange(std::uint32_t code) {
  constexpr DataTypeBits bits[DataTypeCount] = {{-7, 7}, {-15, 15}, {-31, 31}, {-63, 63}, {0, 8},
                                                {0, 16}, {0, 32},   {0, 64},   {-31, 31}, {-63, 63}};
  return IsKnownDataType(code) ? bits[code] : DataTypeBits{2147483647, -2147483647 - 1};
}

/// One field of a user struct. `bytes`, `isInt`, `isSigned` follow `dataType`, and `fillable` follows the
/// name; they are derived again whenever a record is read or retyped.
struct [[gnu::packed]] AddField {
  std::uint32_t dataType = 0;
  std::uint32_t number = 0;    ///< Carried through copies and files, not interpreted.
  std::uint8_t colorMode = 0;  ///< ColorRampMode of the field's ramp.
  std::uint8_t filler1 = 0;
  char16_t name[FieldNameUnits] = {};  ///< UTF-16, zero-padded.
  std::uint8_t isConstant =
      0;  ///< One value for every point, kept as the Absolute minimum; no bytes per point.
  std::uint32_t constOffset = NotLaidOut;  ///< Offset in the full record, which holds every field.
  std::uint8_t reserved[55] = {};
  std::uint8_t filler2[2] = {};
  std::uint32_t mergeCounter = 0;     ///< Carried through copies and files, not interpreted.
  std::uint32_t offset = NotLaidOut;  ///< Offset in the point record; a constant field gets the next field's.
  std::uint32_t bytes = 1;
  std::uint8_t isInt = 1;
  std::uint8_t isSigned = 1;
  std::uint8_t fillable = 1;  ///< Values may be interpolated between points.
  std::uint8_t filler3 = 0;

  /// Type 0 ("Int8"), no name, not laid out.
  AddField() = default;
  /// A field of that name (its first 256 code units) and type, with the defaults of a known attribute name:
  /// its colour mode and fillable flag. The type code is not checked.
  AddField(std::wstring_view fieldName, std::uint32_t type);
  AddField(std::wstring_view fieldName, DataType type)
      : AddField(fieldName, static_cast<std::uint32_t>(type)) {}

  /// Recomputes `bytes`, `isInt`, `isSigned` from the type and `fillable` from the name.
  void RefreshDerived();

  /// Units of the name up to its terminating zero, never beyond the 256 units of the record.
  std::size_t NameLength() const;
  std::u16string NameUtf16() const;
  std::wstring Name() const;
  /// Stores the first 256 code units of the name, the rest zero.
  void SetName(std::wstring_view fieldName);
  /// Whether the name is exactly these units (compared where they lie, without copying).
  bool HasName(std::u16string_view units) const;
};
static_assert(sizeof(AddField) == 600 && std::is_trivially_copyable_v<AddField>);
static_assert(offsetof(AddField, number) == 4 && offsetof(AddField, colorMode) == 8 &&
              offsetof(AddField, name) == 10 && offsetof(AddField, isConstant) == 522 &&
              offsetof(AddField, constOffset) == 523 && offsetof(AddField, reserved) == 527 &&
              offsetof(AddField, filler2) == 582 && offsetof(AddField, mergeCounter) == 584 &&
              offsetof(AddField, offset) == 588 && offsetof(AddField, bytes) == 592 &&
              offsetof(AddField, isInt) == 596 && offsetof(AddField, isSigned) == 597 &&
              offsetof(AddField, fillable) == 598 && offsetof(AddField, filler3) == 599);

}  // namespace qel
