#pragma once
// The three log files of the data folder and the one shape of every failure line: "path function line
// message".
//
//   if (!stream) return qel::Fail();    // logs where it failed, returns false
//
// Logging never fails: a log that cannot be opened drops the line.

#include <array>
#include <cstdint>
#include <source_location>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>

namespace qel {

enum class LogIndex : std::uint8_t {
  Errors = 0,    ///< "LogErrors.txt": every failure.
  Debug = 1,     ///< "LogDebug.txt": rare diagnostics.
  Progress = 2,  ///< "LogProgress.txt".
};

/// Full paths of the three logs in the data folder, built once per library. All empty without a data folder.
const std::array<std::wstring, 3>& LogFilePaths();

/// Appends "YYYY/MM/DD hh:mm:ss: " + text + "\n" to a log with one write, so that the libraries and the
/// worker threads of one process can share a file.
void WriteLog(std::string_view text, LogIndex log = LogIndex::Errors);

/// "{} {} {} {}" of source path, function, line and message; an empty message leaves a trailing blank.
std::string FormatErrorLocation(std::string_view sourcePath, std::string_view function, std::uint32_t line,
                                std::string_view message = {});

/// The compiler's path of a source file as it lies in the source tree ("source/cpp/..."), whether the build
/// recorded it absolute or relative to the build folder: a log never shows the build machine's folders.
std::string SourcePathInTree(std::string_view compilerPath);

/// The qualified name of the function that the compiler's full signature names, without return type,
/// parameters, template bindings or anonymous namespaces: "bool qtrm::Open(int)::<lambda()>" gives
/// "qtrm::Open". A function at global scope (an export) takes the library's export namespace.
std::string QualifiedFunctionName(std::string_view signature);

/// The namespace that a library's exports are logged in ("qtrm" for "qtrm::CloseTriMeshFile"); set once when
/// the library is loaded.
void SetExportNamespace(std::string_view name);

/// A failure site with a fixed number that stands in the log in place of the source line, for the exports
/// whose site numbers hosts and support staff look up. A site may also fix the logged function name: a helper
/// that finds a failure for several exports logs it under the operation that hosts know it by
/// (`Site{187, "qtrm::Select"}`), and an export hands its own site down to a helper as an argument, so that
/// the helper's line names the export. The source path is always that of the file where the site is made.
struct Site {
  std::uint32_t number;
  std::string_view function = {};  ///< Empty: the qualified name of the function where the site is made.
  std::source_location where = std::source_location::current();
};

/// How a type is spelled inside the logged name of a template's member, as hosts look such names up: a class
/// as "struct qtrm::TriMeshBlockHeader", a class template's argument spelled the same way in turn
/// ("struct qel::TPoint3d<struct qtrm::WfrMeshVertex>"), any other type plainly ("double", "wchar_t").
template <typename T>
std::string LoggedTypeName();

/// The logged name of a member of a class template instantiated for T:
/// `TemplateMemberName<QRGB>("qel::Raster", "SaveToTiff")` gives "qel::Raster<struct qel::QRGB>::SaveToTiff",
/// with a blank between two closing brackets ("qel::ArrayBuffer<struct qel::TPoint3d<float> >::Emplace").
/// The text lives as long as the process, so that a `Site` can name it.
template <typename T>
std::string_view TemplateMemberName(std::string_view classTemplate, std::string_view member);

/// Writes the failure's location and message to the error log.
void LogError(std::string_view message = {}, std::source_location where = std::source_location::current());
void LogError(Site site, std::string_view message = {});

/// LogError, then false: `return qel::Fail("...")` in a function that reports failure as false.
inline bool Fail(std::string_view message = {},
                 std::source_location where = std::source_location::current()) {
  LogError(message, where);
  return false;
}
inline bool Fail(Site site, std::string_view message = {}) {
  LogError(site, message);
  return false;
}

/// The exception of the fatal misuse reports. Its text is narrow.
class FatalError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// For optional processing hooks that a class was expected to override: shows "Not implemented" and throws.
[[noreturn]] void ReportNotImplemented(const char* functionName, const char* sourcePath, std::uint32_t line);
[[noreturn]] inline void ReportNotImplemented(std::source_location where = std::source_location::current()) {
  ReportNotImplemented(QualifiedFunctionName(where.function_name()).c_str(),
                       SourcePathInTree(where.file_name()).c_str(), where.line());
}

/// Internal misuse with a wide message: shows it in an "Error" box with its location, then throws the same
/// text reduced to the low byte of each character.
[[noreturn]] void ReportFatal(std::wstring_view message,
                              std::source_location where = std::source_location::current());
/// ReportFatal at a site with a fixed number.
[[noreturn]] void ReportFatal(std::wstring_view message, Site site);

namespace detail {

/// The compiler's spelling of T, without "struct" or "class": "qel::TPoint3d<double>".
template <typename T>
std::string_view CompilerTypeName() {
  constexpr std::string_view signature = __PRETTY_FUNCTION__;
  constexpr std::string_view key = "T = ";
  constexpr std::size_t start = signature.find(key) + key.size();
  return signature.substr(start, signature.find_first_of(";]", start) - start);
}

/// `text` followed by '>', with a blank first when it ends in one already.
inline std::string CloseTemplateArguments(std::string text) {
  if (!text.empty() && text.back() == '>') text += ' ';
  return text + '>';
}

template <typename T>
struct LoggedType {
  static std::string Name() {
    const std::string name(CompilerTypeName<T>());
    return std::is_class_v<T> ? "struct " + name : name;
  }
};

template <template <typename> class Template, typename Argument>
struct LoggedType<Template<Argument>> {
  static std::string Name() {
    const std::string_view name = CompilerTypeName<Template<Argument>>();
    return "struct " + CloseTemplateArguments(std::string(name.substr(0, name.find('<') + 1)) +
                                              LoggedType<Argument>::Name());
  }
};

/// Keeps `name` for the life of the process and returns a view of the kept copy.
std::string_view KeepName(std::string name);

}  // namespace detail

template <typename T>
std::string LoggedTypeName() {
  return detail::LoggedType<T>::Name();
}

template <typename T>
std::string_view TemplateMemberName(std::string_view classTemplate, std::string_view member) {
  return detail::KeepName(
      detail::CloseTemplateArguments(std::string(classTemplate) + '<' + LoggedTypeName<T>()) +
      "::" + std::string(member));
}

}  // namespace qel
