#pragma once
// qge::ExportController_Callback: the one seam through which every exporter hands over geometry. An exporter
// calls the twenty-two members and never the geometry exporter library itself; who receives the geometry
// depends on the binding:
//
//   - ConstructForLibrary: each member calls the geometry exporter library's export of the same name. The
//     library is loaded from this library's own folder at the first call and stays loaded;
//   - ConstructForHostCallback: the set buffers the current layer and hands each piece, at every Flush, to
//     one of four host functions chosen by the layer kind;
//   - ConstructForContours: the same buffer, fed to four callables.
//
// Calling protocol of the exporters: per layer one CreateLayer..., then vertices through one AddCoord...
// variant throughout the layer, lines and triangles whose indices count the vertices since the layer was
// created (across flushes), optional AddTexture, AddLabel and RefreshNormal, Flush after each block, and
// CloseLayer after the last flush.
//
//   auto set = qge::ExportController_Callback::ConstructForLibrary();
//   set.CreateLayerMesh(L"Ground", normals, coloring, colour);
//   ... set.AddCoordNormal(p, n); set.AddTriangle(a, b, c); set.Flush(); ...
//   set.CloseLayer();
//   if (set.Failed()) return false;   // the exporter library or one of its exports was missing
//
// The bound members refer to the set itself, so a set is neither copied nor moved: it is built in place
// where it is used. One thread uses a set; receivers are called synchronously on it.

#include <qel/QelGeometryExporter.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "qellibrary/array/array2demul.h"
#include "qellibrary/coloring/color.h"
#include "qellibrary/geometry/label.h"
#include "qellibrary/geometry/point.h"

namespace qge {

using ColoringMode = QelGeometryExporter::MeshColoringMode;
using NormalMode = QelGeometryExporter::SquareMeshNormalMode;
using Position = qel::TPoint3d<double>;
using Texcoord = qel::TPoint2d<double>;
using TriangleIndex = qel::TPoint3d<std::int64_t>;
using LineIndex = qel::TPoint2d<std::int64_t>;

/// Layer kinds of the buffer.
enum class BufferLayerKind : std::uint8_t { PointCloud = 0, Mesh = 1, Lines = 2 };

// Host receivers of ConstructForHostCallback. Arrays are the buffer's own storage, valid during the call
// only; an empty array is null; the name is never null.
using PointCloudReceiver = void (*)(const wchar_t* name, QRGB color, int vertexCount, const Position* coords,
                                    const QRGBA* colors);
using MeshReceiver = void (*)(const wchar_t* name, QRGB color, int vertexCount, const Position* coords,
                              const QRGBA* colors, const Position* normals, const Texcoord* texcoords,
                              int triangleCount, const TriangleIndex* triangles, QRGBA* triangleColors,
                              const std::uint8_t* texturePixels, qel::TPoint2d<int> textureSize,
                              int textureChannels);
using LinesReceiver = void (*)(const wchar_t* name, QRGB color, int vertexCount, const Position* coords,
                               const QRGBA* colors, int lineCount, const LineIndex* lines);
using LabelReceiver = void (*)(const wchar_t* text1, const wchar_t* text2, const wchar_t* text3, int size,
                               Position position, QRGBA color, qel::TAngle<double> angle,
                               qel::HorizontalAlignment::Enum horizontal,
                               qel::VerticalAlignment::Enum vertical);

/// Where ConstructForLibrary looks for the exporter library; empty (the default) is the folder of the
/// library that holds this code. Only the first load reads it.
void SetGeometryExporterFolder(const std::wstring& folder);

class ExportController_Callback {
 public:
  using BeginFn = std::function<bool()>;
  using CreateLayerPointCloudFn = std::function<void(const wchar_t*, ColoringMode, QRGB)>;
  using CreateLayerMeshFn = std::function<void(const wchar_t*, NormalMode, ColoringMode, QRGB)>;
  using CreateLayerLinesFn = std::function<void(const wchar_t*, ColoringMode, QRGB)>;
  using CloseLayerFn = std::function<bool()>;
  using AddCoordFn = std::function<void(Position)>;
  using AddCoordColorFn = std::function<void(Position, QRGBA)>;
  using AddCoordNormalFn = std::function<void(Position, Position)>;
  using AddCoordTexcoordFn = std::function<void(Position, Texcoord)>;
  using AddCoordColorNormalFn = std::function<void(Position, QRGBA, Position)>;
  using AddCoordColorTexcoordFn = std::function<void(Position, QRGBA, Texcoord)>;
  using AddCoordNormalTexcoordFn = std::function<void(Position, Position, Texcoord)>;
  using AddCoordColorNormalTexcoordFn = std::function<void(Position, QRGBA, Position, Texcoord)>;
  using AddLineFn = std::function<void(std::int64_t, std::int64_t)>;
  using AddTriangleFn = std::function<void(std::int64_t, std::int64_t, std::int64_t)>;
  using AddTriangleColorFn = std::function<void(std::int64_t, std::int64_t, std::int64_t, QRGBA)>;
  /// Pixels row after row, width x height x channels bytes (3 or 4).
  using AddTextureFn = std::function<void(const std::uint8_t*, qel::TPoint2d<int>, int)>;
  /// RGB pixels, top row first; placement in points (min x, min y, max x, max y).
  using AddRasterFn = std::function<void(const std::uint8_t*, qel::TPoint2d<int>, qel::TMinMax2d<double>)>;
  using AddLabelFn =
      std::function<void(const wchar_t*, const wchar_t*, const wchar_t*, int, Position, QRGBA,
                         qel::TAngle<double>, qel::HorizontalAlignment::Enum, qel::VerticalAlignment::Enum)>;
  using RefreshNormalFn = std::function<void(std::int64_t, Position)>;
  using ClearFn = std::function<void()>;
  using FlushFn = std::function<void()>;

  using PointCloudFn = std::function<void(const wchar_t*, QRGB, int, const Position*, const QRGBA*)>;
  using MeshFn = std::function<void(const wchar_t*, QRGB, int, const Position*, const QRGBA*, const Position*,
                                    const Texcoord*, int, const TriangleIndex*, QRGBA*, const std::uint8_t*,
                                    qel::TPoint2d<int>, int)>;
  using LinesFn =
      std::function<void(const wchar_t*, QRGB, int, const Position*, const QRGBA*, int, const LineIndex*)>;
  using LabelFn = AddLabelFn;

  /// Member-wise: each callable is copied into its member.
  ExportController_Callback(BeginFn begin, CreateLayerPointCloudFn createLayerPointCloud,
                            CreateLayerMeshFn createLayerMesh, CreateLayerLinesFn createLayerLines,
                            CloseLayerFn closeLayer, AddCoordFn addCoord, AddCoordColorFn addCoordColor,
                            AddCoordNormalFn addCoordNormal, AddCoordTexcoordFn addCoordTexcoord,
                            AddCoordColorNormalFn addCoordColorNormal,
                            AddCoordColorTexcoordFn addCoordColorTexcoord,
                            AddCoordNormalTexcoordFn addCoordNormalTexcoord,
                            AddCoordColorNormalTexcoordFn addCoordColorNormalTexcoord, AddLineFn addLine,
                            AddTriangleFn addTriangle, AddTriangleColorFn addTriangleColor,
                            AddTextureFn addTexture, AddRasterFn addRaster, AddLabelFn addLabel,
                            RefreshNormalFn refreshNormal, ClearFn clear, FlushFn flush);
  /// The callable binding: the buffer, delivering to the four callables (each may be empty).
  ExportController_Callback(PointCloudFn pointCloud, MeshFn mesh, LinesFn lines, LabelFn label,
                            bool colorsFromTexture);
  ExportController_Callback(const ExportController_Callback&) = delete;
  ExportController_Callback& operator=(const ExportController_Callback&) = delete;
  ExportController_Callback(ExportController_Callback&&) = delete;
  ExportController_Callback& operator=(ExportController_Callback&&) = delete;
  ~ExportController_Callback();

  /// Every member forwards to the exporter library's export of that name; Flush does nothing. Building it
  /// loads nothing. A call that finds no library or no export logs it once, marks the set failed and does
  /// nothing; Begin and CloseLayer then return false.
  static ExportController_Callback ConstructForLibrary();
  /// The host-callback binding; a null receiver drops what it would receive. With `colorsFromTexture` a
  /// mesh piece with texture coordinates and a texture but no vertex colours gets colours sampled from it.
  static ExportController_Callback ConstructForHostCallback(PointCloudReceiver pointCloud, MeshReceiver mesh,
                                                            LinesReceiver lines, LabelReceiver label,
                                                            bool colorsFromTexture);

  /// Empties the twenty-two callables, last first.
  void ResetFunctions();
  /// Empties callable `index` (0 Begin .. 21 Flush); other indices change nothing.
  void ResetFunction(int index);
  /// Whether a library-bound call could not reach the exporter library.
  bool Failed() const { return failed_; }

  // The twenty-two members, in order.
  BeginFn Begin;
  CreateLayerPointCloudFn CreateLayerPointCloud;
  CreateLayerMeshFn CreateLayerMesh;
  CreateLayerLinesFn CreateLayerLines;
  CloseLayerFn CloseLayer;
  AddCoordFn AddCoord;
  AddCoordColorFn AddCoordColor;
  AddCoordNormalFn AddCoordNormal;
  AddCoordTexcoordFn AddCoordTexcoord;
  AddCoordColorNormalFn AddCoordColorNormal;
  AddCoordColorTexcoordFn AddCoordColorTexcoord;
  AddCoordNormalTexcoordFn AddCoordNormalTexcoord;
  AddCoordColorNormalTexcoordFn AddCoordColorNormalTexcoord;
  AddLineFn AddLine;
  AddTriangleFn AddTriangle;
  AddTriangleColorFn AddTriangleColor;
  AddTextureFn AddTexture;
  AddRasterFn AddRaster;
  AddLabelFn AddLabel;
  RefreshNormalFn RefreshNormal;
  ClearFn Clear;
  FlushFn Flush;

  // The buffer of the host-callback and callable bindings: what was added since the last flush.
  std::vector<Position> coords;
  std::vector<QRGBA> colors;
  std::vector<Position> normals;
  std::vector<Texcoord> texcoords;
  std::vector<TriangleIndex> triangles;
  std::vector<QRGBA> triangleColors;
  std::vector<LineIndex> lines;
  qel::Raster<QRGB> textureRgb;
  qel::Raster<QRGBA> textureRgba;
  QRGB layerColor{128, 128, 128};
  BufferLayerKind layerKind = BufferLayerKind::PointCloud;
  std::wstring layerName;
  PointCloudFn CallbackPointCloud;
  MeshFn CallbackMesh;
  LinesFn CallbackLines;
  LabelFn CallbackLabel;
  bool colorsFromTexture = false;
  /// Vertices of the current layer that earlier flushes delivered: the layer index of the piece's first.
  std::int64_t vertexBase = 0;

  /// Bilinear sample at pixel coordinates (x, y), clamped to the raster; a NaN coordinate samples as 0.
  static QRGB SampleBilinear(const qel::Raster<QRGB>& raster, double x, double y);
  static QRGBA SampleBilinear(const qel::Raster<QRGBA>& raster, double x, double y);

 private:
  struct LibraryTag {};
  explicit ExportController_Callback(LibraryTag);
  void BindBuffer();

  bool I_Begin();
  void I_CreateLayer(const wchar_t* name, BufferLayerKind kind, QRGB color);
  bool I_CloseLayer();
  void I_AddCoord(Position p, const QRGBA* color, const Position* normal, const Texcoord* texcoord);
  void I_AddTexture(const std::uint8_t* pixels, qel::TPoint2d<int> size, int channels);
  void I_AddLabel(const wchar_t* text1, const wchar_t* text2, const wchar_t* text3, int size,
                  Position position, QRGBA color, qel::TAngle<double> angle,
                  qel::HorizontalAlignment::Enum horizontal, qel::VerticalAlignment::Enum vertical);
  void I_RefreshNormal(std::int64_t index, Position normal);
  void I_Flush();
  void ColorsFromTexture();
  void ResetBuffer();

  bool failed_ = false;
};

}  // namespace qge
