#pragma once
// The one store of the library: layers of points, lines and triangles, located rasters and labels, filled by
// the exported calls of every library in the process and read as a whole by the export.
//
// Layer arrays are filled as given: the per-vertex arrays grow only through the calls that carry their
// attribute, and indices are kept unchecked, cut to 32 bits (triangles may arrive before their vertices).
// The export decides what to make of arrays whose length differs from the positions', and checks indices.

#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "qellibrary/array/array2demul.h"
#include "qellibrary/array/arraybuffer.h"
#include "qellibrary/coloring/color.h"
#include "qellibrary/geometry/point.h"

namespace qge {

/// How a layer is coloured; the values cross the library boundary.
enum class MeshColoringMode : std::uint8_t {
  PerVertex = 0,
  SingleColor = 1,
  Texture = 2,
  PerTriangle = 3,
};
/// How a mesh layer's normals are made; only the export reads it.
enum class SquareMeshNormalMode : std::uint8_t {
  Given = 0,
  FaceNormals = 1,
  Vertex = 2,
};
enum class LayerKind : std::uint8_t { PointCloud = 0, Mesh = 1, Lines = 2 };

using TriangleIndices = qel::TPoint3d<std::int32_t>;
using LineIndices = qel::TPoint2d<std::int32_t>;

struct ExportLayer {
  qel::ArrayBuffer<qel::TPoint3d<double>> positions;
  qel::ArrayBuffer<QRGBA> colours;
  qel::ArrayBuffer<qel::TPoint3d<double>> normals;
  qel::ArrayBuffer<qel::TPoint2d<double>> textureCoordinates;
  qel::ArrayBuffer<TriangleIndices> triangles;
  qel::ArrayBuffer<QRGBA> triangleColours;
  qel::ArrayBuffer<LineIndices> lines;
  qel::Raster<QRGB> rgbTexture;
  qel::Raster<QRGBA> rgbaTexture;
  std::wstring name;
  std::uint8_t kind = 0;  ///< A LayerKind value.
  std::uint8_t normalMode = 0;
  std::uint8_t colouringMode = 0;
  QRGB colour{128, 128, 128};
  /// Set only on the parts that an export splits a layer into, which read that layer in place of copies:
  /// its vertices, the triangles listed, with `splitColours` their triangle colours, and with
  /// `splitTextures` its textures. The arrays above then stay empty.
  const ExportLayer* splitFrom = nullptr;
  std::vector<std::uint32_t> splitTriangles;
  bool splitColours = false;
  bool splitTextures = false;

  bool Is(LayerKind k) const { return kind == static_cast<std::uint8_t>(k); }

  /// Appends a vertex with the attributes that are not null.
  void AddVertex(const qel::TPoint3d<double>& position, const QRGBA* colour,
                 const qel::TPoint3d<double>* normal, const qel::TPoint2d<double>* textureCoordinate);
  /// Once a layer has a coloured triangle, every triangle has a colour: plain ones get the layer colour with
  /// alpha 0, which marks nothing, so that each colour stays with its own triangle.
  void AddTriangle(std::int64_t a, std::int64_t b, std::int64_t c);
  void AddTriangle(std::int64_t a, std::int64_t b, std::int64_t c, const QRGBA& colour);
  void AddLine(std::int64_t a, std::int64_t b);
  /// 3 or 4 channels; see the export's header for the rules.
  void SetTexture(const std::uint8_t* pixels, const qel::TPoint2d<int>& size, int channels);
  void RefreshNormal(std::int64_t index, const qel::TPoint3d<double>& normal);
};

struct ExportLocatedRaster {
  qel::Raster<QRGB> raster;
  qel::TMinMax2d<double> placement;  ///< Page points: min x, min y, max x, max y.
};

struct ExportLabel {
  std::wstring name;
  std::wstring text;
  std::wstring fontName;
  std::int32_t fontSize = 0;
  qel::TPoint3d<double> position;
  QRGBA colour;
  double angle = 0;  ///< Degrees.
  std::uint8_t horizontalAlignment = 0;
  std::uint8_t verticalAlignment = 0;
};

/// Copies width x height pixels of T from `pixels` into `raster`. A negative size, or 2^31 bytes or more, is
/// refused like memory that is not there (logged, false, raster unchanged); a size of 0 empties the raster.
template <class T>
bool CopyPixels(qel::Raster<T>& raster, const std::uint8_t* pixels, const qel::TPoint2d<int>& size);

class ExportStore {
 public:
  // Lists that keep their records' addresses while they grow; the current layer points into `layers`.
  std::list<ExportLayer> layers;
  std::list<ExportLocatedRaster> rasters;
  std::list<ExportLabel> labels;

  ExportLayer* Current() { return current_; }
  ExportLayer& CreateLayer(LayerKind kind, const wchar_t* name, std::uint8_t normalMode,
                           std::uint8_t colouringMode, QRGB colour);
  void EndLayer() { current_ = nullptr; }
  /// Removes every layer and label, and the located rasters that an export has already been run with.
  void Clear();
  void AddRaster(const std::uint8_t* pixels, const qel::TPoint2d<int>& size,
                 const qel::TMinMax2d<double>& placement);
  void AddLabel(ExportLabel label) { labels.push_back(std::move(label)); }
  /// Marks the located rasters present now as used by an export.
  void NoteExport() { exportedRasters_ = rasters.size(); }

 private:
  ExportLayer* current_ = nullptr;
  std::size_t exportedRasters_ = 0;
};

/// The store of this library.
ExportStore& Store();

}  // namespace qge
