#pragma once
// Reader of delimited text point files: one point a line, the columns as the host lists them.
//
// Lines are split at LF. A number is followed by one skipped character, except that after a letter, a '.'
// or a blank the reading goes on behind the next delimiter, so that "1.5m,2" or "255.0" in an integer
// column do not shift the later columns. A line in which no coordinate column holds a number is refused, and
// so is a line longer than the 1 MiB line buffer; reading goes on with the next line.

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "qelpcllib/service/dataloaderssavers/dataloader/dataloader_base.h"
#include "qelpcllib/service/dataloaderssavers/formats/txt/textcolumns.h"
#include "qelpcllib/service/dataloaderssavers/formats/txt/txtreadersettings.h"

namespace qpcd {

/// Lines of a stream through one large buffer, without copying them.
class ChunkedLineReader {
 public:
  static constexpr std::size_t kMaxLine = 1048575;

  void Reset();
  /// The next line without its LF (a CR that no LF follows ends a line too, and stays in it); false at
  /// the end. `overlong` tells a line that did not fit the buffer, of which nothing is given.
  bool Next(std::istream& stream, std::string_view& line, bool& overlong);
  bool AtEnd() const { return atEnd_; }

 private:
  bool Fill(std::istream& stream);

  std::unique_ptr<char[]> buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  bool streamDone_ = false;
  bool atEnd_ = false;
  bool atStart_ = true;
};

class DataLoader_Txt : public DataLoader_Base {
 public:
  DataLoader_Txt(qel::UserStruct* destination, const qel::UserStruct& columns,
                 const TxtReaderSettings& settings);

  bool LoadPoint(ColoredPoint& point) override;
  bool IsEof() override;
  /// False without columns: every line would be the origin.
  bool DefineFields() override;
  /// Column codes; the columns that are no keyword become the destination's fields, in column order.
  void SetAddFieldIndices() override;
  /// Rewinds and skips the header lines.
  bool LoadHeaders() override;
  /// ceil((size + 2) / (first line + 2)), 0 when the size cannot be taken; the stream is left at the first
  /// point line.
  std::int64_t GetPointCountImplement() override;

 private:
  void Rewind();

  std::vector<TextColumn> columns_;
  TxtReaderSettings settings_;
  char delimiter_;
  ChunkedLineReader lines_;
};

}  // namespace qpcd
