/*
 * Maps a path to a format code by its extension, and a text-column name to its keyword index. Both
 * are linear searches over constant tables that touch no file, and a miss comes back as FormatText
 * or -1.
 */
#include "qelpcllib/service/dataloaderssavers/pointfileformat.h"

#include <array>
#include <string>

#include "qellibrary/files/paths.h"
#include "qelpcllib/service/dataloaderssavers/keywords.h"

namespace qpcd {

namespace {

struct ExtensionCode {
  std::wstring_view extension;
  PointFileFormat format;
};
// Extensions must stand here in lower case: the lookup folds only the path's side, so an entry
// with a capital would never match.
constexpr std::array<ExtensionCode, 10> kExtensions{{{L"poi", FormatPoi},
                                                     {L"dat", FormatDat},
                                                     {L"las", FormatLas},
                                                     {L"qpcd", FormatQpcd},
                                                     {L"xml", FormatXml},
                                                     {L"qpoi", FormatQpoi},
                                                     {L"e57", FormatE57},
                                                     {L"dbr", FormatDbr},
                                                     {L"dbr2", FormatDbr2},
                                                     {L"elas", FormatElas}}};

}  // namespace

PointFileFormat GetPointFileFormat(std::wstring_view path) {
  std::wstring extension = qel::GetExtension(path);
  // ASCII only: the result must not depend on the locale the host has set.
  for (wchar_t& c : extension)
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
  // The whole extension is compared, so "dbr2" passes over the "dbr" entry and gives FormatDbr2.
  for (const ExtensionCode& entry : kExtensions)
    if (entry.extension == extension) return entry.format;
  return FormatText;
}

std::int32_t LookupNameIndex(std::wstring_view name) {
  std::int32_t found = -1;
  // No early exit, so a later equal entry would win. "x" gives 1, while "Skip" gives -1 because
  // only listed spellings match.
  for (std::size_t i = 0; i < TextColumnKeywords.size(); ++i)
    if (TextColumnKeywords[i] == name) found = static_cast<std::int32_t>(i);
  return found;
}

}  // namespace qpcd
