/*
 * Resets the parameter blocks, turns an export list into files with selections, and hashes drawing
 * records. The export path has two steps: ParseExportBlockList cuts the text into groups of five
 * pieces, and MakeSelectionFromExportBlocks builds one output from each group. The hashes mix one
 * field after another, so their order is part of the result.
 */
#include "qelpcllib/service/blocks/parameters.h"

#include <cmath>
#include <cstring>
#include <cwchar>
#include <limits>

#include "qellibrary/files/paths.h"
#include "qellibrary/log/log.h"

namespace qpcd {

void MakerParameters::Reset() {
  dataTypes.Clear(true);
  transformMatrix = qel::Matrix4d{};
  txtReader = TxtReaderSettings{};
  activePointQualifier = AllActiveQualifier;
  blockConversionParameters = BlockConversionParameters{};
  options = 0;
  priorities.clear();
}

void ExportParameters::Reset() {
  outputs.clear();
  dataTypes.Clear(true);
  txtReader = TxtReaderSettings{};
  transformMatrix = qel::Matrix4d{};
  stepDistance = 0.0;
  blockConversionParameters = BlockConversionParameters{};
  samplingType = 1;
}

namespace {
// wcstod leaves end at begin when it converts nothing, which tells an unreadable piece from a real
// 0. Text after a number is ignored: 12abc gives 12.
double ReadNumber(const std::wstring& piece) {
  const wchar_t* begin = piece.c_str();
  wchar_t* end = nullptr;
  const double v = std::wcstod(begin, &end);
  return end == begin ? std::numeric_limits<double>::quiet_NaN() : v;
}
}  // namespace

void ParseExportBlockList(std::wstring_view text, std::int32_t count, std::vector<ExportBlock>& blocks) {
  blocks.clear();
  if (count <= 0) return;
  std::vector<std::wstring> pieces;
  qel::Split(text, L' ', pieces);
  for (std::int32_t g = 0; g < count; ++g) {
    // With 12 pieces and a count of 3 the groups start at 0, 5 and 10; the third would need 15
    // pieces, so two groups result.
    const std::size_t first = static_cast<std::size_t>(g) * 5;
    // A count beyond the text stops after the last complete group.
    if (first + 5 > pieces.size()) break;
    blocks.push_back({pieces[first], ReadNumber(pieces[first + 1]), ReadNumber(pieces[first + 2]),
                      ReadNumber(pieces[first + 3]), ReadNumber(pieces[first + 4])});
  }
}

bool MakeSelectionFromExportBlocks(std::wstring_view pattern, const IDataFile& file,
                                   const std::vector<ExportBlock>& blocks, const qel::ViewMatrixes& view,
                                   std::vector<ExportOutput>& outputs) {
  outputs.clear();
  // All names are tested before the first output is built, so a refusal leaves no partial list.
  for (const ExportBlock& b : blocks)
    if (b.name.find_first_of(L"/\\") != std::wstring::npos)
      return qel::Fail("an export block name holds a path");
  const std::wstring directory = qel::GetDirectory(pattern);
  const std::wstring title = qel::GetFileTitle(pattern);
  const std::wstring extension = qel::GetExtension(pattern);
  for (const ExportBlock& b : blocks) {
    ExportOutput out;
    // Only a pattern with a folder puts one in front; a bare pattern gives bare names.
    out.fileName = directory.empty() ? std::wstring() : directory + L"/";
    out.fileName.append(title).append(b.name).append(L".").append(extension);
    // The corners go round the rectangle, so x1 above x2 or y1 above y2 still gives a polygon
    // whose sides do not cross.
    const qel::TPoint2d<double> corners[4] = {{b.x1, b.y1}, {b.x1, b.y2}, {b.x2, b.y2}, {b.x2, b.y1}};
    out.selection.view = view;
    out.selection.SelectRange(ShapeKind::XyPolygon, qel::Array<qel::TPoint2d<double>>(corners, 4), 0, file,
                              false, 0, {});
    outputs.push_back(std::move(out));
  }
  return true;
}

namespace {
std::uint64_t B(std::uint8_t v) { return qel::Fnv1a64(&v, 1); }
std::uint64_t Q(std::uint64_t v) { return qel::Fnv1a64(&v, 8); }
std::uint64_t F(float f) {
  // -0.0 compares equal to 0.0 but has its sign bit set, so its bytes would hash differently
  // without this assignment.
  if (f == 0.0f) f = 0.0f;
  return qel::Fnv1a64(&f, 4);
}
std::uint64_t C(std::uint64_t s, std::uint64_t h) {
  qel::CombineHashValue(s, h);
  return s;
}
}  // namespace

std::uint64_t ColorSettingsHash(const ColorSettings& settings) {
  std::uint64_t s = 0;
  for (const SwitchedColor& pass : settings.passColors) {
    const std::uint64_t c = C(C(C(0, B(pass.color.red)), B(pass.color.green)), B(pass.color.blue));
    const std::uint64_t e = C(C(0, B(pass.enabled)), Q(c));
    s = C(s, Q(e));
  }
  s = C(s, B(settings.passMask));
  s = C(s, F(settings.pointSize));
  s = C(s, F(settings.lineWidth));
  return s;
}

std::uint64_t ViewParametersHash(const std::uint8_t (&record)[32]) {
  std::uint64_t a = 0, b = 0;
  double d = 0;
  // A byte array has no alignment for wider types, so the values are copied out instead of being
  // read through a cast pointer.
  std::memcpy(&a, record, 8);
  std::memcpy(&b, record + 8, 8);
  std::memcpy(&d, record + 24, 8);
  std::uint64_t s = C(0, Q(a));
  s = C(s, Q(b));
  qel::HashCombine(s, d);
  return s;
}

}  // namespace qpcd
