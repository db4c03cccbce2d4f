/*
 * Compares the lines that a call appended to the error log with the lines a table expects and
 * words the first difference. ErrorLogMark keeps the log's size, LinesSince parses what lies
 * beyond it, LinesDiffer filters and pairs the lines, and RowHolds turns a difference into a test
 * failure. The mark has to be made before the call, since its offset alone separates old lines
 * from new ones. An empty string means "no difference" throughout.
 */
#include "libraries/failurelines.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/support.h"

namespace qel::test {
namespace {

constexpr std::string_view kSourceTree = "source/cpp/";

bool IsWildcard(const std::string& message) { return message == kAnyReason || message == kAnyMessage; }

/// How one written line differs from the expected one; empty when it does not.
std::string Difference(const LogLine& written, const ExpectedLine& expected, const LineRules& rules) {
  // The checks return at the first mismatch, so a line with a wrong function and a wrong number is
  // reported for its function alone.
  if (written.function != expected.function)
    return fmt::format("function {}, expected {}", written.function, expected.function);
  if (expected.number != kAnyNumber && written.number != expected.number)
    return fmt::format("number {}, expected {}", written.number, expected.number);
  if (!written.path.starts_with(kSourceTree))
    return fmt::format("written from {}, outside {}", written.path, kSourceTree);
  // Without an isOwn rule a fixed number marks the library's own line: "Execute 153" must come
  // from ownFolder, while a "*" line may come from anywhere under the source tree.
  const bool own = rules.isOwn ? rules.isOwn(expected) : expected.number != kAnyNumber;
  if (own && !written.path.starts_with(rules.ownFolder))
    return fmt::format("written from {}, not from the library's own {}", written.path, rules.ownFolder);
  // The slash makes the whole file name count: "geometry.cpp" does not match a path that ends in
  // "/mygeometry.cpp".
  if (!expected.file.empty() && !written.path.ends_with("/" + expected.file))
    return fmt::format("written from {}, expected from {}", written.path, expected.file);
  // Has to return before the comparison below, which would otherwise hold the written text to the
  // marker itself.
  if (expected.message == kAnyReason) return written.message.empty() ? "no reason given" : "";
  if (expected.message != kAnyMessage && written.message != expected.message)
    return fmt::format("message \"{}\", expected \"{}\"", written.message, expected.message);
  return {};
}

std::string Show(const ExpectedLine& line) {
  std::string text = line.function;
  text += line.number == kAnyNumber ? " (any number)" : fmt::format(" {}", line.number);
  // substr(1) drops the marker's leading control byte, so that reports stay printable.
  if (IsWildcard(line.message))
    text += fmt::format(" {}", line.message.substr(1));
  else if (!line.message.empty())
    text += fmt::format(" \"{}\"", line.message);
  if (!line.file.empty()) text += fmt::format(" from {}", line.file);
  return text;
}

/// A written line without its time stamp.
std::string Show(const LogLine& line) {
  // The colons inside the time have no blank after them, so the first ": " is the one that ends
  // the stamp.
  const std::size_t stamp = line.text.find(": ");
  return stamp == std::string::npos ? line.text : line.text.substr(stamp + 2);
}

std::string Lines(std::size_t count) { return fmt::format("{} line{}", count, count == 1 ? "" : "s"); }

}  // namespace

LogLine ParseLogLine(const std::string& text) {
  LogLine line;
  line.text = text;
  const std::size_t stamp = text.find(": ");
  const std::string rest = stamp == std::string::npos ? std::string() : text.substr(stamp + 2);
  const std::size_t pathEnd = rest.find(' ');
  // A line without a stamp, or without a blank after the path, comes back with its text alone. Its
  // empty function then shows up as a difference.
  if (pathEnd == std::string::npos) return line;
  line.path = rest.substr(0, pathEnd);
  // Joins words into the function until a number follows: "a.cpp F<A, B>::G 153 Cancel" gives the
  // function "F<A, B>::G", the number 153 and the message "Cancel".
  for (std::size_t at = pathEnd + 1; at < rest.size();) {
    const std::size_t end = std::min(rest.find(' ', at), rest.size());
    const std::string word = rest.substr(at, end - at);
    // At most nine digits are taken, so the value stays below 1,000,000,000 and fits 32 bits. The
    // first word is taken as function text even if it is all digits.
    if (!line.function.empty() && !word.empty() && word.size() < 10 &&
        word.find_first_not_of("0123456789") == std::string::npos) {
      line.number = static_cast<std::uint32_t>(std::stoul(word));
      line.message = end < rest.size() ? rest.substr(end + 1) : std::string();
      return line;
    }
    if (!line.function.empty()) line.function += ' ';
    line.function += word;
    at = end + 1;
  }
  // No number was found: everything after the path is in the function, and the number stays 0.
  return line;
}

std::filesystem::path ErrorLogPath() {
  // Worked out once and then kept; the folder is named after the running executable without its
  // extension.
  static const std::filesystem::path log = TempDir() / "data" / "Veltrane" /
                                           std::filesystem::read_symlink("/proc/self/exe").stem() /
                                           "LogErrors.txt";
  return log;
}

ErrorLogMark::ErrorLogMark() {
  // With an error code the size query does not throw when there is no log yet; the mark is then 0
  // and the whole later log counts as new.
  std::error_code missing;
  const std::uintmax_t size = std::filesystem::file_size(ErrorLogPath(), missing);
  from_ = missing ? 0 : size;
}

std::vector<LogLine> ErrorLogMark::LinesSince() const {
  std::ifstream in(ErrorLogPath(), std::ios::binary);
  in.seekg(static_cast<std::streamoff>(from_));
  std::vector<LogLine> lines;
  // If the log cannot be opened, the first getline fails and the result is empty.
  for (std::string text; std::getline(in, text);) lines.push_back(ParseLogLine(text));
  return lines;
}

ExpectedLine ExpectedFromText(const std::string& line) {
  std::istringstream words(line);
  std::string file, function, number, message;
  words >> file >> function >> number;
  std::getline(words >> std::ws, message);
  // "geometry f *" must have some non-empty message, while "geometry f * text" must have exactly
  // that text. The function is read up to a blank, so a table line cannot hold one with blanks.
  if (number == "*") return {function, kAnyNumber, message.empty() ? kAnyReason : message, file + ".cpp"};
  return {function, static_cast<std::uint32_t>(std::stoul(number)), message, file + ".cpp"};
}

std::string LinesDiffer(const std::vector<LogLine>& written, const std::vector<ExpectedLine>& expected,
                        const LineRules& rules) {
  // Points into `written`, which outlives the comparison. Report numbers count these lines alone,
  // so they match the numbers of the expected list.
  std::vector<const LogLine*> counted;
  std::string shown;
  for (const LogLine& line : written) {
    if (rules.counts && !rules.counts(line)) {
      shown += fmt::format("\n  -  {}  (not counted)", Show(line));
      continue;
    }
    counted.push_back(&line);
    shown += fmt::format("\n  {}  {}", counted.size(), Show(line));
  }
  std::string why;
  for (std::size_t i = 0; why.empty() && i < std::min(counted.size(), expected.size()); ++i)
    if (const std::string difference = Difference(*counted[i], expected[i], rules); !difference.empty())
      why = fmt::format("line {}: {}", i + 1, difference);
  if (why.empty() && counted.size() < expected.size())
    why = fmt::format("line {} missing: {}", counted.size() + 1, Show(expected[counted.size()]));
  if (why.empty() && counted.size() > expected.size())
    why = fmt::format("line {} not expected: {}", expected.size() + 1, Show(*counted[expected.size()]));
  if (why.empty()) return {};

  std::string wanted;
  for (std::size_t i = 0; i < expected.size(); ++i)
    wanted += fmt::format("\n  {}  {}", i + 1, Show(expected[i]));
  return fmt::format("{} ({} written, {} expected)\nexpected:{}\nwritten:{}", why, Lines(counted.size()),
                     expected.size(), wanted.empty() ? " none" : wanted, shown.empty() ? " none" : shown);
}

void PutFirst(std::string& why, std::string_view reason) {
  // Putting "a" before "b" gives "a; b". An empty reason would leave a bare "; " in front, hence
  // the caller's test.
  why = why.empty() ? std::string(reason) : std::string(reason).append("; ").append(why);
}

bool RowHolds(std::string_view row, const std::vector<LogLine>& written,
              const std::vector<ExpectedLine>& expected, const LineRules& rules,
              std::string_view wrongAnswer) {
  std::string why = LinesDiffer(written, expected, rules);
  if (!wrongAnswer.empty()) PutFirst(why, wrongAnswer);
  if (why.empty()) return true;
  ADD_FAILURE() << row << ": " << why;
  return false;
}

bool RowHolds(std::string_view row, const std::vector<LogLine>& written,
              const std::vector<std::string>& lines, const LineRules& rules, bool answer,
              bool expectedAnswer) {
  std::vector<ExpectedLine> expected;
  std::ranges::transform(lines, std::back_inserter(expected), ExpectedFromText);
  const std::string wrongAnswer = answer != expectedAnswer
                                      ? fmt::format("answered {}, expected {}", answer, expectedAnswer)
                                      : std::string();
  return RowHolds(row, written, expected, rules, wrongAnswer);
}

}  // namespace qel::test
