/*
 * Turns an array error, given as a kind and up to eight integers, into a message and delivers it
 * by message box, log or exception as the flags ask. ReportArrayErrorValues gathers the available
 * memory and the source path, and FormatArrayError builds the text from them. Creation kinds get
 * their memory arithmetic from CreationText; the others take a template from a table indexed by
 * the kind's numeric value, so the table's order has to follow the enumeration.
 */
#include "qellibrary/array/arrayerror.h"

#include <fmt/format.h>

#include <limits>

#include "platform/platform.h"
#include "qellibrary/log/log.h"
#include "qellibrary/text/text.h"

namespace qel {
namespace {

// The longest template, a copy between two 2D arrays, has eight placeholders. A longer one needs
// this raised and the argument list of the vformat call extended.
constexpr int kMaxValues = 8;

// Texts before the location tail, by kind; the creation kinds (0 to 2) are built apart.
constexpr std::string_view kTexts[] = {
    "",
    "",
    "",
    "Trying delete 1D-array ",
    "Trying delete 2D-array ",
    "Trying delete 3D-array ",
    "Trying to access element {} from array with size {}",
    "Trying to access element [{};{}] from array with size [{};{}]",
    "Trying to access element [{};{};{}] from array with size [{};{};{}]",
    "Trying to access element {} at position {} from array with size {}",
    "Trying to access element [{};{}] at position {} from array with size [{};{}]",
    "Trying to copy element {} from array with size {} to element {} from array with size {}",
    "Trying to copy element {} from array with size {} to element [{};{}] from array with size [{};{}]",
    "Trying to copy element [{};{}] from array with size [{};{}] to element {} from array with size {}",
    // NOLINTBEGIN(bugprone-suspicious-missing-comma): one message, too long for a line
    "Trying to copy element [{};{}] from array with size [{};{}] to element [{};{}] from array with size "
    "[{};{}]",
    // NOLINTEND(bugprone-suspicious-missing-comma)
    "Trying to read {} bytes from file at position {}",
    "Trying to read block {} of {} from file",
    "Trying to read block [{};{}] of [{};{}] from file",
    "Trying to write {} bytes to file at position {}",
    "Trying to write block {} of {} to file",
    "Trying to write block [{};{}] of [{};{}] to file",
    "Arrays are not equal",
    "Item size is zero",
    "Trying to use not initialized object",
};
// Bounds the kinds FormatArrayError accepts: a kind added without a table entry yields an empty
// text.
constexpr int kKindCount = static_cast<int>(std::size(kTexts));

constexpr double kBytesPerGb = 1073741824.0;

// a x b, held at the int64 limits instead of wrapping, so that absurd requests still read as huge.
std::int64_t SaturatedProduct(std::int64_t a, std::int64_t b) {
  std::int64_t product = 0;
  if (!__builtin_mul_overflow(a, b, &product)) return product;
  // An overflowing product has no zero factor, so the signs alone tell which limit it passed.
  return (a < 0) != (b < 0) ? std::numeric_limits<std::int64_t>::min()
                            : std::numeric_limits<std::int64_t>::max();
}

std::string CreationText(int dimensions, const std::array<std::int64_t, kMaxValues>& v,
                         std::uint64_t available) {
  // The sizes come first, the item size after them.
  std::int64_t requested = v[dimensions];
  // For a 2D array v holds {1000, 2000, 8}: starting from the item size 8, the loop gives 8 x 1000
  // x 2000 = 16000000 bytes, printed as 0.01GB.
  for (int i = 0; i < dimensions; ++i) requested = SaturatedProduct(requested, v[i]);
  const double requestedGb = static_cast<double>(requested) / kBytesPerGb;
  const double availableGb = static_cast<double>(available) / kBytesPerGb;
  std::int64_t missing = 0;
  // Clamped before the cast, since a larger unsigned figure would turn negative and inflate the
  // shortage.
  const auto availableSigned =
      static_cast<std::int64_t>(std::min<std::uint64_t>(available, std::numeric_limits<std::int64_t>::max()));
  // The available figure is never negative here, so only a negative request can overflow, and then
  // towards the minimum. A request below the available memory gives a negative shortage.
  if (__builtin_sub_overflow(requested, availableSigned, &missing))
    missing = std::numeric_limits<std::int64_t>::min();
  const double missingGb = static_cast<double>(missing) / kBytesPerGb;
  std::string sizes;
  switch (dimensions) {
    case 1:
      sizes = fmt::format("{}", v[0]);
      break;
    case 2:
      sizes = fmt::format("{}x{}", v[0], v[1]);
      break;
    default:
      sizes = fmt::format("{}*{}*{}", v[0], v[1], v[2]);
      break;
  }
  return fmt::format(
      "Trying make array with size {}({:0.2f}GB)\nAvailable Memory={}({:0.2f}GB)\n{}({:0.2f}GB) bytes not "
      "enough",
      sizes, requestedGb, available, availableGb, missing, missingGb);
}

}  // namespace

std::string FormatArrayError(ArrayErrorKind kind, std::span<const std::int64_t> values, std::uint32_t line,
                             std::string_view sourcePath, std::uint64_t availableMemory) {
  const int code = static_cast<int>(kind);
  if (code < 0 || code >= kKindCount) return {};
  std::array<std::int64_t, kMaxValues> v{};
  // Values beyond the eighth are dropped, and those not supplied read as 0.
  for (std::size_t i = 0; i < values.size() && i < v.size(); ++i) v[i] = values[i];

  std::string text;
  if (code <= static_cast<int>(ArrayErrorKind::MakeArray3d)) {
    // Kinds 0 to 2 stand for 1 to 3 dimensions, hence the + 1.
    text = CreationText(code + 1, v, availableMemory);
  } else {
    // Unused values are ignored by the format, so every text takes all eight.
    text = fmt::vformat(kTexts[code], fmt::make_format_args(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]));
  }
  // This kind alone carries no location tail.
  if (kind == ArrayErrorKind::NotEqual) return text;
  return text + fmt::format("\nError at line {} in \"{}\"", line, sourcePath);
}

void ReportArrayErrorValues(std::uint32_t line, const char* sourcePath, ReportFlags flags,
                            ArrayErrorKind kind, std::span<const std::int64_t> values) {
  if (flags == ReportFlags::None) return;
  const int code = static_cast<int>(kind);
  const bool creation = code >= 0 && code <= static_cast<int>(ArrayErrorKind::MakeArray3d);
  // Only creation texts print the memory figure, so other kinds skip the query.
  const std::uint64_t available = creation ? platform::AvailableMemory() : 0;
  const std::string text = FormatArrayError(
      kind, values, line, sourcePath ? SourcePathInTree(sourcePath) : std::string(), available);
  if (Has(flags, ReportFlags::Show)) platform::ShowMessageBox(L"Error", ToWide(text));
  if (Has(flags, ReportFlags::Log)) WriteLog(text, LogIndex::Errors);
  // Throwing comes last because it would otherwise cut off the message box and the log entry.
  if (Has(flags, ReportFlags::Throw)) throw FatalError(text);
}

}  // namespace qel
