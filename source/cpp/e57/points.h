#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "e57/element.h"
#include "e57/pages.h"

namespace e57 {

/// How one field of a record is stored: its type, the bits of each value and, for integers, the base that
/// is subtracted before storing.
struct FieldCodec {
  std::string name;
  ElementType type = ElementType::Float;  ///< Integer, ScaledInteger or Float.
  unsigned bits = 64;                     ///< 0 to 64; 0 when minimum equals maximum.
  std::int64_t minimum = INT64_MIN;
  std::int64_t maximum = INT64_MAX;
  double scale = 1.0;
  double offset = 0.0;
  bool singlePrecision = false;

  /// The codec of a numeric prototype leaf; throws for any other element.
  static FieldCodec From(const Element& leaf);
};

/// The fields of a prototype: its numeric leaves in document order, depth first. Throws when a leaf is
/// not numeric.
std::vector<FieldCodec> PrototypeFields(const Element& prototype);

/// Where the values of one field go, or come from. Either pointer may be null.
/// Integer: `integers` holds the value, `reals` the same as a double. ScaledInteger: `reals` holds the
/// scaled value, `integers` the raw one. Float: `reals` only.
struct Column {
  std::int64_t* integers = nullptr;
  double* reals = nullptr;
};
struct ConstColumn {
  const std::int64_t* integers = nullptr;
  const double* reals = nullptr;
};

/// Decodes the records of one compressed vector in order, block after block. Memory is bounded by the
/// packets in flight, never by the record count.
class CompressedVectorReader {
 public:
  /// Checks the section header of `points` (a CompressedVector element) against the file, and its record
  /// count against the bits that the section can carry: records that take no bits, or more of them than the
  /// section holds, are refused. A vector without records is never looked at, whatever its offset.
  CompressedVectorReader(PagedReader& file, const Element& points);

  const std::vector<FieldCodec>& Fields() const { return fields_; }
  std::uint64_t RecordCount() const { return recordCount_; }
  std::uint64_t RecordsRead() const { return recordsRead_; }

  /// Decodes up to `capacity` further records; value i of field f goes to element i of `columns[f]`. Gives
  /// the number decoded, 0 once all are out. Throws on a damaged section or one that ends before its records.
  std::size_t Read(std::span<const Column> columns, std::size_t capacity);

 private:
  struct Stream {
    std::vector<std::uint8_t> bytes;  // valid bytes, then at least 16 zero bytes of slack
    std::size_t size = 0;             // valid bytes
    std::uint64_t bit = 0;            // position of the next value's first bit
  };

  void ReadPacket();
  std::uint64_t Available(std::size_t field) const;
  void Decode(std::size_t field, const Column& column, std::size_t at, std::size_t count);

  PagedReader& file_;
  std::vector<FieldCodec> fields_;
  std::vector<Stream> streams_;
  std::vector<std::byte> packet_;
  std::uint64_t recordCount_ = 0;
  std::uint64_t recordsRead_ = 0;
  std::uint64_t nextPacket_ = 0;  // logical
  std::uint64_t sectionEnd_ = 0;  // logical
};

/// Encodes records into data packets of a new compressed-vector section. The section begins at the
/// current end of the file, so only one writer may be in use at a time, and nothing else may be appended
/// until `Finish`.
class CompressedVectorWriter {
 public:
  CompressedVectorWriter(PagedWriter& file, std::vector<FieldCodec> fields);

  /// Appends `count` records; value i of field f comes from element i of `columns[f]` (see Column). Throws
  /// when an integer lies outside its field's limits; the records before it in this call are kept.
  void Write(std::span<const ConstColumn> columns, std::size_t count);
  /// Writes the last packet and the section header. After it, `FileOffset` and `RecordCount` are the
  /// attributes of the CompressedVector element.
  void Finish();

  std::uint64_t FileOffset() const { return ToPhysical(sectionStart_); }
  std::uint64_t RecordCount() const { return recordCount_; }
  const std::vector<FieldCodec>& Fields() const { return fields_; }

 private:
  void WritePacket();

  PagedWriter& file_;
  std::vector<FieldCodec> fields_;
  std::vector<std::vector<std::uint64_t>> pending_;  // stored values of the packet being gathered
  std::size_t pendingCount_ = 0;
  std::size_t packetRecords_ = 0;
  std::uint64_t sectionStart_ = 0;  // logical
  std::uint64_t recordCount_ = 0;
  bool finished_ = false;
};

}  // namespace e57
