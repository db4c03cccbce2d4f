#pragma once
/// @file
/// QelContours: makes contour files from routes, opens and draws them, computes crossed points and exports
/// contours as geometry.
///
/// A host loads the library by name (dlopen with RTLD_LOCAL) and looks its exports up by their plain names.
/// This header gives each export's type under the namespace QelContours, so that a host can include the
/// headers of all five libraries in one file, although several of them export functions of the same name:
///
///   auto* setLanguage = reinterpret_cast<QelContours::SetLanguage*>(dlsym(library, "SetLanguage"));
///
/// Texts are null-terminated wide strings; a null text counts as empty. No export throws: failures come back
/// as the failure value named with each export, after a line in "LogErrors.txt" of the data folder.

#include <cstddef>
#include <cstdint>

#include "QelHostTypes.h"

namespace QelContours {

/// A point in the plane, in file coordinates (metres).
using Point2d = QelHostTypes::Point2d;

/// The host's progress function: called as (2, -1, current, total, fraction, rangeStart, rangeSize). An
/// answer of 0 cancels the operation, which then fails.
using ProgressCallback = QelHostTypes::ProgressCallback;

/// A colour.
using Rgb = QelHostTypes::Rgb;
using Rgba = QelHostTypes::Rgba;
using Point3d = QelHostTypes::Point3d;
/// A line between two vertices of a layer, by their indices since the layer began.
struct LineIndex {
  std::int64_t first;
  std::int64_t second;
};
static_assert(sizeof(LineIndex) == 16);

/// Receives one piece of a line layer of CallbackQctrData: `vertexCount` vertices with their colours and
/// `lineCount` lines. The arrays are valid only during the call.
using LinesCallback = void (*)(const wchar_t* layerName, Rgb layerColour, std::int32_t vertexCount,
                               const Point3d* vertices, const Rgba* vertexColours, std::int32_t lineCount,
                               const LineIndex* lines);

/// Receives one contour piece of GetContours: `count` points and the index of its contour level. The points
/// are valid only during the call.
using ContourFunction = void (*)(const Point2d* points, std::int32_t count, std::int32_t level);

/// Shape kinds of SetSelection.
enum class SelectionMode : std::uint8_t {
  All = 0,            ///< Every block, or with `invert` none; the polygon is not read.
  ScreenPolygon = 1,  ///< Polygon in window coordinates of the matrices stored by InitializeMatrixes.
  XyPolygon = 2,      ///< Polygon in file coordinates.
};

/// The route filter record of MakeQctr_Initialize (40 bytes). Only `flags` bit 3 (8: drop closed routes
/// whose perimeter is below `minimumLength`) and `minimumLength` are used; the rest is kept as given. With
/// bit 3 set a NaN `minimumLength` is refused; infinity drops every closed route.
struct QctrCollectionParameters {
  std::uint32_t flags;
  std::uint32_t unused;
  double minimumLength;
  double distance;
  double minimumAngle;
  double maximumAngle;
};
static_assert(sizeof(QctrCollectionParameters) == 40);

/// Figures of the current contour file (136 bytes; gaps are zero).
struct QctrConstants {
  std::uint64_t wholeRouteCount;
  std::uint64_t blockRouteCount;   ///< Route pieces over every level and every level-0 block with data.
  std::uint64_t wholeRoutePoints;  ///< Points of all whole routes.
  std::int32_t levelCount;
  std::uint32_t blocksWithData;
  std::uint8_t scaleIndex;  ///< Row of the interval table: minor and index-contour interval.
  std::uint8_t gap0[3];
  std::int32_t gridX;  ///< Level-0 blocks in x.
  std::int32_t gridY;
  std::uint8_t gap1[4];
  double minimum[3];  ///< minX, minY and the height of the first contour level.
  double maximum[3];  ///< maxX, maxY and the height of the last contour level.
  double blockMeters;
  std::uint8_t version;
  std::uint8_t gap2[3];
  std::int32_t zoomCount;
  std::uint8_t allLevelsIndex;  ///< 1 when every level is an index contour.
  std::uint8_t gap3[7];
  std::uint64_t makerValue;  ///< Stored by the maker: the time making began, seconds since 1970.
  std::uint64_t endTime;     ///< Seconds since 1970.
};
static_assert(sizeof(QctrConstants) == 136 && offsetof(QctrConstants, scaleIndex) == 32 &&
              offsetof(QctrConstants, gridX) == 36 && offsetof(QctrConstants, minimum) == 48 &&
              offsetof(QctrConstants, blockMeters) == 96 && offsetof(QctrConstants, version) == 104 &&
              offsetof(QctrConstants, zoomCount) == 108 && offsetof(QctrConstants, allLevelsIndex) == 112 &&
              offsetof(QctrConstants, makerValue) == 120);

/// Writes the library's version (1.0.5). Null pointers are skipped.
using GetDllVersion = void(std::uint32_t* major, std::uint32_t* minor, std::uint32_t* build);

/// Chooses the language of user-visible names by the part of the tag before the first "-": "en" for English
/// or "ja" for Japanese (the default), case sensitive. False for any other tag, which keeps the language.
using SetLanguage = bool(const wchar_t* tag);

/// Records the calling thread as the one that owns the OpenGL context; only there do the viewers read the
/// current matrices. Until then it is the thread that loaded the library.
using SetAsMainThread = void();

/// Starts a contour file at `path`, a relative one resolved against the current folder of this call, with the
/// heights of its contour levels (`levelCount` of them at `levels`; none keeps the levels of the previous
/// file). The routes wait in a temporary file beside the target, "<title>_temp.tmp" or, when a file of that
/// name is there already, the first free "<title>_temp_N.tmp"; it is removed by MakeQctr_Finalize, whatever
/// its outcome, by the next start and when the library is unloaded. A file begun earlier and not finished is
/// discarded. `parameters` may be null (nothing dropped). False when `path` names a folder or the temporary
/// file cannot be made, and for a level that is not finite or a NaN least length that the flags turn on,
/// which change nothing: a file being made goes on being made. A start that succeeds reports the whole done
/// to `progress` (the finish reports its own run).
using MakeQctr_Initialize = bool(const wchar_t* path, const double* levels, std::int32_t levelCount,
                                 const QctrCollectionParameters* parameters, ProgressCallback progress);

/// Adds one route of `count` points at level index `level`; `closed` non-zero for a ring. A route without
/// points, or a closed one that the length rule drops, is skipped with true. False when no file is being
/// made (before MakeQctr_Initialize, or after MakeQctr_Finalize until the next start), for a null `points`
/// with a positive count, or when the write fails; false, adding nothing, for a vertex that is not finite or
/// larger than 6.7e153 in size, beyond which the routes' area, by which the block grid is measured,
/// overflows.
using MakeQctr_AddRoute = bool(const Point2d* points, std::int32_t count, std::uint32_t level,
                               std::uint8_t closed);

/// Writes the contour file from the routes added. The level spacing must match a minor interval of the
/// interval table (0.2, 0.5, 1, 2, 5, 10, 20, 50, 100; the smallest difference of neighbouring levels as
/// given); a single level is made an index contour. The block grid follows the routes: where they crowd
/// together its blocks are widened, so that the grid's headers take no more bytes than the routes' points (or
/// 1 MiB). False (logged) otherwise, when no file is being made, when no route with points was added (nothing
/// is written then), on cancel, when the disk has no room for the file (before it is written) or on a write
/// failure. The file is written beside `path` under a free name and put in its place once whole: a failed or
/// cancelled finish leaves the file that was at `path` as it was. A symbolic link at `path` stays a link,
/// whether or not the file that it names exists: that file is written, as `cp` writes through a link, where
/// its folder exists; a link into a folder that is missing, or links that loop, fail the call with the
/// reason. A file with further hard links is replaced under `path` only; a contour file open in this library
/// under that path keeps reading the file it opened until it is closed. Whatever the outcome, the routes are
/// discarded and the next file needs MakeQctr_Initialize.
using MakeQctr_Finalize = bool(ProgressCallback progress);

/// Opens a contour file under the next id; 0xFFFFFFFF when it cannot be opened, also for a file whose making
/// did not finish (its end time is 0), and no id is used then. The first file opened while none is current
/// becomes current. A relative `path` is resolved against the current folder once, at the open.
using OpenQctrFile = std::uint32_t(const wchar_t* path);

/// Closes a file; closing the current file leaves no file current. False for an id that is not open.
using CloseQctrFile = bool(std::int32_t id);

/// Makes a file current, with its selection and crossed-point calculator. False for an id that is not open.
using SelectQctrFile = bool(std::uint32_t id);

/// The id of the current file, or 0xFFFFFFFF.
using GetSelectedQctrId = std::uint32_t();

/// Copies the figures of the current file. False without a current file or with a null `out`. They count
/// what the file holds: a whole route whose points do not lie in their section counts neither as a route nor
/// with its points, and a block's pieces count only where their route headers lie in the block details (the
/// read of such a block fails; the other blocks still read).
using GetQctrConstants = bool(QctrConstants* out);

}  // namespace QelContours

namespace QelContours {

/// Selects, in the current file, what the polygon of `count` points covers (`mode`, a SelectionMode), or
/// the outside of it with `invert` non-zero. A polygon kind with no points keeps the previous polygon;
/// nothing is selected before the first call. Any other mode tests a shape that this library never sets, so
/// it selects no block, or every block with `invert`. True when some block is selected; false when none
/// is, without a current file (SelectQctrFile) or when the selection cannot be made; false, keeping the
/// selection, for a vertex of a polygon kind that is not finite.
using SetSelection = bool(std::uint8_t mode, const Point2d* polygon, std::int32_t count, std::uint8_t invert);

/// Limits file `id` to the region inside the polygon (file coordinates) besides its selection; `count`
/// below 1 lifts the limit. False for an id that is not open, and for a vertex that is not finite, which
/// keeps the limit.
using ApplyRememberedBlocksByRegion = bool(std::uint32_t id, const Point2d* polygon, std::int32_t count);

/// Where the segment (x1, y1, x2, y2) at `segment` crosses the index contours of the current file (every
/// contour when the file marks all as index contours). On success `*points` receives the address of the
/// first crossing, an array of `*count` points of three doubles (x, y, the contour's height), valid until
/// the next call for that file or until it is closed. False, with neither output written, without a
/// current file (SelectQctrFile), for an end that is not finite, on a failed read or on cancel.
using CalculateCrossedPoints = bool(const double* segment, std::uint64_t* points, std::uint32_t* count,
                                    ProgressCallback progress);

/// Hands every contour piece of the selected blocks of the current file at the `count` level indices at
/// `levels` (in that order within each block) to `function`; `mode` 2 gives the stored points, 0 and 1 a
/// smoothed curve. A piece that leaves the selection ends at its boundary and starts again where it comes
/// back; a clipped piece ends with a call that may carry no points. False without a current file
/// (SelectQctrFile), on a failed read or on cancel; pieces handed over before stay delivered.
using GetContours = bool(const std::int32_t* levels, std::int32_t count, std::uint8_t mode,
                         ContourFunction function, ProgressCallback progress);

/// The stored points of the contours drawn from zoom level `level` on (the coarser levels shown there),
/// in the selected blocks of the current file; each contour level counted once. 0 without a current file,
/// for a negative level or on a failed read.
using CalculatePointCountInLevel = std::uint64_t(std::int32_t level);

}  // namespace QelContours

namespace QelContours {

/// Adds the contours of the selected blocks of the current file to the geometry exporter library as line
/// layers: one layer named `layerName`, or with `layerPerBlock` non-zero one per block named
/// "<layerName>\<x>-<y>". The levels shown at zoom level `zoomLevel` are exported (intervals stretched by
/// 2^zoomLevel, the level clamped to 0 .. 31), minor contours in `colour` and index contours in `indexColour`
/// (every level when the file marks all as index contours); `mode` as in GetContours; the widths are not used
/// by line layers. False without a current file (SelectQctrFile), for zoom level -1, when the exporter
/// library cannot be loaded, on a failed read or on cancel.
using GeometryExporter_AddQctrData = bool(const wchar_t* layerName, const Rgb* colour, const Rgb* indexColour,
                                          float width, float indexWidth, std::uint8_t mode,
                                          std::int32_t zoomLevel, std::uint8_t layerPerBlock,
                                          ProgressCallback progress);

/// The same export to `lines`, piece by piece: one piece per block, under the empty layer name, or per
/// block under "\<x>-<y>".
using CallbackQctrData = bool(LinesCallback lines, const Rgb* colour, const Rgb* indexColour, float width,
                              float indexWidth, std::uint8_t mode, std::int32_t zoomLevel,
                              std::uint8_t layerPerBlock, ProgressCallback progress);

}  // namespace QelContours

namespace QelContours {

/// The drawing record of SetViewParameters (24 bytes).
struct [[gnu::packed]] QctrViewParameters {
  Rgb baseColour;   ///< Minor contours; (0, 0, 0) by default.
  Rgb extraColour;  ///< Index contours; (255, 0, 0) by default.
  std::uint8_t unused0[2];
  float baseWidth;  ///< Line widths in pixels; 1 and 2 by default; not above 0 (NaN too): the thinnest.
  float extraWidth;
  std::uint8_t baseVisible;  ///< Read only with the VisibleOnly flag of View.
  std::uint8_t extraVisible;
  std::uint8_t splineMode;  ///< 2 the stored points, 0 and 1 smoothed (1 by default).
  std::uint8_t unused1;
  std::int32_t zoomOffset;  ///< Shows the levels of that many zoom levels coarser.
};
static_assert(sizeof(QctrViewParameters) == 24);

/// The zoom-level record of SetViewParameters (32 bytes).
struct QctrZoomParameters {
  std::int64_t levelLimit;     ///< Largest cost of one frame; -1 no limit.
  std::int64_t levelLimitAlt;  ///< The same for the second budget.
  std::uint8_t enabled;
  std::uint8_t unused[7];
  double levelScale;  ///< Larger values choose finer zoom levels by distance.
};
static_assert(sizeof(QctrZoomParameters) == 32);

/// Flags of View.
enum class ViewFlag : std::uint8_t {
  Distances = 1,      ///< Zoom levels by the distance from `eye`; the stored points, not smoothed.
  VisibleOnly = 2,    ///< Draw only the sets marked visible.
  Clip = 8,           ///< Show only what the selection and region select.
  KeepMatrices = 16,  ///< Do not store the matrices in the file's selection afterwards.
};

/// Draws file `id` in the current OpenGL context (main thread): `origin` (three doubles) is subtracted from
/// every coordinate, `eye` (three doubles, may be null) is the eye of distance mode. Unless KeepMatrices, the
/// matrices are then stored for the screen selections. A frame that shows nothing of the file (a camera
/// beside it or at the sky, a 0 x 0 viewport, a degenerate matrix) draws nothing and answers true, frame
/// after frame, without a log line. Line widths not above 0 draw the thinnest lines and leave no OpenGL
/// error. False for an id that is not open or a failed load, and, drawing nothing, for an origin or eye that
/// is not finite. The host's drawing state is as it left it afterwards, as the host guide lists it.
using View = bool(std::uint32_t id, const double* origin, const double* eye, std::uint8_t flags);

/// The memory figures and each viewer's buffers as text, with a terminating zero; `capacity` counts the
/// characters without it. False, buffer untouched, when the text is longer.
using GetViewStatistics = bool(wchar_t* buffer, std::int32_t capacity);

/// Drawing parameters of the current file's viewer. False without a current file or with a null record.
using SetViewParameters = bool(const QctrViewParameters* contour, const QctrZoomParameters* levels);

/// Stores the current OpenGL matrices (main thread) in the selection of file `id`, for screen polygons.
using InitializeMatrixes = bool(std::int32_t id);

/// Copies the 24-byte test record into every viewer (its first byte 2: choose the zoom levels again).
using SetViewTestParameters = void(const std::uint8_t* record);

/// Frees the oldest buffered blocks of every viewer while the buffers exceed 500 MiB together. Blocks
/// buffered since the previous call stay.
using ViewerRemoveRedundantData = void();

/// Sets flags[i] to 1 for each of the `count` points (three doubles each) that lies on an index contour
/// that the last View of file `id` drew; the other flags stay as they are.
using GetViewFlagsCrossedPoints = void(std::uint32_t id, const Point3d* points, std::uint32_t count,
                                       std::uint8_t* flags);

}  // namespace QelContours
