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

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "QelHostTypes.h"

namespace QelGeometryExporter {

/// The value records of the geometry calls, passed by value. They have the layout of the libraries' own
/// points and colours, so that the other libraries hand theirs over unchanged.
struct [[gnu::packed]] Rgb {
  std::uint8_t red = 128;
  std::uint8_t green = 128;
  std::uint8_t blue = 128;
};
struct [[gnu::packed]] Rgba {
  std::uint8_t red = 128;
  std::uint8_t green = 128;
  std::uint8_t blue = 128;
  std::uint8_t alpha = 255;
};
struct Point2d {
  double x = 0;
  double y = 0;
};
struct Point2i {
  std::int32_t x = 0;
  std::int32_t y = 0;
};
struct Point3d {
  double x = 0;
  double y = 0;
  double z = 0;
};
/// A rectangle by its corners (minimum x, minimum y) and (maximum x, maximum y).
struct MinMax2d {
  Point2d min;
  Point2d max;
};
/// An angle in degrees.
struct Angle {
  double degrees = 0;
};
static_assert(sizeof(Rgb) == 3 && sizeof(Rgba) == 4 && sizeof(Point3d) == 24 && sizeof(MinMax2d) == 32);

/// How a layer's triangles, lines or points are coloured.
enum class MeshColoringMode : std::int32_t {
  PerVertex = 0,    ///< The colours of AddCoordColor... (one per vertex).
  SingleColor = 1,  ///< The layer's colour. Triangles added with an opaque colour (alpha 255) keep theirs.
  Texture = 2,  ///< The layer's texture through the texture coordinates; opaque triangle colours as above.
  PerTriangle = 3,  ///< The colours of AddTriangleColor.
};
/// How a mesh layer is lit.
enum class SquareMeshNormalMode : std::int32_t {
  Given = 0,        ///< The vertices' normals; straight up where they are missing.
  FaceNormals = 1,  ///< Each triangle's own normal, from its corners.
  Vertex = 2,       ///< The vertices' normals.
};
/// Which side of the label's text the anchor point is on.
enum class HorizontalAlignment : std::int32_t { Right = 0, Center = 1, Left = 2 };
enum class VerticalAlignment : std::int32_t { Bottom = 0, Center = 1, Top = 2 };

/// The host's progress function: called as (2, -1, step, 100, step / 100, rangeStart, rangeSize) while an
/// export runs. Its answer does not stop the export.
using ProgressCallback = QelHostTypes::ProgressCallback;

/// The settings of ExportToPDF3D. Build it with the default constructor for the defaults. The library
/// exports both constructors as well, so a host may also take the defaults from the library itself.
#define QEL_EXPORTED_CONSTRUCTOR [[gnu::visibility("default"), gnu::used]]
struct Pdf3dExportParameters {
  Rgb backgroundColor{255, 255, 255};  ///< Background of the 3D view.
  /// Page format: 0 A4, 1 B5, 2 Letter, 3 Legal, 4 Executive, 5 A0, 6 A1, 7 A2, 8 A3, 9 A5, 10 A6, 11 A7, 12
  /// A8, 13 A9, 14 A10, 15 B0, 16 B1, 17 B10, 18 B2, 19 B3, 20 B4, 21 B6, 22 B7, 23 B8, 24 B9, 25 C5
  /// envelope, 26 US #10 envelope, 27 DL envelope, 28 Folio, 29 Ledger, 30 Tabloid, 38-48 C0-C10, 51 custom
  /// (the custom size below). Other numbers give A4.
  std::int32_t pageSize = 0;
  std::int32_t pageOrientation = 1;  ///< 0 portrait, 1 landscape; a custom size is turned to match.
  /// Margins of the 3D view on the page, in points (1/72 inch): finite, leaving the view a positive width
  /// and height, its corners within +-2,147,483,647. A negative margin puts the view's edge beyond the
  /// page's.
  double marginLeft = 25.0;
  double marginTop = 25.0;
  double marginRight = 25.0;
  double marginBottom = 25.0;
  bool doubleSidedRendering = false;  ///< Draw triangles from both sides.
  /// Width and height in points, for page size 51: each from 1 to 14,400, the most that PDF readers take.
  Point2i customPageSize;
  /// The directional light comes from this direction, of any finite length; (0, 0, 0) keeps the default.
  Point3d lightDirection{-5, -3, 5};
  double directionalLightIntensity = 1.0;
  double ambientLightIntensity = 0.0;

  QEL_EXPORTED_CONSTRUCTOR Pdf3dExportParameters() {}
  QEL_EXPORTED_CONSTRUCTOR Pdf3dExportParameters(Rgb background, std::int32_t size, std::int32_t orientation,
                                                 double left, double top, double right, double bottom,
                                                 bool doubleSided, Point2i customSize, Point3d light,
                                                 double directional, double ambient)
      : backgroundColor(background),
        pageSize(size),
        pageOrientation(orientation),
        marginLeft(left),
        marginTop(top),
        marginRight(right),
        marginBottom(bottom),
        doubleSidedRendering(doubleSided),
        customPageSize(customSize),
        lightDirection(light),
        directionalLightIntensity(directional),
        ambientLightIntensity(ambient) {}
};
#undef QEL_EXPORTED_CONSTRUCTOR
static_assert(std::is_trivially_copyable_v<Pdf3dExportParameters> && sizeof(Pdf3dExportParameters) == 104 &&
              offsetof(Pdf3dExportParameters, marginLeft) == 16 &&
              offsetof(Pdf3dExportParameters, customPageSize) == 52 &&
              offsetof(Pdf3dExportParameters, lightDirection) == 64);

/// Writes the library's version (1.1.0). Null pointers are skipped.
using GetDllVersion = void(std::uint32_t* major, std::uint32_t* minor, std::uint32_t* build);

/// Chooses the language of user-visible names by the part of the tag before the first "-": "en" for English
/// or "ja" for Japanese (the default), case sensitive. False for any other tag, which keeps the language.
using SetLanguage = bool(const wchar_t* tag);

// The store. Geometry handed over by any library of the process collects in one store until Begin or Clear.
// Layers and labels stay after an export, so that it can be written again; located rasters stay until the
// next Begin or Clear after an export that used them.

/// Empties the store for a new export: every layer and label, and the located rasters of earlier exports.
/// Always true.
using Begin = bool();
/// The same as Begin.
using Clear = void();

/// Starts a layer and makes it the current one; the vertex, triangle, line, texture and normal calls fill
/// it until CloseLayer, the next CreateLayer..., Begin, Clear or ExportToPDF3D. A null name is empty; a
/// backslash in the name places the layer in a group of the 3D model tree ("Site\\Roads"). Layers with
/// the same name are kept side by side.
using CreateLayerPointCloud = void(const wchar_t* name, MeshColoringMode coloring, Rgb color);
using CreateLayerMesh = void(const wchar_t* name, SquareMeshNormalMode normals, MeshColoringMode coloring,
                             Rgb color);
using CreateLayerLines = void(const wchar_t* name, MeshColoringMode coloring, Rgb color);
/// Leaves no layer current. Always true.
using CloseLayer = bool();

/// Appends a vertex to the current layer; vertices are numbered from 0 within the layer. Each variant adds
/// the attributes it names; an attribute is used only when every vertex of the layer has it. Without a
/// current layer these calls, and the line, triangle, texture and normal calls, do nothing. A position that
/// is not finite is kept, and makes ExportToPDF3D fail unless its layer draws nothing.
using AddCoord = void(Point3d position);
using AddCoordColor = void(Point3d position, Rgba color);
using AddCoordNormal = void(Point3d position, Point3d normal);
using AddCoordTexcoord = void(Point3d position, Point2d texcoord);
using AddCoordColorNormal = void(Point3d position, Rgba color, Point3d normal);
using AddCoordColorTexcoord = void(Point3d position, Rgba color, Point2d texcoord);
using AddCoordNormalTexcoord = void(Point3d position, Point3d normal, Point2d texcoord);
using AddCoordColorNormalTexcoord = void(Point3d position, Rgba color, Point3d normal, Point2d texcoord);

/// A segment between two vertices of the current layer. Indices are kept as their low 32 bits and checked
/// at export: an index outside the layer's vertices makes ExportToPDF3D fail.
using AddLine = void(std::int64_t a, std::int64_t b);
/// A triangle; the front is the side from which a, b, c run anticlockwise. Indices as for AddLine.
using AddTriangle = void(std::int64_t a, std::int64_t b, std::int64_t c);
/// A triangle with its own colour. Alpha 255 marks a triangle that keeps its colour in the single-colour and
/// texture modes; the alpha is not an opacity. Plain triangles of a layer that has coloured ones get alpha 0.
using AddTriangleColor = void(std::int64_t a, std::int64_t b, std::int64_t c, Rgba color);
/// Sets the current layer's texture: size.x x size.y pixels of 3 (RGB) or 4 (RGBA) bytes, row after row from
/// texture coordinate v = 0; copied. Other channel counts, negative sizes and images of 2 GB or more change
/// nothing; a size of 0 empties the texture. A layer can hold one texture of each kind; RGB wins.
using AddTexture = void(const std::uint8_t* pixels, Point2i size, int channels);
/// Places an image on the page under the 3D view: size.x x size.y RGB pixels, top row first, copied, on the
/// rectangle `placement` in points from the page's lower left corner. An image that cannot be stored is kept
/// empty and makes the export fail, as does a placement of no area or not finite.
using AddRaster = void(const std::uint8_t* pixels, Point2i size, MinMax2d placement);
/// A text label at `position`, facing the viewer, listed in the model tree under `name`. `text` may hold line
/// feeds; `fontName` is a font family (a missing family or character falls back on an installed font);
/// `fontSize` in points; `angle` turns the text anticlockwise (one that is not finite fails the export).
using AddLabel = void(const wchar_t* name, const wchar_t* text, const wchar_t* fontName, int fontSize,
                      Point3d position, Rgba color, Angle angle, HorizontalAlignment horizontal,
                      VerticalAlignment vertical);
/// Replaces the normal of vertex `index` of the current layer; an index that names no normal writes nothing.
using RefreshNormal = void(std::int64_t index, Point3d normal);

/// Writes the whole store as a one-page PDF with an interactive 3D view of it, to `path`. The PDF is written
/// beside `path` under a free name ("<title>_temp.<ext>", else "<title>_temp_1.<ext>", ...; a file of the
/// user's there is never taken) and renamed over `path` only once it is complete, with the mode bits of the
/// file it replaces; a symbolic link at `path` stays a link and the file that it names is replaced; a file
/// with further hard links is replaced under `path` only, its other names keeping the old PDF. Coordinates
/// are shifted to a scene origin near their centre, so survey coordinates keep millimetres. False, after a
/// line in the error log, when `path` or `parameters` is null, a layer has an index outside its vertices, a
/// located raster is unusable, the page or its margins are refused (no area, a side beyond 14,400 points,
/// margins that leave the 3D view no positive width or height or that no PDF number carries), a vertex of a
/// layer that is drawn or a label's position or angle is not finite (the export is refused whole, the log
/// naming the layer and vertex or the label; nothing is dropped unseen), the scene spans so far (a vertex
/// some 1e9 units from the rest, or any farther) that its view's figures are beyond a PDF number (refused
/// whole before anything is written, the log naming the vertices or labels at the two ends of its widest
/// axis), the light direction is not finite or an intensity lies beyond a float (the stream's number), or the
/// file cannot be written in full (the line says why: a folder that is missing or may not be written, a full
/// disk); and, writing nothing, when `path` is a file that this process may not write, or a file that the
/// libraries hold open, by any name or link: a mesh, overview, route, contour, tri-polygon, pyramid or block
/// file, known by its signature (block files by their extension). Any other file that the host holds open
/// (last run's PDF in a preview, a temporary file it made) is written over all the same: its readers keep the
/// file that they opened. The writer's own reason is logged before the export's line; nothing goes to the
/// console. `callback` may be null. The store is left as it was. The export holds nothing large in memory:
/// the page is written as it is made, and the long parts of the 3D stream wait in temporary files beside
/// `path` (the PDF's temporary name + "~3d" and a number, each free), so that folder must be writable and
/// have room for about twice the stream's size; they are removed when the export ends, also on a failure.
using ExportToPDF3D = bool(const wchar_t* path, const Pdf3dExportParameters* parameters,
                           ProgressCallback callback);
/// Self-test: reads "test.jpg" and "test2.jpg" of the working folder and writes "test.pdf" there with eight
/// labelled pictures. Prints the writer's version. 0 when the file was written, 1 otherwise.
using TestPDF3D = int();

}  // namespace QelGeometryExporter
