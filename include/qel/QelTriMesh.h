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

#include "QelHostTypes.h"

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
  /// x, y, z of the points themselves (x and y projected when the file has a transform), which may lie
  /// inside the grid of blocks: a point file's header bounds can widen the grid.
  double minimum[3];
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

/// The host's progress callback: `code` says what is reported, `fraction` the part done (0 to 1) within
/// `rangeStart` .. `rangeStart + rangeSize` of the whole operation. Answering 0 cancels it.
using ProgressCallback = QelHostTypes::ProgressCallback;
/// Called for every point read, in place of the matrix transform; false leaves the point out.
using TransformFunction = bool (*)(double* xyz);
/// Replaces a latitude and longitude in degrees by plane coordinates, in place.
using LlToXyFunction = bool (*)(double* latitudeLongitude);

using Rgb = QelHostTypes::Rgb;

/// How text point files are read: 12 bytes. A line ends at LF, at CR LF or at a CR alone; its CR counts
/// in its length.
struct TxtReaderSettings {
  std::int32_t headerLines;        ///< Lines skipped before the first point.
  std::int32_t delimiter;          ///< 0 comma, 1 space, 2 tab.
  std::int32_t minimumLineLength;  ///< Shorter lines are rejected.
};
static_assert(sizeof(TxtReaderSettings) == 12);

/// Which points take part, by their flag byte. The default 1, 1, 1, 0xFFFF takes every active point.
using ActivePointQualifier = QelHostTypes::ActivePointQualifier;

/// How points are coloured: 84 bytes.
#pragma pack(push, 4)
struct ColoringParameters {
  std::uint8_t
      colorMode;  ///< 0 stored colours, 1 `color`, 2 height ramp, 3 ramp of field `fieldIndex`, 4 white.
  std::uint8_t
      kindColoring;  ///< Non-zero: points outside the main mode by kind, marked points `markedColor`.
  Rgb color;
  std::uint8_t rampMode;  ///< Ramp of colour mode 2: 0 rainbow, 1 monochrome, 2 classification.
  std::uint8_t padding[2];
  double rangeMin, rangeMax;  ///< Ramp range.
  std::int32_t fieldIndex;
  std::uint32_t fillPasses;
  Rgb kindColors[16];
  std::uint8_t alphaMode;
  Rgb markedColor;
};
#pragma pack(pop)
static_assert(sizeof(ColoringParameters) == 84 && offsetof(ColoringParameters, rangeMin) == 8 &&
              offsetof(ColoringParameters, kindColors) == 32 &&
              offsetof(ColoringParameters, markedColor) == 81);

/// The making settings: back to their defaults, except the view matrix and the two callbacks.
using MakeTriMeshFile_ResetParameters = void();
/// One byte per input file, in input order: the flag byte of every point read from that file. Null is
/// ignored (logged); a count of 0 or less clears them. A non-empty list shorter than the inputs fails the
/// make.
using MakeTriMeshFile_SetPriorities = void(const std::uint8_t* priorities, std::int32_t count);
/// The host's conversion of the latitudes and longitudes of GSI XML inputs, which cannot be read without
/// one. Null clears it.
using MakeTriMeshFile_SetLlToXyFunction = void(LlToXyFunction function);
/// Called for every point read in place of the two matrices. Null clears it.
using MakeTriMeshFile_SetTransformFunction = void(TransformFunction function);
/// The mesh's matrix (GetTriMeshMatrix): the points read are stored through it, after the transform matrix.
/// 16 doubles, column by column, translation in elements 12 to 14. Null is ignored. MakeTriMeshFile refuses a
/// view or transform matrix that is not finite, and (without a transform function) two that together lay
/// every point on one line of the plan, such as an x scale of 0: no triangle could be made over them. It
/// refuses as well, after reading the points' range and before writing anything, matrices that lay points
/// spanning a plan as read within less than 0.001 on an axis (an x scale of 1e-12 or 5e-324: a mesh tells
/// points apart at 0.001), and points that lie beyond 2^42 (4.4e12) in the plan, as read or through the
/// matrices (an x shift of 1e20, a file of eastings near 1e22), where a double no longer holds 0.001.
using MakeTriMeshFile_SetViewMatrix = void(const double* matrix);
/// Moves every point read before the view matrix; 16 doubles as there. Null is ignored.
using MakeTriMeshFile_SetTransformMatrix = void(const double* matrix);
/// Kept with the making settings; making does not read it. Null is ignored.
using MakeTriMeshFile_SetBlockConversionParameters = void(const ColoringParameters* parameters);
/// Which points read take part in the mesh. Null is ignored.
using MakeTriMeshFile_SetActivePointQualifier = void(const ActivePointQualifier* qualifier);
/// How text inputs are read. Null is ignored.
using MakeTriMeshFile_SetTxtReader = void(const TxtReaderSettings* settings);
/// Adds a point field to read from the inputs: type 0 Int8, 1 Int16, 2 Int32, 3 Int64, 4 Uint8, 5 Uint16,
/// 6 Uint32, 7 Uint64, 8 Float, 9 Double. A name already added is ignored; "SKIP" stands for a dropped
/// column.
using MakeTriMeshFile_AddDataType = void(const wchar_t* name, std::uint32_t type);
/// Empties the list of fields that MakeTriMeshFile_AddDataType built.
using MakeTriMeshFile_ClearDataTypes = void();

/// Makes a mesh file at `outputPath`, with its overview file "<title>.qpcz" beside it, from the input point
/// files: one path, or several each in double quotes. Border triangles with an XY edge longer than
/// `maxEdgeLength` are hidden (the largest double: no limit; NaN is refused). The mesh and its overview file
/// are made beside the output under free names ("~making.<ext>" and "~making.qpcz", or "~making1", ...) and
/// take the place of the output and its overview file only when the make succeeded, so the folder must be
/// writable and needs room for both while it runs. The new files keep the mode bits of the ones they
/// replace. A symbolic link at the output stays a link, whether or not the mesh that it names exists: that
/// mesh is made, as `cp` writes through a link, with the overview file beside it (a link at the overview's
/// name beside the output stays too); a link into a folder that is missing, or links that loop, fail the
/// make with the reason. The mesh and its overview take their places together: when one cannot (a shared
/// folder where the old mesh is another user's), the other is taken back, and the old mesh still opens with
/// its overview. A mesh with further
/// hard links is replaced under the output's name only, its other names keeping the old mesh. False on a
/// failure or a cancel, leaving the files that were there as they were and none of its own; when the disk
/// is full the error log says how many bytes a write needed and how many were free, and the callback gets
/// the message 0x40001. Refused before anything is written: an output or overview file that is also an input,
/// an output without a file name, an output or overview file that is a folder or may not be written, matrices
/// that MakeTriMeshFile_SetViewMatrix refuses, and a LAS input with a scale factor of 0 on an axis; LAS
/// header bounds that are not finite are passed over, and the points set the extent. An output that names an
/// open mesh, by any name or link, makes that mesh (under the name it is open by, with its own overview
/// file). Meshes open on the output are opened afresh under their ids afterwards, as closing and opening them
/// would (their selection and cross sections are gone), and closed when they no longer load. One that was
/// current is current again but not chosen: select it again before the commands that need a selection.
using MakeTriMeshFile = bool(const wchar_t* inputs, const wchar_t* outputPath, double maxEdgeLength,
                             ProgressCallback callback);

/// Opens a mesh file and its overview file ("<title>.qpcz" beside it; for a symbolic link without one beside
/// it, the overview beside the mesh that the link names, where a make through the link puts it) under a new
/// id, which is returned; -1 when the file cannot be opened or its headers are damaged, for a file whose
/// making began but never finished (its creation time stored without the end time of its making), and when
/// the tables that the viewer keeps for every block of every level do not fit the available memory or could
/// not all be made (the error log names the grid, the bytes needed and those available). A block
/// whose counts run into the next block's data or past the end of the file does not stop the opening: the
/// commands that read that part of it fail with the block read's line, and IsDataCorrect tells of it. The
/// first file opened while none is current becomes current but is not selected. A version-5 file is upgraded
/// in place, so the file must be writable. A relative `path` is resolved against the current folder once, at
/// the open: the id keeps that file (and its overview) however the current folder changes later.
using OpenTriMeshFile = std::int32_t(const wchar_t* path);

/// Closes an open mesh; when it was current, no mesh is current afterwards. False for an id that is not open.
using CloseTriMeshFile = bool(std::int32_t id);

/// Makes an open mesh the current one, with its selection. False for -1 or an id that is not open.
using SelectTriMeshFile = bool(std::int32_t id);

/// The id of the current mesh; -1 when none is.
using GetSelectedTriMeshId = std::int32_t();

/// Checks the placement of the current mesh's blocks: false when a block starts inside the headers or inside
/// another block's data, when a block's data runs past the end of the file, and when no mesh is current.
using IsDataCorrect = bool();

/// Fills the figures of the current mesh. False when no mesh is current or `out` is null. The counts are
/// those that the blocks' bytes hold: a block whose counts run into the next block's data or past the end of
/// the file counts only what fits there (IsDataCorrect tells of it).
using GetTriMeshConstants = bool(TriMeshStatistics* out);

/// Sets the selection of the current mesh (the one SelectTriMeshFile chose) from a shape; `points` are x, y
/// pairs and `origin` is three doubles subtracted before projecting to the window.
/// - count 3 or more: a polygon of kind 1 (window positions), 2 (XY plane) or 0 (every block);
/// - count 2 with kind bit value 2: a vertical cut through the two XY points; else a line between two
///   window positions;
/// - count 1: a vertical line through the XY point;
/// - count 0 with kind 0: every block, or none when `invert` is set;
/// - anything else keeps the selection.
/// The answer is whether any block of the finest level is selected afterwards; false also without a current
/// mesh or selection, with null points for a count above 0, or a null origin for the window forms. A point,
/// or the origin of a window form, that is not finite is refused: false, logged, and the selection stays.
using SetSelection = bool(std::uint8_t kind, const double* points, std::int32_t count, std::uint8_t invert,
                          const double* origin);

/// One stop of a colour ramp: 12 bytes, packed.
struct [[gnu::packed]] RampColor {
  Rgb color;
  std::uint8_t interpolate;  ///< Non-zero: blend towards the next stop instead of stepping.
  double position;           ///< The value at which this stop's colour begins.
};
static_assert(sizeof(RampColor) == 12 && offsetof(RampColor, position) == 4);

/// What the viewer draws and how it colours the detail triangles: 72 bytes, naturally aligned.
struct TriMeshViewParameters {
  /// 0 the points' own colours, 1 the draw style's mode colour, 2 height through the height ramp, 3 the
  /// additional point field `fieldIndex` through its ramp, 4 slope through the slope ramp.
  std::uint8_t colorMode = 0;
  /// Hidden triangles, while `showHidden` is set: 0 drawn like kept ones; 1 apart, their faces in
  /// `highlightColor`; any other value apart, in the mode colours.
  std::uint8_t hiddenDisplay = 1;
  double valueMin = 1.7976931348623157e308;  ///< Value range of modes 2, 3 and 4 (degrees for slope).
  double valueMax = -1.7976931348623157e308;
  std::int32_t fieldIndex = -1;             ///< Field of mode 3; set to -1 for any other mode.
  std::uint64_t cellBudget = ~0ull;         ///< Most cells the level choice may draw in one view.
  std::uint64_t cellBudgetFlagged = ~0ull;  ///< Used instead while View's flags have bit 1.
  std::uint8_t levelOption = 1;   ///< 0: overview levels are not drawn while View's flags have bit 1.
  double levelFactor = 1.0;       ///< Larger values choose finer levels under the distance rule.
  Rgb highlightColor{255, 0, 0};  ///< Removed points, hidden faces and the hidden overview.
  std::uint8_t normalMode = 2;    ///< 0 no normals and no lighting, 1 one per triangle, 2 the stored ones.
  std::uint8_t showRemovedPoints = 0;
  std::uint8_t showHidden = 0;
};
static_assert(sizeof(TriMeshViewParameters) == 72 && offsetof(TriMeshViewParameters, cellBudget) == 32 &&
              offsetof(TriMeshViewParameters, highlightColor) == 64);

/// How the viewer draws: 24 bytes, naturally aligned.
struct TriMeshDrawStyle {
  struct ModeColor {
    std::uint8_t useColor = 0;  ///< Non-zero: this draw mode takes `color` whatever the colouring.
    Rgb color{128, 128, 128};
  };
  ModeColor modeColors[3];      ///< By draw mode: lines, faces, points.
  std::uint32_t drawModes = 2;  ///< Bit 0 lines, bit 1 filled faces, bit 2 points.
  float pointSize = 1.0f;       ///< In pixels; not above 0 (NaN too): the smallest points.
  float lineWidth = 1.0f;       ///< In pixels; not above 0 (NaN too): the thinnest lines.
};
static_assert(sizeof(TriMeshDrawStyle) == 24 && offsetof(TriMeshDrawStyle, drawModes) == 12);

/// Draws mesh `id` into the current OpenGL context, on the thread that owns it (SetAsMainThread). The
/// whole camera belongs in the projection matrix; the model-view matrix should only place lights. `origin`
/// (three doubles) is the world point that the host's model coordinates start from, so that survey
/// coordinates keep their millimetres; `eye` (three doubles, may be null: the origin) is the eye position
/// of the distance rule. Flags: bit 0 levels by distance from the eye instead of one level for the view,
/// bit 1 `cellBudgetFlagged` in place of `cellBudget`, bit 3 only the selected region, bit 4 do not store
/// the matrices afterwards. Lit faces take their colour from the arrays through GL_COLOR_MATERIAL, which
/// the host enables. Blocks are read and buffered once and kept; memory is given back only by
/// ViewerRemoveRedundantData. The host's capabilities, matrices and drawing state (line width, point size,
/// colour, blend factors and equations, bound texture and buffers, client arrays: the host guide lists it)
/// are as it left them, also after a failure, and none of the host's client arrays is drawn with. A frame
/// that shows nothing of the mesh (a camera beside it or at the sky, a 0 x 0 viewport, a degenerate matrix)
/// draws nothing and answers true, frame after frame, without a log line. Line widths and point sizes of the
/// style not above 0 draw the thinnest lines and smallest points and leave no OpenGL error. False for an id
/// that is not open, when a drawing step failed, and (without bit 4) off the main thread; false, drawing
/// nothing and keeping the stored view, for an origin or eye that is not finite. False too, after drawing
/// the rest, when a block in view cannot be read: the frame that tried it logs why, and later frames draw
/// it empty without trying again, until the buffers are emptied (ViewerClearBuffers, or view parameters that
/// change what they hold).
using View = bool(std::int32_t id, const double* origin, const double* eye, std::uint8_t flags);

/// Sets how the current mesh is drawn from the next View. Writes -1 into `parameters->fieldIndex` unless
/// its colour mode is 3. False without a current mesh or with a null record; false, changing nothing, for a
/// value range with a NaN or infinite limit in colour modes 2 to 4, which map values onto a ramp over it.
using SetTriMeshViewParameters = bool(const TriMeshDrawStyle* style, TriMeshViewParameters* parameters);

/// Stores the current OpenGL matrices, moved by mesh `id`'s transform, as the view of its screen
/// selections. False for an id that is not open and off the main thread.
using InitializeMatrixes = bool(std::int32_t id);

/// Selects the region of mesh `id` that View's bit 3 and the commands keep to: the blocks whose XY box
/// meets the polygon of `count` points (x, y pairs), or every block for a count below 1. False for an id
/// that is not open, a null polygon with a count of 1 or more, a vertex that is not finite (the region
/// stays), or when the blocks cannot be classified.
using ApplyRememberedBlocksByRegion = bool(std::int32_t id, const double* xy, std::int32_t count);

/// The bytes that all viewers together may keep once ViewerRemoveRedundantData runs (524,288,000 at
/// load); more than INT64_MAX counts as INT64_MAX.
using SetViewerBufferSize = void(std::uint64_t bytes);
/// Frees every buffered block of every open mesh; the next View reads what it shows again.
using ViewerClearBuffers = void();
/// Frees buffered blocks, longest undrawn first, while all viewers together hold more than their limit;
/// blocks drawn since the previous call stay, so with a limit of 0 two calls free everything.
using ViewerRemoveRedundantData = void();
/// Debug settings of every open viewer, three doubles; the first byte is a set of flags: bit 0 draws block
/// boxes, bit 1 level outlines (and recomputes the levels every frame), bit 3 freezes the visible blocks.
using SetViewTestParameters = void(const double* record);
/// Writes the viewers' memory figures and one text per open mesh into `out`, which holds `capacity`
/// characters and a terminating zero. False (and `out` untouched) when the text is longer than `capacity`.
using GetViewStatistics = bool(wchar_t* out, std::int32_t capacity);
/// Writes a report of the differences between two open meshes, byte range by byte range, to `reportPath`.
/// True when the report was written to the end, whether or not the files differ. A report path that is an
/// open mesh, its overview file or an open route file is refused, writing nothing.
using Compare = bool(std::int32_t id1, std::int32_t id2, const wchar_t* reportPath,
                     ProgressCallback callback);

/// Replaces a colour ramp of the current mesh: index -1 heights, -2 slope, 0 or more that point field. A
/// count of 0 puts back the default rainbow that spans any value range; otherwise the `count` stops hold
/// absolute values. False without a current mesh, for a negative count, a null list with stops, or an index
/// that the mesh has no ramp for; false, keeping the ramp, for a stop whose position is not finite.
using SetColorRamp = bool(std::int32_t index, const RampColor* stops, std::int32_t count);

/// How LAS files are written: 56 bytes.
struct LasProperties {
  std::uint8_t versionMinor;  ///< LAS 1.0 to 1.4: 0 to 4.
  std::uint8_t reserved[3];
  std::uint32_t options;  ///< Bit 0: keep each point's flag byte and write the classification it gives.
  double scale[3];        ///< X, Y, Z scale factors; 0 or not finite stands for 0.01.
  double offset[3];       ///< X, Y, Z offsets.
};
static_assert(sizeof(LasProperties) == 56 && offsetof(LasProperties, options) == 4 &&
              offsetof(LasProperties, scale) == 8 && offsetof(LasProperties, offset) == 32);

/// The point-export settings back to their defaults: no outputs, no extra fields, text settings 0, identity
/// transform, step distance 0, sampling type 1. The transform function and the LAS settings stay.
using ExportData_ResetParameters = void();
/// Stored for the host; no export reads them.
using ExportData_SetSamplingType = void(std::uint8_t type);
using ExportData_SetStepDistance = void(double distance);
/// Called for every point written, on its stored coordinates, in place of the transform matrix; false leaves
/// the point out. Null clears it.
using ExportData_SetTransformFunction = void(TransformFunction function);
/// 16 doubles, column by column, applied to the stored coordinates before the inverse of the mesh's own
/// matrix. Null is ignored. Unless a transform function replaces it, ExportData and ExportDataFromXyList
/// refuse, writing nothing, a matrix that is not finite or that carries some position of the mesh's extent
/// beyond every double (as a scale of 1e308 does).
using ExportData_SetTransformMatrix = void(const double* matrix);
/// Null is ignored.
using ExportData_SetLasProperties = void(const LasProperties* properties);
/// How text point files are written: the header lines left empty and the delimiter. Null is ignored.
using ExportData_SetTxtReader = void(const TxtReaderSettings* settings);
/// One output file, which takes the current mesh's selection as it stands now; it replaces every earlier
/// output. The format follows the extension (an unknown one is delimited text). A relative `path` is resolved
/// against the current folder of this call, not of the export. Ignored (logged) while no mesh is selected.
using ExportData_SetOutputFileName = void(const wchar_t* path);
/// One output file per group of the list "name x1 y1 x2 y2 name x1 y1 ..." (single spaces), holding the
/// points of the group's rectangle: the pattern's folder and title followed by the group's name, with the
/// pattern's extension, resolved against the current folder of this call. At most `groupCount` groups are
/// taken; a group name holding a slash or backslash leaves no outputs. Ignored (logged) while no mesh is
/// current and selected.
using ExportData_SetExportBlocks = void(const wchar_t* blockList, const wchar_t* pathPattern,
                                        std::int32_t groupCount);
/// A point field to write as a column of text outputs; types as for MakeTriMeshFile_AddDataType.
using ExportData_AddDataType = void(const wchar_t* name, std::uint32_t type);
/// Empties the list of fields that ExportData_AddDataType built.
using ExportData_ClearDataTypes = void();
/// Writes the points of the current mesh to every output: its mesh points when `exportMeshPoints` is not 0,
/// its removed points when `exportRemovedPoints` is not 0. An output of the point-cloud block file's
/// extension (".qpcd") is written through a point file under an unused name beside it, removed afterwards.
/// False when no mesh is current, a point cannot be written (a
/// full disk, a cancel) or an output cannot be made; the outputs before it stay written. False, writing
/// nothing, when an output is an open mesh, its overview file or an open route file. Settings that the
/// output's format cannot write (a text output without columns, a LAS version other than 1.0 to 1.4, an E57
/// field name that is no element name) fail before the output is created, leaving a file there as it was.
/// So do LAS offsets that are not finite and, unless a transform function places the points, LAS scale
/// factors and offsets weighed against the range of the mesh's points as the transform matrix carries them:
/// some coordinate whose (value - offset) / scale is beyond a 32-bit integer, or a scale so coarse that
/// every coordinate of an axis would be written as its offset. Under a transform function a point that the
/// settings cannot hold fails the export where it comes. Each output is written in place: a symbolic link at
/// it stays a link, and the file that it names is written, made where it does not exist, as `cp` writes
/// through a link, where its folder exists; an output that cannot be created fails with the reason. True for
/// no outputs.
using ExportData = bool(std::uint8_t exportMeshPoints, std::uint8_t exportRemovedPoints,
                        ProgressCallback callback);
/// Writes to every output one point for each position of the list file `listPath` (records of two doubles,
/// x then y, in the mesh's stored coordinates, no header) that lies on a shown triangle of the current mesh
/// inside the output's selection: its height, colour and fields interpolated there, flags 0xC0. The
/// positions are sorted through a temporary file beside the list, removed afterwards. False as ExportData,
/// when the list cannot be read, and, writing nothing, when an output is the list.
using ExportDataFromXyList = bool(const wchar_t* listPath, ProgressCallback callback);

}  // namespace QelTriMesh

namespace QelTriMesh {

using Rgba = QelHostTypes::Rgba;
using Point2d = QelHostTypes::Point2d;
using Point3d = QelHostTypes::Point3d;
using Point2i = QelHostTypes::Point2i;
/// A value range: minimum, maximum.
struct Range {
  double minimum, maximum;
};

/// One mesh point as picks hand it out: 32 bytes, packed. `flags`: bit 7 the point counts, bit 6 it has no
/// class, bit 5 selected, bit 4 marked, bits 0-3 the class. `normal` is the unit normal times 127.
struct [[gnu::packed]] TriMeshPoint {
  Rgb color;
  std::uint8_t flags;
  std::int8_t normal[3];
  std::uint8_t reserved;
  double x, y, z;
};
static_assert(sizeof(TriMeshPoint) == 32);

// ---- Queries of the current mesh. Positions are world coordinates unless said otherwise. A height, colour
// or field read at a position (PickHeights, the picks, cross sections, ExportDataFromXyList) comes from the
// plane through the corners of the triangle there, however small or thin the triangle is, as beside block
// borders: only a triangle whose corners lie on one line in the plan, or on the screen for the screen
// picks, gives its nearest corner's value. A field that may not be interpolated is always a corner's.

/// Level 0: with `removed` the removed points of the selected blocks, else three per shown or hidden
/// triangle of them. Another level of the overview file: six per selected overview point, or 0 with
/// `removed`. -1 without a current mesh and selection, or for a level the overview file lacks. Level 0
/// counts what the blocks' bytes hold, as GetTriMeshConstants does; an overview block at most the cells it
/// holds, whatever its header states.
using CalculatePointCountInLevel = std::int64_t(std::int32_t level, std::uint8_t removed);
/// Points stored in the blocks of a level (level 0: what the blocks' bytes hold; an overview block at most
/// the cells it holds, whatever its header states); -1 without a current mesh or for a level it lacks.
using GetPointCount = std::int64_t(std::int32_t level);
/// The finest-level block column and row that hold a position (also outside the grid). False, `block`
/// untouched, for a position that is not finite or whose column or row is beyond 32 bits.
using GetBlockIndexFromCoords = bool(const Point2d* position, Point2i* block);
/// The additional point fields: their count (-1 without a current mesh), a name's length in characters, the
/// name (`capacity` characters and a terminating zero must fit), its data type (as
/// MakeTriMeshFile_AddDataType counts them), colour mode, stored range (A), offered range (B) and whether the
/// field is one constant.
using GetAddFieldCount = std::int32_t();
using GetAddFieldNameLength = std::int64_t(std::int32_t index);
using GetAddFieldName = bool(std::int32_t index, wchar_t* out, std::int32_t capacity);
using GetAddFieldParameters = bool(std::int32_t index, std::uint32_t* dataType, std::uint8_t* colorMode,
                                   Range* rangeA, Range* rangeB, std::uint8_t* isConstant);
/// The 16 doubles of the mesh's matrix (world to stored coordinates), column by column.
using GetTriMeshMatrix = bool(double* matrix);
/// "count minX minY minZ maxX maxY maxZ": the selected blocks and the world box around their boxes. The text
/// and a terminating zero must fit in `capacity` + 1 characters.
using CheckBlocksInRange = bool(wchar_t* out, std::int32_t capacity, ProgressCallback callback);
/// Writes into each point's z the height of the topmost selected triangle under its x and y (hidden ones
/// with `includeHidden`), NaN where there is none. False when no point meets a block, on a cancel, or
/// without a current mesh and selection.
using PickHeights = bool(Point3d* points, std::int32_t count, std::uint8_t includeHidden,
                         ProgressCallback callback);
/// The mesh point at a position: `mode` 0 the point of the topmost triangle there, interpolated; 1 that
/// triangle's nearest vertex. True also when nothing is found, `out` then unchanged; false for a mode above
/// 1 or without a current mesh and selection.
using SelectPointFromCoords = bool(const Point2d* position, std::uint8_t includeHidden, std::uint8_t mode,
                                   TriMeshPoint* out);
/// The same under a window position of the host's view (the matrices of the last View), `origin` being the
/// view origin: mode 0 the nearest surface's point there, interpolated over the triangle's corners as the
/// window shows them, even where the triangle covers a fraction of a pixel; 1 the nearest vertex of a
/// triangle there. False, `out` unchanged, for an origin that is not finite.
using SelectPointFromScreen = bool(Point2i window, std::uint8_t includeHidden, const Point3d* origin,
                                   std::uint8_t mode, TriMeshPoint* out);
/// The value of additional field `field` there instead; false also for a field the mesh lacks, and, for the
/// screen form, an origin that is not finite.
using SelectAddFieldFromCoords = bool(const Point2d* position, std::uint8_t includeHidden, std::int32_t field,
                                      std::uint8_t mode, double* value);
using SelectAddFieldFromScreen = bool(Point2i window, std::uint8_t includeHidden, const Point3d* origin,
                                      std::int32_t field, std::uint8_t mode, double* value);

// ---- Cross sections of the current mesh, kept under the host's ids until cleared or the mesh closes.

/// Cuts the mesh along the line x0, y0, x1, y1 (world coordinates) into section `id`: two points per cut
/// triangle, each with the colour and fields of that triangle's plane there. Works on the current mesh even
/// before it is selected. False on a failure or a cancel; the section then holds what was collected. False,
/// logged, with the section as it was, for an end that is not finite, a line longer than a double holds, or a
/// line whose stations over the mesh cannot tell the mesh's points apart (their rounding, which grows with
/// the size of the line's start and the distance from it to the mesh, above a hundred-thousandth of the
/// mesh's XY extent); a line from within the mesh may end as far away as a double reaches, its stations
/// staying the distances from its start. A line beside the mesh, or of length 0, gives an empty section and
/// its progress ends at 1 all the same. A line along edges, or along a block border, cuts the triangles on
/// one side of it, as a line just beside it does; along the outer edge of the mesh, or of the selection, it
/// gives that edge whichever way it runs.
using CalculateCrossSection = bool(std::int32_t id, const double* line, ProgressCallback callback);
/// The section's points, count and extent (minimum station, minimum height, maximum station, maximum
/// height). Each point is a TriMeshPoint whose x is the station along the line, y the height and z the
/// distance from the plane, followed by the values of the mesh's additional fields that are not constant,
/// packed in field order; consecutive pairs are segments. Valid until the section is recalculated or
/// cleared. Records therefore lie 32 + F bytes apart, F being the sum of the sizes of the data types (1, 2,
/// 4, 8, 1, 2, 4, 8, 4, 8 bytes for types 0 to 9) of the fields for which GetAddFieldParameters answers
/// `isConstant` 0: a constant field is kept once for the whole mesh and takes no room in a record, so
/// adding up every field listed gives too much.
using GetCrossSection = bool(std::int32_t id, const std::uint8_t** points, std::int32_t* count,
                             double* extent);
/// Draws section `id` as coloured lines in its own frame (x station, y height, z distance from the plane),
/// moved by minus `origin` (three doubles), with the line width (not above 0: the thinnest), coloured by
/// `parameters` as the mesh viewer colours: writes -1 into `parameters->fieldIndex` unless its colour mode
/// is 3. The section is coloured once and drawn from then on without work until the parameters, the style or
/// the ramp change. False without a current mesh and selection, with a null record or an origin that is not
/// finite, or when the ramp cannot serve the parameters. The host's drawing state is as it left it
/// afterwards, as the host guide lists it.
using ViewCrossSection = bool(std::int32_t id, const double* origin, float lineWidth,
                              const TriMeshDrawStyle* style, TriMeshViewParameters* parameters);
/// Deletes one section; false when the current mesh has no section of that id.
using ClearCrossSection = bool(std::int32_t id);
/// Deletes the sections of every open mesh.
using ClearAllCrossSections = void();
/// Developer checks of the current mesh and selection, by `selector`: 0, 1, 2 draw the triangles by slope
/// with their edges, the heights at every mini block, or the points with the removed ones in red into
/// "Test Images/<mesh title>/TestEdges.tif", "TestDart.tif" or "TestPoints.tif" in the data folder; 3 hides
/// and 4 shows the selected triangles, 5 gives them the colour blue and 6 takes it away. `unused` is not
/// read. False for any other selector, without a current mesh and selection, or when the walk fails.
using TestFunction = bool(std::int32_t selector, std::int32_t unused, ProgressCallback callback);
/// Stores four doubles as the current mesh's debug line; nothing draws it. False without a current mesh.
using Debug_SetViewCrossSection = bool(const double* line);

// ---- Water-flow routes
//
// QwfrCalculate writes a route file (".qwfr") from the selected blocks of the current mesh, each block on
// its own: the drainage regions, each draining to one outlet, their borders, the flow routes with the number
// of downhill walks through every route point (the weight), and the mesh triangles of each region. Route
// files are opened under ids of their own, which no other export uses; a closed id stays valid and names an
// empty file. Results handed out by pointer stay valid until the next call that rebuilds them or until the
// file is closed.
//
// A region selection is a polygon (`points`, `count`, null allowed with 0) and a mode: 0 the region holding
// the polygon's points, 1 every region lying wholly inside it, 2 every region. A weight threshold below 0
// means ceil(maximum route weight / -threshold): -1 the maximum itself. A call whose mode reads the polygon
// (0 and 1) refuses a vertex that is not finite, and every call refuses a NaN simplification value that a set
// flag reads: false, logged, with its outputs and the last view arrays as they were.

/// The recognition's parameters (32 bytes).
struct WaterFlowParameters {
  /// Mean water depth up to which closed depressions are filled and merged into the region they spill
  /// into; 0 fills none, DBL_MAX (the default) every one whose water stays on the block.
  double fillDepth;
  std::uint32_t minRouteWeight;  ///< Walks a point needs to carry a flow route on; default 55.
  std::uint8_t padding[4];
  Point2d seedPoint;  ///< Triangles wholly below the lowest corner of the seed's triangle are left out; (0,
                      ///< 0) none.
};
static_assert(sizeof(WaterFlowParameters) == 32 && offsetof(WaterFlowParameters, seedPoint) == 16);

/// How routes and borders are thinned for drawing, picking and export (40 bytes).
struct RouteSimplification {
  std::uint32_t flags;  ///< 1 maximum-angle test, 2 minimum-angle test, 4 distance test; 0 none.
  std::uint8_t padding[4];
  double unused;
  double distanceTolerance;  ///< Coordinate units.
  double minimumAngle;       ///< Degrees; sharper turns are dropped.
  double maximumAngle;       ///< Degrees; straighter runs are dropped.
};
static_assert(sizeof(RouteSimplification) == 40 && offsetof(RouteSimplification, maximumAngle) == 32);

/// One coordinate of a flow route with its weight (32 bytes).
struct RouteCoord {
  double x, y, z;
  std::int32_t weight;
  std::uint8_t padding[4];
};
static_assert(sizeof(RouteCoord) == 32);

/// The figures of one drainage region (88 bytes).
struct RegionParameters {
  double area;              ///< Net area of its closed borders.
  double length;            ///< 3D length of its longest flow route.
  double slopeRatio;        ///< length / heightDifference (the x of a slope 1/x); 0 on the flat.
  double heightDifference;  ///< Rise of the longest route from the outlet.
  Point3d outletPoint;
  Point3d labelPoint;  ///< Inside the region, for a label.
  std::uint64_t regionKey;
};
static_assert(sizeof(RegionParameters) == 88);

/// Two vertex indices of one line, counted from the layer's first vertex.
struct LineIndex {
  std::int64_t a, b;
};
/// Receives one piece of a line layer. Arrays are valid only during the call.
using LinesCallback = void (*)(const wchar_t* layerName, Rgb layerColour, std::int32_t vertexCount,
                               const Point3d* vertices, const Rgba* colours, std::int32_t lineCount,
                               const LineIndex* lines);
/// Receives one label: layer name, text, font name, size, anchor, colour, angle in degrees and the
/// alignments (horizontal 0 right, 1 centre, 2 left; vertical 0 bottom, 1 centre, 2 top of the anchor).
using LabelCallback = void (*)(const wchar_t* layerName, const wchar_t* text, const wchar_t* font,
                               std::int32_t size, Point3d position, Rgba colour, double angle,
                               std::int32_t horizontal, std::int32_t vertical);
/// Receives one piece of a point layer. Arrays are valid only during the call; `colours` may be null.
using RoutePointCallback = void (*)(const wchar_t* layerName, Rgb layerColour, std::int32_t vertexCount,
                                    const Point3d* vertices, const Rgba* colours);

/// Writes a route file at `path` from the selected blocks of the current mesh, replacing any file there;
/// an open route file of the same file, by any name or link, is closed and its id forgotten. The file is made
/// beside `path` under a free name and takes its place only when whole, with its mode bits: a failed or
/// cancelled run leaves the file that was there as it was. A symbolic link at `path` stays a link, whether
/// or not the file that it names exists: that file is written, as `cp` writes through a link, where its
/// folder exists; a link into a folder that is missing, or links that loop, fail the call with the reason. A
/// file with further hard links is replaced under `path` only. False without a current
/// mesh and selection, for a NaN fill depth or a seed point that is not finite, when the file cannot be
/// written, on cancel, and, writing nothing, for a path that is an open mesh or its overview file, a folder
/// or a file that may not be written.
using QwfrCalculate = bool(const WaterFlowParameters* parameters, const wchar_t* path,
                           ProgressCallback callback);

/// Opens a route file and returns its id, or the id it is open under already (a relative `path` is resolved
/// against the current folder of this call, as at every open); -1 when it cannot be read or
/// its making began but never finished (its creation time stored without its finish time). The
/// file must be writable: its first open appends the corrected flow routes. A failed open uses up an id.
using QwfrOpen = std::int32_t(const wchar_t* path);

/// Closes a route file; the id stays, naming an empty file. False for an id never opened.
using QwfrClose = bool(std::int32_t id);

/// The file's creation and finish times, seconds since 1970. Null pointers are skipped.
using QwfrGetConstants = bool(std::int32_t id, std::uint64_t* created, std::uint64_t* finished);

/// The parameters of the selected regions that have a closed border, largest area first, through `out`
/// and `outCount` (written also when none qualifies). False when none qualifies or the id is not open.
using QwfrCalculateRegionParameters = bool(std::int32_t id, const Point2d* points, std::int32_t count,
                                           std::uint8_t mode, const RegionParameters** out,
                                           std::uint32_t* outCount);

/// The border polyline of largest area of the selected region with the smallest key. False when there is
/// none.
using QwfrGetSelectedBorderRoute = bool(std::int32_t id, const Point2d* points, std::int32_t count,
                                        std::uint8_t mode, const Point3d** out, std::uint32_t* outCount);

/// The flow route of a selected region nearest to `xy`, prepared with the threshold and simplification;
/// `outCount` counts its coordinates up to the last segment at or above the threshold. False when none
/// qualifies, and, logged, for a position that is not finite.
using QwfrSelectRoute = bool(std::int32_t id, const Point2d* points, std::int32_t count, std::uint8_t mode,
                             const double* xy, std::int32_t weightThreshold,
                             const RouteSimplification* simplification, std::uint8_t smoothingMode,
                             const RouteCoord** out, std::uint32_t* outCount);

/// Builds what QwfrView draws: the mesh coloured by region (grey outside the selection), the borders of the
/// selected and of the other regions, the outlets of the selected ones, and the route segments at or above
/// the threshold, grouped by width and coloured by weight. Smoothing mode 0 and 1 choose a curve, 2 none.
/// Calls OpenGL: run it where the host's context is current. The buffers the host bound to GL_ARRAY_BUFFER
/// and GL_ELEMENT_ARRAY_BUFFER are bound again afterwards.
using QwfrCalculateViewArrays = bool(std::int32_t id, const Point2d* points, std::int32_t count,
                                     std::uint8_t mode, std::uint32_t colorSeed, std::uint8_t smoothNormals,
                                     std::int32_t weightThreshold, const RouteSimplification* simplification,
                                     std::uint8_t smoothingMode);

/// Draws the parts of the last view arrays that `parts` asks for: 0x0001 main streams, 0x0400 tributaries,
/// 0x0080 routes in `routeColor`, 0x0100 main streams in `mainRouteColor`, 0x0002 outlets, 0x0004 borders
/// of the selected regions, 0x0008 with 0x0004 also the others, 0x0010 the mesh, 0x0020 lit by its normals,
/// 0x0200 blended multiplicatively, 0x0040 the file's own lines. Nothing before the first calculation. False,
/// drawing nothing, for an origin that is not finite. The host's drawing state is as it left it afterwards,
/// as the host guide lists it.
using QwfrView = bool(std::int32_t id, const Point3d* origin, std::uint16_t parts, const Rgb* routeColor,
                      const Rgb* mainRouteColor);

/// The colour that the view and the export give the region whose outlet is `point`.
using QwfrCalculateColorByCoord = void(std::uint32_t colorSeed, const Point3d* point, Rgb* out);

/// Adds the route file to the geometry exporter library's layers below `layerName`: outlets with basin
/// labels (`labelMode` 1 full, 2 numbers only), borders, main streams and tributaries, and the mesh, each as
/// `parts` asks (the bits of QwfrView), inside and (0x0008) outside the selection. Layers added before stay.
/// Progress is reported once the routes are prepared and after each layer; a cancel stops between layers
/// with False, and the layers added by then stay.
using GeometryExporter_AddQwfrData = bool(
    std::int32_t id, const wchar_t* layerName, const Point2d* points, std::int32_t count, std::uint8_t mode,
    std::uint32_t colorSeed, std::int32_t weightThreshold, const RouteSimplification* simplification,
    std::uint8_t smoothingMode, std::uint16_t parts, const Rgb* routeColor, const Rgb* mainRouteColor,
    std::uint8_t vertexNormals, std::uint8_t labelMode, ProgressCallback callback);

/// The same layers, without the mesh, to the host's functions; a null function drops that kind. Progress
/// and cancel as there.
using CallbackQwfrData = bool(RoutePointCallback points, LinesCallback lines, LabelCallback labels,
                              std::int32_t id, const Point2d* pointsOfSelection, std::int32_t count,
                              std::uint8_t mode, std::uint32_t colorSeed, std::int32_t weightThreshold,
                              const RouteSimplification* simplification, std::uint8_t smoothingMode,
                              std::uint16_t parts, const Rgb* routeColor, const Rgb* mainRouteColor,
                              std::uint8_t labelMode, ProgressCallback callback);

// ---- Mesh geometry export

/// Three vertex indices of one triangle, counted from the piece's first vertex.
struct TriangleIndex {
  std::int64_t a, b, c;
};
static_assert(sizeof(TriangleIndex) == 24);

/// What the mesh exports hand over: 34 bytes, packed.
struct [[gnu::packed]] QtrmExportParameters {
  /// Bit 0 (1): the removed points; bit 1 (2): the mesh with its hidden triangles; bit 2 (4): the mesh
  /// without them.
  std::uint8_t flags;
  Rgb meshColor;
  Rgb removedPointColor;      ///< With `removedPointsInOneColor` 1.
  Rgb removedTriangleColor;   ///< With `removedTrianglesInOneColor` 1; the palette of overview layers.
  std::uint8_t coloringMode;  ///< 0 point colours, 1 none, 2 height ramp, 3 ramp of field `fieldIndex`.
  std::uint8_t removedPointsInOneColor;
  /// Detail mesh: 1 paints hidden triangles in `removedTriangleColor`. Overview: non-zero gives them a
  /// layer of their own.
  std::uint8_t removedTrianglesInOneColor;
  /// Heights or field values mapped onto the ramp, minimum and maximum: finite in colouring modes 2 and 3.
  double valueRange[2];
  std::uint32_t fieldIndex;  ///< 0xFFFFFFFF: none.
  std::uint8_t normalMode;   ///< 0 given, 1 face normals, 2 vertex normals (sent only with 2).
};
static_assert(sizeof(QtrmExportParameters) == 34 && offsetof(QtrmExportParameters, valueRange) == 13 &&
              offsetof(QtrmExportParameters, normalMode) == 33);

/// Receives one piece of a point layer. Arrays are valid only during the call; `colours` may be null.
using PointCallback = void (*)(const wchar_t* layerName, Rgb layerColour, std::int32_t vertexCount,
                               const Point3d* vertices, const Rgba* colours);
/// Receives one piece of a mesh layer (one block): vertices with their colours, normals (length about
/// 127) and texture coordinates, each null when not sent, then triangles indexing the piece's vertices
/// with their colours (alpha 0: none of its own), then the layer's texture (null when none; `channels`
/// bytes a pixel, row after row). With a ramp colouring the vertex colours are sampled from the texture.
using MeshCallback = void (*)(const wchar_t* layerName, Rgb layerColour, std::int32_t vertexCount,
                              const Point3d* vertices, const Rgba* colours, const Point3d* normals,
                              const Point2d* texcoords, std::int32_t triangleCount,
                              const TriangleIndex* triangles, Rgba* triangleColours,
                              const std::uint8_t* texturePixels, Point2i textureSize, std::int32_t channels);

/// Adds the selected mesh of the current file to the geometry exporter library, whose layers then go into
/// a 3D document: the removed points as "<layerName>\Removed Points"; with `level` 0 the detail mesh as
/// "<layerName>\Mesh", with a higher `level` that overview level as square meshes ("Usual", "Colored" and,
/// when asked for, "Removed Triangles"), coloured from the cells of `textureLevel`. Layer texts follow
/// SetLanguage. The exporter library is loaded from this library's folder at the first call. False without
/// a selected file, for settings the file cannot meet (field colouring without that field, a ramp colouring
/// over a value range with a NaN or infinite limit, which hands nothing over), when the exporter
/// library is missing, on a failed read or on cancel; layers added before stay added.
using GeometryExporter_AddQtrmData = bool(const wchar_t* layerName, const QtrmExportParameters* parameters,
                                          std::uint32_t level, std::uint32_t textureLevel,
                                          ProgressCallback callback);

/// The same export to the host's functions, one piece per block, under layer names that begin with the
/// backslash. A null callback drops that kind of geometry. Note the order: mesh first.
using CallbackQtrmData = bool(MeshCallback mesh, PointCallback points, const QtrmExportParameters* parameters,
                              std::uint32_t level, std::uint32_t textureLevel, ProgressCallback callback);

// ---- Edits of the current mesh. Each changes the file in place, needs a current mesh with its selection
// (SelectTriMeshFile), and empties the viewer's buffers afterwards, also after a failure or a cancel. Other
// ids open on the same file are then opened afresh, as MakeTriMeshFile does: their selections are gone.
// Each edit writes the file block by block and looks at the host's answer after each block, not at its
// opening report: blocks changed before a cancel or a failure stay changed (the file stays whole: it opens
// and passes IsDataCorrect), so even a cancel answered at the first report leaves the first selected block
// changed. A block with damaged counts (IsDataCorrect false) is left as it was by the edits of other blocks,
// which write within the bytes that the file holds; one that triangulates it again, as a neighbour, rebuilds
// it from its points when they can be read. An edit that triangulates blocks again (RemoveOrRetrievePoints,
// RemoveOrRetrievePointFromScreen, FilterConvex, ApplyFromQpcd) fails before it writes anything when a
// block within two blocks of those it changes cannot have its points read: the blocks beside it would be
// triangulated without its border. The log names that block, then the failure of its read.

/// Removes the points of the selection from the mesh (`mode` 0), brings removed ones back (1) or swaps both
/// (2); another mode changes no point. The changed blocks, and neighbours whose border changed, are
/// triangulated again; no point is ever lost. Their triangles lose their colours and hidden states. False
/// on a failure or a cancel; points flagged by then take effect at the next edit, and blocks triangulated
/// again by then stay so.
using RemoveOrRetrievePoints = bool(std::uint8_t mode, ProgressCallback callback);

/// The same edit for the one point drawn nearest to the viewer within 5 pixels of a window position (20 when
/// none is that near), in the view of the last View, `origin` being the view origin: `mode` 0 searches the
/// kept points, 1 the removed ones, 2 both. Only points inside the host's region count. True also when no
/// point is near; the viewer's buffers then stay. False, changing nothing, for an origin that is not finite.
/// False on a failure or a cancel; the point's new flag and the blocks triangulated again by then stay.
using RemoveOrRetrievePointFromScreen = bool(Point2i window, std::uint8_t mode, const Point3d* origin,
                                             ProgressCallback callback);

/// Carries the filter of the host's point-cloud library (QelPointCloud, whose current point-cloud file the
/// current mesh was made from) over to the current mesh: every point of the selected blocks with a twin of
/// exactly the same coordinates in the point cloud is kept when the host's checker accepts the twin's flags
/// and removed when it does not; then the selected blocks are rebuilt. False without a current and selected
/// mesh, without a current point-cloud file or checker in the host's library, for a point cloud of another
/// block grid, or when the rebuild fails or is cancelled; points flagged and blocks rebuilt before a failure
/// or a cancel stay so.
using ApplyFromQpcd = bool(ProgressCallback callback);

// ---- Contours of the current mesh

/// The route filter of CalculateContours: 40 bytes. Flag bits: 1 thins points whose angle exceeds
/// `maximumAngle` (nearly straight), 2 those whose angle is below `minimumAngle` (sharp), 4 those within
/// `distance` of their neighbours' segment; 8 drops routes shorter than `minimumLength`, 32 closed routes
/// without area. Nothing is thinned unless one of bits 1, 2 and 4 is set. A run that filters (option bits 1
/// or 4) refuses a NaN value that a set flag reads, writing no file; infinities are limits that every route
/// or point, or none, passes.
struct ContourFilter {
  std::uint32_t flags;
  std::uint32_t unused;  ///< Not read.
  double minimumLength;
  double distance;
  double minimumAngle;  ///< Degrees.
  double maximumAngle;  ///< Degrees.
};
static_assert(sizeof(ContourFilter) == 40 && offsetof(ContourFilter, maximumAngle) == 32);

/// The defaults a host offers for the filter of CalculateContours, by preset 0 to 4 (M the mini-block size,
/// B the block size in metres): 0 (5, 157.5, 20 M, 1.5 M), 1 (7.6, 151.875, 25 M, 2.375 M), 2 (5, 157.5,
/// 30 M, 3.25 M), 3 (0, 0, M, M), 4 (180, 180, 10000 B, 10000 B). Another preset writes nothing and
/// answers true. False without a current mesh or with a null output.
using CalculateContours_GetDefaults = bool(std::uint8_t preset, double* a, double* b, double* c, double* d);

/// Writes a contour file at `path` from the selected blocks of the current mesh: the levels of interval row
/// `intervalIndex` (0 to 8: minor intervals 0.2, 0.5, 1, 2, 5, 10, 20, 50 and 100, index contours 1, 1, 5,
/// 10, 25, 50, 100, 200, 500) over the mesh's heights, or with `singleLevel` non-zero the one level
/// `levelValue`. Each level is cut at the level plus 0.001 (in the mesh's height unit), so that a vertex
/// exactly at a whole level never lies on a line; the file names the level itself. A host that cuts the
/// mesh at the level itself gets lines a millimetre of height away, and lengths that differ by up to a
/// few hundredths of a percent on a gently sloping mesh. Hidden triangles count with `includeHidden`
/// non-zero; in blocks that the selection crosses `selectionMode` tests each triangle (0 none, 1 touching, 2
/// wholly inside). Option bits: 1 filter each block's pieces, 2 join pieces across block borders, 4 filter
/// all routes at the end. False without a current, selected mesh, without a filter, for an interval row above
/// 8, for a single level that is not finite (no file is written), on a failure or on cancel, and, writing
/// nothing, for a path that is an open mesh, its overview file or an open route file (by any name or link). A
/// level list whose run would take more than half of the available memory (about 700 bytes a level; the
/// available memory is the least of the system's, what the process's address-space limit leaves and what its
/// memory group allows) is refused before anything is cut, the error log naming the level count, the
/// interval, the height range, the bytes and that budget; a run that still runs out of memory fails, its line
/// naming what it was making; a disk without room for the file fails before the file is written. The file's
/// block grid follows its routes: where many levels crowd round a summit its blocks are widened, so that the
/// grid's headers take no more bytes than the routes' points (or 1 MiB). The file is written beside `path`
/// under a free name and put in its place once whole: a run that fails or is cancelled leaves the file that
/// was at `path` as it was. A symbolic link at `path` stays a link, whether or not the file that it names
/// exists: that file is written, as `cp` writes through a link, where its folder exists; a link into a folder
/// that is missing, or links that loop, fail the call with the reason. No temporary file stays, and none
/// takes the name of a file that is there (each is numbered past the names taken).
using CalculateContours = bool(const wchar_t* path, std::uint8_t intervalIndex, std::uint8_t singleLevel,
                               double levelValue, std::uint8_t includeHidden, std::uint8_t selectionMode,
                               const ContourFilter* filter, std::uint8_t options, ProgressCallback callback);

/// Hides (`hide` not 0) or shows the triangles of the selection; showing also shows those that the edge
/// limit of making hid. In blocks that the selection only crosses, `selectionMode` picks the triangles: 0
/// every one, 1 those that touch the shape, 2 those wholly inside it. False on a failure or a cancel; the
/// blocks changed by then stay changed (a cancel at the first report still hides or shows the triangles of
/// the first selected block).
using HideOrShowTriangles = bool(std::uint8_t hide, std::uint8_t selectionMode, ProgressCallback callback);

/// Gives the shown triangles of the selection `color` as their own (`apply` not 0), or takes their own
/// colours away; `selectionMode` as for HideOrShowTriangles. `color` may be null only when taking away.
/// False on a failure or a cancel; the blocks changed by then stay changed.
using ColorTriangles = bool(std::uint8_t apply, std::uint8_t selectionMode, const Rgb* color,
                            ProgressCallback callback);

/// Removes spikes and pits of the selection: a point higher or lower than all its neighbours whose
/// triangles lean on average at least `angleLimit` degrees from the horizontal. Its neighbours are then
/// examined again against the smoothed surface, `levelLimit` times over (0: only what the first pass meets).
/// In blocks that the selection only crosses, triangles wholly inside count. The third argument is not used.
/// The selected blocks are rebuilt as by RemoveOrRetrievePoints. False on a failure or a cancel; as there,
/// points flagged by then take effect at the next edit, and blocks rebuilt by then stay so. False also for an
/// angle limit that is NaN, which changes nothing.
using FilterConvex = bool(double angleLimit, std::uint32_t levelLimit, std::uint8_t unused,
                          ProgressCallback callback);

}  // namespace QelTriMesh
