#pragma once
/// @file
/// QelTriPolygon: opens, draws, queries, cleans and exports tri-polygon files (triangle soups with a colour
/// per point).
///
/// A host loads the library by name (dlopen with RTLD_LOCAL) and looks its exports up by their plain names.
/// This header gives each export's type under the namespace QelTriPolygon, so that a host can include the
/// headers of all five libraries in one file, although several of them export functions of the same name:
///
///   auto* setLanguage = reinterpret_cast<QelTriPolygon::SetLanguage*>(dlsym(library, "SetLanguage"));
///
/// Texts are null-terminated wide strings; a null text counts as empty. No export throws: failures come back
/// as the failure value named with each export, after a line in "LogErrors.txt" of the data folder.
///
/// Files are opened under ids (from 0, never reused). The first file opened while none is current becomes
/// the current file, which SetViewParameters, SetColorRamp, GetTriPolygonsConstants and
/// CalculateContours_GetDefaults act on; every other command without an id needs the host to choose the file
/// with SelectTriPolygonsFile first, which also makes that file's selection the current one. The library
/// never creates a tri-polygon file; it rewrites an open one in place after each edit, so the file must be
/// writable.

#include <cstddef>
#include <cstdint>

#include "QelHostTypes.h"

namespace QelTriPolygon {

using Rgb = QelHostTypes::Rgb;
using Rgba = QelHostTypes::Rgba;
using Point2d = QelHostTypes::Point2d;
using Point2i = QelHostTypes::Point2i;
using Point3d = QelHostTypes::Point3d;

/// The host's progress callback: `fraction` is the part done (0 to 1) within `rangeStart` .. `rangeStart +
/// rangeSize` of the whole operation. Answering 0 cancels the operation, which then fails.
using ProgressCallback = QelHostTypes::ProgressCallback;

/// One point of a file, of a pick or of a cross section: 28 bytes, packed.
struct [[gnu::packed]] TriPolygonPoint {
  double x;
  double y;
  double z;
  Rgb color;
  /// Of a cross-section point: bit 0 set when its triangle is shown, bit 1 when the triangle takes the
  /// mesh's colouring (colours interpolated from its points), bits 2 to 7 set. Of a pick: 255.
  std::uint8_t flags;
};
static_assert(sizeof(TriPolygonPoint) == 28 && offsetof(TriPolygonPoint, color) == 24);

/// One segment of a cross section: its two ends as (distance along the line from its start, height, signed
/// distance from the vertical plane through the line) in x, y and z.
struct CrossSectionSegment {
  TriPolygonPoint first;
  TriPolygonPoint second;
};
static_assert(sizeof(CrossSectionSegment) == 56);

/// The figures of the current file: 72 bytes.
struct TriPolygonsConstants {
  std::uint64_t pointCount;
  std::uint64_t triangleCount;
  double minimum[3];  ///< x, y, z over all points; the largest double without points.
  double maximum[3];  ///< The negative largest double without points.
  std::uint8_t version;
  std::uint8_t padding[7];
};
static_assert(sizeof(TriPolygonsConstants) == 72 && offsetof(TriPolygonsConstants, version) == 64);

/// One stop of a colour ramp: 12 bytes, packed.
struct [[gnu::packed]] RampColor {
  Rgb color;
  std::uint8_t interpolate;  ///< 1: blend towards the next stop; 0: hold this colour up to it.
  double position;           ///< The value at which the stop lies.
};
static_assert(sizeof(RampColor) == 12);

/// How a file or a cross section is drawn: 32 bytes.
struct ViewParameters {
  /// 0 the points' colours (own-coloured triangles in their colour), 2 height through ramp -1, 4 slope angle
  /// in degrees through ramp -2; any other value draws `defaultColor`.
  std::uint8_t colorMode = 0;
  std::uint8_t hiddenColorFlag = 1;  ///< A hidden triangle that is shown takes `hiddenColor`.
  std::uint8_t padding[6] = {};
  /// The values at the two ends of the ramp in modes 2 and 4. The default empty range counts as [0, 0]; a
  /// range of no width puts every value at the ramp's start.
  double rangeMin = 1.7976931348623157e308;
  double rangeMax = -1.7976931348623157e308;
  Rgb defaultColor{128, 128, 128};
  Rgb hiddenColor{255, 0, 0};
  std::uint8_t normals = 1;     ///< Light the triangles by their normals.
  std::uint8_t showHidden = 0;  ///< Draw hidden triangles too.
};
static_assert(sizeof(ViewParameters) == 32 && offsetof(ViewParameters, rangeMin) == 8 &&
              offsetof(ViewParameters, defaultColor) == 24 && offsetof(ViewParameters, showHidden) == 31);

/// What a geometry export hands over: 32 bytes.
struct ExportParameters {
  Rgb layerColor{0, 0,
                 0};  ///< The layer's colour (colour mode 1, and triangles without a colour of their own).
  Rgb secondColor{0, 0, 0};  ///< Not read.
  /// 0 the points' colours, 1 the layer colour, 2 height through ramp -1, 4 slope angle through ramp -2, both
  /// as texture coordinates into a one-row ramp texture; any other value counts as 0.
  std::uint8_t colorMode = 0;
  std::uint8_t flag = 1;                     ///< Not read.
  double rangeMin = 1.7976931348623157e308;  ///< Ramp range of modes 2 and 4, as in ViewParameters.
  double rangeMax = -1.7976931348623157e308;
  std::uint8_t normalMode =
      0;  ///< 1: the viewer lights each triangle by its own normal; 0: by vertex normals.
  std::uint8_t padding[7] = {};
};
static_assert(sizeof(ExportParameters) == 32 && offsetof(ExportParameters, rangeMin) == 8 &&
              offsetof(ExportParameters, normalMode) == 24);

/// Receives the points of a point layer. The arrays are valid only during the call.
using PointLayerCallback = void (*)(const wchar_t* layerName, Rgb layerColor, std::int32_t vertexCount,
                                    const Point3d* vertices, const Rgba* vertexColors);
/// Receives a mesh layer: vertices with their colours (or texture coordinates), triangles as three vertex
/// indices each with a colour each (alpha 0: the triangle takes the layer's colouring), and the one-row
/// ramp texture of colour modes 2 and 4. An array that the layer lacks is null. Valid only during the call.
using MeshLayerCallback = void (*)(const wchar_t* layerName, Rgb layerColor, std::int32_t vertexCount,
                                   const Point3d* vertices, const Rgba* vertexColors, const Point3d* normals,
                                   const Point2d* texcoords, std::int32_t triangleCount,
                                   const std::int64_t* triangles, Rgba* triangleColors,
                                   const std::uint8_t* texturePixels, Point2i textureSize,
                                   std::int32_t textureChannels);

/// Writes the library's version (0.1.1). Null pointers are skipped.
using GetDllVersion = void(std::uint32_t* major, std::uint32_t* minor, std::uint32_t* build);

/// Chooses the language of user-visible names by the part of the tag before the first "-": "en" for English
/// or "ja" for Japanese (the default), case sensitive. False for any other tag, which keeps the language.
using SetLanguage = bool(const wchar_t* tag);

/// Records the calling thread as the one that owns the OpenGL context; only there do the viewers read the
/// current matrices. Until then it is the thread that loaded the library.
using SetAsMainThread = void();

// ---- Files

/// Opens a tri-polygon file for reading and writing under a new id, which is returned; -1 when it cannot be
/// opened or is damaged (then no id is used). A relative `path` is resolved against the current folder once,
/// at the open: the id keeps that file however the current folder changes later.
using OpenTriPolygonsFile = std::int32_t(const wchar_t* path);
/// Makes an open file current, with its selection. False for -1 or an id that is not open.
using SelectTriPolygonsFile = bool(std::int32_t id);
/// Closes a file without saving anything; when it was current, no file is current afterwards.
using CloseTriPolygonsFile = bool(std::int32_t id);
/// Copies the figures of the current file. False without a current file or with a null `out`.
using GetTriPolygonsConstants = bool(TriPolygonsConstants* out);

// ---- Drawing

/// Draws file `id` in the current OpenGL context, moved by minus `origin` (3 doubles), with lighting on
/// during the call. Unless `flags` has bit value 16, then stores the current matrices for later screen
/// selections, which only works on the main thread: false after drawing elsewhere. False, drawing nothing,
/// for an origin that is not finite. The host's drawing state is as it left it afterwards, as the host guide
/// lists it.
using View = bool(std::int32_t id, const double* origin, std::uint8_t flags);
/// Sets how the current file is drawn. False without a current file or with a null record.
using SetViewParameters = bool(const ViewParameters* parameters);
/// Always false; nothing is written.
using GetViewStatistics = bool(wchar_t* buffer, std::int32_t capacity);
/// Stores the current OpenGL matrices in file `id`'s selection (main thread only).
using InitializeMatrixes = bool(std::int32_t id);
/// Replaces ramp -1 (heights) or -2 (slopes) of the current file by `count` stops in absolute positions;
/// count 0 restores the built-in ramp, spread over the view's range. Another ramp number changes nothing and
/// is true. False without a current file, for a negative count, or for a null list with stops; false, keeping
/// the ramp, for a stop whose position is not finite.
using SetColorRamp = bool(std::int32_t ramp, const RampColor* stops, std::int32_t count);

// ---- Selection

/// Sets the selection of the current file and answers whether anything is selected. `count` >= 3: a polygon
/// of kind 1 (window coordinates of the stored matrices, moved by `origin`) or 2 (file coordinates), or kind
/// 0 (none); `invert` selects the outside. 0 points with kind 0: no shape (with `invert`: nothing). 1 point:
/// the triangles that a vertical line through it crosses. 2 points with kind 2 or 3: the triangles that the
/// vertical rectangle on the segment crosses; with other kinds the triangles crossed by the segment in
/// window coordinates. False without a selected file, and for a point, or the origin of a window form, that
/// is not finite, which is logged and keeps the selection.
using SetSelection = bool(std::uint8_t kind, const Point2d* points, std::int32_t count, std::uint8_t invert,
                          const Point3d* origin);
/// Limits file `id` to the XY polygon (count 0: no limit) on top of SetSelection. False, keeping the limit,
/// for a vertex that is not finite.
using ApplyRememberedBlocksByRegion = bool(std::int32_t id, const Point2d* polygon, std::int32_t count);

// ---- Edits of the selected file (rewritten in place; a cancel changes nothing)

/// Hides (1) or shows (0) the selected triangles, hidden ones included. `checkMode` 0 takes every triangle,
/// 2 those with all corners in the selection, any other value those that touch it.
using HideOrShowTriangles = bool(std::uint8_t hide, std::uint8_t checkMode, ProgressCallback callback);
/// Gives the shown selected triangles `color` (1) or returns them to the mesh's colouring (0).
using ColorTriangles = bool(std::uint8_t setColor, std::uint8_t checkMode, const Rgb* color,
                            ProgressCallback callback);
/// Removes every hidden triangle for good, with the points that only they used. The shorter file is written
/// beside the open one and takes its place once complete, so a full disk leaves the file as it was; the
/// folder must be writable.
using RemoveHiddenTriangles = bool(ProgressCallback callback);

// ---- Queries of the selected file

/// Three points per selected triangle (corners wholly inside the selection); -1 without a selected file.
using CalculatePointCount = std::int64_t(std::uint8_t includeHidden);
/// Writes into each point's z the height of the selected mesh under its x and y; points off the mesh keep
/// their z. False without a selected file, for null points with a count, or on cancel.
using PickHeights = bool(Point3d* points, std::int32_t count, std::uint8_t includeHidden,
                         ProgressCallback callback);
/// The mesh point at a file position (x, y): `pickingMode` 0 interpolated on the highest triangle there, 1
/// the nearest corner of the triangle whose corner is nearest. False when no triangle lies under it.
using SelectPointFromCoords = bool(const double* position, std::uint8_t includeHidden,
                                   std::uint8_t pickingMode, TriPolygonPoint* out);
/// The same at a window position, through the matrices stored by View or InitializeMatrixes, moved by
/// `origin`; the nearest surface wins. False, `out` unchanged, for an origin that is not finite.
using SelectPointFromScreen = bool(Point2i position, std::uint8_t includeHidden, const Point3d* origin,
                                   std::uint8_t pickingMode, TriPolygonPoint* out);

// ---- Cross sections of the selected file, kept under ids of the host's choice

/// Cuts the selected triangles along the line (x0, y0, x1, y1) into section `id`, replacing what it held.
/// False, logged, with the section as it was, for an end that is not finite, a line longer than a double
/// holds, or a line whose distances over the mesh cannot tell the mesh's points apart (their rounding, which
/// grows with the size of the line's start and the distance from it to the mesh, above a hundred-thousandth
/// of the mesh's XY extent); a line from within the mesh may end as far away as a double reaches, its
/// distances staying those from its start. A line beside the mesh gives an empty section. A line along
/// edges cuts the triangles on one side of it once, as a line just beside it does; along the outer edge of
/// the selected triangles it gives that edge whichever way it runs.
using CalculateCrossSection = bool(std::int32_t id, const double* line, std::uint8_t includeHidden,
                                   ProgressCallback callback);
/// Hands out section `id` (empty when never calculated): its segments, valid until it is recalculated,
/// cleared or its file closed, their count and the range (minimum distance, minimum height, maximum distance,
/// maximum height; the largest doubles of the empty range when there are none).
using GetCrossSection = bool(std::int32_t id, const CrossSectionSegment** segments, std::uint32_t* count,
                             double* range);
/// Draws section `id` as lines in its own frame (distance, height), moved by minus `offset`, `lineWidth`
/// pixels wide (not above 0, NaN too: the thinnest lines, with no OpenGL error left); false for an offset
/// that is not finite. The host's drawing state is as it left it afterwards, as the host guide lists it.
using ViewCrossSection = bool(std::int32_t id, const double* offset, float lineWidth,
                              const ViewParameters* parameters);
/// Deletes section `id`; false when there is none.
using ClearCrossSection = bool(std::int32_t id);
/// Deletes every section of the selected file.
using ClearAllCrossSections = bool();

// ---- Contours and geometry of the selected file

/// The proposed contour parameters of `preset` 0 to 4, from the file's mean point spacing; another preset
/// writes nothing. False without a current file.
using CalculateContours_GetDefaults = bool(std::uint8_t preset, double* first, double* second, double* third,
                                           double* fourth);
/// Writes the contours of the selected triangles to a contour file at `path`: the levels of interval row
/// `scaleIndex` over the file's heights, or `singleLevel` alone when `singleLevelFlag` is set. `parameters`
/// is the 40-byte route filter (u32 flags, u32 unused, minimum length, distance, minimum and maximum angle);
/// null means none. A single level that is not finite, and a NaN filter value that a set flag reads in a run
/// that filters, are refused before any file is written. Levels whose run would take more than half of the
/// available memory, and a disk without room for the file, are refused before the work begins, and the
/// file's block grid follows its routes, as for the mesh library's CalculateContours. False, with nothing
/// written, when `path` is a tri-polygon file open in this library (by any name or link). The contour file is
/// written beside `path` under a free name and put in its place once whole, so that a failed or cancelled run
/// leaves the file that was at `path` as it was. The run's temporary files lie beside `path` too, each under
/// a name that no file holds, and are removed when it ends, whatever its outcome.
using CalculateContours = bool(const wchar_t* path, std::uint8_t scaleIndex, std::uint8_t singleLevelFlag,
                               double singleLevel, std::uint8_t includeHidden, std::uint8_t checkMode,
                               const double* parameters, std::uint8_t options, ProgressCallback callback);
/// Adds the selected triangles as a mesh layer to the geometry exporter library, which is loaded now if it
/// is not yet. False when that library cannot be used.
using GeometryExporter_AddQtplData = bool(const wchar_t* layerName, const ExportParameters* parameters,
                                          std::uint8_t includeHidden, std::uint8_t checkMode,
                                          ProgressCallback callback);
/// Hands the selected triangles to the host's mesh callback as one layer; either callback may be null.
using CallbackQtplData = bool(MeshLayerCallback mesh, PointLayerCallback points,
                              const ExportParameters* parameters, std::uint8_t includeHidden,
                              std::uint8_t checkMode, ProgressCallback callback);

}  // namespace QelTriPolygon
