#include "qellibrary/log/log.h"

#include <fcntl.h>
#include <unistd.h>

#include <ctime>

#include <fmt/format.h>
#include <fmt/xchar.h>

#include "platform/platform.h"
#include "qellibrary/files/paths.h"

namespace qel {
namespace {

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

void LogError(std::string_view message, std::source_location where) {
  WriteLog(FormatErrorLocation(where.file_name(), where.function_name(), where.line(), message));
}

void LogError(Site site, std::string_view message) {
  WriteLog(FormatErrorLocation(site.where.file_name(), site.where.function_name(), site.number, message));
}

void ReportNotImplemented(const char* functionName, const char* sourcePath, std::uint32_t line) {
  const std::string text = fmt::format("Function \"{0}\" in \r\n{1} at line {2}\r\n is not implemented",
                                       functionName, sourcePath, line);
  platform::ShowMessageBox(L"Not implemented", platform::FromNative(text));
  throw FatalError(text);
}

void ReportFatal(std::wstring_view message, std::source_location where) {
  const std::wstring text = fmt::format(L"{0}\r\n\r\nFunction \"{1}\" in \r\n{2} at line {3}", message,
                                        platform::FromNative(where.function_name()),
                                        platform::FromNative(where.file_name()), where.line());
  platform::ShowMessageBox(L"Error", text);
  std::string narrow(text.size(), '\0');
  for (std::size_t i = 0; i < text.size(); ++i) narrow[i] = static_cast<char>(text[i] & 0xFF);
  throw FatalError(narrow);
}

}  // namespace qel
