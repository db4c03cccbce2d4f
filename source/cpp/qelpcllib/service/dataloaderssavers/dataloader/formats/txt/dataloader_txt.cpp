/*
 * Turns text lines into points in two stages. ChunkedLineReader hands out views into one reused
 * buffer, and LoadPoint parses each view column by column, using the codes that SetAddFieldIndices
 * has put into columns_. The reader takes in bytes ahead of the line it returns, so the stream's
 * own position does not tell the current line; Rewind therefore resets both together. A false from
 * LoadPoint can mean a refused line, and IsEof tells that apart from the end.
 */
#include "qelpcllib/service/dataloaderssavers/dataloader/formats/txt/dataloader_txt.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "qellibrary/log/log.h"
#include "qellibrary/userstruct/values.h"
#include "qelpcllib/service/dataloaderssavers/formats/txt/textnumbers.h"
#include "qelpcllib/service/dataloaderssavers/keywords.h"

namespace qpcd {

namespace {

// Room for the longest accepted line, 1048575 bytes, and its LF.
constexpr std::size_t kBufferBytes = ChunkedLineReader::kMaxLine + 1;

/// The code of a keyword column, matched exactly in table order; or none.
bool KeywordCode(const std::wstring& name, std::int32_t& code) {
  for (std::size_t i = 0; i < TextColumnKeywords.size(); ++i)
    if (TextColumnKeywords[i] == name) {
      code = TextColumnKeywordCodes[i];
      return true;
    }
  return false;
}

constexpr bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Saturating first keeps a huge 64-bit number from wrapping into a plausible colour. Above 255,
// 25700 gives 25700 / 255 = 100, 65535 gives 257 cut to 255, and 256 drops to 1.
std::uint8_t ColourByte(std::int64_t value) {
  const std::int32_t v = qel::Saturate<std::int32_t>(value);
  // Values above 255 are taken as 16-bit channels.
  const std::int32_t reduced = v > 255 ? std::min(v / 255, 255) : v;
  return static_cast<std::uint8_t>(reduced & 0xFF);
}

}  // namespace

void ChunkedLineReader::Reset() {
  begin_ = end_ = 0;
  streamDone_ = false;
  atEnd_ = false;
  atStart_ = true;
}

// Moves the unread bytes to the front and reads behind them, which invalidates the views handed
// out earlier. False means nothing was added: the stream is done, or the buffer is full of unread
// bytes.
bool ChunkedLineReader::Fill(std::istream& stream) {
  if (streamDone_) return false;
  if (!buffer_) buffer_ = std::make_unique<char[]>(kBufferBytes);
  if (begin_ > 0) {
    std::memmove(buffer_.get(), buffer_.get() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  if (end_ == kBufferBytes) return false;
  stream.read(buffer_.get() + end_, static_cast<std::streamsize>(kBufferBytes - end_));
  const std::streamsize got = stream.gcount();
  if (got <= 0 || stream.eof() || stream.fail()) streamDone_ = true;
  end_ += static_cast<std::size_t>(std::max<std::streamsize>(got, 0));
  // Skips a UTF-8 byte order mark, which would otherwise be part of the first line. The test stays
  // open until three bytes have arrived or the stream is done.
  if (atStart_ && end_ >= 3 && std::memcmp(buffer_.get(), "\xEF\xBB\xBF", 3) == 0) begin_ = 3;
  if (end_ >= 3 || streamDone_) atStart_ = false;
  return got > 0;
}

// The view in line holds until the next call. An overlong line still returns true once its end is
// found, so it uses up exactly one call.
bool ChunkedLineReader::Next(std::istream& stream, std::string_view& line, bool& overlong) {
  overlong = false;
  for (;;) {
    if (buffer_ && begin_ < end_) {
      const char* from = buffer_.get() + begin_;
      const std::size_t held = end_ - begin_;
      const auto* lf = static_cast<const char*>(std::memchr(from, '\n', held));
      const std::size_t beforeLf = lf ? static_cast<std::size_t>(lf - from) : held;
      // A CR that no LF follows ends a line as CR LF does, and stays in the line as it does there. A CR last
      // in the buffer waits for the next bytes, which may begin with its LF.
      const auto* cr = static_cast<const char*>(std::memchr(from, '\r', beforeLf));
      // When the CR is followed directly by the LF, the LF branch below gives the same view, CR
      // included. With the stream done there is no LF left to wait for.
      if (cr && cr + 1 != lf && (cr + 1 < from + held || streamDone_)) {
        const std::size_t length = static_cast<std::size_t>(cr - from) + 1;
        line = overlong ? std::string_view() : std::string_view(from, length);
        begin_ += length;
        return true;
      }
      if (lf) {
        line = overlong ? std::string_view() : std::string_view(from, beforeLf);
        begin_ += beforeLf + 1;
        return true;
      }
      if (end_ - begin_ == kBufferBytes || (overlong && begin_ == 0 && end_ == kBufferBytes)) {
        // No line end in a full buffer: drop what it holds and look for the end of this line.
        overlong = true;
        // The flag stays set across the refills, so the remaining pieces of this line are dropped
        // too until a line end turns up.
        begin_ = end_ = 0;
      }
    }
    if (!Fill(stream)) {
      if (buffer_ && begin_ < end_) {
        line = overlong ? std::string_view() : std::string_view(buffer_.get() + begin_, end_ - begin_);
        begin_ = end_;
        return true;
      }
      if (overlong) {
        line = {};
        return true;
      }
      // Set once nothing is left to return, so after the last line IsEof is still false and one
      // more LoadPoint fails.
      atEnd_ = true;
      return false;
    }
  }
}

DataLoader_Txt::DataLoader_Txt(qel::UserStruct* destination, const qel::UserStruct& columns,
                               const TxtReaderSettings& settings)
    : DataLoader_Base(destination),
      columns_(ColumnsOf(columns)),
      settings_(settings),
      delimiter_(settings.DelimiterCharacter()) {}

bool DataLoader_Txt::DefineFields() {
  if (columns_.empty()) return qel::Fail("A text point file needs its columns");
  return true;
}

// column.code ends up holding either a keyword code or a field index, and LoadPoint switches on
// it, so the two ranges must not overlap. Indices are looked up after Build, when all fields are
// in place.
void DataLoader_Txt::SetAddFieldIndices() {
  destination->Clear(true);
  for (TextColumn& column : columns_)
    if (!KeywordCode(column.name, column.code))
      destination->AppendField(qel::AddField(column.name, column.dataType));
  destination->Build();
  for (TextColumn& column : columns_) {
    std::int32_t code = 0;
    if (!KeywordCode(column.name, code)) column.code = destination->FindField(column.name);
  }
}

void DataLoader_Txt::Rewind() {
  MoveFilePointerToStart();
  lines_.Reset();
  std::string_view line;
  bool overlong = false;
  for (std::int32_t i = 0; i < settings_.headerLines; ++i)
    if (!lines_.Next(stream, line, overlong)) break;
}

bool DataLoader_Txt::LoadHeaders() {
  Rewind();
  return true;
}

std::int64_t DataLoader_Txt::GetPointCountImplement() {
  std::string_view line;
  bool overlong = false;
  const std::size_t length =
      lines_.Next(stream, line, overlong) ? (overlong ? kBufferBytes : line.size()) : 0;
  // The size of the file already open, not of a second opening by name, which can fail (no descriptor left,
  // the file renamed meanwhile) where reading does not.
  const auto size = StreamSize();
  // Back before the first point line in every case, or the first point would be lost.
  Rewind();
  if (!size || *size == 0) return 0;
  // A file of 1000 bytes whose first line has 18 gives 1002 / 20 = 50.1, so 51. Longer or shorter
  // lines further down make the true number differ.
  const double estimate = std::ceil((static_cast<double>(*size) + 2.0) / (static_cast<double>(length) + 2.0));
  return std::max<std::int64_t>(1, static_cast<std::int64_t>(estimate));
}

bool DataLoader_Txt::IsEof() { return lines_.AtEnd() || HasReadError(); }

bool DataLoader_Txt::LoadPoint(ColoredPoint& point) {
  std::string_view line;
  bool overlong = false;
  if (!lines_.Next(stream, line, overlong)) return false;
  if (overlong) return false;
  if (settings_.minimumLineLength > 0 && line.size() < static_cast<std::size_t>(settings_.minimumLineLength))
    return false;
  // Set for each line, because a column that is missing or not wanted would otherwise leave
  // whatever the caller's point held.
  point.x = point.y = point.z = 0.0;
  point.SetColor(128, 128, 128);
  point.flags = 0;
  const bool wantColour = Wants(fieldMask, PointPart::Colour);
  const bool wantFields = Wants(fieldMask, PointPart::Fields) && destination->count > 0;
  unsigned char* record = destination->currentRecord.Data();
  // Fields of columns the line does not reach are 0, not the previous point's.
  if (wantFields && record) std::memset(record, 0, destination->recordBytes);

  bool coordinateRead = false;
  std::size_t position = 0;
  bool textLeft = !line.empty();
  for (const TextColumn& column : columns_) {
    // A short line passes with a non-zero coordinate: for columns X, Y, Z, "5" is kept and "0,0"
    // refused, while a full "0,0,0" passes at the end of the loop.
    if (!textLeft) return coordinateRead && (point.x != 0.0 || point.y != 0.0 || point.z != 0.0);
    std::size_t after = position;
    bool number = false;
    switch (column.code) {
      case ColumnSkip: {
        // Stops on the delimiter itself; the step at the loop's end moves past it.
        const std::size_t next = line.find(delimiter_, position);
        after = next == std::string_view::npos ? line.size() : next;
        break;
      }
      case ColumnX:
      case ColumnY:
      case ColumnZ: {
        const ParsedNumber<double> n = ParseReal(line, position);
        (column.code == ColumnX ? point.y : column.code == ColumnY ? point.x : point.z) = n.value;
        coordinateRead |= n.found;
        after = n.end;
        number = true;
        break;
      }
      case ColumnRed:
      case ColumnGreen:
      case ColumnBlue: {
        // Converted also when not wanted, so that every pass over the file finds the same columns.
        const ParsedNumber<std::int64_t> n = ParseInteger(line, position);
        if (wantColour)
          (column.code == ColumnRed     ? point.red
           : column.code == ColumnGreen ? point.green
                                        : point.blue) = ColourByte(n.value);
        after = n.end;
        number = true;
        break;
      }
      default: {
        const bool integer = qel::IsIntegerType(column.dataType);
        const bool store = wantFields && IsWritableField(column.code);
        if (integer) {
          const ParsedNumber<std::int64_t> n = ParseInteger(line, position);
          if (store) destination->SetInt64(n.value, column.code, record, false);
          after = n.end;
        } else {
          const ParsedNumber<double> n = ParseReal(line, position);
          if (store) destination->SetValue(n.value, column.code, record, false);
          after = n.end;
        }
        number = true;
        break;
      }
    }
    position = after;
    if (position >= line.size()) {
      textLeft = false;
      continue;
    }
    const char c = line[position];
    const bool word = number && (IsLetter(c) || c == '.' || c == ' ' || c == '\t');
    // A blank as delimiter is found at position itself, so one character is skipped as usual. With
    // no further delimiter the step is also one character.
    const std::size_t next = word ? line.find(delimiter_, position) : std::string_view::npos;
    position = next != std::string_view::npos ? next + 1 : position + 1;
    textLeft = position < line.size();
  }
  return coordinateRead;
}

}  // namespace qpcd
