/*
 * Calculates water flow routes on the current mesh into a route file, and serves such files to the
 * host by id. A calculation needs the current mesh and its checker but opens no route file; a
 * separate open call gives the id that the later calls look up in the library's registry, without
 * using the mesh. The host's polygon and simplification record go through two shared helpers,
 * which copy and check them before a route file works with them. Drawing takes two steps, one that
 * prepares the view arrays and one that draws them, while the two exports run the same geometry
 * export with different receivers.
 */
#include <qel/QelTriMesh.h>

#include <cmath>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "platform/platform.h"
#include "qellibrary/dllentry/guarded.h"
#include "qellibrary/files/paths.h"
#include "qellibrary/files/replacingfile.h"
#include "qellibrary/geometry/point.h"
#include "qellibrary/log/log.h"
#include "qellibrary/opengl/glstate.h"
#include "qellibrary/opengl/viewmatrixes.h"
#include "qellibrary/text/text.h"
#include "qelpcllib/service/contours/filterablecollection.h"
#include "qeltrimesh/dllentries/trimeshlibrary.h"
#include "qeltrimesh/processing/waterflow/routeexport.h"
#include "qeltrimesh/processing/waterflow/routeviewer.h"
#include "qeltrimesh/processing/waterflow/wfrrecognizerexecuter.h"

// Parameters and simplification are copied byte by byte from the host's records; route
// coordinates, region records and points are handed out by pointer cast. Members must also agree
// in order and type, which a comparison of sizes cannot show.
static_assert(sizeof(QelTriMesh::WaterFlowParameters) == sizeof(qtrm::WfrParameters));
static_assert(sizeof(QelTriMesh::RouteSimplification) == sizeof(qtrm::WfrSimplifyParameters));
static_assert(sizeof(QelTriMesh::RouteCoord) == sizeof(qtrm::WfrRouteCoord));
static_assert(sizeof(QelTriMesh::RegionParameters) == sizeof(qtrm::QwfrRegionParameters));
static_assert(sizeof(QelTriMesh::Point3d) == sizeof(qel::TPoint3d<double>));

namespace qtrm {
namespace {

/// The route file open under `id`; null (logged with the export's `site`) when the id is not open.
qtrm::QwfrFile* FindRouteFile(std::int32_t id, qel::Site site) {
  qtrm::QwfrFile* file = Library().routeFiles.Find(id);
  if (!file) qel::LogError(site);
  return file;
}

/// The host's region selection into `selection`. False (logged) for a vertex that is not finite where the
/// mode reads the polygon: no region holds it or lies inside a polygon through it.
bool TakeSelection(const QelTriMesh::Point2d* points, std::int32_t count, std::uint8_t mode,
                   WfrRegionSelection& selection) {
  selection.mode = mode;
  // A missing polygon is no error in any mode: the polygon stays empty and the mode is passed on.
  if (!points || count <= 0) return true;
  // In mode All the vertices are not tested, so a NaN among them does not stop the call, although
  // they are still copied below.
  if (static_cast<WfrSelectionMode>(mode) != WfrSelectionMode::All && !qel::AllFiniteXy(points, count))
    return qel::Fail("a vertex of the region polygon is not finite");
  for (std::int32_t i = 0; i < count; ++i) selection.polygon.push_back({points[i].x, points[i].y});
  return true;
}

// The simplification's flags are handed to the contour filter's check as they are: each names the filter's
// test of the same value by the same bit.
static_assert(static_cast<std::uint32_t>(WfrSimplifyFlag::MaximumAngle) ==
                      static_cast<std::uint32_t>(qpcd::FilterFlag::MaximumAngle) &&
                  static_cast<std::uint32_t>(WfrSimplifyFlag::MinimumAngle) ==
                      static_cast<std::uint32_t>(qpcd::FilterFlag::MinimumAngle) &&
                  static_cast<std::uint32_t>(WfrSimplifyFlag::Distance) ==
                      static_cast<std::uint32_t>(qpcd::FilterFlag::Distance),
              "the route simplification's flags are the contour filter's bits of the same tests");

/// The host's simplification record (null: none) into `copy`. False (logged) for a NaN value that a set flag
/// reads, as for the contour filter, whose tests these are.
bool TakeSimplification(const QelTriMesh::RouteSimplification* given, WfrSimplifyParameters& copy) {
  // Null keeps the values the record was constructed with, and these go through the same check as
  // the host's.
  if (given) std::memcpy(static_cast<void*>(&copy), given, sizeof copy);
  // Only the members that both records share are filled in, and the mask passed below limits the
  // check to the three tests. With just the Distance flag set, a NaN minimum angle is accepted,
  // because nothing reads it.
  qpcd::FilterParameters tests;
  tests.flags = copy.flags;
  tests.distance = copy.distanceTolerance;
  tests.minimumAngle = copy.minimumAngle;
  tests.maximumAngle = copy.maximumAngle;
  return qpcd::CheckFilterValues(tests, static_cast<std::uint32_t>(WfrSimplifyFlag::MaximumAngle) |
                                            static_cast<std::uint32_t>(WfrSimplifyFlag::MinimumAngle) |
                                            static_cast<std::uint32_t>(WfrSimplifyFlag::Distance));
}

// A missing colour is black and not an error, so callers pass the host's pointers on without a
// test.
qel::QRGB Colour(const QelTriMesh::Rgb* c) {
  return c ? qel::QRGB{c->red, c->green, c->blue} : qel::QRGB{0, 0, 0};
}

}  // namespace

/// Releases what a route file holds and closes its stream.
bool CloseRouteFile(QwfrFile& file) {
  // The view buffers are released along with the stream, since closing the file alone would not
  // pass through the viewer. The result speaks only for the stream.
  QwfrViewer::DeleteViewBuffers(file);
  return file.Close();
}

/// Forgets every open route file of `path`, by whatever name it was opened, as a new file replaces it.
void ForgetRouteFiles(const std::wstring& path);

void ForgetRouteFiles(const std::wstring& path) {
  // The ids are collected first and closed in a second loop: closing inside ForEach would change
  // the registry while it is being walked.
  std::vector<std::int32_t> replaced;
  Library().routeFiles.ForEach([&](std::int32_t id, const QwfrFile& file) {
    // The stream is tested first, so a closed file's name is never compared with the path.
    if (file.stream.is_open() && qel::IsSameFile(file.GetFileName(), path)) replaced.push_back(id);
  });
  for (const std::int32_t id : replaced) {
    // Find needs no null test, because the id was just read from the registry. The result of
    // closing is not used: the entry goes either way.
    CloseRouteFile(*Library().routeFiles.Find(id));
    Library().routeFiles.Close(id);
  }
}

}  // namespace qtrm

QEL_EXPORT(QelTriMesh, QwfrCalculate)
QEL_EXPORT(QelTriMesh, QwfrOpen)
QEL_EXPORT(QelTriMesh, QwfrClose)
QEL_EXPORT(QelTriMesh, QwfrGetConstants)
QEL_EXPORT(QelTriMesh, QwfrCalculateRegionParameters)
QEL_EXPORT(QelTriMesh, QwfrGetSelectedBorderRoute)
QEL_EXPORT(QelTriMesh, QwfrSelectRoute)
QEL_EXPORT(QelTriMesh, QwfrCalculateColorByCoord)
QEL_EXPORT(QelTriMesh, QwfrCalculateViewArrays)
QEL_EXPORT(QelTriMesh, QwfrView)
QEL_EXPORT(QelTriMesh, GeometryExporter_AddQwfrData)
QEL_EXPORT(QelTriMesh, CallbackQwfrData)

using qtrm::Library;

extern "C" {

// Writes the route file but does not open it; the host calls QwfrOpen for an id afterwards. The
// order matters: values and names are checked first, then the routes are calculated into a file
// beside the output, and only a complete result takes the output's place.
bool QwfrCalculate(const QelTriMesh::WaterFlowParameters* parameters, const wchar_t* path,
                   QelTriMesh::ProgressCallback callback) {
  return qel::Guarded(false, [&] {
    qtrm::TriMeshFileWithAdditions* current = qtrm::CurrentFileAndChecker(qel::Site{27});
    if (!current) return false;
    qtrm::WfrParameters copy;
    // Without a record from the host the routes are calculated with the values the copy was
    // constructed with.
    if (parameters) std::memcpy(static_cast<void*>(&copy), parameters, sizeof copy);
    // DBL_MAX fills every depression; NaN no depth at all, and a seed that is no position has no triangle.
    if (std::isnan(copy.fillDepth) || !qel::AllFiniteXy(&copy.seedPoint, 1))
      return qel::Fail("the fill depth or the seed point is not a number");
    // A route file written over an open one, by whatever link, replaces it, which is then forgotten.
    // Fixed here: a host that changes its folder during the call changes nothing of where it writes.
    const std::wstring output = qtrm::OpenNameOf(qel::platform::AbsolutePath(path ? path : L""));
    if (!qtrm::OpenFilesGuard(false).Allows(output)) return false;
    // This and the next two tests come before the calculation, so that a long run is not spent on
    // a name that could not be written in the end.
    if (qel::GetFileTitle(output).empty()) return qel::Fail("no route file name");
    if (!qel::platform::FileNameFits(output))
      return qel::Fail(fmt::format("the name of \"{}\" is too long for its folder", qel::ToNarrow(output)));
    // An output that does not exist yet passes; only something already there has to be a writable
    // file.
    if (qel::platform::FileExists(output) && !qel::platform::IsWritableFile(output))
      return qel::Fail(
          fmt::format("\"{}\" is a folder or a file that may not be written", qel::ToNarrow(output)));
    // Made beside under a free name and put in place only when whole: a failed or cancelled run leaves the
    // file that was there as it was.
    const std::wstring extension = qel::GetExtension(output);
    // The extension is handed over with its dot put back: "abc" becomes ".abc". An output without
    // an extension gives an empty text and not a lone dot.
    qel::ReplacingFile made(output, extension.empty() ? L"" : L"." + extension);
    qel::RangeStackCallback progress(callback);
    {
      // The block destroys the executer before the file is put in place, so that anything it still
      // holds on the new file is released before the move.
      qtrm::WfrRecognizerExecuter executer(copy, made.Path(), current->file, *Library().currentChecker,
                                           progress);
      if (!executer.ExecuteSelectedBlocks()) return qel::Fail(qel::Site{45});
    }
    if (!made.PutInPlace()) return false;
    // Files open on the old contents are forgotten only once the new file is in place, so a failed
    // run leaves them open and their ids in use. After a successful run those ids are gone, and
    // the host has to open the file again.
    qtrm::ForgetRouteFiles(output);
    return true;
  });
}

// Opening a name that is already open returns the id it has. No count of openings is kept, so a
// single QwfrClose ends the file for everyone who was given that id.
std::int32_t QwfrOpen(const wchar_t* path) {
  return qel::Guarded(qtrm::RouteFileRegistry::kNoId, [&] {
    // Open files keep the absolute name: a bare one meets theirs only where it names the same place now.
    const std::wstring name = qel::platform::AbsolutePath(path ? path : L"");
    std::int32_t open = qtrm::RouteFileRegistry::kNoId;
    // A closed file holds no name and is never found, not even by an empty path.
    Library().routeFiles.ForEach([&](std::int32_t id, const qtrm::QwfrFile& file) {
      // The names are compared as text, so another spelling or a link to the same file gets an id
      // of its own; ForgetRouteFiles, in contrast, compares the files. The stream is tested
      // because the registry can still hold a file that QwfrClose has closed.
      if (file.stream.is_open() && file.GetFileName() == name) open = id;
    });
    if (open != qtrm::RouteFileRegistry::kNoId) return open;
    // The entry is made first and the file opened inside it, since the registry owns the object.
    const std::int32_t id = Library().routeFiles.Add(std::make_unique<qtrm::QwfrFile>());
    if (id == qtrm::RouteFileRegistry::kNoId) return id;
    // When opening fails the entry is taken out again, so no id remains for a file that was never
    // open.
    if (!Library().routeFiles.Find(id)->Open(name)) {
      qel::LogError(qel::Site{98});
      Library().routeFiles.Close(id);
      return qtrm::RouteFileRegistry::kNoId;
    }
    return id;
  });
}

bool QwfrClose(std::int32_t id) {
  return qel::Guarded(false, [&] {
    qtrm::QwfrFile* file = qtrm::FindRouteFile(id, qel::Site{142});
    if (!file) return false;
    // A failed close is reported, but the view buffers have been released by then.
    if (!qtrm::CloseRouteFile(*file)) return qel::Fail(qel::Site{147});
    return true;
  });
}

bool QwfrGetConstants(std::int32_t id, std::uint64_t* created, std::uint64_t* finished) {
  return qel::Guarded(false, [&] {
    qtrm::QwfrFile* file = qtrm::FindRouteFile(id, qel::Site{202});
    if (!file) return false;
    file->GetTimes(created, finished);
    return true;
  });
}

// False has two meanings: a logged error, or a selection that holds no region. In the second case
// nothing is logged and the outputs are already set, with a count of 0, so the count tells the
// host which it was.
bool QwfrCalculateRegionParameters(std::int32_t id, const QelTriMesh::Point2d* points, std::int32_t count,
                                   std::uint8_t mode, const QelTriMesh::RegionParameters** out,
                                   std::uint32_t* outCount) {
  return qel::Guarded(false, [&] {
    qtrm::QwfrFile* file = qtrm::FindRouteFile(id, qel::Site{181});
    if (!file) return false;
    qtrm::WfrRegionSelection selection;
    if (!qtrm::TakeSelection(points, count, mode, selection)) return false;
    const auto& records = file->CalculateRegionParameters(selection);
    // The host receives a pointer to the records themselves and not a copy, so it must not free
    // them and can read them only as long as the route file keeps them.
    if (out) *out = reinterpret_cast<const QelTriMesh::RegionParameters*>(records.Data());
    if (outCount) *outCount = static_cast<std::uint32_t>(records.GetCount());
    return records.GetCount() > 0;
  });
}

bool QwfrGetSelectedBorderRoute(std::int32_t id, const QelTriMesh::Point2d* points, std::int32_t count,
                                std::uint8_t mode, const QelTriMesh::Point3d** out, std::uint32_t* outCount) {
  return qel::Guarded(false, [&] {
    qtrm::QwfrFile* file = qtrm::FindRouteFile(id, qel::Site{393});
    if (!file) return false;
    qtrm::WfrRegionSelection selection;
    if (!qtrm::TakeSelection(points, count, mode, selection)) return false;
    const auto* border = file->GetSelectedBorderRoute(selection);
    // Without a border the outputs stay as they were, so the host must not read them after false.
    if (!border) return false;
    // Here too the pointer leads to coordinates that the library holds; the host reads them and
    // frees nothing.
    if (out) *out = reinterpret_cast<const QelTriMesh::Point3d*>(border->Data());
    if (outCount) *outCount = static_cast<std::uint32_t>(border->GetCount());
    return true;
  });
}

// Finds the route for a position, simplified and smoothed as asked, and returns a pointer to its
// coordinates together with the number of points that pass the weight threshold. The count can be
// smaller than the length of the route.
bool QwfrSelectRoute(std::int32_t id, const QelTriMesh::Point2d* points, std::int32_t count,
                     std::uint8_t mode, const double* xy, std::int32_t weightThreshold,
                     const QelTriMesh::RouteSimplification* simplification, std::uint8_t smoothingMode,
                     const QelTriMesh::RouteCoord** out, std::uint32_t* outCount) {
  return qel::Guarded(false, [&] {
    qtrm::QwfrFile* file = qtrm::FindRouteFile(id, qel::Site{329});
    if (!file) return false;
    if (!xy) return qel::Fail("no position");
    // The position is two doubles, x then y; both are tested before the polygon is copied.
    if (!qel::AllFinite(xy, 2)) return qel::Fail("the position is not finite");
    qtrm::WfrRegionSelection selection;
    qtrm::WfrSimplifyParameters record;
    // The second helper runs only if the first succeeds. Each logs its own reason, so no further
    // message is added here.
    if (!qtrm::TakeSelection(points, count, mode, selection) ||
        !qtrm::TakeSimplification(simplification, record))
      return false;
    const auto* route = file->SelectRoute(xy, selection, weightThreshold, &record, smoothingMode);
    if (!route) return false;
    // The host's threshold is resolved against the file's largest weight before it is compared, so
    // the raw argument must not be used in the loop below.
    const std::int32_t t = qtrm::ResolveWeightThreshold(weightThreshold, file->GetMaxRouteWeight());
    // The first point counts as one, and each segment whose two ends both reach the threshold adds
    // one more. With weights 9, 7, 5, 2 and a threshold of 5 the smaller ends are 7, 5 and 2, so n
    // is 3. An empty route gives 0, and a single point gives 1 whatever its weight.
    std::uint32_t n = route->GetCount() > 0 ? 1 : 0;
    for (std::int64_t i = 0; i + 1 < route->GetCount(); ++i)
      if (std::min((*route)[i].weight, (*route)[i + 1].weight) >= t) ++n;
    if (out) *out = reinterpret_cast<const QelTriMesh::RouteCoord*>(route->Data());
    if (outCount) *outCount = n;
    return true;
  });
}

// Needs no route file: the colour follows from the point's coordinates and the seed alone. A null
// point or output ends the call without a log line and leaves the output alone.
void QwfrCalculateColorByCoord(std::uint32_t colorSeed, const QelTriMesh::Point3d* point,
                               QelTriMesh::Rgb* out) {
  qel::Guarded([&] {
    if (!point || !out) return;
    const qel::QRGB colour =
        qtrm::QwfrFile::ColorFromKey(qel::HashPoint3d({point->x, point->y, point->z}), colorSeed);
    *out = QelTriMesh::Rgb{colour.red, colour.green, colour.blue};
  });
}

// Fixes what a later QwfrView draws. Selection, colour seed, normals, threshold, simplification
// and smoothing are taken here and QwfrView has no parameters for them, so a change to one of them
// takes effect only after another call of this function.
bool QwfrCalculateViewArrays(std::int32_t id, const QelTriMesh::Point2d* points, std::int32_t count,
                             std::uint8_t mode, std::uint32_t colorSeed, std::uint8_t smoothNormals,
                             std::int32_t weightThreshold,
                             const QelTriMesh::RouteSimplification* simplification,
                             std::uint8_t smoothingMode) {
  return qel::Guarded(false, [&] {
    qel::ScopedBufferBindings keep;  // the upload binds buffers of its own: the host's come back
    qtrm::QwfrFile* file = qtrm::FindRouteFile(id, qel::Site{120});
    if (!file) return false;
    qtrm::WfrRegionSelection selection;
    qtrm::WfrSimplifyParameters record;
    if (!qtrm::TakeSelection(points, count, mode, selection) ||
        !qtrm::TakeSimplification(simplification, record))
      return false;
    if (!qtrm::QwfrViewer::CalculateViewArrays(*file, selection, colorSeed, smoothNormals != 0,
                                               weightThreshold, &record, smoothingMode))
      return qel::Fail(qel::Site{51, "qtrm::QwfrFile::CalculateViewArrays"});
    return true;
  });
}

// Draws a route file relative to the view origin. Only the parts and the two route colours are
// chosen here, so they can change from one drawing to the next without new view arrays.
bool QwfrView(std::int32_t id, const QelTriMesh::Point3d* origin, std::uint16_t parts,
              const QelTriMesh::Rgb* routeColor, const QelTriMesh::Rgb* mainRouteColor) {
  return qel::Guarded(false, [&] {
    qel::ScopedDrawingState keep;  // the host finds its drawing state as it set it
    qtrm::QwfrFile* file = qtrm::FindRouteFile(id, qel::Site{163});
    if (!file) return false;
    // A missing origin is taken as (0, 0, 0), which passes the test for finite values below.
    const qel::TPoint3d<double> at =
        origin ? qel::TPoint3d<double>{origin->x, origin->y, origin->z} : qel::TPoint3d<double>{0, 0, 0};
    if (!std::isfinite(at.x) || !std::isfinite(at.y) || !std::isfinite(at.z))
      return qel::Fail("the view origin is not finite");
    const qel::QRGB route = qtrm::Colour(routeColor), mainRoute = qtrm::Colour(mainRouteColor);
    qel::ScopedModelTransform model;
    model.Apply(qel::Matrix4d{}, at);
    // The result is kept until the model transform has been restored, so a failed drawing undoes
    // the transform as well.
    const bool drawn = qtrm::QwfrViewer::View(*file, parts, &route, &mainRoute);
    model.Restore();
    return drawn;
  });
}

// Hands the selected routes to the geometry exporter library as one layer. The host's arguments
// are checked before a controller for that library is made, so a bad polygon reaches neither the
// library nor its current export.
bool GeometryExporter_AddQwfrData(std::int32_t id, const wchar_t* layerName,
                                  const QelTriMesh::Point2d* points, std::int32_t count, std::uint8_t mode,
                                  std::uint32_t colorSeed, std::int32_t weightThreshold,
                                  const QelTriMesh::RouteSimplification* simplification,
                                  std::uint8_t smoothingMode, std::uint16_t parts,
                                  const QelTriMesh::Rgb* routeColor, const QelTriMesh::Rgb* mainRouteColor,
                                  std::uint8_t vertexNormals, std::uint8_t labelMode,
                                  QelTriMesh::ProgressCallback callback) {
  return qel::Guarded(false, [&] {
    qtrm::QwfrFile* file = qtrm::FindRouteFile(id, qel::Site{230});
    if (!file) return false;
    qtrm::WfrRegionSelection selection;
    qtrm::WfrSimplifyParameters record;
    if (!qtrm::TakeSelection(points, count, mode, selection) ||
        !qtrm::TakeSimplification(simplification, record))
      return false;
    qel::RangeStackCallback progress(callback);
    auto controller = qge::ExportController_Callback::ConstructForLibrary();
    // The record is given the addresses of the selection, the simplification, the controller and
    // the progress, all of them locals of this call, so it must not be kept beyond it.
    const qtrm::QwfrExportParameters parameters(*file, layerName ? layerName : L"", &selection, colorSeed,
                                                weightThreshold, &record, smoothingMode, parts,
                                                qtrm::Colour(routeColor), qtrm::Colour(mainRouteColor),
                                                vertexNormals, labelMode, &controller, &progress);
    // The export can return true even when the library is absent, so its result and the
    // controller's state are tested separately.
    if (!qtrm::ExportGeometry(parameters)) return false;
    // Without the exporter library nothing was handed over.
    if (controller.Failed()) return qel::Fail("the geometry exporter is missing");
    return true;
  });
}

// Runs the same geometry export as GeometryExporter_AddQwfrData, but the points, lines and labels
// go to functions of the host. Any of the three may be null; that kind of geometry then has no
// receiver, while the others are still delivered.
bool CallbackQwfrData(QelTriMesh::RoutePointCallback pointCallback, QelTriMesh::LinesCallback linesCallback,
                      QelTriMesh::LabelCallback labelCallback, std::int32_t id,
                      const QelTriMesh::Point2d* points, std::int32_t count, std::uint8_t mode,
                      std::uint32_t colorSeed, std::int32_t weightThreshold,
                      const QelTriMesh::RouteSimplification* simplification, std::uint8_t smoothingMode,
                      std::uint16_t parts, const QelTriMesh::Rgb* routeColor,
                      const QelTriMesh::Rgb* mainRouteColor, std::uint8_t labelMode,
                      QelTriMesh::ProgressCallback callback) {
  return qel::Guarded(false, [&] {
    qtrm::QwfrFile* file = qtrm::FindRouteFile(id, qel::Site{282});
    if (!file) return false;
    // Colours and line indices reach the host by pointer cast, without conversion. If the sizes
    // differed, each entry after the first would be read from the wrong place.
    static_assert(sizeof(QelTriMesh::Rgba) == sizeof(QRGBA) &&
                  sizeof(QelTriMesh::LineIndex) == sizeof(qge::LineIndex));
    const auto rgb = [](QRGB c) { return QelTriMesh::Rgb{c.red, c.green, c.blue}; };
    // The function stays empty when the host gave no callback. Wrapping a null pointer would give
    // a function that looks set and fails when it is called.
    qge::ExportController_Callback::PointCloudFn deliverPoints;
    if (pointCallback)
      deliverPoints = [&](const wchar_t* name, QRGB colour, int n, const qge::Position* coords,
                          const QRGBA* colours) {
        // The arrays are passed on as they are, so the host should copy what it wants to keep
        // after its callback returns.
        pointCallback(name, rgb(colour), n, reinterpret_cast<const QelTriMesh::Point3d*>(coords),
                      reinterpret_cast<const QelTriMesh::Rgba*>(colours));
      };
    qge::ExportController_Callback::LinesFn deliverLines;
    if (linesCallback)
      deliverLines = [&](const wchar_t* name, QRGB colour, int n, const qge::Position* coords,
                         const QRGBA* colours, int lineCount, const qge::LineIndex* lines) {
        linesCallback(name, rgb(colour), n, reinterpret_cast<const QelTriMesh::Point3d*>(coords),
                      reinterpret_cast<const QelTriMesh::Rgba*>(colours), lineCount,
                      reinterpret_cast<const QelTriMesh::LineIndex*>(lines));
      };
    qge::ExportController_Callback::LabelFn deliverLabel;
    if (labelCallback)
      deliverLabel = [&](const wchar_t* name, const wchar_t* text, const wchar_t* font, int size,
                         qge::Position at, QRGBA colour, qel::TAngle<double> angle,
                         qel::HorizontalAlignment::Enum horizontal, qel::VerticalAlignment::Enum vertical) {
        // Labels are converted value by value: the angle goes out as its bare number and the two
        // alignments as 32-bit integers, so the host needs none of the library's types.
        labelCallback(name, text, font, size, QelTriMesh::Point3d{at.x, at.y, at.z},
                      QelTriMesh::Rgba{colour.red, colour.green, colour.blue, colour.alpha}, angle.value,
                      static_cast<std::int32_t>(horizontal), static_cast<std::int32_t>(vertical));
      };
    // The second receiver is left empty, since the host has no callback for it. The functions
    // refer to this call's parameters and locals, so the controller must not outlive the call.
    qge::ExportController_Callback controller(deliverPoints, {}, deliverLines, deliverLabel, false);
    qtrm::WfrRegionSelection selection;
    qtrm::WfrSimplifyParameters record;
    if (!qtrm::TakeSelection(points, count, mode, selection) ||
        !qtrm::TakeSimplification(simplification, record))
      return false;
    qel::RangeStackCallback progress(callback);
    // The layer name is empty and the argument for vertex normals is 0, because the host's
    // callbacks have no parameter that could carry normals.
    const qtrm::QwfrExportParameters parameters(
        *file, L"", &selection, colorSeed, weightThreshold, &record, smoothingMode, parts,
        qtrm::Colour(routeColor), qtrm::Colour(mainRouteColor), 0, labelMode, &controller, &progress);
    return qtrm::ExportGeometry(parameters);
  });
}

}  // extern "C"
