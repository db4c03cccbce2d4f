// The geometry calls: every library of the process fills the one store through these, and the host writes it.

#include <qel/QelGeometryExporter.h>

#include <cstdio>
#include <random>
#include <string>

#include "pdf3d/exporter.h"
#include "pdf3d/imagecodec.h"
#include "platform/platform.h"
#include "qelgeometryexporter/simpleexporter/pdf3d/pdf3dconverter.h"
#include "qelgeometryexporter/store/exportstore.h"
#include "qellibrary/dllentry/guarded.h"
#include "qellibrary/files/outputguard.h"
#include "qellibrary/log/log.h"

namespace {

namespace api = QelGeometryExporter;
using qge::ExportLayer;
using qge::LayerKind;
using qge::Store;

qel::TPoint3d<double> Point(const api::Point3d& p) { return {p.x, p.y, p.z}; }
qel::TPoint2d<double> Point(const api::Point2d& p) { return {p.x, p.y}; }
qel::TPoint2d<int> Size(const api::Point2i& p) { return {p.x, p.y}; }
QRGB Colour(const api::Rgb& c) { return {c.red, c.green, c.blue}; }
QRGBA Colour(const api::Rgba& c) { return {c.red, c.green, c.blue, c.alpha}; }
// Narrows an enum to the byte that the store keeps. Values above 255 would wrap, 256 becoming 0,
// so the API enums have to stay within a byte.
std::uint8_t Byte(auto value) { return static_cast<std::uint8_t>(value); }

/// Runs `body` on the current layer; without one the call does nothing.
template <class Body>
void OnCurrentLayer(Body&& body, std::source_location where = std::source_location::current()) {
  // The default argument of `where` is evaluated at the call, so it names the exported function,
  // such as AddLine, and not this helper. Leaving it out here would give Guarded the same place
  // for every call.
  qel::Guarded(
      [&] {
        if (ExportLayer* layer = Store().Current()) body(*layer);
      },
      where);
}

// Shared by the three layer exports. Like OnCurrentLayer it takes the caller's location by default
// and passes it on to Guarded.
void CreateLayer(LayerKind kind, const wchar_t* name, std::uint8_t normalMode, std::uint8_t colouringMode,
                 QRGB colour, std::source_location where = std::source_location::current()) {
  qel::Guarded([&] { Store().CreateLayer(kind, name, normalMode, colouringMode, colour); }, where);
}

}  // namespace

QEL_EXPORT(QelGeometryExporter, Begin)
QEL_EXPORT(QelGeometryExporter, Clear)
QEL_EXPORT(QelGeometryExporter, CreateLayerPointCloud)
QEL_EXPORT(QelGeometryExporter, CreateLayerMesh)
QEL_EXPORT(QelGeometryExporter, CreateLayerLines)
QEL_EXPORT(QelGeometryExporter, CloseLayer)
QEL_EXPORT(QelGeometryExporter, AddCoord)
QEL_EXPORT(QelGeometryExporter, AddCoordColor)
QEL_EXPORT(QelGeometryExporter, AddCoordNormal)
QEL_EXPORT(QelGeometryExporter, AddCoordTexcoord)
QEL_EXPORT(QelGeometryExporter, AddCoordColorNormal)
QEL_EXPORT(QelGeometryExporter, AddCoordColorTexcoord)
QEL_EXPORT(QelGeometryExporter, AddCoordNormalTexcoord)
QEL_EXPORT(QelGeometryExporter, AddCoordColorNormalTexcoord)
QEL_EXPORT(QelGeometryExporter, AddLine)
QEL_EXPORT(QelGeometryExporter, AddTriangle)
QEL_EXPORT(QelGeometryExporter, AddTriangleColor)
QEL_EXPORT(QelGeometryExporter, AddTexture)
QEL_EXPORT(QelGeometryExporter, AddRaster)
QEL_EXPORT(QelGeometryExporter, AddLabel)
QEL_EXPORT(QelGeometryExporter, RefreshNormal)
QEL_EXPORT(QelGeometryExporter, ExportToPDF3D)
QEL_EXPORT(QelGeometryExporter, TestPDF3D)

extern "C" {

// Empties the store exactly as Clear does. The result is a constant true: it does not depend on
// how the guarded call went.
bool Begin() {
  qel::Guarded([] { Store().Clear(); });
  return true;
}

void Clear() {
  qel::Guarded([] { Store().Clear(); });
}

// Point clouds and lines have no normal mode to choose, so both pass 0 for it; only
// CreateLayerMesh takes one from the host.
void CreateLayerPointCloud(const wchar_t* name, api::MeshColoringMode coloring, api::Rgb color) {
  CreateLayer(LayerKind::PointCloud, name, 0, Byte(coloring), Colour(color));
}

void CreateLayerMesh(const wchar_t* name, api::SquareMeshNormalMode normals, api::MeshColoringMode coloring,
                     api::Rgb color) {
  CreateLayer(LayerKind::Mesh, name, Byte(normals), Byte(coloring), Colour(color));
}

void CreateLayerLines(const wchar_t* name, api::MeshColoringMode coloring, api::Rgb color) {
  CreateLayer(LayerKind::Lines, name, 0, Byte(coloring), Colour(color));
}

// A host that exports with its last layer still open loses nothing by it, because ExportStoreToPdf
// calls EndLayer itself before it converts. As with Begin, the result is constant.
bool CloseLayer() {
  qel::Guarded([] { Store().EndLayer(); });
  return true;
}

void AddCoord(api::Point3d position) {
  // AddVertex takes its optional parts as pointers in the order colour, normal, texture
  // coordinate, and null marks a part as absent. The eight AddCoord calls differ only in which of
  // the three they fill.
  OnCurrentLayer([&](ExportLayer& layer) { layer.AddVertex(Point(position), nullptr, nullptr, nullptr); });
}

void AddCoordColor(api::Point3d position, api::Rgba color) {
  OnCurrentLayer([&](ExportLayer& layer) {
    // The converted value needs a name because AddVertex wants its address; the local lives until
    // that call returns.
    const QRGBA c = Colour(color);
    layer.AddVertex(Point(position), &c, nullptr, nullptr);
  });
}

void AddCoordNormal(api::Point3d position, api::Point3d normal) {
  OnCurrentLayer([&](ExportLayer& layer) {
    const auto n = Point(normal);
    layer.AddVertex(Point(position), nullptr, &n, nullptr);
  });
}

void AddCoordTexcoord(api::Point3d position, api::Point2d texcoord) {
  OnCurrentLayer([&](ExportLayer& layer) {
    const auto t = Point(texcoord);
    layer.AddVertex(Point(position), nullptr, nullptr, &t);
  });
}

void AddCoordColorNormal(api::Point3d position, api::Rgba color, api::Point3d normal) {
  OnCurrentLayer([&](ExportLayer& layer) {
    const QRGBA c = Colour(color);
    const auto n = Point(normal);
    layer.AddVertex(Point(position), &c, &n, nullptr);
  });
}

void AddCoordColorTexcoord(api::Point3d position, api::Rgba color, api::Point2d texcoord) {
  OnCurrentLayer([&](ExportLayer& layer) {
    const QRGBA c = Colour(color);
    const auto t = Point(texcoord);
    layer.AddVertex(Point(position), &c, nullptr, &t);
  });
}

void AddCoordNormalTexcoord(api::Point3d position, api::Point3d normal, api::Point2d texcoord) {
  OnCurrentLayer([&](ExportLayer& layer) {
    const auto n = Point(normal);
    const auto t = Point(texcoord);
    layer.AddVertex(Point(position), nullptr, &n, &t);
  });
}

void AddCoordColorNormalTexcoord(api::Point3d position, api::Rgba color, api::Point3d normal,
                                 api::Point2d texcoord) {
  OnCurrentLayer([&](ExportLayer& layer) {
    const QRGBA c = Colour(color);
    const auto n = Point(normal);
    const auto t = Point(texcoord);
    layer.AddVertex(Point(position), &c, &n, &t);
  });
}

void AddLine(std::int64_t a, std::int64_t b) {
  // Indices go to the layer as the host gave them, with no range check at this level.
  OnCurrentLayer([&](ExportLayer& layer) { layer.AddLine(a, b); });
}

void AddTriangle(std::int64_t a, std::int64_t b, std::int64_t c) {
  OnCurrentLayer([&](ExportLayer& layer) { layer.AddTriangle(a, b, c); });
}

void AddTriangleColor(std::int64_t a, std::int64_t b, std::int64_t c, api::Rgba color) {
  // The extra argument selects the AddTriangle overload that takes a colour for the triangle.
  OnCurrentLayer([&](ExportLayer& layer) { layer.AddTriangle(a, b, c, Colour(color)); });
}

void AddTexture(const std::uint8_t* pixels, api::Point2i size, int channels) {
  OnCurrentLayer([&](ExportLayer& layer) { layer.SetTexture(pixels, Size(size), channels); });
}

void AddRaster(const std::uint8_t* pixels, api::Point2i size, api::MinMax2d placement) {
  // Rasters belong to the store and not to a layer, so this works with no layer open. The
  // rectangle is not checked until export: a placement from (0, 0) to (10, 0) has area 10 * 0 = 0,
  // which makes AddLocatedRaster fail and the whole export with it.
  qel::Guarded([&] {
    qel::TMinMax2d<double> rectangle;
    rectangle.min = Point(placement.min);
    rectangle.max = Point(placement.max);
    Store().AddRaster(pixels, Size(size), rectangle);
  });
}

void AddLabel(const wchar_t* name, const wchar_t* text, const wchar_t* fontName, int fontSize,
              api::Point3d position, api::Rgba color, api::Angle angle, api::HorizontalAlignment horizontal,
              api::VerticalAlignment vertical) {
  qel::Guarded([&] {
    qge::ExportLabel label;
    // Assigning a null pointer to a std::wstring is undefined, so a null string is stored as an
    // empty one.
    label.name = name ? name : L"";
    label.text = text ? text : L"";
    label.fontName = fontName ? fontName : L"";
    label.fontSize = fontSize;
    label.position = Point(position);
    label.colour = Colour(color);
    // Kept in degrees. The converter treats exactly 0 and 90 as cases of their own and turns the
    // rest into radians, 45 becoming about 0.785; an angle that is not finite fails the export.
    label.angle = angle.degrees;
    // The converter casts these bytes back to the API enums. A horizontal value other than Right
    // or Center anchors at 0, as does a vertical one other than Top or Center.
    label.horizontalAlignment = Byte(horizontal);
    label.verticalAlignment = Byte(vertical);
    Store().AddLabel(std::move(label));
  });
}

void RefreshNormal(std::int64_t index, api::Point3d normal) {
  OnCurrentLayer([&](ExportLayer& layer) { layer.RefreshNormal(index, Point(normal)); });
}

bool ExportToPDF3D(const wchar_t* path, const api::Pdf3dExportParameters* parameters,
                   api::ProgressCallback callback) {
  return qel::Guarded(false, [&] {
    // Tested first, because the parameters are dereferenced for the export below.
    if (!parameters) return qel::Fail("No export parameters");
    // Fixed here: a host that changes its folder during the call changes nothing of where it writes.
    const std::wstring output = qel::platform::AbsolutePath(path ? path : L"");
    // This library holds no file; the libraries beside it hold theirs open. Any other file that the host
    // holds open is replaced by a rename, which leaves its readers the file they opened.
    if (!qel::OutputGuard().KeepLibraryFilesOpenInProcess().Allows(output)) return false;
    // The store is passed as mutable since the export closes its open layer. No Clear is called
    // here, so a host that wants a fresh scene calls Begin or Clear itself.
    return qge::ExportStoreToPdf(Store(), output, *parameters, callback);
  });
}

// Runs the PDF writer on a small scene of its own, without the store or the converter. It reads
// test.jpg and test2.jpg and writes test.pdf, all relative to the current folder, and returns 0 on
// success or 1 after printing the step that failed.
int TestPDF3D() {
  return qel::Guarded(1, [] {
    std::printf("Version: %s\n", pdf3d::WriterVersion());
    const std::optional<pdf3d::Image> images[2] = {pdf3d::LoadImageFile("test.jpg"),
                                                   pdf3d::LoadImageFile("test2.jpg")};
    if (!images[0]) {
      std::printf("Could not load test.jpg image! Aborting...\n");
      return 1;
    }
    if (!images[1]) {
      std::printf("Could not load test2.jpg image! Aborting...\n");
      return 1;
    }
    pdf3d::Scene scene;
    // The fixed seed gives the same random sequence in each run, so results can be compared
    // between runs.
    std::mt19937 random(20240601);
    std::uniform_real_distribution<double> place(-100, 100);
    for (int i = 0; i < 8; ++i) {
      // Quads 0 to 3 show the first image, 4 to 7 the second.
      const pdf3d::Image& image = *images[i < 4 ? 0 : 1];
      pdf3d::Model node;
      node.name = "label" + std::to_string(i);
      node.useTextureCoordinates = true;
      node.material.ambient = node.material.diffuse = {1, 1, 1, 1};
      // Braced initialisers are evaluated left to right, so x, y and z take their draws in a fixed
      // order.
      const pdf3d::Vec3 at{place(random), place(random), place(random)};
      // Keeps the picture's proportions: 400 by 300 pixels gives 20.0 * 300 / 400 = 15. The 20.0
      // makes the division a floating one, and the lower bound of 1 avoids dividing by a zero
      // width.
      const double width = 20, height = 20.0 * image.height / std::max<std::uint32_t>(image.width, 1);
      for (int corner = 0; corner < 4; ++corner) {
        // Corners 0 to 3 become (0,0), (1,0), (1,1) and (0,1), counter-clockwise seen from +z,
        // which agrees with the normal (0, 0, 1).
        const double u = (corner == 1 || corner == 2) ? 1 : 0, v = corner >= 2 ? 1 : 0;
        node.AppendPoint(at + pdf3d::Vec3{u * width, v * height, 0});
        node.AppendNormal({0, 0, 1});
        node.AppendTextureCoordinate({u, v});
      }
      // Both triangles share the diagonal from corner 0 to corner 2 and keep the same winding.
      node.AppendTriangle(0, 1, 2);
      node.AppendTriangle(0, 2, 3);
      // The picture's top row goes to the top of the quad.
      std::vector<std::uint8_t> rows(image.pixels.size());
      // Bytes in one row, without padding. Widening the width first keeps the product out of
      // 32-bit arithmetic.
      const std::size_t stride = std::size_t{image.width} * image.channels;
      for (std::uint32_t y = 0; y < image.height; ++y) {
        // Reverses the row order: with a height of 3, row 0 is filled from source row 2 and row 2
        // from source row 0.
        std::copy_n(&image.pixels[(image.height - 1 - y) * stride], stride, &rows[y * stride]);
      }
      node.SetTexture(image.width, image.height, image.channels, std::move(rows));
      scene.AddModel(std::move(node));
    }
    pdf3d::View view;
    view.name = "Main";
    // Placed at z = 300 and facing -z. The quads lie between z = -100 and 100, so all of them are
    // in front of it and turn their normals towards it.
    view.frame = pdf3d::FrameFromVectors({0, 0, 300}, {0, 0, -1}, {0, 1, 0});
    scene.AddView(view);
    pdf3d::Light light;
    light.name = "WhiteLight";
    light.frame = pdf3d::FrameFromVectors({}, {0, 0, -1}, {0, 1, 0});
    scene.AddLight(light);

    pdf3d::ConversionManager conversion;
    // Registered by address, so the scene must outlive the conversion; declaring it earlier
    // ensures that, as locals are destroyed in reverse order.
    conversion.RegisterScene(&scene);
    if (!conversion.Initialize(pdf3d::ConversionTarget::U3d)) {
      std::printf("error initializing 3D scene\n");
      return 1;
    }
    if (!conversion.Convert()) {
      std::printf("error converting 3D scene\n");
      return 1;
    }
    pdf3d::SceneOptions options;
    options.SetMargins(25, 25, 25, 25);
    pdf3d::Exporter exporter;
    exporter.Initialize(pdf3d::ExportTarget::Pdf);
    exporter.SetOutputFile("test.pdf");
    exporter.BeginDocument(pdf3d::DocumentMode::Create);
    // Uses the result of the conversion, so Convert must have succeeded and `conversion` must
    // still exist. PDF3DConverter::Execute follows the same order: output file, BeginDocument,
    // ExportPage, then WriteAndClose.
    if (!exporter.ExportPage(conversion.Result(), options)) {
      std::printf("error exporting PDF page\n");
      return 1;
    }
    if (!exporter.WriteAndClose()) {
      std::printf("error writing file and closing PDF\n");
      return 1;
    }
    return 0;
  });
}

}  // extern "C"
