#include "qelgeometryexporter/simpleexporter/pdf3d/pdf3dconverter.h"

#include <fmt/format.h>
#include <fmt/xchar.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "platform/platform.h"
#include "qellibrary/files/paths.h"
#include "qellibrary/log/log.h"
#include "qellibrary/text/text.h"

namespace qge {

namespace {

constexpr std::size_t kTrianglesPerModel = 100000;
constexpr const wchar_t* kLabelNode = L"\u30e9\u30d9\u30eb";         // "label"
constexpr const wchar_t* kGeneralPart = L"{}\\\u4e00\u822c";         // "{}\general"
constexpr const wchar_t* kColouredPart = L"{}\\\u8272\u4ed8\u3051";  // "{}\coloured"
constexpr pdf3d::Vec3 kUp{0, 0, 1};
constexpr qel::TPoint3d<double> kDefaultLightDirection{-5, -3, 5};

pdf3d::Vec3 ToVec(const qel::TPoint3d<double>& p) { return {p.x, p.y, p.z}; }
pdf3d::Rgba ToRgba(const QRGBA& c) { return {c.red / 255.0, c.green / 255.0, c.blue / 255.0, 1.0}; }
pdf3d::Rgba ToRgba(const QRGB& c) { return {c.red / 255.0, c.green / 255.0, c.blue / 255.0, 1.0}; }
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

/// Forwards the writer's steps to the host; the phase messages push and pop their third of the range.
class ProgressConsumer : public pdf3d::ProgressConsumer {
 public:
  explicit ProgressConsumer(qel::RangeStackCallback& record) : record_(record) {}
  void ProgressStep(int step, const char* message) override {
    const std::string_view text = message ? message : "";
    if (text == pdf3d::kExportingScene) record_.stack.Push(0, 1.0 / 3);
    if (text == pdf3d::kExportingViews) record_.stack.Push(1.0 / 3, 1.0 / 3);
    if (text == pdf3d::kWritingFile) record_.stack.Push(2.0 / 3, 1.0 / 3);
    record_.Report(step, 100);  // an export is not cancelled
    if (text == pdf3d::kSceneExported || text == pdf3d::kViewsExported || text == pdf3d::kFileWritten) {
      record_.stack.Pop();
    }
  }

 private:
  qel::RangeStackCallback& record_;
};

class ErrorConsumer : public pdf3d::ErrorConsumer {
 public:
  void FatalError(const char* context, const char* message) override {
    qel::platform::ShowMessageBox(L"PDF3D Fatal Error",
                                  qel::ToWide(fmt::format("Context: \"{0}\"\r\nErrorStr: \"{1}\"",
                                                          context ? context : "", message ? message : "")));
  }
};

}  // namespace

// Model tree ---------------------------------------------------------------------------------------------

ModelTreeNode* ModelTreeNode::FindChild(const std::wstring& childName) const {
  const auto found = byName.find(childName);
  return found == byName.end() ? nullptr : found->second;
}

ModelTreeNode& ModelTreeNode::FindOrAddChild(const std::wstring& childName, std::uint32_t childIndex,
                                             bool* added) {
  if (ModelTreeNode* found = FindChild(childName)) {
    if (added) *added = false;
    return *found;
  }
  auto& child = children.emplace_back(std::make_unique<ModelTreeNode>());
  child->name = childName;
  child->index = childIndex;
  byName.emplace(childName, child.get());
  if (added) *added = true;
  return *child;
}

PDF3DConverter::PDF3DConverter(std::wstring path, const Pdf3dExportParameters& parameters,
                               const ExportStore& store, qel::RangeStackCallback& progress)
    : path_(std::move(path)), parameters_(parameters), store_(store), progress_(progress) {}

std::wstring PDF3DConverter::MakeUniqueName(const std::wstring& name) {
  std::uint32_t count = uses_[name]++;
  std::wstring result = count == 0 ? name : fmt::format(L"{}({})", name, count);
  // A name asked for earlier can equal a numbered one ("A(1)" after two "A"): count on until it is new.
  while (given_.contains(result)) result = fmt::format(L"{}({})", name, ++count);
  given_.insert(result);
  return result;
}

void PDF3DConverter::PlaceInModelTree(const std::wstring& path, pdf3d::Model& model, pdf3d::Scene& scene) {
  std::vector<std::wstring> parts;
  qel::Split(path, L'\\', parts);
  if (parts.empty()) parts.emplace_back();
  const std::size_t groups = parts.size() == 1 ? 1 : parts.size() - 1;
  // A name without a separator is its own group; a trailing backslash there ("A\\") names the same group.
  if (parts.size() == 1 && !parts[0].empty() && parts[0].back() == L'\\') parts[0].pop_back();
  ModelTreeNode* node = &root_;
  for (std::size_t i = 0; i < groups; ++i) {
    std::wstring part = parts[i];
    if (!part.empty() && part.back() == L'\\') part.pop_back();
    if (ModelTreeNode* child = node->FindChild(part)) {
      node = child;
      continue;
    }
    pdf3d::Model group;
    group.group = true;
    group.name = qel::ToNarrow(MakeUniqueName(part));
    group.parent = node == &root_ ? -1 : static_cast<std::int64_t>(node->index);
    const auto index = static_cast<std::uint32_t>(scene.AddModel(std::move(group)));
    node = &node->FindOrAddChild(part, index);
  }
  model.name = qel::ToNarrow(MakeUniqueName(parts.back()));
  model.parent = node == &root_ ? -1 : static_cast<std::int64_t>(node->index);
}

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
    if (i < layer.triangleColours.GetCount() && layer.triangleColours[i].alpha > 254) {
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
    ExportLayer general, coloured;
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
    if (!mesh || colouringMode <= 3)
      model.colourBinding = mesh && mode == MeshColoringMode::PerTriangle ? ColourBinding::PerTriangle
                                                                          : ColourBinding::PerVertex;
  }
}

void PDF3DConverter::AddModelVertices(const ExportLayer& layer, pdf3d::Model& model, bool indexed,
                                      bool singleColour) {
  const std::int64_t n = layer.positions.GetCount();
  const bool colours = layer.colours.GetCount() == n && !singleColour;
  const bool normals = layer.normals.GetCount() == n;
  const bool uvs = layer.textureCoordinates.GetCount() == n;
  const auto normalMode = static_cast<SquareMeshNormalMode>(layer.normalMode);
  // Face normals are handed over per triangle; vertex normals beside them would only be ignored.
  const bool vertexNormals = (normals || normalMode == SquareMeshNormalMode::Given) &&
                             normalMode != SquareMeshNormalMode::FaceNormals;
  model.positions.reserve(static_cast<std::size_t>(n));
  for (std::int64_t i = 0; i < n; ++i) {
    const pdf3d::Vec3 position = ToVec(layer.positions[i]);
    const pdf3d::Rgba colour = colours ? ToRgba(layer.colours[i]) : pdf3d::Rgba{0, 0, 0, 0};
    const pdf3d::Vec3 normal = normals ? ToVec(layer.normals[i]) : kUp;
    const pdf3d::Vec2 uv = uvs ? ClampedTextureCoordinate(layer.textureCoordinates[i]) : pdf3d::Vec2{};
    if (indexed) {
      model.AppendPoint(position);
      if (colours && model.colourBinding == pdf3d::ColourBinding::PerVertex)
        model.vertexColours.push_back(colour);
      if (vertexNormals) model.vertexNormals.push_back(normal);
      if (uvs) model.AppendTextureCoordinate(uv);
    } else {
      model.AddVertex(position, colours ? &colour : nullptr, &normal, uvs ? &uv : nullptr);
    }
  }
}

void PDF3DConverter::AddModelTriangles(const ExportLayer& layer, pdf3d::Model& model, bool indexed) {
  const std::int64_t t = layer.triangles.GetCount();
  const bool colours = layer.triangleColours.GetCount() == t && AnyMarked(layer.triangleColours);
  const bool faceNormals = layer.normalMode == static_cast<std::uint8_t>(SquareMeshNormalMode::FaceNormals);
  model.triangles.reserve(static_cast<std::size_t>(t));
  for (std::int64_t i = 0; i < t; ++i) {
    const TriangleIndices& tri = layer.triangles[i];
    if (indexed) {
      model.AppendTriangle(tri.x, tri.y, tri.z);
      if (colours) model.triangleColours.push_back(ToRgba(layer.triangleColours[i]));
      if (faceNormals) {
        model.faceNormals.push_back(
            FaceNormal(model.GetPoint(tri.x), model.GetPoint(tri.y), model.GetPoint(tri.z)));
      }
    } else if (colours) {
      model.AddTriangle(tri.x, tri.y, tri.z, ToRgba(layer.triangleColours[i]));
    } else {
      model.AddTriangle(tri.x, tri.y, tri.z);
    }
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
  for (const LineIndices& line : layer.lines) model.AppendLineSegment(line.x, line.y);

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
  const std::int64_t n = layer.positions.GetCount();
  const auto t = static_cast<std::size_t>(layer.triangles.GetCount());
  const bool triangleColours = layer.triangleColours.GetCount() == static_cast<std::int64_t>(t);
  const bool vertexColours = layer.colours.GetCount() == n;
  const bool normals = layer.normals.GetCount() == n;
  const auto normalMode = static_cast<SquareMeshNormalMode>(layer.normalMode);
  const pdf3d::Rgba layerColour = ToRgba(layer.colour);

  std::size_t chunk = 0;
  const auto start = [&] {
    pdf3d::Model model;
    const std::wstring name =
        t <= kTrianglesPerModel ? layer.name : fmt::format(L"{}\\part {}", layer.name, chunk);
    PlaceInModelTree(name, model, scene);
    SetModelMaterial(layer.kind, layer.normalMode, static_cast<std::uint8_t>(MeshColoringMode::PerVertex),
                     layer.colour, model, false);
    const std::size_t size = std::min(kTrianglesPerModel, t - chunk * kTrianglesPerModel);
    model.positions.reserve(size * 3);
    model.vertexColours.reserve(size * 3);
    model.vertexNormals.reserve(size * 3);
    model.triangles.reserve(size);
    return model;
  };
  pdf3d::Model model = start();
  std::int64_t k = 0;
  for (std::size_t i = 0; i < t; ++i) {
    const TriangleIndices& tri = layer.triangles[static_cast<std::int64_t>(i)];
    const std::int32_t corners[3] = {tri.x, tri.y, tri.z};
    const pdf3d::Vec3 face = FaceNormal(ToVec(layer.positions[tri.x]), ToVec(layer.positions[tri.y]),
                                        ToVec(layer.positions[tri.z]));
    const bool own = triangleColours && Marked(layer.triangleColours[static_cast<std::int64_t>(i)]);
    for (std::int32_t corner : corners) {
      const pdf3d::Rgba colour = own             ? ToRgba(layer.triangleColours[static_cast<std::int64_t>(i)])
                                 : vertexColours ? ToRgba(layer.colours[corner])
                                                 : layerColour;
      // Normals lie in the same frame as the positions; a normal that cannot be lit points straight up.
      const pdf3d::Vec3 normal = normalMode == SquareMeshNormalMode::FaceNormals ? face
                                 : normals && normalMode == SquareMeshNormalMode::Vertex
                                     ? ToVec(layer.normals[corner])
                                     : kUp;
      model.AddVertex(ToVec(layer.positions[corner]), &colour, &normal, nullptr);
    }
    model.AddTriangle(3 * k, 3 * k + 1, 3 * k + 2);
    ++k;
    if (static_cast<std::size_t>(k) == kTrianglesPerModel && i + 1 < t) {
      ++chunk;
      scene.AddModel(std::exchange(model, start()));
      k = 0;
    }
  }
  if (t > 0) scene.AddModel(std::move(model));
  return true;
}

// Labels, view and lights --------------------------------------------------------------------------------

bool PDF3DConverter::AddLabel(const ExportLabel& label, pdf3d::Scene& scene) {
  pdf3d::Model model;
  PlaceInModelTree(fmt::format(L"{}\\{}", label.name, kLabelNode), model, scene);
  pdf3d::Label text;
  text.text = qel::ToNarrow(label.text);
  text.font = qel::ToNarrow(label.fontName);
  model.material.diffuse = {label.colour.red / 255.0, label.colour.green / 255.0, label.colour.blue / 255.0,
                            label.colour.alpha / 255.0};
  text.fontSize = static_cast<double>(label.fontSize);
  text.resolution = 96.0;
  text.anchorX = label.horizontalAlignment == 0 ? 1.0 : label.horizontalAlignment == 1 ? 0.5 : 0.0;
  text.anchorY = label.verticalAlignment == 1 ? 0.5 : label.verticalAlignment == 2 ? 1.0 : 0.0;
  if (label.angle == 0.0) {
    text.rotation = pdf3d::LabelRotation::None;
  } else if (label.angle == 90.0) {
    text.rotation = pdf3d::LabelRotation::QuarterTurn;
  } else {
    text.rotation = pdf3d::LabelRotation::Angle;
    text.angle = label.angle * 0.017453292519943295;
  }
  model.label = std::move(text);
  model.translation = ToVec(label.position);
  scene.AddModel(std::move(model));
  return true;
}

void PDF3DConverter::AddDefaultView(pdf3d::Scene& scene) const {
  pdf3d::View view;
  view.name = "Main";
  const QelGeometryExporter::Rgb& bg = parameters_.backgroundColor;
  view.background = {bg.red / 255.0, bg.green / 255.0, bg.blue / 255.0, 1.0};
  view.fitToScene = true;
  view.projection = pdf3d::Projection::Perspective;
  view.frame = pdf3d::FrameFromVectors({5, 5, 5}, {-1, -1, -1}, {-1, 1, -1});
  view.farClip = 10.0;
  view.nearClip = 1.0;
  view.fieldOfView = 70.0;
  scene.AddView(std::move(view));
}

void PDF3DConverter::AddLights(pdf3d::Scene& scene) const {
  const QelGeometryExporter::Point3d& given = parameters_.lightDirection;
  const pdf3d::Vec3 fallback = pdf3d::Normalized(ToVec(kDefaultLightDirection), kUp);
  const pdf3d::Vec3 d = pdf3d::Normalized({given.x, given.y, given.z}, fallback);

  pdf3d::Light white;
  white.name = "WhiteLight";
  white.type = pdf3d::LightType::Directional;
  white.on = true;
  white.colour = {1, 1, 1, 1};
  white.frame = pdf3d::FrameFromVectors({0, 0, 0}, d * -1, {1, 1, 1});
  white.intensity = parameters_.directionalLightIntensity;
  scene.AddLight(white);

  pdf3d::Light ambient;
  ambient.name = "Ambient Light";
  ambient.type = pdf3d::LightType::Ambient;
  ambient.on = true;
  ambient.colour = {1, 1, 1, 1};
  ambient.intensity = parameters_.ambientLightIntensity;
  scene.AddLight(ambient);
}

bool PDF3DConverter::AddLocatedRaster(const ExportLocatedRaster& raster, pdf3d::Exporter& exporter) const {
  const qel::TMinMax2d<double>& at = raster.placement;
  const double width = at.max.x - at.min.x, height = at.max.y - at.min.y;
  const double area = width * height;
  if (area == 0 || !std::isfinite(area) || raster.raster.IsEmpty()) return qel::Fail();
  return exporter.AddImage(at.min.x, at.min.y, width, height,
                           static_cast<std::uint32_t>(raster.raster.size.x),
                           static_cast<std::uint32_t>(raster.raster.size.y),
                           reinterpret_cast<const std::uint8_t*>(raster.raster.Data()), false,
                           pdf3d::ImageEncoding::Lossless, 0.95);
}

// The export ---------------------------------------------------------------------------------------------

bool PDF3DConverter::Fill(pdf3d::Scene& scene) {
  for (const ExportLayer& layer : store_.layers) {
    if (!AddLayer(layer, scene, true)) return qel::Fail();
  }
  for (const ExportLabel& label : store_.labels) {
    if (!AddLabel(label, scene)) return qel::Fail();
  }
  AddDefaultView(scene);
  AddLights(scene);
  return true;
}

bool PDF3DConverter::Execute() {
  pdf3d::Scene scene;
  if (!Fill(scene)) return false;
  ErrorConsumer errors;
  ProgressConsumer progress(progress_);
  const std::string path = qel::ToNarrow(path_);

  pdf3d::ConversionManager conversion;
  conversion.RegisterErrorConsumer(&errors);
  conversion.RegisterProgressConsumer(&progress);
  conversion.RegisterScene(&scene);
  conversion.SetLeaveOutInvalidElements(true);
  progress_.stack.Push(0.0, 0.5);
  if (!conversion.Initialize(pdf3d::ConversionTarget::U3d)) return qel::Fail();
  if (!conversion.Convert()) return qel::Fail();
  progress_.stack.Pop();

  pdf3d::SceneOptions options;
  options.SetDefaultView(0);
  options.SetMargins(parameters_.marginLeft, parameters_.marginTop, parameters_.marginRight,
                     parameters_.marginBottom);
  pdf3d::Exporter exporter;
  options.AddBillboard(qel::ToNarrow(kLabelNode), true, true, true);
  exporter.RegisterErrorConsumer(&errors);
  exporter.RegisterProgressConsumer(&progress);
  if (!exporter.Initialize(pdf3d::ExportTarget::Pdf)) return qel::Fail();

  pdf3d::PdfOptions& page = exporter.Options();
  page.SetPageSize(static_cast<pdf3d::PageSize>(parameters_.pageSize));
  if (parameters_.pageSize == static_cast<std::int32_t>(pdf3d::PageSize::Custom)) {
    page.SetPageDimensions(parameters_.customPageSize.x, parameters_.customPageSize.y);
  }
  page.SetPageOrientation(parameters_.pageOrientation == 1 ? pdf3d::PageOrientation::Landscape
                                                           : pdf3d::PageOrientation::Portrait);
  exporter.SetOutputFile(path);
  exporter.SetFileWriter([wide = path_](const std::string& narrow, const std::vector<std::uint8_t>& bytes) {
    const std::optional<std::uint64_t> free = qel::FreeDiskSpaceFor(wide);
    if (free && *free < bytes.size())
      return qel::Fail(fmt::format("{} bytes do not fit the disk", bytes.size()));
    return pdf3d::WriteFileReplacing(narrow, bytes);
  });
  exporter.BeginDocument(pdf3d::DocumentMode::Create);
  options.AddDoubleSidedRendering(true, parameters_.doubleSidedRendering);
  for (const ExportLocatedRaster& raster : store_.rasters) {
    if (!AddLocatedRaster(raster, exporter)) return qel::Fail();
  }
  progress_.stack.Push(0.5, 0.5);
  if (!exporter.ExportPage(conversion.Result(), options)) return qel::Fail();
  if (!exporter.WriteAndClose()) return qel::Fail();
  progress_.stack.Pop();
  return true;
}

bool ExportStoreToPdf(ExportStore& store, const std::wstring& path, const Pdf3dExportParameters& parameters,
                      QelGeometryExporter::ProgressCallback callback) {
  qel::RangeStackCallback progress(callback);
  progress.stageCode = 0;
  progress.id = -1;
  progress.current = 0;
  progress.total = 1;
  store.EndLayer();
  store.NoteExport();
  PDF3DConverter converter(path, parameters, store, progress);
  return converter.Execute();
}

}  // namespace qge
