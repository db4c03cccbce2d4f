#include "qelgeometryexporter/simpleexporter/pdf3d/pdf3dconverter.h"

#include <fmt/format.h>
#include <fmt/xchar.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "qellibrary/log/log.h"

namespace qge {

namespace {

constexpr std::size_t kTrianglesPerModel = 100000;
constexpr const wchar_t* kGeneralPart = L"{}\\\u4e00\u822c";         // "{}\general"
constexpr const wchar_t* kColouredPart = L"{}\\\u8272\u4ed8\u3051";  // "{}\coloured"

/// The colour opaque: the alpha of a stored colour marks a triangle's own colour, it does not make it clear.
template <class Colour>
pdf3d::Rgba ToRgba(const Colour& c) {
  return {c.red / 255.0, c.green / 255.0, c.blue / 255.0, 1.0};
}
bool Marked(const QRGBA& c) { return c.alpha == 255; }

template <class T>
bool AllEqual(const qel::ArrayBuffer<T>& list) {
  const std::int64_t n = list.GetCount();
  for (std::int64_t i = 1; i < n; ++i) {
    if (!(list[i] == list[0])) return false;
  }
  return true;
}

bool AnyMarked(const qel::ArrayBuffer<QRGBA>& colours) {
  return std::any_of(colours.begin(), colours.end(), Marked);
}

/// The face normal (B - A) x (C - A) of unit length; straight up for a triangle without area.
pdf3d::Vec3 FaceNormal(pdf3d::Vec3 a, pdf3d::Vec3 b, pdf3d::Vec3 c) {
  return pdf3d::Normalized(pdf3d::Cross(b - a, c - a), kUp);
}

bool InPositions(const ExportLayer& layer, std::int32_t index) {
  return index >= 0 && index < layer.positions.GetCount();
}

bool TrianglesInRange(const ExportLayer& layer) {
  return std::all_of(layer.triangles.begin(), layer.triangles.end(), [&](const TriangleIndices& t) {
    return InPositions(layer, t.x) && InPositions(layer, t.y) && InPositions(layer, t.z);
  });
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
  const std::int64_t n = layer.positions.GetCount();
  const std::int64_t t = layer.triangles.GetCount();
  const bool triangleColoursComplete = layer.triangleColours.GetCount() == t;
  switch (static_cast<MeshColoringMode>(layer.colouringMode)) {
    case MeshColoringMode::PerTriangle:
      return t == 0 || !triangleColoursComplete || AllEqual(layer.triangleColours) ? LayerLayout::Plain
                                                                                   : LayerLayout::PerTriangle;
    case MeshColoringMode::PerVertex:
      if (n == 0) return LayerLayout::Plain;
      if (triangleColoursComplete && t > 0 && AnyMarked(layer.triangleColours))
        return LayerLayout::PerTriangle;
      if (layer.colours.GetCount() != n || AllEqual(layer.colours)) return LayerLayout::Plain;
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

  const std::int64_t n = layer.positions.GetCount();
  const bool colours = layer.colours.GetCount() == n, normals = layer.normals.GetCount() == n,
             uvs = layer.textureCoordinates.GetCount() == n;
  for (std::int64_t i = 0; i < n; ++i) {
    for (ExportLayer* part : {&general, &coloured}) {
      part->AddVertex(layer.positions[i], colours ? &layer.colours[i] : nullptr,
                      normals ? &layer.normals[i] : nullptr, uvs ? &layer.textureCoordinates[i] : nullptr);
    }
  }
  general.rgbTexture = layer.rgbTexture;
  general.rgbaTexture = layer.rgbaTexture;
  // A triangle beyond the end of the colour list has no colour of its own: it is unmarked.
  const std::int64_t t = layer.triangles.GetCount();
  for (std::int64_t i = 0; i < t; ++i) {
    const TriangleIndices& tri = layer.triangles[i];
    if (i < layer.triangleColours.GetCount() && Marked(layer.triangleColours[i])) {
      coloured.AddTriangle(tri.x, tri.y, tri.z, layer.triangleColours[i]);
    } else {
      general.AddTriangle(tri.x, tri.y, tri.z);
    }
  }
  return true;
}

bool PDF3DConverter::AddLayer(const ExportLayer& layer, pdf3d::Scene& scene, bool allowSplit) {
  const bool hasPositions = !layer.positions.IsEmpty();
  if (layer.Is(LayerKind::PointCloud) ? !hasPositions
      : layer.Is(LayerKind::Mesh)     ? !hasPositions || layer.triangles.IsEmpty()
      : layer.Is(LayerKind::Lines)    ? !hasPositions || layer.lines.IsEmpty()
                                      : true) {
    return true;
  }
  const auto mode = static_cast<MeshColoringMode>(layer.colouringMode);
  if (allowSplit && (mode == MeshColoringMode::SingleColor || mode == MeshColoringMode::Texture) &&
      AnyMarked(layer.triangleColours)) {
    // The parts are read while the scene is encoded: they stay until the export ends.
    ExportLayer& general = parts_.emplace_back();
    ExportLayer& coloured = parts_.emplace_back();
    if (!SplitColouredTriangles(layer, general, coloured)) return qel::Fail();
    if (!AddLayer(general, scene, false)) return qel::Fail();
    if (!AddLayer(coloured, scene, false)) return qel::Fail();
    return true;
  }
  const LayerLayout layout = ChooseLayerLayout(layer);
  if (layout == LayerLayout::PerTriangle) {
    if (!AddLayerPerTriangle(layer, scene)) return qel::Fail();
  } else if (!AddLayerModel(layer, layout, scene)) {
    return qel::Fail();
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
  const auto n = static_cast<std::size_t>(layer.positions.GetCount());
  const bool colours = layer.colours.GetCount() == layer.positions.GetCount() && !singleColour;
  const bool normals = layer.normals.GetCount() == layer.positions.GetCount();
  const bool uvs = layer.textureCoordinates.GetCount() == layer.positions.GetCount();
  const auto normalMode = static_cast<SquareMeshNormalMode>(layer.normalMode);
  // Face normals are handed over per triangle; vertex normals beside them would only be ignored.
  const bool vertexNormals = indexed ? (normals || normalMode == SquareMeshNormalMode::Given) &&
                                           normalMode != SquareMeshNormalMode::FaceNormals
                                     : true;  // vertex by vertex, every vertex brings a normal
  const ExportLayer* source = &layer;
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
  const auto t = static_cast<std::size_t>(layer.triangles.GetCount());
  const bool colours =
      layer.triangleColours.GetCount() == layer.triangles.GetCount() && AnyMarked(layer.triangleColours);
  const bool faceNormals = layer.normalMode == static_cast<std::uint8_t>(SquareMeshNormalMode::FaceNormals);
  const ExportLayer* source = &layer;
  const auto at = [](std::size_t i) { return static_cast<std::int64_t>(i); };
  model.triangles.View(t, [source, at](std::size_t i) {
    const TriangleIndices& tri = source->triangles[at(i)];
    return pdf3d::Triangle{tri.x, tri.y, tri.z};
  });
  if (colours) {
    model.triangleColours.View(
        t, [source, at](std::size_t i) { return ToRgba(source->triangleColours[at(i)]); });
  }
  if (indexed && faceNormals) {  // the corners are within the positions: AddLayerModel checked them
    model.faceNormals.View(t, [source, at](std::size_t i) {
      const TriangleIndices& tri = source->triangles[at(i)];
      return FaceNormal(ToVec(source->positions[tri.x]), ToVec(source->positions[tri.y]),
                        ToVec(source->positions[tri.z]));
    });
  }
}

bool PDF3DConverter::AddLayerModel(const ExportLayer& layer, LayerLayout layout, pdf3d::Scene& scene) {
  if (layer.positions.IsEmpty()) return true;
  if (!TrianglesInRange(layer) || !LinesInRange(layer)) return false;
  pdf3d::Model model;
  PlaceInModelTree(layer.name, model, scene);
  const bool mesh = layer.Is(LayerKind::Mesh);
  const bool indexed = mesh && layout == LayerLayout::Plain;

  std::uint8_t mode = layer.colouringMode;
  QRGB colour = layer.colour;
  if (mesh) {
    const auto single = [&](const qel::ArrayBuffer<QRGBA>& list) {
      if (list.IsEmpty() || !AllEqual(list)) return false;
      mode = static_cast<std::uint8_t>(MeshColoringMode::SingleColor);
      colour = {list[0].red, list[0].green, list[0].blue};
      return true;
    };
    if (mode == static_cast<std::uint8_t>(MeshColoringMode::PerVertex))
      single(layer.colours);
    else if (mode == static_cast<std::uint8_t>(MeshColoringMode::PerTriangle))
      single(layer.triangleColours);
  }
  SetModelMaterial(layer.kind, layer.normalMode, mode, colour, model, indexed);
  AddModelVertices(layer, model, indexed, mode == static_cast<std::uint8_t>(MeshColoringMode::SingleColor));
  AddModelTriangles(layer, model, indexed);
  const ExportLayer* source = &layer;
  model.segments.View(static_cast<std::size_t>(layer.lines.GetCount()), [source](std::size_t i) {
    const LineIndices& line = source->lines[static_cast<std::int64_t>(i)];
    return pdf3d::Segment{line.x, line.y};
  });

  const auto copyTexture = [&](const auto& raster, std::uint8_t channels) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(raster.Data());
    model.SetTexture(static_cast<std::uint32_t>(raster.size.x), static_cast<std::uint32_t>(raster.size.y),
                     channels, std::vector<std::uint8_t>(bytes, bytes + raster.GetByteSize()));
  };
  if (!layer.rgbTexture.IsEmpty()) {
    copyTexture(layer.rgbTexture, 3);
  } else if (!layer.rgbaTexture.IsEmpty()) {
    copyTexture(layer.rgbaTexture, 4);
  }
  scene.AddModel(std::move(model));
  return true;
}

bool PDF3DConverter::AddLayerPerTriangle(const ExportLayer& layer, pdf3d::Scene& scene) {
  if (!TrianglesInRange(layer)) return false;
  const auto t = static_cast<std::size_t>(layer.triangles.GetCount());
  // Each model reads its corners from the layer: vertex j of chunk c is corner j % 3 of the layer's triangle
  // c * kTrianglesPerModel + j / 3.
  struct Corners {
    const ExportLayer* layer;
    std::size_t first;  // the chunk's first triangle
    bool triangleColours, vertexColours, normals;
    SquareMeshNormalMode normalMode;
    pdf3d::Rgba layerColour;

    std::int64_t Triangle(std::size_t j) const { return static_cast<std::int64_t>(first + j / 3); }
    std::int32_t Corner(std::size_t j) const {
      const TriangleIndices& tri = layer->triangles[Triangle(j)];
      return j % 3 == 0 ? tri.x : j % 3 == 1 ? tri.y : tri.z;
    }
    pdf3d::Vec3 Position(std::size_t j) const { return ToVec(layer->positions[Corner(j)]); }
    pdf3d::Rgba Colour(std::size_t j) const {
      const std::int64_t k = Triangle(j);
      if (triangleColours && Marked(layer->triangleColours[k])) return ToRgba(layer->triangleColours[k]);
      return vertexColours ? ToRgba(layer->colours[Corner(j)]) : layerColour;
    }
    // Normals lie in the same frame as the positions; a normal that cannot be lit points straight up.
    pdf3d::Vec3 Normal(std::size_t j) const {
      if (normalMode == SquareMeshNormalMode::FaceNormals) {
        const TriangleIndices& tri = layer->triangles[Triangle(j)];
        return FaceNormal(ToVec(layer->positions[tri.x]), ToVec(layer->positions[tri.y]),
                          ToVec(layer->positions[tri.z]));
      }
      return normals && normalMode == SquareMeshNormalMode::Vertex ? ToVec(layer->normals[Corner(j)]) : kUp;
    }
  };
  const Corners all{&layer,
                    0,
                    layer.triangleColours.GetCount() == layer.triangles.GetCount(),
                    layer.colours.GetCount() == layer.positions.GetCount(),
                    layer.normals.GetCount() == layer.positions.GetCount(),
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
