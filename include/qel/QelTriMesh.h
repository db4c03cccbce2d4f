#pragma once
/// @file
/// QelTriMesh: makes block-wise triangle meshes from point clouds, stores, draws, queries and edits them, and
/// recognises water-flow routes on them.
///
/// A host loads the library by name (dlopen with RTLD_LOCAL) and looks its exports up by their plain names.
/// This header gives each export's type under the namespace QelTriMesh, so that a host can include the
/// headers of all five libraries in one file, although several of them export functions of the same name:
///
///   auto* setLanguage = reinterpret_cast<QelTriMesh::SetLanguage*>(dlsym(library, "SetLanguage"));
///
/// Texts are null-terminated wide strings; a null text counts as empty. No export throws: failures come back
/// as the failure value named with each export, after a line in "LogErrors.txt" of the data folder.

#include <cstddef>
#include <cstdint>

namespace QelTriMesh {

/// Writes the library's version (0.9.7). Null pointers are skipped.
using GetDllVersion = void(std::uint32_t* major, std::uint32_t* minor, std::uint32_t* build);

/// Chooses the language of user-visible names by the part of the tag before the first "-": "en" for English
/// or "ja" for Japanese (the default), case sensitive. False for any other tag, which keeps the language.
using SetLanguage = bool(const wchar_t* tag);

/// Records the calling thread as the one that owns the OpenGL context; only there do the viewers read the
/// current matrices. Until then it is the thread that loaded the library.
using SetAsMainThread = void();

/// The figures of a mesh: 144 bytes, little-endian, padding zero.
struct TriMeshStatistics {
  std::uint64_t pointCount;   ///< Points stored in the blocks.
  std::uint32_t blockCount;   ///< Blocks that hold data.
  std::int32_t gridX, gridY;  ///< Blocks along x and y.
  std::uint8_t padding1[4];
  double minimum[3];  ///< x, y, z; x and y projected when the file has a transform.
  double maximum[3];
  double blockMeters;    ///< Side of one block.
  std::uint8_t version;  ///< File format version.
  std::uint8_t padding2[7];
  double meanHeight;           ///< Height given to blocks without triangles.
  double offerHeightRange[2];  ///< Proposed height range, minimum and maximum.
  std::uint64_t triangleCount;
  std::uint32_t levelCount;  ///< Levels of the overview file.
  std::uint8_t padding3[4];
  std::uint64_t timeStamps[2];  ///< Seconds since 1970: creation, end of making.
};
static_assert(sizeof(TriMeshStatistics) == 144 && offsetof(TriMeshStatistics, minimum) == 24 &&
              offsetof(TriMeshStatistics, triangleCount) == 112 &&
              offsetof(TriMeshStatistics, timeStamps) == 128);

/// Opens a mesh file and its overview file ("<title>.qpcz" beside it) under a new id, which is returned; -1
/// when the file cannot be opened or is damaged. The first file opened while none is current becomes current
/// but is not selected. A version-5 file is upgraded in place, so the file must be writable.
using OpenTriMeshFile = std::int32_t(const wchar_t* path);

/// Closes an open mesh; when it was current, no mesh is current afterwards. False for an id that is not open.
using CloseTriMeshFile = bool(std::int32_t id);

/// Makes an open mesh the current one, with its selection. False for -1 or an id that is not open.
using SelectTriMeshFile = bool(std::int32_t id);

/// The id of the current mesh; -1 when none is.
using GetSelectedTriMeshId = std::int32_t();

/// Checks the placement of the current mesh's blocks: false when a block starts inside the headers or inside
/// another block's data, and when no mesh is current.
using IsDataCorrect = bool();

/// Fills the figures of the current mesh. False when no mesh is current or `out` is null.
using GetTriMeshConstants = bool(TriMeshStatistics* out);

}  // namespace QelTriMesh
