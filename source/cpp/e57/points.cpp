/*
 * Stores records by field: every field has its own bit stream, and a data packet carries one piece
 * of each stream. The codecs built from the prototype fix the bits per value and the integer base
 * for both directions. The reader queues the pieces with `ReadPacket` and decodes only as many
 * records as every stream can supply, because the pieces of one packet need not cover the same
 * records. The writer gathers stored values in `pending_`, packs them in `WritePacket`, and fills
 * in its reserved section header in `Finish`, once the length is known.
 */
#include "e57/points.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

namespace e57 {
namespace {

constexpr std::size_t kMaxPacket = 65536;
// Decoding one value touches up to 9 bytes from its first byte on, so the buffer must extend past
// the valid data; 16 bytes cover that.
constexpr std::size_t kSlack = 16;
constexpr std::size_t kMaxQueuedBytes = std::size_t{256} << 20;

std::uint64_t Load64(const std::uint8_t* p) {
  std::uint64_t value;
  std::memcpy(&value, p, 8);
  return value;  // the format and the host are little-endian
}

template <class T>
T Get(const std::byte* p) {
  T value;
  std::memcpy(&value, p, sizeof(T));
  return value;
}

template <class T>
void Put(std::vector<std::byte>& out, T value) {
  const auto* p = reinterpret_cast<const std::byte*>(&value);
  out.insert(out.end(), p, p + sizeof(T));
}

// Shifting a 64-bit value by 64 is undefined in C++, so the full width is a case of its own.
std::uint64_t Mask(unsigned bits) { return bits >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << bits) - 1; }

void CollectLeaves(const Element& element, std::vector<FieldCodec>& out) {
  if (element.type == ElementType::Structure || element.type == ElementType::Vector) {
    for (const Element& child : element.children) CollectLeaves(child, out);
    return;
  }
  out.push_back(FieldCodec::From(element));
}

// Packs values of `bits` bits, lowest bit first, filling each byte from its lowest bit upwards.
class BitPacker {
 public:
  explicit BitPacker(std::vector<std::byte>& out) : out_(out) {}
  // `value` must have no bits set above `bits`, since they would run into the next value. With 60
  // bits filled, a 10-bit value puts its low 4 bits into the word, which is then written, and its
  // upper 6 start the next word.
  void Add(std::uint64_t value, unsigned bits) {
    if (bits == 0) return;
    word_ |= value << fill_;
    if (fill_ + bits >= 64) {
      Put(out_, word_);
      const unsigned used = 64 - fill_;
      word_ = used < 64 ? value >> used : 0;
      fill_ = fill_ + bits - 64;
    } else {
      fill_ += bits;
    }
  }
  // Writes only the bytes in use and leaves the unused top bits of the last one zero: 10 filled
  // bits give 2 bytes. Each stream piece must end with this call, or its last bits stay in the
  // word.
  void Flush() {
    for (unsigned b = 0; b < fill_; b += 8) out_.push_back(std::byte(word_ >> b));
    word_ = 0;
    fill_ = 0;
  }

 private:
  std::vector<std::byte>& out_;
  std::uint64_t word_ = 0;
  unsigned fill_ = 0;  // always below 64
};

}  // namespace

FieldCodec FieldCodec::From(const Element& leaf) {
  FieldCodec codec;
  codec.name = leaf.name;
  codec.type = leaf.type;
  switch (leaf.type) {
    case ElementType::Integer:
    case ElementType::ScaledInteger:
      if (leaf.minimum > leaf.maximum) throw Error("minimum above maximum in " + leaf.name);
      codec.minimum = leaf.minimum;
      codec.maximum = leaf.maximum;
      // Unsigned subtraction gives the right range even where the signed one would overflow.
      // Limits of -5 and 10 span 15, so 4 bits; equal limits give 0 bits.
      codec.bits = static_cast<unsigned>(std::bit_width(static_cast<std::uint64_t>(leaf.maximum) -
                                                        static_cast<std::uint64_t>(leaf.minimum)));
      codec.scale = leaf.scale;
      codec.offset = leaf.offset;
      break;
    case ElementType::Float:
      codec.singlePrecision = leaf.singlePrecision;
      codec.bits = leaf.singlePrecision ? 32 : 64;
      break;
    default:
      throw Error("prototype contains illegal type");
  }
  return codec;
}

std::vector<FieldCodec> PrototypeFields(const Element& prototype) {
  std::vector<FieldCodec> fields;
  if (prototype.type != ElementType::Structure && prototype.type != ElementType::Vector) {
    fields.push_back(FieldCodec::From(prototype));
    return fields;
  }
  for (const Element& child : prototype.children) CollectLeaves(child, fields);
  return fields;
}

// ---- reading ----

CompressedVectorReader::CompressedVectorReader(PagedReader& file, const Element& points)
    : file_(file), recordCount_(points.count) {
  if (points.type != ElementType::CompressedVector) throw Error(points.name + " is not a compressed vector");
  const Element* prototype = points.Find("prototype");
  if (!prototype) throw Error(points.name + " has no prototype");
  fields_ = PrototypeFields(*prototype);
  streams_.resize(fields_.size());
  for (Stream& stream : streams_) stream.bytes.assign(kSlack, 0);
  if (recordCount_ == 0) return;

  const std::uint64_t start = ToLogical(points.fileOffset);
  std::byte header[32];
  if (start % 4 != 0) throw Error("section of " + points.name + " is not aligned");
  file_.Read(start, header);
  if (Get<std::uint8_t>(header) != 1)
    throw Error("section of " + points.name + " is not a compressed vector");
  const auto length = Get<std::uint64_t>(header + 8);
  if (length < 32 || length % 4 != 0 || length > file_.LogicalSize() - start)
    throw Error("section of " + points.name + " has a bad length");
  sectionEnd_ = start + length;
  nextPacket_ = ToLogical(Get<std::uint64_t>(header + 16));
  if (nextPacket_ < start + 32 || nextPacket_ >= sectionEnd_)
    throw Error("first packet of " + points.name + " lies outside its section");
  // Records are handed out only as their bits arrive, so a record that takes no bits would come from no
  // data at all, and a count beyond what the section's bytes can carry could never be delivered.
  std::uint64_t recordBits = 0;
  for (const FieldCodec& field : fields_) recordBits += field.bits;
  if (recordBits == 0)
    throw Error("the records of " + points.name + " take no bits: every field is constant");
  // An upper bound that ignores packet headers: 100 bytes at 24 bits a record could carry 33.
  const std::uint64_t carried = (sectionEnd_ - nextPacket_) * 8 / recordBits;
  if (recordCount_ > carried)
    throw Error(points.name + " states " + std::to_string(recordCount_) +
                " records where its section can hold " + std::to_string(carried));
}

std::uint64_t CompressedVectorReader::Available(std::size_t field) const {
  const unsigned bits = fields_[field].bits;
  // A constant field needs no data and so must not limit the smallest count that `Read` looks for.
  if (bits == 0) return std::numeric_limits<std::uint64_t>::max();
  const Stream& stream = streams_[field];
  // A value whose bits are only partly there is not counted: 10 bytes with 5 bits consumed leave
  // 75 bits, so 6 values of 12 bits.
  return (stream.size * 8 - stream.bit) / bits;
}

void CompressedVectorReader::ReadPacket() {
  if (nextPacket_ + 4 > sectionEnd_) throw Error("the section ends before its last record");
  std::byte head[4];
  file_.Read(nextPacket_, head);
  // The stored length is one less than the real one, which lets 16 bits express 65536 bytes.
  const std::size_t length = std::size_t{Get<std::uint16_t>(head + 2)} + 1;
  if (length % 4 != 0 || length > sectionEnd_ - nextPacket_) throw Error("packet with a bad length");
  const auto kind = Get<std::uint8_t>(head);
  const std::uint64_t at = nextPacket_;
  // Advances before the kind is looked at, so a skipped packet returns without data and `Read`
  // simply asks for the next.
  nextPacket_ += length;
  if (kind == 0 || kind == 2) return;  // index and empty packets: a reader in record order needs neither
  if (kind != 1) throw Error("packet of unknown kind " + std::to_string(kind));

  packet_.resize(length);
  file_.Read(at, packet_);
  if (length < 6) throw Error("data packet too short");
  const std::size_t n = Get<std::uint16_t>(packet_.data() + 4);
  if (n != fields_.size())
    throw Error("data packet has " + std::to_string(n) + " streams for " + std::to_string(fields_.size()) +
                " fields");
  // The piece sizes, 2 bytes a field, follow the 6-byte packet header; the pieces come after them
  // in field order.
  std::size_t piece = 6 + 2 * n;
  if (piece > length) throw Error("data packet too short for its streams");
  for (std::size_t f = 0; f < n; ++f) {
    const std::size_t count = Get<std::uint16_t>(packet_.data() + 6 + 2 * f);
    if (count > length - piece) throw Error("stream piece beyond its packet");
    Stream& stream = streams_[f];
    // Drop what has been consumed before the stream grows.
    const std::size_t consumed = static_cast<std::size_t>(stream.bit / 8);
    // Moving only when at least half is consumed keeps the copying in proportion to the data.
    // Whole bytes go: at bit 803 of 150 bytes, 100 bytes are dropped and the position becomes bit
    // 3.
    if (consumed > 0 && consumed * 2 >= stream.size) {
      std::memmove(stream.bytes.data(), stream.bytes.data() + consumed, stream.size - consumed);
      stream.size -= consumed;
      stream.bit -= consumed * 8;
    }
    // Writers interleave their streams; one that runs this far ahead of the others is a damaged file.
    if (stream.size + count > kMaxQueuedBytes) throw Error("the streams of a section lie too far apart");
    stream.bytes.resize(stream.size + count + kSlack);
    std::memcpy(stream.bytes.data() + stream.size, packet_.data() + piece, count);
    // `resize` zeroes only the elements it adds, so bytes left from before a move could otherwise
    // stand in the slack.
    std::fill(stream.bytes.begin() + static_cast<std::ptrdiff_t>(stream.size + count), stream.bytes.end(), 0);
    stream.size += count;
    piece += count;
  }
}

// The caller must have checked with `Available` that `count` values are there; no bounds are
// tested here. With both pointers null the values are skipped, but the position still advances,
// which keeps the fields in step.
void CompressedVectorReader::Decode(std::size_t field, const Column& column, std::size_t at,
                                    std::size_t count) {
  const FieldCodec& codec = fields_[field];
  Stream& stream = streams_[field];
  const unsigned bits = codec.bits;
  const std::uint8_t* data = stream.bytes.data();
  if (codec.type == ElementType::Float) {
    // Whole values from the start of the stream, so always on a byte.
    const std::uint8_t* p = data + stream.bit / 8;
    if (column.reals) {
      for (std::size_t i = 0; i < count; ++i) {
        if (codec.singlePrecision) {
          float value;
          std::memcpy(&value, p + 4 * i, 4);
          column.reals[at + i] = value;
        } else {
          std::memcpy(&column.reals[at + i], p + 8 * i, 8);
        }
      }
    }
    stream.bit += std::uint64_t{bits} * count;
    return;
  }
  const std::uint64_t mask = Mask(bits);
  const auto base = static_cast<std::uint64_t>(codec.minimum);
  std::uint64_t bit = stream.bit;
  for (std::size_t i = 0; i < count; ++i) {
    std::uint64_t raw = 0;
    if (bits > 0) {
      const std::size_t byte = static_cast<std::size_t>(bit / 8);
      const unsigned shift = static_cast<unsigned>(bit % 8);
      raw = Load64(data + byte) >> shift;
      // A value can spread over 9 bytes: with 62 bits at shift 6, the loaded word supplies 58 and
      // the ninth byte the other 4. The condition implies a shift above 0, so the move stays below
      // 64.
      if (shift + bits > 64) raw |= std::uint64_t{data[byte + 8]} << (64 - shift);
      raw &= mask;
      bit += bits;
    }
    const auto value = static_cast<std::int64_t>(base + raw);  // wraps, as the format intends
    if (column.integers) column.integers[at + i] = value;
    if (column.reals)
      column.reals[at + i] = codec.type == ElementType::ScaledInteger
                                 ? static_cast<double>(value) * codec.scale + codec.offset
                                 : static_cast<double>(value);
  }
  stream.bit = bit;
}

std::size_t CompressedVectorReader::Read(std::span<const Column> columns, std::size_t capacity) {
  if (columns.size() != fields_.size()) throw Error("one column is needed for each field");
  std::size_t produced = 0;
  while (produced < capacity && recordsRead_ < recordCount_) {
    std::uint64_t ready = std::min<std::uint64_t>(capacity - produced, recordCount_ - recordsRead_);
    for (std::size_t f = 0; f < fields_.size(); ++f) ready = std::min(ready, Available(f));
    // At least one stream lacks a complete value. One packet may be skipped or still not be
    // enough, so the loop tests again; `ReadPacket` throws at the section's end, which stops it.
    if (ready == 0) {
      ReadPacket();
      continue;
    }
    const auto count = static_cast<std::size_t>(ready);
    for (std::size_t f = 0; f < fields_.size(); ++f) Decode(f, columns[f], produced, count);
    produced += count;
    recordsRead_ += count;
  }
  return produced;
}

// ---- writing ----

CompressedVectorWriter::CompressedVectorWriter(PagedWriter& file, std::vector<FieldCodec> fields)
    : file_(file), fields_(std::move(fields)) {
  const std::size_t n = fields_.size();
  const std::size_t fixed = 6 + 2 * n + 3;
  if (fixed >= kMaxPacket) throw Error("too many fields for one packet");
  // Three 32-bit fields take 96 bits a record; the 65521 bytes left for them hold 5460 records,
  // which rounds down to 5456.
  std::uint64_t bits = 0;
  for (const FieldCodec& field : fields_) bits += field.bits;
  // Every packet but the last holds the same number of records, a multiple of 8, so that each piece ends
  // on a byte and nothing is carried over.
  packetRecords_ = bits == 0 ? 65536 : static_cast<std::size_t>((kMaxPacket - fixed) * 8 / bits / 8 * 8);
  if (packetRecords_ == 0) throw Error("records too wide for one packet");
  pending_.assign(n, std::vector<std::uint64_t>(packetRecords_));

  // Starts the section on a multiple of 4, as the reader demands: at logical size 50 this adds 2
  // zeros, at 52 none.
  file_.AppendZeros(static_cast<std::size_t>((4 - file_.LogicalSize() % 4) % 4));
  sectionStart_ = file_.LogicalSize();
  file_.AppendZeros(32);
}

void CompressedVectorWriter::Write(std::span<const ConstColumn> columns, std::size_t count) {
  if (finished_) throw Error("the compressed vector is finished");
  if (columns.size() != fields_.size()) throw Error("one column is needed for each field");
  for (std::size_t i = 0; i < count; ++i) {
    for (std::size_t f = 0; f < fields_.size(); ++f) {
      const FieldCodec& field = fields_[f];
      const ConstColumn& column = columns[f];
      std::uint64_t stored = 0;
      if (field.type == ElementType::Float) {
        const double value = column.reals ? column.reals[i] : 0.0;
        if (field.singlePrecision) {
          const auto single = static_cast<float>(value);
          stored = std::bit_cast<std::uint32_t>(single);
        } else {
          stored = std::bit_cast<std::uint64_t>(value);
        }
      } else {
        std::int64_t raw = 0;
        if (column.integers) {
          raw = column.integers[i];
        } else if (column.reals) {
          const double scaled = field.type == ElementType::ScaledInteger
                                    ? std::round((column.reals[i] - field.offset) / field.scale)
                                    : column.reals[i];
          // Written as a negated range test so that NaN, which fails both comparisons, throws as
          // well. The upper bound is exclusive because 2^63 itself does not fit.
          if (!(scaled >= -9223372036854775808.0 && scaled < 9223372036854775808.0))
            throw Error("value of " + field.name + " does not fit an integer");
          raw = static_cast<std::int64_t>(scaled);
        }
        if (raw < field.minimum || raw > field.maximum)
          throw Error("value of " + field.name + " lies outside its limits");
        // With scale 0.001, offset 0 and minimum -1000, the real value 1.5 becomes raw 1500 and is
        // stored as 2500.
        stored = static_cast<std::uint64_t>(raw) - static_cast<std::uint64_t>(field.minimum);
      }
      // Filled field by field but counted only after the last one, so a value that throws midway
      // leaves its record uncounted and the next record overwrites it.
      pending_[f][pendingCount_] = stored;
    }
    ++pendingCount_;
    ++recordCount_;
    if (pendingCount_ == packetRecords_) WritePacket();
  }
}

void CompressedVectorWriter::WritePacket() {
  const std::size_t n = fields_.size();
  std::vector<std::byte> packet;
  packet.reserve(kMaxPacket);
  Put<std::uint8_t>(packet, 1);
  Put<std::uint8_t>(packet, 0);
  Put<std::uint16_t>(packet, 0);  // length, below
  Put<std::uint16_t>(packet, static_cast<std::uint16_t>(n));
  packet.resize(6 + 2 * n);
  for (std::size_t f = 0; f < n; ++f) {
    const std::size_t before = packet.size();
    BitPacker packer(packet);
    const unsigned bits = fields_[f].bits;
    for (std::size_t i = 0; i < pendingCount_; ++i) packer.Add(pending_[f][i], bits);
    packer.Flush();
    const auto pieceBytes = static_cast<std::uint16_t>(packet.size() - before);
    std::memcpy(packet.data() + 6 + 2 * f, &pieceBytes, 2);
  }
  // The reader refuses packets whose length is not a multiple of 4. The padding counts in the
  // stored length, so it must be added first.
  packet.resize((packet.size() + 3) / 4 * 4);
  const auto lengthField = static_cast<std::uint16_t>(packet.size() - 1);
  std::memcpy(packet.data() + 2, &lengthField, 2);
  file_.Append(packet);
  pendingCount_ = 0;
}

void CompressedVectorWriter::Finish() {
  if (finished_) return;
  // An empty vector still gets one packet without records, so the header's first-packet offset
  // points at a packet.
  if (pendingCount_ > 0 || recordCount_ == 0) WritePacket();
  finished_ = true;
  std::vector<std::byte> header;
  Put<std::uint8_t>(header, 1);
  header.resize(8);
  Put<std::uint64_t>(header, file_.LogicalSize() - sectionStart_);
  Put<std::uint64_t>(header, ToPhysical(sectionStart_ + 32));
  Put<std::uint64_t>(header, 0);
  file_.Overwrite(sectionStart_, header);
}

}  // namespace e57
