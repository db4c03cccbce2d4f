#include "qellibrary/log/log.h"

#include <fcntl.h>
#include <unistd.h>

#include <ctime>
#include <mutex>
#include <set>

#include <fmt/format.h>
#include <fmt/xchar.h>

#include "platform/platform.h"
#include "qellibrary/files/paths.h"

namespace qel {
namespace {

std::string& ExportNamespace() {
  static std::string name;
  return name;
}

/// The end of the name that an operator function's symbol starts at `at`: "operator()" keeps its brackets,
/// and "operator<" or "operator->" must not open or close a template argument list.
std::size_t SkipOperatorSymbol(std::string_view text, std::size_t at) {
  if (text.substr(at, 2) == "()") return at + 2;
  while (at < text.size() && text[at] != '(') ++at;
  return at;
}

/// Where the parameter list of the signature's own function opens: the first '(' outside template
/// arguments, so that a lambda's "::<lambda()>" and a template's "<int (*)()>" are passed over.
std::size_t ParameterListStart(std::string_view text) {
  int depth = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (depth == 0 && text.substr(i, 8) == "operator" &&
        (i == 0 || text[i - 1] == ':' || text[i - 1] == ' ')) {
      i = SkipOperatorSymbol(text, i + 8) - 1;
    } else if (c == '<') {
      ++depth;
    } else if (c == '>') {
      --depth;
    } else if (c == '(' && depth == 0) {
      return i;
    }
  }
  return std::string_view::npos;
}

/// Where the function's qualified name begins: after the last blank before `end` that lies outside template
/// arguments (the return type ends there), or at the start. An operator's symbol is no template bracket.
std::size_t NameStart(std::string_view text, std::size_t end) {
  const std::size_t op = text.substr(0, end).rfind("operator");
  if (op != std::string_view::npos && (op == 0 || text[op - 1] == ':' || text[op - 1] == ' ')) end = op;
  int depth = 0;
  for (std::size_t i = end; i-- > 0;) {
    if (text[i] == '>') ++depth;
    if (text[i] == '<') --depth;
    if (text[i] == ' ' && depth == 0) return i + 1;
  }
  return 0;
}

void EraseAll(std::string& text, std::string_view piece) {
  for (std::size_t at; (at = text.find(piece)) != std::string::npos;) text.erase(at, piece.size());
}

std::string TimePrefix() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return fmt::format("{:04d}/{:02d}/{:02d} {:02d}:{:02d}:{:02d}: ", local.tm_year + 1900, local.tm_mon + 1,
                     local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
}

}  // namespace

const std::array<std::wstring, 3>& LogFilePaths() {
  static const std::array<std::wstring, 3> paths = [] {
    std::array<std::wstring, 3> result;
    const std::array<const wchar_t*, 3> names = {L"LogErrors.txt", L"LogDebug.txt", L"LogProgress.txt"};
    if (GetDataFolderPath(L"", true).empty()) return result;
    for (std::size_t i = 0; i < names.size(); ++i) result[i] = GetDataFolderPath(names[i], true);
    return result;
  }();
  return paths;
}

void WriteLog(std::string_view text, LogIndex log) {
  const std::wstring& path = LogFilePaths()[static_cast<std::size_t>(log)];
  if (path.empty()) return;
  const std::string line = TimePrefix() + std::string(text) + "\n";
  const int fd = open(platform::NativePath(path).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return;
  // One write of the whole line keeps lines of concurrent writers apart in an O_APPEND file.
  [[maybe_unused]] const ssize_t written = write(fd, line.data(), line.size());
  close(fd);
}

std::string FormatErrorLocation(std::string_view sourcePath, std::string_view function, std::uint32_t line,
                                std::string_view message) {
  return fmt::format("{} {} {} {}", sourcePath, function, line, message);
}

std::string SourcePathInTree(std::string_view compilerPath) {
  std::string_view path = compilerPath;
#ifdef QEL_SOURCE_ROOT
  constexpr std::string_view kRoot = QEL_SOURCE_ROOT;
  if (path.starts_with(kRoot)) return std::string(path.substr(kRoot.size()));
#endif
  // A build that hands the compiler paths relative to its build folder records "../../source/...".
  while (path.starts_with("../") || path.starts_with("./")) path.remove_prefix(path.find('/') + 1);
  return std::string(path);
}

std::string QualifiedFunctionName(std::string_view signature) {
  // clang spells an anonymous namespace with parentheses, which would read as the parameter list, and its
  // template bindings as " [T = ...]" where g++ writes " [with T = ...]".
  std::string spelled(signature);
  for (std::size_t at; (at = spelled.find("(anonymous namespace)")) != std::string::npos;)
    spelled.replace(at, std::string_view("(anonymous namespace)").size(), "{anonymous}");
  const std::string_view text = std::string_view(spelled).substr(0, spelled.find(" ["));
  const std::size_t end = ParameterListStart(text);
  if (end == std::string_view::npos) return std::string(signature);
  std::string name(text.substr(NameStart(text, end), end - NameStart(text, end)));
  const bool globalScope = name.find("::") == std::string::npos;
  EraseAll(name, "{anonymous}::");
  if (globalScope && !ExportNamespace().empty()) name = ExportNamespace() + "::" + name;
  return name;
}

void SetExportNamespace(std::string_view name) { ExportNamespace() = name; }

void LogError(std::string_view message, std::source_location where) {
  WriteLog(FormatErrorLocation(SourcePathInTree(where.file_name()),
                               QualifiedFunctionName(where.function_name()), where.line(), message));
}

void LogError(Site site, std::string_view message) {
  const std::string function =
      site.function.empty() ? QualifiedFunctionName(site.where.function_name()) : std::string(site.function);
  WriteLog(FormatErrorLocation(SourcePathInTree(site.where.file_name()), function, site.number, message));
}

std::string_view detail::KeepName(std::string name) {
  // A node-based set: a kept text never moves, so views of it stay valid as names are added.
  static std::mutex guard;
  static std::set<std::string, std::less<>> names;
  const std::lock_guard lock(guard);
  return *names.insert(std::move(name)).first;
}

void ReportNotImplemented(const char* functionName, const char* sourcePath, std::uint32_t line) {
  const std::string text = fmt::format("Function \"{0}\" in \r\n{1} at line {2}\r\n is not implemented",
                                       functionName, sourcePath, line);
  platform::ShowMessageBox(L"Not implemented", platform::FromNative(text));
  throw FatalError(text);
}

void ReportFatal(std::wstring_view message, std::source_location where) {
  ReportFatal(message, Site{where.line(), {}, where});
}

void ReportFatal(std::wstring_view message, Site site) {
  const std::string function =
      site.function.empty() ? QualifiedFunctionName(site.where.function_name()) : std::string(site.function);
  const std::wstring text = fmt::format(
      L"{0}\r\n\r\nFunction \"{1}\" in \r\n{2} at line {3}", message, platform::FromNative(function),
      platform::FromNative(SourcePathInTree(site.where.file_name())), site.number);
  platform::ShowMessageBox(L"Error", text);
  std::string narrow(text.size(), '\0');
  for (std::size_t i = 0; i < text.size(); ++i) narrow[i] = static_cast<char>(text[i] & 0xFF);
  throw FatalError(narrow);
}

}  // namespace qel
