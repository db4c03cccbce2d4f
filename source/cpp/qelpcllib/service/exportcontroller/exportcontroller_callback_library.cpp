/*
 * Binds the set's callables to functions of a shared library that is loaded at the first call of a
 * forwarding member. The private constructor fills the callables through four Bind functions, and
 * the forwarding ones hold a copy of an ExportFinder. On a call the finder asks Exporter for the
 * process-wide table of function pointers, and the callable converts its arguments to the
 * library's records and forwards them. If the pointer is null, the finder sets the failed flag of
 * its set and the call is dropped. The table is shared by all sets, the flag belongs to one.
 */
#include "qelpcllib/service/exportcontroller/exportcontroller_callback.h"

#include <bit>
#include <mutex>
#include <utility>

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

// Copies the bytes of one record type into another. bit_cast compiles only for trivially copyable
// types of equal size, but it does not compare the order of the fields.
template <typename To, typename From>
To As(const From& v) {
  return std::bit_cast<To>(v);
}

/// A handle of a loaded library, given back when it goes.
class ModuleHandle {
 public:
  ModuleHandle() = default;
  explicit ModuleHandle(void* module) : module_(module) {}
  // The source is left with null, so a module has one owner and is given back once. Declaring the
  // moves also removes the copies, which makes ExporterLibrary move-only.
  ModuleHandle(ModuleHandle&& other) noexcept : module_(std::exchange(other.module_, nullptr)) {}
  ModuleHandle& operator=(ModuleHandle&& other) noexcept {
    if (this != &other) {
      // The module held so far is given back before the new one is taken; the self-test above
      // keeps a handle from unloading the module it is about to keep.
      qel::platform::UnloadModule(module_);
      module_ = std::exchange(other.module_, nullptr);
    }
    return *this;
  }
  // Also runs for handles that are empty or were moved from, and then passes null.
  ~ModuleHandle() { qel::platform::UnloadModule(module_); }
  void* get() const { return module_; }

 private:
  void* module_ = nullptr;
};

/// The exporter library's exports, resolved on its own handle.
struct ExporterLibrary {
  // The pointers are typed by the library's own header, so a call with arguments that do not fit
  // its declaration fails to compile. Null means the export was not found.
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
  /// Held as long as this library stays loaded: the exporter, and the store in it, go when it goes.
  ModuleHandle handle;
  std::wstring error;  ///< Why the library or an export is missing; empty when all were found.
};

// A local static is built at first use, so the folder can be set even while other static objects
// are still being initialised.
std::mutex& FolderMutex() {
  static std::mutex m;
  return m;
}
std::wstring& FolderOverride() {
  static std::wstring folder;
  return folder;
}

// Needs library.handle to be set already. The first missing name is kept: if AddLine and Clear are
// both absent, error names AddLine, which is resolved first. The other slots are still filled, so
// one missing export does not disable the rest.
template <typename F>
void Resolve(ExporterLibrary& library, F*& slot, const char* name) {
  slot = reinterpret_cast<F*>(qel::platform::FindSymbol(library.handle.get(), name));
  if (!slot && library.error.empty()) library.error = L"export missing: " + qel::ToWide(name);
}

/// Loads the library once, from the folder of the library that holds this code, and keeps it until this one
/// is unloaded.
const ExporterLibrary& Exporter() {
  // The initialiser of a local static runs once even if several threads arrive together; the
  // others wait for it. A failed load is kept as well, so later calls find the same error and do
  // not try again.
  static const ExporterLibrary library = [] {
    ExporterLibrary l;
    std::wstring folder;
    {
      // The folder is copied under the lock and the lock is released before loading, so
      // SetGeometryExporterFolder does not wait for the load.
      std::lock_guard lock(FolderMutex());
      folder = FolderOverride();
    }
    // The address of this function tells the platform layer which loaded module contains this
    // code.
    if (folder.empty()) folder = qel::platform::ModuleFolder(reinterpret_cast<const void*>(&Exporter));
    const std::wstring path = folder + L"/libQelGeometryExporter.so";
    l.handle = ModuleHandle(qel::platform::LoadModule(path));
    // Returning here leaves each slot null, so every forwarded call fails with the stored reason.
    if (!l.handle.get()) {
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

/// Finds an export when a member is called, so that building a set needs no library. A missing library or
/// export is logged once per set, and the set reports the failure to its request.
class ExportFinder {
 public:
  // Keeps the address of the flag, so the set has to stay in place as long as its callables are
  // used.
  explicit ExportFinder(bool& failed) : failed_(&failed) {}

  // Takes a pointer to a member of ExporterLibrary, so one template serves all exports and returns
  // each with its own function type. Callers have to test the result for null.
  template <typename F>
  F* operator()(F* ExporterLibrary::* slot) const {
    const ExporterLibrary& library = Exporter();
    if (library.*slot) return library.*slot;
    // The flag doubles as the mark that the set has already logged. It is tested before it is set,
    // so the first failure writes the message and later ones stay silent.
    if (!*failed_) qel::LogError(qel::ToNarrow(library.error.empty() ? L"export missing" : library.error));
    *failed_ = true;
    return nullptr;
  }

 private:
  bool* failed_;
};

/// Begin and closing, the three layer kinds, and Clear.
void BindLayerExports(ExportController_Callback& set, const ExportFinder& get) {
  set.Begin = [get] {
    auto f = get(&ExporterLibrary::Begin);
    // False means either that the export is missing or that it returned false itself; only the
    // first marks the set failed.
    return f && f();
  };
  // The modes pass unconverted because ColoringMode and NormalMode are aliases of the library's
  // own enums, while the colour is a separate type and goes through As.
  set.CreateLayerPointCloud = [get](const wchar_t* name, ColoringMode coloring, QRGB color) {
    if (auto f = get(&ExporterLibrary::CreateLayerPointCloud)) f(name, coloring, As<gx::Rgb>(color));
  };
  set.CreateLayerMesh = [get](const wchar_t* name, NormalMode normals, ColoringMode coloring, QRGB color) {
    if (auto f = get(&ExporterLibrary::CreateLayerMesh)) f(name, normals, coloring, As<gx::Rgb>(color));
  };
  set.CreateLayerLines = [get](const wchar_t* name, ColoringMode coloring, QRGB color) {
    if (auto f = get(&ExporterLibrary::CreateLayerLines)) f(name, coloring, As<gx::Rgb>(color));
  };
  set.CloseLayer = [get] {
    auto f = get(&ExporterLibrary::CloseLayer);
    // As with Begin, a false returned by the export does not mark the set failed.
    return f && f();
  };
  set.Clear = [get] {
    if (auto f = get(&ExporterLibrary::Clear)) f();
  };
}

/// The eight vertex variants and the normal refresh.
void BindVertexExports(ExportController_Callback& set, const ExportFinder& get) {
  set.AddCoord = [get](Position p) {
    if (auto f = get(&ExporterLibrary::AddCoord)) f(As<gx::Point3d>(p));
  };
  set.AddCoordColor = [get](Position p, QRGBA c) {
    if (auto f = get(&ExporterLibrary::AddCoordColor)) f(As<gx::Point3d>(p), As<gx::Rgba>(c));
  };
  set.AddCoordNormal = [get](Position p, Position n) {
    if (auto f = get(&ExporterLibrary::AddCoordNormal)) f(As<gx::Point3d>(p), As<gx::Point3d>(n));
  };
  set.AddCoordTexcoord = [get](Position p, Texcoord t) {
    if (auto f = get(&ExporterLibrary::AddCoordTexcoord)) f(As<gx::Point3d>(p), As<gx::Point2d>(t));
  };
  set.AddCoordColorNormal = [get](Position p, QRGBA c, Position n) {
    if (auto f = get(&ExporterLibrary::AddCoordColorNormal))
      f(As<gx::Point3d>(p), As<gx::Rgba>(c), As<gx::Point3d>(n));
  };
  set.AddCoordColorTexcoord = [get](Position p, QRGBA c, Texcoord t) {
    if (auto f = get(&ExporterLibrary::AddCoordColorTexcoord))
      f(As<gx::Point3d>(p), As<gx::Rgba>(c), As<gx::Point2d>(t));
  };
  set.AddCoordNormalTexcoord = [get](Position p, Position n, Texcoord t) {
    if (auto f = get(&ExporterLibrary::AddCoordNormalTexcoord))
      f(As<gx::Point3d>(p), As<gx::Point3d>(n), As<gx::Point2d>(t));
  };
  set.AddCoordColorNormalTexcoord = [get](Position p, QRGBA c, Position n, Texcoord t) {
    if (auto f = get(&ExporterLibrary::AddCoordColorNormalTexcoord))
      f(As<gx::Point3d>(p), As<gx::Rgba>(c), As<gx::Point3d>(n), As<gx::Point2d>(t));
  };
  // The index is passed on as the exporter gave it, counted over the whole layer; no piece offset
  // is taken off, because this binding hands over no pieces.
  set.RefreshNormal = [get](std::int64_t index, Position normal) {
    if (auto f = get(&ExporterLibrary::RefreshNormal)) f(index, As<gx::Point3d>(normal));
  };
}

/// Lines and triangles by vertex index.
void BindLineAndTriangleExports(ExportController_Callback& set, const ExportFinder& get) {
  // Indices go through unchanged as 64-bit values and are not checked against the number of
  // vertices added.
  set.AddLine = [get](std::int64_t a, std::int64_t b) {
    if (auto f = get(&ExporterLibrary::AddLine)) f(a, b);
  };
  set.AddTriangle = [get](std::int64_t a, std::int64_t b, std::int64_t c) {
    if (auto f = get(&ExporterLibrary::AddTriangle)) f(a, b, c);
  };
  set.AddTriangleColor = [get](std::int64_t a, std::int64_t b, std::int64_t c, QRGBA color) {
    if (auto f = get(&ExporterLibrary::AddTriangleColor)) f(a, b, c, As<gx::Rgba>(color));
  };
}

/// Textures, rasters and labels.
void BindImageAndLabelExports(ExportController_Callback& set, const ExportFinder& get) {
  // The pixel pointer is forwarded without a copy or a check of size and channels.
  set.AddTexture = [get](const std::uint8_t* pixels, qel::TPoint2d<int> size, int channels) {
    if (auto f = get(&ExporterLibrary::AddTexture)) f(pixels, As<gx::Point2i>(size), channels);
  };
  set.AddRaster = [get](const std::uint8_t* pixels, qel::TPoint2d<int> size,
                        qel::TMinMax2d<double> placement) {
    if (auto f = get(&ExporterLibrary::AddRaster))
      f(pixels, As<gx::Point2i>(size), As<gx::MinMax2d>(placement));
  };
  set.AddLabel = [get](const wchar_t* text1, const wchar_t* text2, const wchar_t* text3, int size,
                       Position position, QRGBA color, qel::TAngle<double> angle,
                       qel::HorizontalAlignment::Enum horizontal, qel::VerticalAlignment::Enum vertical) {
    if (auto f = get(&ExporterLibrary::AddLabel))
      f(text1, text2, text3, size, As<gx::Point3d>(position), As<gx::Rgba>(color), As<gx::Angle>(angle),
        static_cast<gx::HorizontalAlignment>(horizontal), static_cast<gx::VerticalAlignment>(vertical));
  };
}

}  // namespace

// Takes effect only before the first forwarded call of any set, since Exporter reads the folder
// once.
void SetGeometryExporterFolder(const std::wstring& folder) {
  std::lock_guard lock(FolderMutex());
  FolderOverride() = folder;
}

// The returned temporary is built directly in the caller's variable, which works although copy and
// move are deleted. The captured address of failed_ is therefore that of the final object.
ExportController_Callback ExportController_Callback::ConstructForLibrary() {
  return ExportController_Callback(LibraryTag{});
}

ExportController_Callback::ExportController_Callback(LibraryTag) {
  // failed_ already has its initial value here, as member initialisers run before the constructor
  // body.
  const ExportFinder get(failed_);
  BindLayerExports(*this, get);
  BindVertexExports(*this, get);
  BindLineAndTriangleExports(*this, get);
  BindImageAndLabelExports(*this, get);
  // The exporter keeps every layer itself: nothing to hand over per piece.
  Flush = [] {};
}

}  // namespace qge
