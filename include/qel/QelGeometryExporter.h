#pragma once
/// @file
/// QelGeometryExporter: collects layers of points, lines and triangles, located rasters and labels, and
/// writes them as a page with an interactive 3D scene.
///
/// A host loads the library by name (dlopen with RTLD_LOCAL) and looks its exports up by their plain names.
/// This header gives each export's type under the namespace QelGeometryExporter, so that a host can include
/// the headers of all five libraries in one file, although several of them export functions of the same name:
///
///   auto* setLanguage = reinterpret_cast<QelGeometryExporter::SetLanguage*>(dlsym(library, "SetLanguage"));
///
/// Texts are null-terminated wide strings; a null text counts as empty. No export throws: failures come back
/// as the failure value named with each export, after a line in "LogErrors.txt" of the data folder.

#include <cstdint>

namespace QelGeometryExporter {

/// Writes the library's version (1.1.0). Null pointers are skipped.
using GetDllVersion = void(std::uint32_t* major, std::uint32_t* minor, std::uint32_t* build);

/// Chooses the language of user-visible names by the part of the tag before the first "-": "en" for English
/// or "ja" for Japanese (the default), case sensitive. False for any other tag, which keeps the language.
using SetLanguage = bool(const wchar_t* tag);

}  // namespace QelGeometryExporter
