#include "qelgeometryexporter/simpleexporter/pdf3d/pdf3dconverter.h"

#include <fmt/format.h>
#include <fmt/xchar.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>
#include <string_view>
#include <utility>

#include "qellibrary/log/log.h"
#include "qellibrary/text/text.h"

namespace qge {

namespace {

constexpr std::size_t kTrianglesPerModel = 100000;
constexpr std::string_view kCornerOutside = "A triangle has a corner the layer does not have";
constexpr const wchar_t* kGeneralPart = L"{}\\\u4e00\u822c";         // "{}\general"
constexpr const wchar_t* kColouredPart = L"{}\\\u8272\u4ed8\u3051";  // "{}\coloured"

/// The colour opaque: the alpha of a stored colour marks a triangle's own colour, it does not make it clear.
template <class Colour>
pdf3d::Rgba ToRgba(const Colour& c) {
  return {c.red / 255.0, c.green / 255.0, c.blue / 255.0, 1.0};
}
bool Marked(const QRGBA& c) { return c.alpha == 255; }

/// The layer whose vertices (and textures) a layer shows: itself, or the layer that a part was split from.
const ExportLayer& Vertices(const ExportLayer& layer) { return layer.splitFrom ? *layer.splitFrom : layer; }

std::int64_t TriangleCount(const ExportLayer& layer) {
  return layer.splitFrom ? static_cast<std::int64_t>(layer.splitTriangles.size())
                         : layer.triangles.GetCount();
}
const TriangleIndices& TriangleAt(const ExportLayer& layer, std::int64_t k) {
  return layer.splitFrom ? layer.splitFrom->triangles[layer.splitTriangles[static_cast<std::size_t>(k)]]
                         : layer.triangles[k];
}
std::int64_t TriangleColourCount(const ExportLayer& layer) {
  return layer.splitFrom ? (layer.splitColours ? TriangleCount(layer) : 0) : layer.triangleColours.GetCount();
}
const QRGBA& TriangleColourAt(const ExportLayer& layer, std::int64_t k) {
  return layer.splitFrom ? layer.splitFrom->triangleColours[layer.splitTriangles[static_cast<std::size_t>(k)]]
                         : layer.triangleColours[k];
}

template <class T>
bool AllEqual(const qel::ArrayBuffer<T>& list) {
  const std::int64_t n = list.GetCount();
  for (std::int64_t i = 1; i < n; ++i) {
    if (!(list[i] == list[0])) return false;
  }
  return true;
}

bool TriangleColoursAllEqual(const ExportLayer& layer) {
  const std::int64_t n = TriangleColourCount(layer);
  for (std::int64_t i = 1; i < n; ++i) {
    if (!(TriangleColourAt(layer, i) == TriangleColourAt(layer, 0))) return false;
  }
  return true;
}

bool AnyMarked(const ExportLayer& layer) {
  const std::int64_t n = TriangleColourCount(layer);
  for (std::int64_t i = 0; i < n; ++i) {
    if (Marked(TriangleColourAt(layer, i))) return true;
  }
  return false;
}

/// The face normal (B - A) x (C - A) of unit length; straight up for a triangle without area.
pdf3d::Vec3 FaceNormal(pdf3d::Vec3 a, pdf3d::Vec3 b, pdf3d::Vec3 c) {
  return pdf3d::Normalized(pdf3d::Cross(b - a, c - a), kUp);
}

bool InPositions(const ExportLayer& layer, std::int32_t index) {
  return index >= 0 && index < Vertices(layer).positions.GetCount();
}

bool TrianglesInRange(const ExportLayer& layer) {
  const std::int64_t t = TriangleCount(layer);
  for (std::int64_t k = 0; k < t; ++k) {
    const TriangleIndices& tri = TriangleAt(layer, k);
    if (!InPositions(layer, tri.x) || !InPositions(layer, tri.y) || !InPositions(layer, tri.z)) return false;
  }
  return true;
}

bool LinesInRange(const ExportLayer& layer) {
  return std::all_of(layer.lines.begin(), layer.lines.end(), [&](const LineIndices& l) {
    return InPositions(layer, l.x) && InPositions(layer, l.y);
  });
}

pdf3d::Vec2 ClampedTextureCoordinate(const qel::TPoint2d<double>& t) {
  // Readers sample the border texels of 0 and 1 from the neighbouring repeat.
  const auto clamp = [](double v) { return std::isnan(v) ? 0.001 : std::clamp(v, 0.001, 0.999); };
  return {clamp(t.x), clamp(t.y)};
}

}  // namespace

// Layers -------------------------------------------------------------------------------------------------

LayerLayout PDF3DConverter::ChooseLayerLayout(const ExportLayer& layer) {
  if (!layer.Is(LayerKind::Mesh)) return LayerLayout::Plain;
  const ExportLayer& vertices = Vertices(layer);
  const std::int64_t n = vertices.positions.GetCount();
  const std::int64_t t = TriangleCount(layer);
  const bool triangleColoursComplete = TriangleColourCount(layer) == t;
  switch (static_cast<MeshColoringMode>(layer.colouringMode)) {
    case MeshColoringMode::PerTriangle:
      return t == 0 || !triangleColoursComplete || TriangleColoursAllEqual(layer) ? LayerLayout::Plain
                                                                                  : LayerLayout::PerTriangle;
    case MeshColoringMode::PerVertex:
      if (n == 0) return LayerLayout::Plain;
      if (triangleColoursComplete && t > 0 && AnyMarked(layer)) return LayerLayout::PerTriangle;
      if (vertices.colours.GetCount() != n || AllEqual(vertices.colours)) return LayerLayout::Plain;
      return layer.normalMode == static_cast<std::uint8_t>(SquareMeshNormalMode::FaceNormals)
                 ? LayerLayout::PerTriangle
                 : LayerLayout::VertexByVertex;
    default:
      return LayerLayout::Plain;
  }
}

bool PDF3DConverter::SplitColouredTriangles(const ExportLayer& layer, ExportLayer& general,
                                            ExportLayer& coloured) {
  general.kind = coloured.kind = static_cast<std::uint8_t>(LayerKind::Mesh);
  general.name = fmt::format(fmt::runtime(kGeneralPart), layer.name);
  coloured.name = fmt::format(fmt::runtime(kColouredPart), layer.name);
  general.normalMode = coloured.normalMode = layer.normalMode;
  general.colouringMode = layer.colouringMode;
  coloured.colouringMode = static_cast<std::uint8_t>(MeshColoringMode::PerTriangle);
  general.colour = coloured.colour = layer.colour;

  // Both parts show every vertex of the layer, and the general part its textures: they read them from the
  // layer, and hold only the numbers of their triangles.
  general.splitFrom = coloured.splitFrom = &layer;
  general.splitTextures = true;
  coloured.splitColours = true;
  // A triangle beyond the end of the colour list has no colour of its own: it is unmarked.
  const std::int64_t t = layer.triangles.GetCount();
  for (std::int64_t i = 0; i < t; ++i) {
    const bool marked = i < layer.triangleColours.GetCount() && Marked(layer.triangleColours[i]);
    (marked ? coloured : general).splitTriangles.push_back(static_cast<std::uint32_t>(i));
  }
  return true;
}

bool PDF3DConverter::Drawn(const ExportLayer& layer) {
  const bool hasPositions = !Vertices(layer).positions.IsEmpty();
  return layer.Is(LayerKind::PointCloud) ? hasPositions
         : layer.Is(LayerKind::Mesh)     ? hasPositions && TriangleCount(layer) > 0
         : layer.Is(LayerKind::Lines)    ? hasPositions && !layer.lines.IsEmpty()
                                         : false;
}

bool PDF3DConverter::SceneFitsItsView() const {
  // What lies at one end of the scene on an axis: a layer's vertex, or a label.
  struct End {
    qel::TPoint3d<double> at;
    const ExportLayer* layer = nullptr;
    const ExportLabel* label = nullptr;
    std::int64_t index = -1;
    double On(std::size_t axis) const { return axis == 0 ? at.x : axis == 1 ? at.y : at.z; }
  };
  std::array<End, 3> low, high;
  bool any = false;
  qel::TPoint3d<double> first;
  const auto take = [&](const End& e) {
    if (!any) {
      any = true;
      first = e.at;
      low.fill(e);
      high.fill(e);
      return;
    }
    for (std::size_t a = 0; a < 3; ++a) {
      if (e.On(a) < low[a].On(a)) low[a] = e;
      if (e.On(a) > high[a].On(a)) high[a] = e;
    }
  };
  for (const ExportLayer& layer : store_.layers) {
    if (!Drawn(layer)) continue;
    const auto& positions = Vertices(layer).positions;
    for (std::int64_t i = 0; i < positions.GetCount(); ++i) take({positions[i], &layer, nullptr, i});
  }
  for (const ExportLabel& label : store_.labels) take({label.position, nullptr, &label, -1});
  if (!any) return true;
  // The length of a difference that may overflow: the three-argument hypot scales by an infinite part.
  const auto length = [](double x, double y, double z) {
    return std::isinf(x) || std::isinf(y) || std::isinf(z) ? std::numeric_limits<double>::infinity()
                                                           : std::hypot(x, y, z);
  };
  const auto gap = [&](const qel::TPoint3d<double>& a, const qel::TPoint3d<double>& b) {
    return length(a.x - b.x, a.y - b.y, a.z - b.z);
  };
  const double spans[3] = {high[0].at.x - low[0].at.x, high[1].at.y - low[1].at.y,
                           high[2].at.z - low[2].at.z};
  // The view is fitted to the sphere round the scene's box: its camera stands the half diagonal over the
  // sine of half the field of view from the centre, a figure that a PDF number must carry.
  const double orbit =
      length(spans[0], spans[1], spans[2]) / 2 / std::sin(kFieldOfView * std::numbers::pi / 360);
  if (orbit <= pdf3d::kLargestPdfNumber) return true;
  // The two ends of the widest axis, the one farther from where the scene begins first.
  const auto widest = static_cast<std::size_t>(std::max_element(spans, spans + 3) - spans);
  End a = high[widest], b = low[widest];
  if (gap(b.at, first) > gap(a.at, first)) std::swap(a, b);
  const auto describe = [](const End& e) {
    return e.label ? fmt::format("label \"{}\"", qel::ToNarrow(e.label->name))
                   : fmt::format("vertex {} of layer \"{}\"", e.index, qel::ToNarrow(e.layer->name));
  };
  return qel::Fail(
      fmt::format("{} and {} lie {:.6g} apart: the scene is too large for the figures of its view",
                  describe(a), describe(b), gap(a.at, b.at)));
}

bool PDF3DConverter::AddLayer(const ExportLayer& layer, pdf3d::Scene& scene, bool allowSplit) {
  if (!Drawn(layer)) return true;
  // A vertex that is no position has no place in the scene, and would take the scene's origin and view with
  // it: the export is refused rather than the vertex and its lines or triangles left out unseen.
  const auto& positions = Vertices(layer).positions;
  for (std::int64_t i = 0; i < positions.GetCount(); ++i) {
    if (const qel::TPoint3d<double>& p = positions[i]; !qel::AllFiniteXyz(&p, 1))
      return qel::Fail(fmt::format("vertex {} of layer \"{}\" is not finite", i, qel::ToNarrow(layer.name)));
  }
  const auto mode = static_cast<MeshColoringMode>(layer.colouringMode);
  if (allowSplit && (mode == MeshColoringMode::SingleColor || mode == MeshColoringMode::Texture) &&
      AnyMarked(layer)) {
    // The parts are read while the scene is encoded: they stay until the export ends.
    ExportLayer& general = parts_.emplace_back();
    ExportLayer& coloured = parts_.emplace_back();
    if (!SplitColouredTriangles(layer, general, coloured)) return qel::Fail(qel::Site{311});
    if (!AddLayer(general, scene, false)) return qel::Fail(qel::Site{316});
    if (!AddLayer(coloured, scene, false)) return qel::Fail(qel::Site{320});
    return true;
  }
  const LayerLayout layout = ChooseLayerLayout(layer);
  if (layout == LayerLayout::PerTriangle) {
    if (!AddLayerPerTriangle(layer, scene)) return qel::Fail(qel::Site{331});
  } else if (!AddLayerModel(layer, layout, scene)) {
    return qel::Fail(qel::Site{338});
  }
  return true;
}

void PDF3DConverter::SetModelMaterial(std::uint8_t kind, std::uint8_t normalMode, std::uint8_t colouringMode,
                                      QRGB colour, pdf3d::Model& model, bool indexed) {
  using pdf3d::ColourBinding;
  const auto mode = static_cast<MeshColoringMode>(colouringMode);
  model.material.emissive = {0, 0, 0, 0};
  switch (mode) {
    case MeshColoringMode::PerVertex:
    case MeshColoringMode::PerTriangle:
      model.material.ambient = model.material.diffuse = {0, 0, 0, 1};
      break;
    case MeshColoringMode::SingleColor:
      model.material.ambient = model.material.diffuse = ToRgba(colour);
      break;
    case MeshColoringMode::Texture:
      model.material.ambient = model.material.diffuse = {1, 1, 1, 1};
      break;
    default:
      break;
  }
  model.material.specular = {0, 0, 0, 0};
  if (kind == static_cast<std::uint8_t>(LayerKind::PointCloud)) model.pointSet = true;
  if (indexed) {
    model.normalBinding = normalMode == static_cast<std::uint8_t>(SquareMeshNormalMode::FaceNormals)
                              ? pdf3d::NormalBinding::PerFace
                              : pdf3d::NormalBinding::PerVertex;
    switch (mode) {
      case MeshColoringMode::PerVertex:
        model.colourBinding = ColourBinding::PerVertex;
        break;
      case MeshColoringMode::SingleColor:
        model.colourBinding = ColourBinding::None;
        break;
      case MeshColoringMode::Texture:
        model.useTextureCoordinates = true;
        model.colourBinding = ColourBinding::None;
        break;
      case MeshColoringMode::PerTriangle:
        model.colourBinding = ColourBinding::PerTriangle;
        break;
      default:
        break;
    }
  } else {
    model.normalBinding = pdf3d::NormalBinding::PerVertex;
    model.useTextureCoordinates = true;
    const bool mesh = kind == static_cast<std::uint8_t>(LayerKind::Mesh);
    // Points and lines always bind colours per vertex; a mesh of an unknown colouring mode binds none.
    if (!mesh || colouringMode <= static_cast<std::uint8_t>(MeshColoringMode::PerTriangle))
      model.colourBinding = mesh && mode == MeshColoringMode::PerTriangle ? ColourBinding::PerTriangle
                                                                          : ColourBinding::PerVertex;
  }
}

// The model's lists read the layer's arrays, which the store keeps unchanged during the export, so that no
// layer is copied: a list's value i is made from element i of the layer when the encoder asks for it.

void PDF3DConverter::AddModelVertices(const ExportLayer& layer, pdf3d::Model& model, bool indexed,
                                      bool singleColour) {
  const ExportLayer& vertices = Vertices(layer);
  const auto n = static_cast<std::size_t>(vertices.positions.GetCount());
  const bool colours = vertices.colours.GetCount() == vertices.positions.GetCount() && !singleColour;
  const bool normals = vertices.normals.GetCount() == vertices.positions.GetCount();
  const bool uvs = vertices.textureCoordinates.GetCount() == vertices.positions.GetCount();
  const auto normalMode = static_cast<SquareMeshNormalMode>(layer.normalMode);
  // Face normals are handed over per triangle; vertex normals beside them would only be ignored.
  const bool vertexNormals = indexed ? (normals || normalMode == SquareMeshNormalMode::Given) &&
                                           normalMode != SquareMeshNormalMode::FaceNormals
                                     : true;  // vertex by vertex, every vertex brings a normal
  const ExportLayer* source = &vertices;
  const auto at = [](std::size_t i) { return static_cast<std::int64_t>(i); };
  model.positions.View(n, [source, at](std::size_t i) { return ToVec(source->positions[at(i)]); });
  if (colours && (!indexed || model.colourBinding == pdf3d::ColourBinding::PerVertex))
    model.vertexColours.View(n, [source, at](std::size_t i) { return ToRgba(source->colours[at(i)]); });
  if (vertexNormals) {
    if (normals) {
      model.vertexNormals.View(n, [source, at](std::size_t i) { return ToVec(source->normals[at(i)]); });
    } else {
      model.vertexNormals.View(n, [](std::size_t) { return kUp; });
    }
  }
  if (uvs) {
    model.textureCoordinates.View(n, [source, at](std::size_t i) {
      return ClampedTextureCoordinate(source->textureCoordinates[at(i)]);
    });
  }
}

void PDF3DConverter::AddModelTriangles(const ExportLayer& layer, pdf3d::Model& model, bool indexed) {
  const auto t = static_cast<std::size_t>(TriangleCount(layer));
  const bool colours = TriangleColourCount(layer) == TriangleCount(layer) && AnyMarked(layer);
  const bool faceNormals = layer.normalMode == static_cast<std::uint8_t>(SquareMeshNormalMode::FaceNormals);
  const ExportLayer* source = &layer;
  const ExportLayer* vertices = &Vertices(layer);
  const auto at = [](std::size_t i) { return static_cast<std::int64_t>(i); };
  model.triangles.View(t, [source, at](std::size_t i) {
    const TriangleIndices& tri = TriangleAt(*source, at(i));
    return pdf3d::Triangle{tri.x, tri.y, tri.z};
  });
  if (colours) {
    model.triangleColours.View(
        t, [source, at](std::size_t i) { return ToRgba(TriangleColourAt(*source, at(i))); });
  }
  if (indexed && faceNormals) {  // the corners are within the positions: AddLayerModel checked them
    model.faceNormals.View(t, [source, vertices, at](std::size_t i) {
      const TriangleIndices& tri = TriangleAt(*source, at(i));
      return FaceNormal(ToVec(vertices->positions[tri.x]), ToVec(vertices->positions[tri.y]),
                        ToVec(vertices->positions[tri.z]));
    });
  }
}

bool PDF3DConverter::AddLayerModel(const ExportLayer& layer, LayerLayout layout, pdf3d::Scene& scene) {
  const ExportLayer& vertices = Vertices(layer);
  if (vertices.positions.IsEmpty()) return true;
  // The model reads every corner from the layer's positions: an index outside them would read beyond.
  if (!TrianglesInRange(layer)) return qel::Fail(kCornerOutside);
  if (!LinesInRange(layer)) return qel::Fail("A line ends at a vertex the layer does not have");
  pdf3d::Model model;
  PlaceInModelTree(layer.name, model, scene);
  const bool mesh = layer.Is(LayerKind::Mesh);
  const bool indexed = mesh && layout == LayerLayout::Plain;

  std::uint8_t mode = layer.colouringMode;
  QRGB colour = layer.colour;
  if (mesh) {
    const auto single = [&](bool allEqual, const QRGBA& first) {
      mode = allEqual ? static_cast<std::uint8_t>(MeshColoringMode::SingleColor) : mode;
      if (allEqual) colour = {first.red, first.green, first.blue};
    };
    if (mode == static_cast<std::uint8_t>(MeshColoringMode::PerVertex) && !vertices.colours.IsEmpty())
      single(AllEqual(vertices.colours), vertices.colours[0]);
    else if (mode == static_cast<std::uint8_t>(MeshColoringMode::PerTriangle) &&
             TriangleColourCount(layer) > 0)
      single(TriangleColoursAllEqual(layer), TriangleColourAt(layer, 0));
  }
  SetModelMaterial(layer.kind, layer.normalMode, mode, colour, model, indexed);
  AddModelVertices(layer, model, indexed, mode == static_cast<std::uint8_t>(MeshColoringMode::SingleColor));
  AddModelTriangles(layer, model, indexed);
  const ExportLayer* source = &layer;
  model.segments.View(static_cast<std::size_t>(layer.lines.GetCount()), [source](std::size_t i) {
    const LineIndices& line = source->lines[static_cast<std::int64_t>(i)];
    return pdf3d::Segment{line.x, line.y};
  });

  const auto borrowTexture = [&](const auto& raster, std::uint8_t channels) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(raster.Data());
    model.BorrowTexture(static_cast<std::uint32_t>(raster.size.x), static_cast<std::uint32_t>(raster.size.y),
                        channels, bytes, static_cast<std::size_t>(raster.GetByteSize()));
  };
  static const ExportLayer kNoTextures;
  const ExportLayer& textures = !layer.splitFrom      ? layer
                                : layer.splitTextures ? *layer.splitFrom
                                                      : kNoTextures;
  if (!textures.rgbTexture.IsEmpty()) {
    borrowTexture(textures.rgbTexture, 3);
  } else if (!textures.rgbaTexture.IsEmpty()) {
    borrowTexture(textures.rgbaTexture, 4);
  }
  scene.AddModel(std::move(model));
  return true;
}

bool PDF3DConverter::AddLayerPerTriangle(const ExportLayer& layer, pdf3d::Scene& scene) {
  if (!TrianglesInRange(layer)) return qel::Fail(kCornerOutside);
  const auto t = static_cast<std::size_t>(TriangleCount(layer));
  // Each model reads its corners from the layer: vertex j of chunk c is corner j % 3 of the layer's triangle
  // c * kTrianglesPerModel + j / 3.
  struct Corners {
    const ExportLayer* layer;
    const ExportLayer* vertices;
    std::size_t first;  // the chunk's first triangle
    bool triangleColours, vertexColours, normals;
    SquareMeshNormalMode normalMode;
    pdf3d::Rgba layerColour;

    std::int64_t Triangle(std::size_t j) const { return static_cast<std::int64_t>(first + j / 3); }
    std::int32_t Corner(std::size_t j) const {
      const TriangleIndices& tri = TriangleAt(*layer, Triangle(j));
      return j % 3 == 0 ? tri.x : j % 3 == 1 ? tri.y : tri.z;
    }
    pdf3d::Vec3 Position(std::size_t j) const { return ToVec(vertices->positions[Corner(j)]); }
    pdf3d::Rgba Colour(std::size_t j) const {
      const std::int64_t k = Triangle(j);
      if (triangleColours && Marked(TriangleColourAt(*layer, k))) return ToRgba(TriangleColourAt(*layer, k));
      return vertexColours ? ToRgba(vertices->colours[Corner(j)]) : layerColour;
    }
    // Normals lie in the same frame as the positions; a normal that cannot be lit points straight up.
    pdf3d::Vec3 Normal(std::size_t j) const {
      if (normalMode == SquareMeshNormalMode::FaceNormals) {
        const TriangleIndices& tri = TriangleAt(*layer, Triangle(j));
        return FaceNormal(ToVec(vertices->positions[tri.x]), ToVec(vertices->positions[tri.y]),
                          ToVec(vertices->positions[tri.z]));
      }
      return normals && normalMode == SquareMeshNormalMode::Vertex ? ToVec(vertices->normals[Corner(j)])
                                                                   : kUp;
    }
  };
  const ExportLayer& vertices = Vertices(layer);
  const Corners all{&layer,
                    &vertices,
                    0,
                    TriangleColourCount(layer) == TriangleCount(layer),
                    vertices.colours.GetCount() == vertices.positions.GetCount(),
                    vertices.normals.GetCount() == vertices.positions.GetCount(),
                    static_cast<SquareMeshNormalMode>(layer.normalMode),
                    ToRgba(layer.colour)};
  for (std::size_t chunk = 0; chunk * kTrianglesPerModel < t; ++chunk) {
    pdf3d::Model model;
    const std::wstring name =
        t <= kTrianglesPerModel ? layer.name : fmt::format(L"{}\\part {}", layer.name, chunk);
    PlaceInModelTree(name, model, scene);
    SetModelMaterial(layer.kind, layer.normalMode, static_cast<std::uint8_t>(MeshColoringMode::PerVertex),
                     layer.colour, model, false);
    Corners corners = all;
    corners.first = chunk * kTrianglesPerModel;
    const std::size_t size = std::min(kTrianglesPerModel, t - corners.first);
    model.positions.View(size * 3, [corners](std::size_t j) { return corners.Position(j); });
    model.vertexColours.View(size * 3, [corners](std::size_t j) { return corners.Colour(j); });
    model.vertexNormals.View(size * 3, [corners](std::size_t j) { return corners.Normal(j); });
    model.triangles.View(size, [](std::size_t k) {
      const auto first = static_cast<std::int64_t>(3 * k);
      return pdf3d::Triangle{first, first + 1, first + 2};
    });
    scene.AddModel(std::move(model));
  }
  return true;
}

}  // namespace qge
