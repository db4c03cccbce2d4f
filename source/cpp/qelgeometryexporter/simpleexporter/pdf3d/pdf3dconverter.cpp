#include "qelgeometryexporter/simpleexporter/pdf3d/pdf3dconverter.h"

#include <fmt/format.h>
#include <fmt/xchar.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string_view>
#include <utility>

#include "platform/platform.h"
#include "qellibrary/files/paths.h"
#include "qellibrary/files/replacingfile.h"
#include "qellibrary/log/log.h"
#include "qellibrary/text/text.h"

namespace qge {

namespace {

constexpr const wchar_t* kLabelNode = L"\u30e9\u30d9\u30eb";  // "label"
constexpr qel::TPoint3d<double> kDefaultLightDirection{-5, -3, 5};
constexpr double kRadiansPerDegree = 0.017453292519943295;
constexpr std::string_view kExecute = "qge::PDF3DConverter::Execute";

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

/// The writer's fatal errors go to the error log as one line each, with the writer's step and its reason: an
/// export runs in hosts without a console or a user at hand, and the export's own line follows.
class ErrorConsumer : public pdf3d::ErrorConsumer {
 public:
  void FatalError(const char* context, const char* message) override {
    std::string text =
        fmt::format("PDF3D Fatal Error: {}: {}", context ? context : "", message ? message : "");
    std::replace_if(text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
    while (!text.empty() && text.back() == ' ') text.pop_back();
    qel::LogError(text);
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

// Labels, view and lights --------------------------------------------------------------------------------

bool PDF3DConverter::AddLabel(const ExportLabel& label, pdf3d::Scene& scene) {
  if (!qel::AllFiniteXyz(&label.position, 1))
    return qel::Fail(fmt::format("the position of label \"{}\" is not finite", qel::ToNarrow(label.name)));
  // The stream would lay such a label flat, at no angle, unseen.
  if (!std::isfinite(label.angle))
    return qel::Fail(fmt::format("the angle of label \"{}\" is not finite", qel::ToNarrow(label.name)));
  pdf3d::Model model;
  PlaceInModelTree(fmt::format(L"{}\\{}", label.name, kLabelNode), model, scene);
  pdf3d::Label text;
  text.text = qel::ToNarrow(label.text);
  text.font = qel::ToNarrow(label.fontName);
  model.material.diffuse = {label.colour.red / 255.0, label.colour.green / 255.0, label.colour.blue / 255.0,
                            label.colour.alpha / 255.0};
  text.fontSize = static_cast<double>(label.fontSize);
  text.resolution = 96.0;
  const auto horizontal = static_cast<QelGeometryExporter::HorizontalAlignment>(label.horizontalAlignment);
  const auto vertical = static_cast<QelGeometryExporter::VerticalAlignment>(label.verticalAlignment);
  text.anchorX = horizontal == QelGeometryExporter::HorizontalAlignment::Right    ? 1.0
                 : horizontal == QelGeometryExporter::HorizontalAlignment::Center ? 0.5
                                                                                  : 0.0;
  text.anchorY = vertical == QelGeometryExporter::VerticalAlignment::Center ? 0.5
                 : vertical == QelGeometryExporter::VerticalAlignment::Top  ? 1.0
                                                                            : 0.0;
  if (label.angle == 0.0) {
    text.rotation = pdf3d::LabelRotation::None;
  } else if (label.angle == 90.0) {
    text.rotation = pdf3d::LabelRotation::QuarterTurn;
  } else {
    text.rotation = pdf3d::LabelRotation::Angle;
    text.angle = label.angle * kRadiansPerDegree;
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
  view.fieldOfView = kFieldOfView;
  scene.AddView(std::move(view));
}

void PDF3DConverter::AddLights(pdf3d::Scene& scene) const {
  const QelGeometryExporter::Point3d& given = parameters_.lightDirection;
  const pdf3d::Vec3 fallback = pdf3d::Normalized(ToVec(kDefaultLightDirection), kUp);
  pdf3d::Vec3 direction{given.x, given.y, given.z};
  // A direction whose length overflows or underflows is scaled first: it still points somewhere.
  const double largest = std::max({std::fabs(given.x), std::fabs(given.y), std::fabs(given.z)});
  const double length = pdf3d::Length(direction);
  if (largest > 0 && std::isfinite(largest) && !(length > 0 && std::isfinite(length)))
    direction = direction * (1 / largest);
  const pdf3d::Vec3 d = pdf3d::Normalized(direction, fallback);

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
  if (area == 0 || !std::isfinite(area) || raster.raster.IsEmpty()) return qel::Fail(qel::Site{217});
  return exporter.AddImage(at.min.x, at.min.y, width, height,
                           static_cast<std::uint32_t>(raster.raster.size.x),
                           static_cast<std::uint32_t>(raster.raster.size.y),
                           reinterpret_cast<const std::uint8_t*>(raster.raster.Data()), false,
                           pdf3d::ImageEncoding::Lossless, 0.95);
}

// The export ---------------------------------------------------------------------------------------------

// The export's failure lines carry fixed numbers that hosts look up, under the name of the whole export.
bool PDF3DConverter::Fill(pdf3d::Scene& scene) {
  for (const ExportLayer& layer : store_.layers) {
    if (!AddLayer(layer, scene, true)) return qel::Fail(qel::Site{58, kExecute});
  }
  for (const ExportLabel& label : store_.labels) {
    if (!AddLabel(label, scene)) return qel::Fail(qel::Site{66, kExecute});
  }
  // Weighed once every drawn vertex and label is known to be finite, and before anything is written.
  if (!SceneFitsItsView()) return qel::Fail(qel::Site{58, kExecute});
  AddDefaultView(scene);
  AddLights(scene);
  return true;
}

bool PDF3DConverter::LightsAreWritable() const {
  const QelGeometryExporter::Point3d& d = parameters_.lightDirection;
  if (!std::isfinite(d.x) || !std::isfinite(d.y) || !std::isfinite(d.z))
    return qel::Fail(fmt::format("the light direction ({}, {}, {}) is not finite", d.x, d.y, d.z));
  // The stream holds an intensity as a float; one beyond it would be written as 0.
  for (const auto& [name, value] : {std::pair{"directional", parameters_.directionalLightIntensity},
                                    std::pair{"ambient", parameters_.ambientLightIntensity}}) {
    if (!(std::fabs(value) <= std::numeric_limits<float>::max()))
      return qel::Fail(
          fmt::format("the {} light's intensity {} is not a number that the 3D stream holds", name, value));
  }
  return true;
}

bool PDF3DConverter::Execute() {
  if (!LightsAreWritable()) return false;
  // Written beside the output under a free name, as every writer does, and put in its place once whole: a
  // user's file beside the output is never taken, a link stays a link, the old file's mode bits stay.
  std::optional<qel::ReplacingFile> made;
  // Where the page is written, and the file it then takes the place of.
  std::string path, partial;
  if (!path_.empty()) {
    const std::wstring extension = qel::GetExtension(path_).empty() ? L"" : L"." + qel::GetExtension(path_);
    made.emplace(path_, extension);
    const std::wstring& target = made->Target();
    if (qel::platform::IsDirectory(target)) {
      // The page is written beside a folder all the same, and fails where it would take the folder's place.
      path = qel::ToNarrow(target);
      partial = qel::ToNarrow(qel::ReplacingFile::FreeNameBeside(target, extension));
      made.reset();
    } else if (qel::platform::FileExists(target) && !qel::platform::IsWritableFile(target)) {
      // Left as it is, as every writer leaves such a file, and nothing is begun beside it.
      return qel::Fail(fmt::format("the output \"{}\" is a file that may not be written: nothing was written",
                                   qel::ToNarrow(path_)));
    } else {
      path = partial = qel::ToNarrow(made->Path());
    }
  }
  pdf3d::Scene scene;
  if (!Fill(scene)) return false;
  ErrorConsumer errors;
  ProgressConsumer progress(progress_);

  pdf3d::ConversionManager conversion;
  conversion.RegisterErrorConsumer(&errors);
  conversion.RegisterProgressConsumer(&progress);
  conversion.RegisterScene(&scene);
  conversion.SetLeaveOutInvalidElements(true);
  // The long parts of a large scene's stream wait beside the output, on the disk that the page goes to.
  if (!partial.empty()) conversion.SetScratch(partial + "~3d");
  progress_.stack.Push(0.0, 0.5);
  if (!conversion.Initialize(pdf3d::ConversionTarget::U3d)) return qel::Fail(qel::Site{99});
  if (!conversion.Convert()) return qel::Fail(qel::Site{106});
  progress_.stack.Pop();

  pdf3d::SceneOptions options;
  options.SetDefaultView(0);
  options.SetMargins(parameters_.marginLeft, parameters_.marginTop, parameters_.marginRight,
                     parameters_.marginBottom);
  pdf3d::Exporter exporter;
  options.AddBillboard(qel::ToNarrow(kLabelNode), true, true, true);
  exporter.RegisterErrorConsumer(&errors);
  exporter.RegisterProgressConsumer(&progress);
  if (!exporter.Initialize(pdf3d::ExportTarget::Pdf)) return qel::Fail(qel::Site{133});

  pdf3d::PdfOptions& page = exporter.Options();
  page.SetPageSize(static_cast<pdf3d::PageSize>(parameters_.pageSize));
  if (parameters_.pageSize == static_cast<std::int32_t>(pdf3d::PageSize::Custom)) {
    page.SetPageDimensions(parameters_.customPageSize.x, parameters_.customPageSize.y);
  }
  const bool landscape =
      parameters_.pageOrientation == static_cast<std::int32_t>(pdf3d::PageOrientation::Landscape);
  page.SetPageOrientation(landscape ? pdf3d::PageOrientation::Landscape : pdf3d::PageOrientation::Portrait);
  exporter.SetOutputFile(path, partial);
  exporter.BeginDocument(pdf3d::DocumentMode::Create);
  options.AddDoubleSidedRendering(true, parameters_.doubleSidedRendering);
  for (const ExportLocatedRaster& raster : store_.rasters) {
    if (!AddLocatedRaster(raster, exporter)) return qel::Fail(qel::Site{153});
  }
  progress_.stack.Push(0.5, 0.5);
  if (!exporter.ExportPage(conversion.Result(), options)) return qel::Fail(qel::Site{163});
  if (!exporter.WriteAndClose() || (made && !made->PutInPlace())) return qel::Fail(qel::Site{170});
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
