#pragma once
/// @file
/// QelBigRaster: builds tiled image pyramids from georeferenced images, draws them as textures within a
/// memory budget and exports regions to TIFF.
///
/// A host loads the library by name (dlopen with RTLD_LOCAL) and looks its exports up by their plain names.
/// This header gives each export's type under the namespace QelBigRaster, so that a host can include the
/// headers of all five libraries in one file, although several of them export functions of the same name:
///
///   auto* setLanguage = reinterpret_cast<QelBigRaster::GetDllVersion*>(dlsym(library, "GetDllVersion"));
///
/// Texts are null-terminated wide strings; a null text counts as empty. No export throws: failures come back
/// as the failure value named with each export, after a line in "LogErrors.txt" of the data folder.

#include <cstdint>

namespace QelBigRaster {

/// Writes the library's version (1.1.0.2). Null pointers are skipped.
using GetDllVersion = void(std::uint32_t* major, std::uint32_t* minor, std::uint32_t* build,
                           std::uint32_t* revision);

/// Records the calling thread as the one that owns the OpenGL context; only there do the viewers read the
/// current matrices. Until then it is the thread that loaded the library.
using SetAsMainThread = void();

}  // namespace QelBigRaster
