#include "pdf3d/exporter.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string_view>

#include "pdf3d/bytefile.h"
#include "pdf3d/utf8.h"

namespace pdf3d {

namespace {

constexpr double kPointsPerMillimetre = 72 / 25.4;

struct Format {
  double width, height;  // points; 0 for a name without a published size
  bool inMillimetres;
};

// ISO 216 (A, B), ISO 269 (C, C5E, DLE) in millimetres; US formats in points. In table order.
constexpr std::array<Format, 52> kFormats{{
    {210, 297, true},    // A4
    {176, 250, true},    // B5
    {612, 792, false},   // Letter
    {612, 1008, false},  // Legal
    {522, 756, false},   // Executive
    {841, 1189, true},   // A0
    {594, 841, true},    // A1
    {420, 594, true},    // A2
    {297, 420, true},    // A3
    {148, 210, true},    // A5
    {105, 148, true},    // A6
    {74, 105, true},     // A7
    {52, 74, true},      // A8
    {37, 52, true},      // A9
    {26, 37, true},      // A10
    {1000, 1414, true},  // B0
    {707, 1000, true},   // B1
    {31, 44, true},      // B10
    {500, 707, true},    // B2
    {353, 500, true},    // B3
    {250, 353, true},    // B4
    {125, 176, true},    // B6
    {88, 125, true},     // B7
    {62, 88, true},      // B8
    {44, 62, true},      // B9
    {162, 229, true},    // C5E
    {297, 684, false},   // Comm10E
    {110, 220, true},    // DLE
    {612, 936, false},   // Folio
    {1224, 792, false},  // Ledger
    {792, 1224, false},  // Tabloid
    {0, 0, false},       // PowerPoint
    {0, 0, false},       // Imperial
    {0, 0, false},       // QuadElephant
    {0, 0, false},       // Stockwell
    {0, 0, false},       // Origami
    {0, 0, false},       // Foolscap
    {0, 0, false},       // A3plus
    {917, 1297, true},   // C0
    {648, 917, true},    // C1
    {458, 648, true},    // C2
    {324, 458, true},    // C3
    {229, 324, true},    // C4
    {162, 229, true},    // C5
    {114, 162, true},    // C6
    {81, 114, true},     // C7
    {57, 81, true},      // C8
    {40, 57, true},      // C9
    {28, 40, true},      // C10
    {0, 0, false},       // JB3
    {0, 0, false},       // JB4
    {0, 0, false},       // Custom: set by the caller
}};

constexpr const char* kLabelScript = R"(
scene.renderDoubleSided = DOUBLE_SIDED;
var labels = [];
for (var i = 0; i < NAMES.length; i++) {
  var node = scene.nodes.getByName(NAMES[i]);
  if (node) {
    var t = node.transform.translation;
    labels.push({ node: node, at: new Vector3(t.x, t.y, t.z) });
  }
}
if (labels.length > 0) {
  var handler = new RenderEventHandler();
  handler.onEvent = function () {
    var camera = scene.cameras.getByIndex(0);
    var back = camera.position.subtract(camera.targetPosition);
    var facing = new Matrix4x4();
    facing.setView(new Vector3(0, 0, 0), back, camera.up.subtract(camera.position));
    for (var j = 0; j < labels.length; j++) {
      var depth = camera.position.subtract(labels[j].at).dot(back) / back.length;
      var s = K * Math.max(Math.abs(depth), 1e-6);
      labels[j].node.transform.set(facing.scale(s, s, s).translate(labels[j].at));
    }
    runtime.refresh();
  };
  runtime.addEventHandler(handler);
}
runtime.refresh();
)";

/// A JavaScript string literal, ASCII only: every character but ASCII letters and digits as a UTF-16 escape.
std::string ScriptString(const std::string& utf8) {
  std::string out = "\"";
  for (const char16_t unit : Utf16(utf8)) {
    if ((unit >= 'a' && unit <= 'z') || (unit >= 'A' && unit <= 'Z') || (unit >= '0' && unit <= '9')) {
      out += static_cast<char>(unit);
    } else {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(unit));
      out += escape;
    }
  }
  return out + "\"";
}

/// A plain decimal without exponent or locale, trailing zeros dropped; not-finite values give 0.
std::string ScriptNumber(double value, int decimals) {
  if (!std::isfinite(value)) return "0";
  char buffer[400];
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
  std::string text(buffer, result.ptr);
  if (text.find('.') != std::string::npos) {
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
  }
  return text == "-0" ? "0" : text;
}

/// The script that keeps the labels facing the viewer and sets double-sided rendering.
std::string LabelScript(const ConvertedScene& scene, const SceneOptions& options, double labelScale) {
  std::string names;
  for (const std::string& pattern : options.Billboards()) {
    for (const std::string& node : scene.LabelNodesNamed(pattern))
      names += (names.empty() ? "" : ", ") + ScriptString(node);
  }
  return std::string("var DOUBLE_SIDED = ") + (options.DoubleSided() ? "true" : "false") +
         ";\nvar K = " + ScriptNumber(labelScale, 12) + ";\nvar NAMES = [" + names + "];\n" + kLabelScript;
}

}  // namespace

const char* WriterVersion() { return "1.0.0"; }

// ConversionManager ------------------------------------------------------------------------------------

void ConversionManager::Step(int step, const char* message) {
  if (progress_) progress_->ProgressStep(step, message);
}

bool ConversionManager::Initialize(ConversionTarget target) {
  initialized_ = target == ConversionTarget::U3d;
  if (!initialized_ && errors_)
    errors_->FatalError("ConversionManager::Initialize", "Unknown conversion target");
  return initialized_;
}

bool ConversionManager::Convert() {
  if (!initialized_ || !scene_) {
    if (errors_) errors_->FatalError("ConversionManager::Convert", "No scene to convert");
    return false;
  }
  Step(0, kExportingScene);
  LabelRenderer labels;
  constexpr std::size_t kInMemory = std::size_t{1} << 20;
  result_.SetScratch(scratch_, kInMemory);
  const auto stepper = [&](int step) {
    if (step > 0 && step < 100) Step(step, "Encoding models");
  };
  if (!EncodeScene(*scene_, labels, result_, stepper, !leaveOut_)) {
    if (errors_)
      errors_->FatalError("ConversionManager::Convert", leaveOut_
                                                            ? "The 3D stream could not be stored"
                                                            : "An element refers to a missing position");
    return false;
  }
  Step(100, kSceneExported);
  Step(0, kExportingViews);
  Step(100, kViewsExported);
  converted_ = true;
  return true;
}

// SceneOptions -----------------------------------------------------------------------------------------

void SceneOptions::SetMargins(double left, double top, double right, double bottom) {
  left_ = left;
  top_ = top;
  right_ = right;
  bottom_ = bottom;
}

bool SceneOptions::AddBillboard(const std::string& nodeName, bool enabled, bool faceViewer, bool keepSize) {
  if (enabled && (faceViewer || keepSize)) billboards_.push_back(nodeName);
  return true;
}

bool SceneOptions::AddDoubleSidedRendering(bool enabled, bool value) {
  doubleSided_ = enabled && value;
  return true;
}

// PdfOptions -------------------------------------------------------------------------------------------

void PdfOptions::FormatSize(PageSize size, double& width, double& height) {
  const auto index = static_cast<std::int32_t>(size);
  Format format =
      index >= 0 && index < static_cast<std::int32_t>(kFormats.size()) ? kFormats[index] : kFormats[0];
  if (format.width == 0) format = kFormats[0];
  const double scale = format.inMillimetres ? kPointsPerMillimetre : 1.0;
  width = std::round(format.width * scale);
  height = std::round(format.height * scale);
}

void PdfOptions::SetPageSize(PageSize size) { FormatSize(size, width_, height_); }

void PdfOptions::SetPageDimensions(double width, double height) {
  width_ = width;
  height_ = height;
}

void PdfOptions::SetPageOrientation(PageOrientation orientation) {
  const bool landscape = orientation == PageOrientation::Landscape;
  if ((width_ > height_) != landscape && width_ != height_) std::swap(width_, height_);
}

const char* PageLayoutFault(double width, double height, const SceneOptions& options) {
  if (!(width > 0) || !(height > 0)) return "The page has no area";
  if (!(width <= kLargestPageSide) || !(height <= kLargestPageSide))
    return "The page is larger than 14,400 units a side, the most that PDF readers take";
  for (double margin : {options.Left(), options.Top(), options.Right(), options.Bottom()}) {
    if (!std::isfinite(margin)) return "A margin of the 3D annotation is not a finite number";
  }
  const double corners[4] = {options.Left(), options.Bottom(), width - options.Right(),
                             height - options.Top()};
  for (double corner : corners) {
    if (!(std::abs(corner) <= kLargestPdfNumber))
      return "A margin of the 3D annotation is beyond a PDF number";
  }
  // The difference of the corners, not the page less the margins: the annotation is drawn between them.
  if (!(corners[2] - corners[0] > 0))
    return "3D annotation width is not positive! Please adjust left and right margins.";
  if (!(corners[3] - corners[1] > 0))
    return "3D annotation height is not positive! Please adjust top and bottom margins.";
  return nullptr;
}

// Files ------------------------------------------------------------------------------------------------

std::string PartialPath(const std::string& path) { return path + ".partial"; }

// Exporter ---------------------------------------------------------------------------------------------

Exporter::~Exporter() {
  if (written_) RemoveFile(WrittenPath());
}

void Exporter::Step(int step, const char* message) {
  if (progress_) progress_->ProgressStep(step, message);
}

void Exporter::Fatal(const char* context, const char* message) {
  if (errors_) errors_->FatalError(context, message);
}

bool Exporter::Initialize(ExportTarget target) {
  initialized_ = target == ExportTarget::Pdf;
  if (!initialized_) Fatal("Exporter::Initialize", "Unknown export target");
  return initialized_;
}

bool Exporter::BeginDocument(DocumentMode mode) {
  if (mode != DocumentMode::Create) {
    Fatal("Exporter::BeginDocument", "Only new documents can be written");
    return false;
  }
  begun_ = initialized_;
  images_.clear();
  return begun_;
}

bool Exporter::AddImage(double x, double y, double width, double height, std::uint32_t pixelWidth,
                        std::uint32_t pixelHeight, const std::uint8_t* pixels, bool alpha,
                        ImageEncoding encoding, double quality) {
  const std::uint64_t bytes = std::uint64_t{pixelWidth} * pixelHeight * (alpha ? 4 : 3);
  const bool placed = std::isfinite(x) && std::isfinite(y) && std::isfinite(width) && std::isfinite(height);
  if (!placed || !pixels || bytes == 0 || bytes >= (std::uint64_t{1} << 31)) {
    Fatal("Exporter::AddImage", "The image has no pixels or no place on the page");
    return false;
  }
  images_.push_back({x,
                     y,
                     width,
                     height,
                     pixelWidth,
                     pixelHeight,
                     alpha,
                     encoding,
                     quality,
                     {},
                     pixels,
                     static_cast<std::size_t>(bytes)});
  return true;
}

bool Exporter::ExportPage(const ConvertedScene& scene, const SceneOptions& options) {
  if (!begun_) {
    Fatal("Exporter::ExportPage", "No document was begun");
    return false;
  }
  const double pageWidth = options_.PageWidth(), pageHeight = options_.PageHeight();
  if (const char* fault = PageLayoutFault(pageWidth, pageHeight, options)) {
    Fatal("Exporter::ExportPage", fault);
    return false;
  }
  Step(0, kWritingFile);

  const double left = options.Left(), bottom = options.Bottom();
  rect_[0] = left;
  rect_[1] = bottom;
  rect_[2] = pageWidth - options.Right();
  rect_[3] = pageHeight - options.Top();
  const double width = rect_[2] - rect_[0], height = rect_[3] - rect_[1];

  const StreamLayout layout{width, height, options.DoubleSided()};
  PageDocument page;
  page.writeStream = [&scene, layout](const ByteSink& sink) { return scene.Assemble(layout, sink); };
  page.streamSize = scene.StreamSize(layout);

  const StreamCamera& camera = scene.Camera();
  const Frame& f = camera.frame;
  page.width = pageWidth;
  page.height = pageHeight;
  page.annotation = {rect_[0], rect_[1], rect_[2], rect_[3]};
  page.view.name = camera.name;
  page.view.cameraToWorld = {f.left.x,    f.left.y,    f.left.z,    f.up.x,       f.up.y,       f.up.z,
                             f.forward.x, f.forward.y, f.forward.z, f.position.x, f.position.y, f.position.z};
  page.view.orbit = camera.orbit;
  page.view.fieldOfView = camera.fieldOfView;
  page.view.background = {Channel(camera.background.r), Channel(camera.background.g),
                          Channel(camera.background.b)};
  page.defaultView = options.DefaultView();
  page.script = LabelScript(scene, options, ConvertedScene::LabelScale(camera, layout));
  page.producer = std::string("3D page writer ") + WriterVersion();
  page.images = std::move(images_);
  images_.clear();

  std::string error;
  if (path_.empty()) {
    Fatal("Exporter::ExportPage", "No output file was named");
    return false;
  }
  written_ = true;  // from here on the written file is this exporter's to remove
  if (!WritePageDocument(page, WrittenPath(), error)) {
    Fatal("Exporter::ExportPage", error.c_str());
    return false;
  }
  Step(80, "Document written");
  return true;
}

bool Exporter::WriteAndClose() {
  images_.clear();
  begun_ = false;
  if (!written_) {
    Fatal("Exporter::WriteAndClose", "No page was exported");
    return false;
  }
  std::error_code error;
  if (WrittenPath() != path_) std::filesystem::rename(Utf8Path(WrittenPath()), Utf8Path(path_), error);
  if (error) {
    Fatal("Exporter::WriteAndClose", ("Could not write the file " + path_).c_str());
    return false;
  }
  written_ = false;
  Step(100, kFileWritten);
  return true;
}

}  // namespace pdf3d
