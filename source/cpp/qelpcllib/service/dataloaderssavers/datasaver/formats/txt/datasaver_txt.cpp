/*
 * Formats points as delimited text lines, one cell per configured column. SaveInitialHeaders
 * resolves every column name to a code once, and SavePoint switches on those codes, so the headers
 * have to come before the first point.
 */
#include "qelpcllib/service/dataloaderssavers/datasaver/formats/txt/datasaver_txt.h"

#include <fmt/format.h>

#include <iterator>

#include "qellibrary/log/log.h"
#include "qellibrary/text/text.h"
#include "qelpcllib/service/dataloaderssavers/keywords.h"
#include "qelpcllib/service/dataloaderssavers/pointfileformat.h"

namespace qpcd {

DataSaver_Txt::DataSaver_Txt(const qel::UserStruct& fields, const qel::UserStructRecordRef* const* fieldsRef,
                             const qel::UserStruct& columns, const TxtReaderSettings& settings)
    : DataSaver_Base(fields, fieldsRef),
      columns_(ColumnsOf(columns)),
      settings_(settings),
      delimiter_(settings.DelimiterCharacter()) {}

bool DataSaver_Txt::CheckSettings() {
  return !columns_.empty() || qel::Fail("A text point file needs its columns");
}

bool DataSaver_Txt::SaveInitialHeaders() {
  for (TextColumn& column : columns_) {
    // A keyword wins over a user field of the same name. A name that is neither gets -1 and leaves
    // its cells empty.
    const std::int32_t keyword = LookupNameIndex(column.name);
    column.code = keyword >= 0 ? TextColumnKeywordCodes[keyword]
                               : (userStruct.count > 0 ? userStruct.FindField(column.name) : -1);
  }
  std::string text;
  if (settings_.headerLines >= 1) {
    for (std::size_t i = 0; i < columns_.size(); ++i) {
      if (i > 0) text += delimiter_;
      text += qel::ToNarrow(columns_[i].name);
    }
    // The first line break ends the names line, the others make empty lines: headerLines 3 gives
    // the names and two empty lines, 0 gives nothing.
    for (std::int32_t i = 0; i < settings_.headerLines; ++i) text += "\r\n";
  }
  stream.write(text.data(), static_cast<std::streamsize>(text.size()));
  return !stream.fail();
}

bool DataSaver_Txt::SavePoint(const ColoredPoint& point) {
  line_.clear();
  auto out = std::back_inserter(line_);
  const qel::UserStructRecordRef fields = Fields();
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    if (i > 0) line_ += delimiter_;
    const std::int32_t code = columns_[i].code;
    switch (code) {
      // Column X carries point.y and column Y carries point.x: a point with x 1 and y 2 has
      // 2.000000 under X.
      case ColumnX:
        fmt::format_to(out, "{:0.6f}", point.y);
        break;
      case ColumnY:
        fmt::format_to(out, "{:0.6f}", point.x);
        break;
      case ColumnZ:
        fmt::format_to(out, "{:0.6f}", point.z);
        break;
      case ColumnRed:
        fmt::format_to(out, "{}", point.red);
        break;
      case ColumnGreen:
        fmt::format_to(out, "{}", point.green);
        break;
      case ColumnBlue:
        fmt::format_to(out, "{}", point.blue);
        break;
      default:
        // Field indices share the code with the column constants, so those constants must stay
        // outside the range of field indices. A cell without a value stays empty, but its
        // delimiter is written, which keeps later columns in place.
        if (code >= 0 && IsSet(fields) && code < userStruct.count) {
          if (qel::IsIntegerType(userStruct.headers[code].dataType))
            fmt::format_to(out, "{}", FieldValue<std::int64_t>(fields, code));
          else
            fmt::format_to(out, "{:0.6f}", FieldValue<double>(fields, code));
        }
        break;
    }
  }
  line_ += "\r\n";
  stream.write(line_.data(), static_cast<std::streamsize>(line_.size()));
  return !stream.fail();
}

}  // namespace qpcd
