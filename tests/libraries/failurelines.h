#pragma once
// The error log's lines as support staff read them after a failed host call, and the lines a test expects
// there: mark the log before the call, read back what it wrote, and say in words how that differs.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qel::test {

/// The number of an expected line of a layer below the exports, which keeps its real source line.
inline constexpr std::uint32_t kAnyNumber = 0;
/// The message of an expected line whose check states its own reason: any text but the empty one.
inline constexpr char kAnyReason[] = "\x01(any non-empty reason)";
/// The message of an expected line of a layer below whose text is not pinned: any text, the empty one too.
inline constexpr char kAnyMessage[] = "\x01(any message)";

/// One line of the error log, "YYYY/MM/DD hh:mm:ss: path function number message".
struct LogLine {
  std::string path, function;
  std::uint32_t number = 0;
  std::string message;
  std::string text;  ///< The line as written.
};

/// Splits a written line; the function may hold blanks (template arguments), and its number is the first
/// all-digit word after it.
LogLine ParseLogLine(const std::string& text);

/// This process's error log, which every library of the test program writes to.
std::filesystem::path ErrorLogPath();

/// The end of the error log when made: the lines a call appends are read back after it.
class ErrorLogMark {
 public:
  ErrorLogMark();
  std::vector<LogLine> LinesSince() const;

 private:
  std::uintmax_t from_;
};

/// A line a failure must write.
struct ExpectedLine {
  ExpectedLine(std::string function, std::uint32_t number = kAnyNumber, std::string message = {},
               std::string file = {})
      : function(std::move(function)), number(number), message(std::move(message)), file(std::move(file)) {}
  std::string function;
  std::uint32_t number;  ///< Or kAnyNumber.
  std::string message;   ///< Empty for most lines, "Cancel", kAnyReason or kAnyMessage.
  std::string file;      ///< Where given, the end of the source path, e.g. "dllentries_viewer.cpp".
};

/// A line of a table written as text, "file function number message": the source file's name without
/// ".cpp", and a number "*" for a check of our own, whose message then is its reason (any, when none is
/// given).
ExpectedLine ExpectedFromText(const std::string& line);

/// What a test holds the written lines to besides the expected lines themselves. Every line must come from
/// the source tree ("source/cpp/").
struct LineRules {
  /// The library's own source folder, e.g. "source/cpp/qeltripolygon/dllentries/", which its own lines come
  /// from.
  std::string ownFolder = {};
  /// Which expected lines are the library's own; unset: those with a fixed number.
  std::function<bool(const ExpectedLine&)> isOwn = {};
  /// Which written lines count; unset: all. The others are shown, marked, but not compared.
  std::function<bool(const LogLine&)> counts = {};
};

/// Why the `written` lines are not the `expected` ones, in words (the first line that differs and how, the
/// counts), followed by both lists; empty when they are the same.
std::string LinesDiffer(const std::vector<LogLine>& written, const std::vector<ExpectedLine>& expected,
                        const LineRules& rules);

/// Puts `reason` (a wrong answer of the call, say) before the reasons that `why` holds already, if any.
void PutFirst(std::string& why, std::string_view reason);

/// One row of a table: whether the call answered as it should (`wrongAnswer` says how it did not, empty when
/// it did) and wrote the expected lines; a row that does not hold is reported as a test failure under its
/// name.
bool RowHolds(std::string_view row, const std::vector<LogLine>& written,
              const std::vector<ExpectedLine>& expected, const LineRules& rules,
              std::string_view wrongAnswer = {});
/// The same for a row whose call answers true or false and whose lines are written as text (see
/// ExpectedFromText): it holds when the call gave `expectedAnswer` and wrote those lines.
bool RowHolds(std::string_view row, const std::vector<LogLine>& written,
              const std::vector<std::string>& lines, const LineRules& rules, bool answer,
              bool expectedAnswer);

}  // namespace qel::test
