#include "qelpcllib/service/exportcontroller/exportcontroller_callback.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <mutex>
#include <type_traits>

#include "platform/platform.h"
#include "qellibrary/log/log.h"
#include "qellibrary/text/text.h"

namespace qge {

namespace {

namespace gx = QelGeometryExporter;

// The public records have the layout of the libraries' own points and colours.
static_assert(sizeof(gx::Point3d) == sizeof(Position) && sizeof(gx::Point2d) == sizeof(Texcoord) &&
              sizeof(gx::Rgb) == sizeof(QRGB) && sizeof(gx::Rgba) == sizeof(QRGBA) &&
              sizeof(gx::Point2i) == sizeof(qel::TPoint2d<int>) &&
              sizeof(gx::MinMax2d) == sizeof(qel::TMinMax2d<double>) &&
              sizeof(gx::Angle) == sizeof(qel::TAngle<double>));

template <typename To, typename From>
To As(const From& v) {
  return std::bit_cast<To>(v);
}

/// The exporter library's exports, resolved on its own handle.
struct ExporterLibrary {
  gx::Begin* Begin = nullptr;
  gx::CreateLayerPointCloud* CreateLayerPointCloud = nullptr;
  gx::CreateLayerMesh* CreateLayerMesh = nullptr;
  gx::CreateLayerLines* CreateLayerLines = nullptr;
  gx::CloseLayer* CloseLayer = nullptr;
  gx::AddCoord* AddCoord = nullptr;
  gx::AddCoordColor* AddCoordColor = nullptr;
  gx::AddCoordNormal* AddCoordNormal = nullptr;
  gx::AddCoordTexcoord* AddCoordTexcoord = nullptr;
  gx::AddCoordColorNormal* AddCoordColorNormal = nullptr;
  gx::AddCoordColorTexcoord* AddCoordColorTexcoord = nullptr;
  gx::AddCoordNormalTexcoord* AddCoordNormalTexcoord = nullptr;
  gx::AddCoordColorNormalTexcoord* AddCoordColorNormalTexcoord = nullptr;
  gx::AddLine* AddLine = nullptr;
  gx::AddTriangle* AddTriangle = nullptr;
  gx::AddTriangleColor* AddTriangleColor = nullptr;
  gx::AddTexture* AddTexture = nullptr;
  gx::AddRaster* AddRaster = nullptr;
  gx::AddLabel* AddLabel = nullptr;
  gx::RefreshNormal* RefreshNormal = nullptr;
  gx::Clear* Clear = nullptr;
  void* handle = nullptr;
  std::wstring error;  ///< Why the library or an export is missing; empty when all were found.
};

std::mutex& FolderMutex() {
  static std::mutex m;
  return m;
}
std::wstring& FolderOverride() {
  static std::wstring folder;
  return folder;
}

template <typename F>
void Resolve(ExporterLibrary& library, F*& slot, const char* name) {
  slot = reinterpret_cast<F*>(qel::platform::FindSymbol(library.handle, name));
  if (!slot && library.error.empty()) library.error = L"export missing: " + qel::ToWide(name);
}

/// Loads the library once per process, from the folder of the library that holds this code, and keeps it.
const ExporterLibrary& Exporter() {
  static const ExporterLibrary library = [] {
    ExporterLibrary l;
    std::wstring folder;
    {
      std::lock_guard lock(FolderMutex());
      folder = FolderOverride();
    }
    if (folder.empty()) folder = qel::platform::ModuleFolder(reinterpret_cast<const void*>(&Exporter));
    const std::wstring path = folder + L"/libQelGeometryExporter.so";
    l.handle = qel::platform::LoadModule(path);
    if (!l.handle) {
      l.error = L"cannot load " + path + L": " + qel::ToWide(qel::platform::LastModuleError());
      return l;
    }
    Resolve(l, l.Begin, "Begin");
    Resolve(l, l.CreateLayerPointCloud, "CreateLayerPointCloud");
    Resolve(l, l.CreateLayerMesh, "CreateLayerMesh");
    Resolve(l, l.CreateLayerLines, "CreateLayerLines");
    Resolve(l, l.CloseLayer, "CloseLayer");
    Resolve(l, l.AddCoord, "AddCoord");
    Resolve(l, l.AddCoordColor, "AddCoordColor");
    Resolve(l, l.AddCoordNormal, "AddCoordNormal");
    Resolve(l, l.AddCoordTexcoord, "AddCoordTexcoord");
    Resolve(l, l.AddCoordColorNormal, "AddCoordColorNormal");
    Resolve(l, l.AddCoordColorTexcoord, "AddCoordColorTexcoord");
    Resolve(l, l.AddCoordNormalTexcoord, "AddCoordNormalTexcoord");
    Resolve(l, l.AddCoordColorNormalTexcoord, "AddCoordColorNormalTexcoord");
    Resolve(l, l.AddLine, "AddLine");
    Resolve(l, l.AddTriangle, "AddTriangle");
    Resolve(l, l.AddTriangleColor, "AddTriangleColor");
    Resolve(l, l.AddTexture, "AddTexture");
    Resolve(l, l.AddRaster, "AddRaster");
    Resolve(l, l.AddLabel, "AddLabel");
    Resolve(l, l.RefreshNormal, "RefreshNormal");
    Resolve(l, l.Clear, "Clear");
    return l;
  }();
  return library;
}

/// A 32-bit count of a piece.
int Count(std::size_t n) {
  return static_cast<int>(std::min<std::size_t>(n, std::numeric_limits<int>::max()));
}

template <typename T>
T* DataOrNull(std::vector<T>& v) {
  return v.empty() ? nullptr : v.data();
}

}  // namespace

void SetGeometryExporterFolder(const std::wstring& folder) {
  std::lock_guard lock(FolderMutex());
  FolderOverride() = folder;
}

ExportController_Callback::ExportController_Callback(
    BeginFn begin, CreateLayerPointCloudFn createLayerPointCloud, CreateLayerMeshFn createLayerMesh,
    CreateLayerLinesFn createLayerLines, CloseLayerFn closeLayer, AddCoordFn addCoord,
    AddCoordColorFn addCoordColor, AddCoordNormalFn addCoordNormal, AddCoordTexcoordFn addCoordTexcoord,
    AddCoordColorNormalFn addCoordColorNormal, AddCoordColorTexcoordFn addCoordColorTexcoord,
    AddCoordNormalTexcoordFn addCoordNormalTexcoord,
    AddCoordColorNormalTexcoordFn addCoordColorNormalTexcoord, AddLineFn addLine, AddTriangleFn addTriangle,
    AddTriangleColorFn addTriangleColor, AddTextureFn addTexture, AddRasterFn addRaster, AddLabelFn addLabel,
    RefreshNormalFn refreshNormal, ClearFn clear, FlushFn flush)
    : Begin(std::move(begin)),
      CreateLayerPointCloud(std::move(createLayerPointCloud)),
      CreateLayerMesh(std::move(createLayerMesh)),
      CreateLayerLines(std::move(createLayerLines)),
      CloseLayer(std::move(closeLayer)),
      AddCoord(std::move(addCoord)),
      AddCoordColor(std::move(addCoordColor)),
      AddCoordNormal(std::move(addCoordNormal)),
      AddCoordTexcoord(std::move(addCoordTexcoord)),
      AddCoordColorNormal(std::move(addCoordColorNormal)),
      AddCoordColorTexcoord(std::move(addCoordColorTexcoord)),
      AddCoordNormalTexcoord(std::move(addCoordNormalTexcoord)),
      AddCoordColorNormalTexcoord(std::move(addCoordColorNormalTexcoord)),
      AddLine(std::move(addLine)),
      AddTriangle(std::move(addTriangle)),
      AddTriangleColor(std::move(addTriangleColor)),
      AddTexture(std::move(addTexture)),
      AddRaster(std::move(addRaster)),
      AddLabel(std::move(addLabel)),
      RefreshNormal(std::move(refreshNormal)),
      Clear(std::move(clear)),
      Flush(std::move(flush)) {}

ExportController_Callback::ExportController_Callback(PointCloudFn pointCloud, MeshFn mesh, LinesFn lines_,
                                                     LabelFn label, bool colorsFromTexture_)
    : CallbackPointCloud(std::move(pointCloud)),
      CallbackMesh(std::move(mesh)),
      CallbackLines(std::move(lines_)),
      CallbackLabel(std::move(label)),
      colorsFromTexture(colorsFromTexture_) {
  BindBuffer();
}

ExportController_Callback::~ExportController_Callback() { ResetFunctions(); }

ExportController_Callback ExportController_Callback::ConstructForHostCallback(PointCloudReceiver pointCloud,
                                                                              MeshReceiver mesh,
                                                                              LinesReceiver lines,
                                                                              LabelReceiver label,
                                                                              bool colorsFromTexture) {
  // A null function pointer makes an empty callable.
  return ExportController_Callback(PointCloudFn(pointCloud), MeshFn(mesh), LinesFn(lines), LabelFn(label),
                                   colorsFromTexture);
}

ExportController_Callback ExportController_Callback::ConstructForLibrary() {
  return ExportController_Callback(LibraryTag{});
}

ExportController_Callback::ExportController_Callback(LibraryTag) {
  // Each member finds its export at call time, so that building a set needs no library. A missing library
  // or export is logged once per set, and the set reports the failure to its request.
  auto get = [this](auto ExporterLibrary::* slot) -> std::remove_cvref_t<decltype(Exporter().*slot)> {
    const ExporterLibrary& library = Exporter();
    if (library.*slot) return library.*slot;
    if (!failed_) qel::LogError(qel::ToNarrow(library.error.empty() ? L"export missing" : library.error));
    failed_ = true;
    return nullptr;
  };
  Begin = [this, get] {
    auto f = get(&ExporterLibrary::Begin);
    return f && f();
  };
  CreateLayerPointCloud = [get](const wchar_t* name, ColoringMode coloring, QRGB color) {
    if (auto f = get(&ExporterLibrary::CreateLayerPointCloud)) f(name, coloring, As<gx::Rgb>(color));
  };
  CreateLayerMesh = [get](const wchar_t* name, NormalMode normals, ColoringMode coloring, QRGB color) {
    if (auto f = get(&ExporterLibrary::CreateLayerMesh)) f(name, normals, coloring, As<gx::Rgb>(color));
  };
  CreateLayerLines = [get](const wchar_t* name, ColoringMode coloring, QRGB color) {
    if (auto f = get(&ExporterLibrary::CreateLayerLines)) f(name, coloring, As<gx::Rgb>(color));
  };
  CloseLayer = [get] {
    auto f = get(&ExporterLibrary::CloseLayer);
    return f && f();
  };
  AddCoord = [get](Position p) {
    if (auto f = get(&ExporterLibrary::AddCoord)) f(As<gx::Point3d>(p));
  };
  AddCoordColor = [get](Position p, QRGBA c) {
    if (auto f = get(&ExporterLibrary::AddCoordColor)) f(As<gx::Point3d>(p), As<gx::Rgba>(c));
  };
  AddCoordNormal = [get](Position p, Position n) {
    if (auto f = get(&ExporterLibrary::AddCoordNormal)) f(As<gx::Point3d>(p), As<gx::Point3d>(n));
  };
  AddCoordTexcoord = [get](Position p, Texcoord t) {
    if (auto f = get(&ExporterLibrary::AddCoordTexcoord)) f(As<gx::Point3d>(p), As<gx::Point2d>(t));
  };
  AddCoordColorNormal = [get](Position p, QRGBA c, Position n) {
    if (auto f = get(&ExporterLibrary::AddCoordColorNormal))
      f(As<gx::Point3d>(p), As<gx::Rgba>(c), As<gx::Point3d>(n));
  };
  AddCoordColorTexcoord = [get](Position p, QRGBA c, Texcoord t) {
    if (auto f = get(&ExporterLibrary::AddCoordColorTexcoord))
      f(As<gx::Point3d>(p), As<gx::Rgba>(c), As<gx::Point2d>(t));
  };
  AddCoordNormalTexcoord = [get](Position p, Position n, Texcoord t) {
    if (auto f = get(&ExporterLibrary::AddCoordNormalTexcoord))
      f(As<gx::Point3d>(p), As<gx::Point3d>(n), As<gx::Point2d>(t));
  };
  AddCoordColorNormalTexcoord = [get](Position p, QRGBA c, Position n, Texcoord t) {
    if (auto f = get(&ExporterLibrary::AddCoordColorNormalTexcoord))
      f(As<gx::Point3d>(p), As<gx::Rgba>(c), As<gx::Point3d>(n), As<gx::Point2d>(t));
  };
  AddLine = [get](std::int64_t a, std::int64_t b) {
    if (auto f = get(&ExporterLibrary::AddLine)) f(a, b);
  };
  AddTriangle = [get](std::int64_t a, std::int64_t b, std::int64_t c) {
    if (auto f = get(&ExporterLibrary::AddTriangle)) f(a, b, c);
  };
  AddTriangleColor = [get](std::int64_t a, std::int64_t b, std::int64_t c, QRGBA color) {
    if (auto f = get(&ExporterLibrary::AddTriangleColor)) f(a, b, c, As<gx::Rgba>(color));
  };
  AddTexture = [get](const std::uint8_t* pixels, qel::TPoint2d<int> size, int channels) {
    if (auto f = get(&ExporterLibrary::AddTexture)) f(pixels, As<gx::Point2i>(size), channels);
  };
  AddRaster = [get](const std::uint8_t* pixels, qel::TPoint2d<int> size, qel::TMinMax2d<double> placement) {
    if (auto f = get(&ExporterLibrary::AddRaster))
      f(pixels, As<gx::Point2i>(size), As<gx::MinMax2d>(placement));
  };
  AddLabel = [get](const wchar_t* text1, const wchar_t* text2, const wchar_t* text3, int size,
                   Position position, QRGBA color, qel::TAngle<double> angle,
                   qel::HorizontalAlignment::Enum horizontal, qel::VerticalAlignment::Enum vertical) {
    if (auto f = get(&ExporterLibrary::AddLabel))
      f(text1, text2, text3, size, As<gx::Point3d>(position), As<gx::Rgba>(color), As<gx::Angle>(angle),
        static_cast<gx::HorizontalAlignment>(horizontal), static_cast<gx::VerticalAlignment>(vertical));
  };
  RefreshNormal = [get](std::int64_t index, Position normal) {
    if (auto f = get(&ExporterLibrary::RefreshNormal)) f(index, As<gx::Point3d>(normal));
  };
  Clear = [get] {
    if (auto f = get(&ExporterLibrary::Clear)) f();
  };
  // The exporter keeps every layer itself: nothing to hand over per piece.
  Flush = [] {};
}

void ExportController_Callback::BindBuffer() {
  Begin = [this] { return I_Begin(); };
  CreateLayerPointCloud = [this](const wchar_t* name, ColoringMode, QRGB color) {
    I_CreateLayer(name, BufferLayerKind::PointCloud, color);
  };
  CreateLayerMesh = [this](const wchar_t* name, NormalMode, ColoringMode, QRGB color) {
    I_CreateLayer(name, BufferLayerKind::Mesh, color);
  };
  CreateLayerLines = [this](const wchar_t* name, ColoringMode, QRGB color) {
    I_CreateLayer(name, BufferLayerKind::Lines, color);
  };
  CloseLayer = [this] { return I_CloseLayer(); };
  AddCoord = [this](Position p) { I_AddCoord(p, nullptr, nullptr, nullptr); };
  AddCoordColor = [this](Position p, QRGBA c) { I_AddCoord(p, &c, nullptr, nullptr); };
  AddCoordNormal = [this](Position p, Position n) { I_AddCoord(p, nullptr, &n, nullptr); };
  AddCoordTexcoord = [this](Position p, Texcoord t) { I_AddCoord(p, nullptr, nullptr, &t); };
  AddCoordColorNormal = [this](Position p, QRGBA c, Position n) { I_AddCoord(p, &c, &n, nullptr); };
  AddCoordColorTexcoord = [this](Position p, QRGBA c, Texcoord t) { I_AddCoord(p, &c, nullptr, &t); };
  AddCoordNormalTexcoord = [this](Position p, Position n, Texcoord t) { I_AddCoord(p, nullptr, &n, &t); };
  AddCoordColorNormalTexcoord = [this](Position p, QRGBA c, Position n, Texcoord t) {
    I_AddCoord(p, &c, &n, &t);
  };
  AddLine = [this](std::int64_t a, std::int64_t b) { lines.push_back({a, b}); };
  AddTriangle = [this](std::int64_t a, std::int64_t b, std::int64_t c) { triangles.push_back({a, b, c}); };
  AddTriangleColor = [this](std::int64_t a, std::int64_t b, std::int64_t c, QRGBA color) {
    triangles.push_back({a, b, c});
    triangleColors.push_back(color);
  };
  AddTexture = [this](const std::uint8_t* pixels, qel::TPoint2d<int> size, int channels) {
    I_AddTexture(pixels, size, channels);
  };
  // Hosts have no raster receiver.
  AddRaster = [](const std::uint8_t*, qel::TPoint2d<int>, qel::TMinMax2d<double>) {};
  AddLabel = [this](const wchar_t* text1, const wchar_t* text2, const wchar_t* text3, int size,
                    Position position, QRGBA color, qel::TAngle<double> angle,
                    qel::HorizontalAlignment::Enum horizontal, qel::VerticalAlignment::Enum vertical) {
    I_AddLabel(text1, text2, text3, size, position, color, angle, horizontal, vertical);
  };
  RefreshNormal = [this](std::int64_t index, Position normal) { I_RefreshNormal(index, normal); };
  Clear = [this] { ResetBuffer(); };
  Flush = [this] { I_Flush(); };
}

void ExportController_Callback::ResetFunctions() {
  for (int i = 21; i >= 0; --i) ResetFunction(i);
}

void ExportController_Callback::ResetFunction(int index) {
  switch (index) {
    case 0:
      Begin = nullptr;
      break;
    case 1:
      CreateLayerPointCloud = nullptr;
      break;
    case 2:
      CreateLayerMesh = nullptr;
      break;
    case 3:
      CreateLayerLines = nullptr;
      break;
    case 4:
      CloseLayer = nullptr;
      break;
    case 5:
      AddCoord = nullptr;
      break;
    case 6:
      AddCoordColor = nullptr;
      break;
    case 7:
      AddCoordNormal = nullptr;
      break;
    case 8:
      AddCoordTexcoord = nullptr;
      break;
    case 9:
      AddCoordColorNormal = nullptr;
      break;
    case 10:
      AddCoordColorTexcoord = nullptr;
      break;
    case 11:
      AddCoordNormalTexcoord = nullptr;
      break;
    case 12:
      AddCoordColorNormalTexcoord = nullptr;
      break;
    case 13:
      AddLine = nullptr;
      break;
    case 14:
      AddTriangle = nullptr;
      break;
    case 15:
      AddTriangleColor = nullptr;
      break;
    case 16:
      AddTexture = nullptr;
      break;
    case 17:
      AddRaster = nullptr;
      break;
    case 18:
      AddLabel = nullptr;
      break;
    case 19:
      RefreshNormal = nullptr;
      break;
    case 20:
      Clear = nullptr;
      break;
    case 21:
      Flush = nullptr;
      break;
    default:
      break;
  }
}

// ---- The buffer

void ExportController_Callback::ResetBuffer() {
  coords.clear();
  colors.clear();
  normals.clear();
  texcoords.clear();
  triangles.clear();
  triangleColors.clear();
  lines.clear();
  textureRgb.Free();
  textureRgba.Free();
}

bool ExportController_Callback::I_Begin() {
  ResetBuffer();
  return true;
}

void ExportController_Callback::I_CreateLayer(const wchar_t* name, BufferLayerKind kind, QRGB color) {
  ResetBuffer();
  layerColor = color;
  layerKind = kind;
  layerName = name ? name : L"";
}

bool ExportController_Callback::I_CloseLayer() {
  ResetBuffer();
  vertexBase = 0;
  return true;
}

void ExportController_Callback::I_AddCoord(Position p, const QRGBA* color, const Position* normal,
                                           const Texcoord* texcoord) {
  coords.push_back(p);
  if (color) colors.push_back(*color);
  if (normal) normals.push_back(*normal);
  if (texcoord) texcoords.push_back(*texcoord);
}

void ExportController_Callback::I_AddTexture(const std::uint8_t* pixels, qel::TPoint2d<int> size,
                                             int channels) {
  if (!pixels || size.x <= 0 || size.y <= 0) return;
  // A refused copy is reported by the raster and keeps the previous texture.
  if (channels == 3) {
    qel::Raster<QRGB> copy(reinterpret_cast<const QRGB*>(pixels), size);
    if (!copy.IsEmpty()) textureRgb = std::move(copy);
  } else if (channels == 4) {
    qel::Raster<QRGBA> copy(reinterpret_cast<const QRGBA*>(pixels), size);
    if (!copy.IsEmpty()) textureRgba = std::move(copy);
  }
}

void ExportController_Callback::I_AddLabel(const wchar_t* text1, const wchar_t* text2, const wchar_t* text3,
                                           int size, Position position, QRGBA color,
                                           qel::TAngle<double> angle,
                                           qel::HorizontalAlignment::Enum horizontal,
                                           qel::VerticalAlignment::Enum vertical) {
  if (CallbackLabel) CallbackLabel(text1, text2, text3, size, position, color, angle, horizontal, vertical);
}

void ExportController_Callback::I_RefreshNormal(std::int64_t index, Position normal) {
  const std::int64_t local = index - vertexBase;
  if (local < 0 || local >= static_cast<std::int64_t>(normals.size())) {
    qel::LogError();
    return;
  }
  normals[static_cast<std::size_t>(local)] = normal;
}

void ExportController_Callback::ColorsFromTexture() {
  const bool rgb = !textureRgb.IsEmpty();
  const qel::TPoint2d<int> size = rgb ? textureRgb.size : textureRgba.size;
  colors.reserve(texcoords.size());
  for (const Texcoord& t : texcoords) {
    const double x = (size.x - 1) * t.x, y = (size.y - 1) * t.y;
    if (rgb) {
      const QRGB c = SampleBilinear(textureRgb, x, y);
      colors.push_back(QRGBA(c.red, c.green, c.blue, 255));
    } else {
      colors.push_back(SampleBilinear(textureRgba, x, y));
    }
  }
}

void ExportController_Callback::I_Flush() {
  const wchar_t* name = layerName.c_str();
  switch (layerKind) {
    case BufferLayerKind::PointCloud:
      if (CallbackPointCloud)
        CallbackPointCloud(name, layerColor, Count(coords.size()), DataOrNull(coords), DataOrNull(colors));
      break;
    case BufferLayerKind::Mesh:
      if (CallbackMesh) {
        const std::uint8_t* pixels = nullptr;
        qel::TPoint2d<int> size{0, 0};
        int channels = 0;
        if (!textureRgb.IsEmpty()) {
          pixels = reinterpret_cast<const std::uint8_t*>(textureRgb.Data());
          size = textureRgb.size;
          channels = 3;
        } else if (!textureRgba.IsEmpty()) {
          pixels = reinterpret_cast<const std::uint8_t*>(textureRgba.Data());
          size = textureRgba.size;
          channels = 4;
        }
        if (colorsFromTexture && colors.empty() && !texcoords.empty() && channels != 0) ColorsFromTexture();
        for (TriangleIndex& t : triangles) {
          t.x -= vertexBase;
          t.y -= vertexBase;
          t.z -= vertexBase;
        }
        CallbackMesh(name, layerColor, Count(coords.size()), DataOrNull(coords), DataOrNull(colors),
                     DataOrNull(normals), DataOrNull(texcoords), Count(triangles.size()),
                     DataOrNull(triangles), DataOrNull(triangleColors), pixels, size, channels);
      }
      break;
    case BufferLayerKind::Lines:
      if (CallbackLines) {
        for (LineIndex& l : lines) {
          l.x -= vertexBase;
          l.y -= vertexBase;
        }
        CallbackLines(name, layerColor, Count(coords.size()), DataOrNull(coords), DataOrNull(colors),
                      Count(lines.size()), DataOrNull(lines));
      }
      break;
  }
  vertexBase += static_cast<std::int64_t>(coords.size());
  ResetBuffer();
}

namespace {

/// The four neighbours and weights of a bilinear sample; NaN coordinates sample at 0.
struct Bilinear {
  std::int64_t i00, i10, i01, i11;
  double w00, w10, w01, w11;
};

Bilinear Weights(qel::TPoint2d<int> size, double x, double y) {
  const double maxX = size.x - 1, maxY = size.y - 1;
  x = std::isnan(x) ? 0.0 : std::clamp(x, 0.0, maxX);
  y = std::isnan(y) ? 0.0 : std::clamp(y, 0.0, maxY);
  const double fx = x - std::floor(x), fy = y - std::floor(y);
  const int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
  const int x1 = std::min(x0 + 1, size.x - 1), y1 = std::min(y0 + 1, size.y - 1);
  const std::int64_t w = size.x;
  return {y0 * w + x0,         y0 * w + x1,   y1 * w + x0,   y1 * w + x1,
          (1 - fx) * (1 - fy), fx * (1 - fy), (1 - fx) * fy, fx * fy};
}

template <typename P, typename Channel>
std::uint8_t Mix(const P* px, const Bilinear& b, Channel channel) {
  const double v = channel(px[b.i00]) * b.w00 + channel(px[b.i10]) * b.w10 + channel(px[b.i01]) * b.w01 +
                   channel(px[b.i11]) * b.w11;
  return static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0));
}

}  // namespace

QRGB ExportController_Callback::SampleBilinear(const qel::Raster<QRGB>& raster, double x, double y) {
  if (raster.IsEmpty()) return {};
  const Bilinear b = Weights(raster.size, x, y);
  const QRGB* px = raster.Data();
  return QRGB(Mix(px, b, [](const QRGB& p) { return p.red; }),
              Mix(px, b, [](const QRGB& p) { return p.green; }),
              Mix(px, b, [](const QRGB& p) { return p.blue; }));
}

QRGBA ExportController_Callback::SampleBilinear(const qel::Raster<QRGBA>& raster, double x, double y) {
  if (raster.IsEmpty()) return {};
  const Bilinear b = Weights(raster.size, x, y);
  const QRGBA* px = raster.Data();
  return QRGBA(
      Mix(px, b, [](const QRGBA& p) { return p.red; }), Mix(px, b, [](const QRGBA& p) { return p.green; }),
      Mix(px, b, [](const QRGBA& p) { return p.blue; }), Mix(px, b, [](const QRGBA& p) { return p.alpha; }));
}

}  // namespace qge
