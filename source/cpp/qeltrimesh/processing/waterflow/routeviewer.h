#pragma once
// qtrm::QwfrViewer: draws an open route file into the host's OpenGL view from the view arrays of the file,
// uploaded into buffer objects when the host initialised GLEW before loading the library, else drawn from
// client arrays. Every call must run where the host's context is current.
//
//   QwfrViewer::CalculateViewArrays(file, selection, seed, smoothNormals, threshold, &record, mode);
//   QwfrViewer::View(file, parts, &routeColor, &mainRouteColor);     // every frame
//   QwfrViewer::DeleteViewBuffers(file);                               // before the file is closed

#include <cstdint>

#include "qellibrary/coloring/color.h"
#include "qeltrimesh/service/waterflow/routefile.h"

namespace qtrm {

/// The bits of the `parts` that View draws and the export exports.
enum WfrPart : std::uint16_t {
  kMainStreams = 0x0001,
  kOutlets = 0x0002,
  kSelectedBorders = 0x0004,
  kOtherRegions = 0x0008,
  kMesh = 0x0010,
  kMeshNormals = 0x0020,
  kFileLines = 0x0040,
  kUniformRoutes = 0x0080,
  kTwoRouteColors = 0x0100,
  kMultiplyMesh = 0x0200,
  kTributaries = 0x0400,
};

class QwfrViewer {
 public:
  /// Stores the settings in the file, builds the view arrays and uploads them. True.
  static bool CalculateViewArrays(QwfrFile& file, const WfrRegionSelection& selection, std::uint32_t seed,
                                  bool smoothNormals, std::int32_t threshold,
                                  const WfrSimplifyParameters* parameters, std::uint8_t mode);
  /// Hands the view arrays to OpenGL: buffer objects, or the arrays' addresses. True.
  static bool UploadViewBuffers(QwfrFile& file);
  /// Draws what `parts` asks for; nothing before the first calculation or after Close. True.
  static bool View(QwfrFile& file, std::uint16_t parts, const qel::QRGB* routeColor,
                   const qel::QRGB* mainRouteColor);
  /// Deletes every buffer object the file's draw records hold and resets them. True.
  static bool DeleteViewBuffers(QwfrFile& file);

 private:
  static void DrawMesh(const QwfrFile& file, bool normals);
  static void DrawLines(const QwfrFile::IdAndSize& record, float width, bool uniform,
                        const qel::QRGB& colour);
  static void DrawPoints(const QwfrFile::IdAndSize& record, float size);
  static void DrawRouteLines(const QwfrFile& file, bool uniform, const qel::QRGB& routeColor, bool twoColors,
                             const qel::QRGB& mainRouteColor, bool mainStreams, bool tributaries);
  static void Upload(QwfrFile::IdAndSize& record, const void* data, std::int64_t count,
                     std::int64_t itemBytes);
  static void DeleteBuffer(QwfrFile::IdAndSize& record);
};

}  // namespace qtrm
