// The library's open contour files, its current file and the contour-file maker, and the exports that work
// on them. Nothing below this folder reads library state.
//
// Every failure that a host can meet is logged with a fixed site number in place of the source line, here
// and in the classes and the reader below: hosts and support staff look the numbers up, so they stay when
// the code moves. Checks of our own that no host documentation names log their real line and their reason.

#include <qel/QelContours.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "qelcontours/classes/qctrcrossedpoints.h"
#include "qelcontours/classes/qctrfilemaker.h"
#include "qelcontours/classes/qctrforeach.h"
#include "qelcontours/classes/qctrtoqgeexporter.h"
#include "qelcontours/classes/qctrviewer.h"
#include "qellibrary/dllentry/fileregistry.h"
#include "qellibrary/dllentry/guarded.h"
#include "qellibrary/geometry/point.h"
#include "qellibrary/log/log.h"
#include "qellibrary/opengl/glstate.h"
#include "qellibrary/rangestackcallback/rangestackcallback.h"
#include "qellibrary/text/text.h"
#include "qelpcllib/service/checker/selection.h"
#include "qelpcllib/service/contours/qctrfile/qctrfile.h"

namespace qctr {
namespace {

/// One open contour file. Members go in reverse order: the viewer first, the file last.
struct QctrFileWithAdditions {
  // The budget is shared by the entries of one library and only its address is kept, so it must
  // outlive the entry. LibraryState sees to that by its member order.
  explicit QctrFileWithAdditions(MemoryBudget& budget) : budget(&budget) {}

  /// Opens the file and makes its viewer.
  bool Open(const std::wstring& path) {
    // A file that does not open leaves the viewer null, which is why the exports that draw test
    // the viewer as well as the entry. The viewer is given references to members of this entry, so
    // an opened entry must not change its address; OpenQctrFile therefore makes it on the heap and
    // hands over the pointer.
    if (!file.Open(path)) return false;
    viewer = std::make_unique<qpcd::QctrViewer>(file, selection, *budget);
    return true;
  }

  MemoryBudget* budget;
  qpcd::QctrFile file;
  // Bound to the file when the entry is built, before Open has run, so it has to stay declared
  // after the file.
  qpcd::QctrCrossedPointCalculator calculator{file};
  qpcd::Selection selection;
  // Declared last because its destructor must run while the file, the selection and the budget it
  // refers to still exist. A new member that the viewer uses belongs above this one.
  std::unique_ptr<qpcd::QctrViewer> viewer;
};

using Registry = qel::FileRegistry<QctrFileWithAdditions, std::uint32_t>;

/// Built at the first export call, after the log paths, and so destroyed before them.
struct LibraryState {
  // Has to stay above the registry. Destroying the registry destroys the viewers of the files
  // still open, and each viewer takes its bytes off this budget as it goes.
  MemoryBudget budget;
  Registry files;
  // There is one maker for the whole library and it has no id, so the three MakeQctr exports work
  // on the same contour file in the making, independent of the files open in the registry.
  qpcd::QctrFileMaker maker;
};

LibraryState& Library() {
  // A local static is built once, even when two threads make the first call together. That covers
  // the construction only: the members get no lock here.
  static LibraryState state;
  return state;
}

// Building a std::wstring from a null pointer is undefined, so a null text from the host becomes
// an empty one.
std::wstring Text(const wchar_t* text) { return text ? std::wstring(text) : std::wstring(); }

/// The entry open under `id`, or null after logging the lookup's failure under the names that hosts know it
/// by: id -1 is refused at once, an id not open fails the lookup and then the selection.
QctrFileWithAdditions* Select(std::uint32_t id) {
  // Callers add a site of their own after a null result, so one failed call leaves a short trail.
  // View with an id that is not open logs 602, 584 and then 178; with id -1 it logs 578 and then
  // 178.
  if (id == Registry::kNoId) {
    qel::LogError(qel::Site{578, "qctr::Select"});
    return nullptr;
  }
  // This looks the entry up and does not ask the registry to change the current file;
  // SelectQctrFile does that in a separate step.
  QctrFileWithAdditions* entry = Library().files.Find(id);
  if (!entry) {
    qel::LogError(qel::Site{602, "qctr::FindQctrFileWithAdditionsByID"});
    qel::LogError(qel::Site{584, "qctr::Select"});
  }
  return entry;
}

qpcd::Selection::Polygon ToPolygon(const QelContours::Point2d* points, std::int32_t count) {
  qpcd::Selection::Polygon polygon;
  // The order of the tests matters: Create runs only for a positive count with points behind it,
  // and the loop only after Create has succeeded. Otherwise the polygon is returned as it was
  // default-built. Coordinates are copied unchecked, so callers test for finite values first.
  if (count > 0 && points && polygon.Create(count))
    for (std::int32_t i = 0; i < count; ++i) polygon[i] = {points[i].x, points[i].y};
  return polygon;
}

qpcd::QctrExportSettings ExportSettings(std::wstring layerName, const QelContours::Rgb* colour,
                                        const QelContours::Rgb* indexColour, float width, float indexWidth,
                                        std::uint8_t mode, std::int32_t zoomLevel,
                                        std::uint8_t layerPerBlock) {
  qpcd::QctrExportSettings settings;
  settings.layerName = std::move(layerName);
  // A null colour means black here and a null index colour means red below, the same defaults that
  // QctrViewParameters uses for drawing. Keep both places in step if exports should go on matching
  // the default view.
  settings.colour = colour ? QRGB{colour->red, colour->green, colour->blue} : QRGB{0, 0, 0};
  settings.indexColour =
      indexColour ? QRGB{indexColour->red, indexColour->green, indexColour->blue} : QRGB{255, 0, 0};
  settings.width = width;
  settings.indexWidth = indexWidth;
  settings.mode = mode;
  settings.zoomLevel = zoomLevel;
  // Any other value than 0 would otherwise hand over geometry without a layer.
  settings.layerPerBlock = layerPerBlock != 0;
  return settings;
}

}  // namespace
}  // namespace qctr

QEL_EXPORT(QelContours, MakeQctr_Initialize)
QEL_EXPORT(QelContours, MakeQctr_AddRoute)
QEL_EXPORT(QelContours, MakeQctr_Finalize)
QEL_EXPORT(QelContours, OpenQctrFile)
QEL_EXPORT(QelContours, CloseQctrFile)
QEL_EXPORT(QelContours, SelectQctrFile)
QEL_EXPORT(QelContours, GetSelectedQctrId)
QEL_EXPORT(QelContours, GetQctrConstants)
QEL_EXPORT(QelContours, SetSelection)
QEL_EXPORT(QelContours, ApplyRememberedBlocksByRegion)
QEL_EXPORT(QelContours, CalculateCrossedPoints)
QEL_EXPORT(QelContours, GetContours)
QEL_EXPORT(QelContours, CalculatePointCountInLevel)
QEL_EXPORT(QelContours, GeometryExporter_AddQctrData)
QEL_EXPORT(QelContours, CallbackQctrData)
QEL_EXPORT(QelContours, View)
QEL_EXPORT(QelContours, GetViewStatistics)
QEL_EXPORT(QelContours, SetViewParameters)
QEL_EXPORT(QelContours, InitializeMatrixes)
QEL_EXPORT(QelContours, SetViewTestParameters)
QEL_EXPORT(QelContours, ViewerRemoveRedundantData)
QEL_EXPORT(QelContours, GetViewFlagsCrossedPoints)

using qctr::Library;

extern "C" {

// Levels and filter values are tested before the maker is touched, so a call refused by these
// tests leaves the maker as it was.
bool MakeQctr_Initialize(const wchar_t* path, const double* levels, std::int32_t levelCount,
                         const QelContours::QctrCollectionParameters* parameters,
                         QelContours::ProgressCallback callback) {
  return qel::Guarded(false, [&] {
    // Without a path the temporary file would land in the working folder.
    if (!path || !*path) return qel::Fail("no path");
    std::vector<double> copied;
    // With a count of zero or less the levels pointer is not looked at, and the maker receives an
    // empty list.
    if (levelCount > 0) {
      if (!levels) return qel::Fail("no levels");
      if (!qel::AllFinite(levels, static_cast<std::size_t>(levelCount)))
        return qel::Fail("a contour level is not finite");
      copied.assign(levels, levels + levelCount);
    }
    // When the host passes no parameters, the defaults of FilterParameters stand and still go
    // through the check below.
    qpcd::FilterParameters filter;
    if (parameters) {
      filter.flags = parameters->flags;
      filter.minimumLength = parameters->minimumLength;
      filter.distance = parameters->distance;
      filter.minimumAngle = parameters->minimumAngle;
      filter.maximumAngle = parameters->maximumAngle;
    }
    // The maker applies only the length rule; the other values are kept as given.
    if (!qpcd::CheckFilterValues(filter, static_cast<std::uint32_t>(qpcd::FilterFlag::MinimumLength)))
      return false;
    // This wrapper lives on the stack of this call, so the maker must not use its address after
    // Initialize returns. MakeQctr_Finalize passes a wrapper of its own.
    qel::RangeStackCallback progress(callback);
    return Library().maker.Initialize(qctr::Text(path), filter, copied, &progress);
  });
}

bool MakeQctr_AddRoute(const QelContours::Point2d* points, std::int32_t count, std::uint32_t level,
                       std::uint8_t closed) {
  return qel::Guarded(false, [&] {
    // A count of zero or less passes without points and reaches the maker as an empty route, whose
    // answer becomes the result.
    if (count > 0 && !points) return qel::Fail("no points");
    // A vertex that is no position has no block to be filed under and no distance to its neighbours; one
    // beyond the squarable size overflows the routes' area, from which the file's block grid is measured.
    if (!qel::AllSquarableXy(points, count))
      return qel::Fail("a route vertex is not finite or too large for the routes' area");
    std::vector<qel::TPoint2d<double>> route;
    // A negative count is raised to zero before the cast. Cast directly, -1 would become the
    // largest size_t value and reserve would throw.
    route.reserve(static_cast<std::size_t>(std::max(count, 0)));
    for (std::int32_t i = 0; i < count; ++i) route.push_back({points[i].x, points[i].y});
    return Library().maker.AddRoute(route, level, closed != 0);
  });
}

bool MakeQctr_Finalize(QelContours::ProgressCallback callback) {
  return qel::Guarded(false, [&] {
    qel::RangeStackCallback progress(callback);
    return Library().maker.Finalize(&progress);
  });
}

std::uint32_t OpenQctrFile(const wchar_t* path) {
  return qel::Guarded(qctr::Registry::kNoId, [&] {
    // Opening makes a viewer and closing destroys one, so both calls fall under the viewer's rule
    // about the OpenGL thread.
    auto entry = std::make_unique<qctr::QctrFileWithAdditions>(Library().budget);
    // A failed open drops the half-built entry at once, and the null pointer still goes to Add.
    // The id that the host receives for a failure is thus whatever Add returns for a null entry.
    if (!entry->Open(qctr::Text(path))) entry.reset();
    return Library().files.Add(std::move(entry));
  });
}

bool CloseQctrFile(std::int32_t id) {
  return qel::Guarded(false, [&] {
    // The id arrives signed here but unsigned in most other exports; the cast maps -1 to the same
    // bit pattern, 0xFFFFFFFF.
    if (!Library().files.Close(static_cast<std::uint32_t>(id))) return qel::Fail(qel::Site{125});
    return true;
  });
}

bool SelectQctrFile(std::uint32_t id) {
  // The lookup comes first so that an unknown id is logged and the registry's own Select is not
  // reached, which leaves the current file unchanged.
  return qel::Guarded(false, [&] { return qctr::Select(id) && Library().files.Select(id); });
}

std::uint32_t GetSelectedQctrId() {
  return qel::Guarded(qctr::Registry::kNoId, [] { return Library().files.CurrentId(); });
}

bool GetQctrConstants(QelContours::QctrConstants* out) {
  return qel::Guarded(false, [&] {
    const qctr::QctrFileWithAdditions* current = Library().files.Current();
    if (!current) return qel::Fail(qel::Site{350});
    if (!out) return qel::Fail("no record");
    // The compiler compares only the sizes. The fields of both records must also keep the same
    // order and types, because the bytes are copied across without conversion.
    static_assert(sizeof(QelContours::QctrConstants) == sizeof(qpcd::QctrConstants));
    std::memcpy(static_cast<void*>(out), &current->file.GetConstants(), sizeof *out);
    return true;
  });
}

// False has two meanings: the call failed, or it succeeded and selected no block. In the second
// case the new selection is in force and nothing is logged here.
bool SetSelection(std::uint8_t mode, const QelContours::Point2d* polygon, std::int32_t count,
                  std::uint8_t invert) {
  return qel::Guarded(false, [&] {
    qctr::QctrFileWithAdditions* current = Library().files.Selected();
    if (!current) return qel::Fail(qel::Site{332});
    if (count > 0 && !polygon) return qel::Fail("no polygon");
    // A vertex that is no position makes no shape: the selection stays.
    if (mode != 0 && count > 0 && !qel::AllFiniteXy(polygon, count))
      return qel::Fail("a selection vertex is not finite");
    // Every kind goes to the selection as it is: kind 0 selects every block (none when inverted), the
    // crossing kinds and unknown kinds test shapes that this library never sets.
    qpcd::Selection& selection = current->selection;
    // A failed selection leaves the selected range of the previous one, which must not answer for it.
    if (!selection.SelectRange(static_cast<qpcd::ShapeKind>(mode), qctr::ToPolygon(polygon, count), invert,
                               current->file, false, 0, {}))
      return qel::Fail("the selection failed");
    // The upper corner is exclusive, so the product counts the blocks of the range. From (2,3) to
    // (5,4) it is 3 * 1 = 3 and the answer is true; from (2,3) to (2,7) it is 0 * 4 = 0 and the
    // answer is false.
    const qel::TMinMax2d<int> range = qpcd::SelectedRange(selection, 0);
    return (range.max.x - range.min.x) * (range.max.y - range.min.y) > 0;
  });
}

bool ApplyRememberedBlocksByRegion(std::uint32_t id, const QelContours::Point2d* polygon,
                                   std::int32_t count) {
  return qel::Guarded(false, [&] {
    qctr::QctrFileWithAdditions* entry = qctr::Select(id);
    if (!entry) return qel::Fail(qel::Site{278});
    // No polygon means the whole file, so the pointer is not examined. This export passes 1 where
    // SetSelection passes 0 to SelectRange and SelectedRange; keep the two numbers apart. Unlike
    // SetSelection, it returns the selection's own result and does not test whether the range is
    // empty.
    if (count < 1) return entry->selection.SelectAll(entry->file, 1, qpcd::SelectValue::Inside);
    if (!polygon) return qel::Fail("no polygon");
    if (!qel::AllFiniteXy(polygon, count)) return qel::Fail("a region vertex is not finite");
    return entry->selection.SelectRange(qpcd::ShapeKind::XyPolygon, qctr::ToPolygon(polygon, count), 0,
                                        entry->file, false, 1, {});
  });
}

bool CalculateCrossedPoints(const double* segment, std::uint64_t* points, std::uint32_t* count,
                            QelContours::ProgressCallback callback) {
  return qel::Guarded(false, [&] {
    qctr::QctrFileWithAdditions* current = Library().files.Selected();
    if (!current) return qel::Fail(qel::Site{367});
    if (!segment || !points || !count) return qel::Fail("no segment or outputs");
    // Four numbers are read, an x and a y for each end.
    if (!qel::AllFinite(segment, 4)) return qel::Fail("an end of the segment is not finite");
    qel::RangeStackCallback progress(callback);
    // Both outputs are written only after this succeeds, so on failure the host's variables keep
    // their former values.
    if (!current->calculator.Calculate(segment, progress)) return qel::Fail(qel::Site{374});
    // The host gets the address of the first point as a number, or 0 when there are none. No copy
    // is made here, so that number is good only while the calculator's storage stays in place, and
    // not after the file is closed.
    const auto& found = current->calculator.GetPoints();
    *points = found.empty() ? 0 : reinterpret_cast<std::uint64_t>(found.data());
    *count = static_cast<std::uint32_t>(found.size());
    return true;
  });
}

bool GetContours(const std::int32_t* levels, std::int32_t count, std::uint8_t mode,
                 QelContours::ContourFunction function, QelContours::ProgressCallback callback) {
  return qel::Guarded(false, [&] {
    qctr::QctrFileWithAdditions* current = Library().files.Selected();
    if (!current) return qel::Fail(qel::Site{420});
    if (count > 0 && !levels) return qel::Fail("no levels");
    // The count is clamped because a negative one would put the end of the range before its start.
    // With a count of 0 the list is empty and a null pointer is acceptable.
    const std::list<int> list(levels, levels + std::max(count, 0));
    qel::RangeStackCallback progress(callback);
    qpcd::ContourCallback walk(current->file, current->selection, list, mode, &progress, function);
    return walk.Execute();
  });
}

std::uint64_t CalculatePointCountInLevel(std::int32_t level) {
  // The return type is spelled out because the body returns both the int 0 and a 64-bit count,
  // from which the compiler could not deduce one type. A result of 0 may mean no file as well as
  // no points; the log tells them apart.
  return qel::Guarded(std::uint64_t{0}, [&]() -> std::uint64_t {
    qctr::QctrFileWithAdditions* current = Library().files.Selected();
    if (!current) {
      qel::LogError(qel::Site{524});
      return 0;
    }
    return qpcd::CalculatePointCountInLevel(current->file, current->selection, level);
  });
}

bool GeometryExporter_AddQctrData(const wchar_t* layerName, const QelContours::Rgb* colour,
                                  const QelContours::Rgb* indexColour, float width, float indexWidth,
                                  std::uint8_t mode, std::int32_t zoomLevel, std::uint8_t layerPerBlock,
                                  QelContours::ProgressCallback callback) {
  return qel::Guarded(false, [&] {
    qctr::QctrFileWithAdditions* current = Library().files.Selected();
    if (!current) return qel::Fail(qel::Site{456});
    qel::RangeStackCallback progress(callback);
    auto controller = qge::ExportController_Callback::ConstructForLibrary();
    qpcd::QctrToQgeExporter exporter(current->file, current->selection, &progress, controller,
                                     qctr::ExportSettings(qctr::Text(layerName), colour, indexColour, width,
                                                          indexWidth, mode, zoomLevel, layerPerBlock));
    const bool done = exporter.Execute();
    // Tested after the export has run and ahead of its result, so a controller failure is reported
    // even if the exporter itself says it finished.
    if (controller.Failed()) return qel::Fail("the geometry exporter library could not be used");
    return done;
  });
}

bool CallbackQctrData(QelContours::LinesCallback lines, const QelContours::Rgb* colour,
                      const QelContours::Rgb* indexColour, float width, float indexWidth, std::uint8_t mode,
                      std::int32_t zoomLevel, std::uint8_t layerPerBlock,
                      QelContours::ProgressCallback callback) {
  return qel::Guarded(false, [&] {
    qctr::QctrFileWithAdditions* current = Library().files.Selected();
    if (!current) return qel::Fail(qel::Site{494});
    qel::RangeStackCallback progress(callback);
    // The arrays below are handed over by reinterpret_cast, so the element types must agree in
    // field order as well as in the sizes tested here.
    static_assert(sizeof(QelContours::Point3d) == sizeof(qge::Position) &&
                  sizeof(QelContours::Rgba) == sizeof(QRGBA) &&
                  sizeof(QelContours::LineIndex) == sizeof(qge::LineIndex));
    qge::ExportController_Callback::LinesFn deliver;
    // Without a callback the function object stays empty. Wrapping the null pointer in the lambda
    // would make it look callable and crash at the first delivery.
    if (lines)
      deliver = [lines](const wchar_t* name, QRGB layerColour, int vertexCount, const qge::Position* coords,
                        const QRGBA* colours, int lineCount, const qge::LineIndex* indices) {
        lines(name, QelContours::Rgb{layerColour.red, layerColour.green, layerColour.blue}, vertexCount,
              reinterpret_cast<const QelContours::Point3d*>(coords),
              reinterpret_cast<const QelContours::Rgba*>(colours), lineCount,
              reinterpret_cast<const QelContours::LineIndex*>(indices));
      };
    qge::ExportController_Callback controller({}, {}, deliver, {}, false);
    qpcd::QctrToQgeExporter exporter(current->file, current->selection, &progress, controller,
                                     qctr::ExportSettings(std::wstring(), colour, indexColour, width,
                                                          indexWidth, mode, zoomLevel, layerPerBlock));
    return exporter.Execute();
  });
}

bool View(std::uint32_t id, const double* origin, const double* eye, std::uint8_t flags) {
  return qel::Guarded(false, [&] {
    // Being the first local, it is destroyed last, so the state is restored on the early failure
    // returns too.
    qel::ScopedDrawingState keep;  // the host finds its drawing state as it set it
    qctr::QctrFileWithAdditions* entry = qctr::Select(id);
    if (!entry || !entry->viewer) return qel::Fail(qel::Site{178});
    if (!origin) return qel::Fail("no origin");
    // A view from no position draws nothing that means anything; the stored view stays.
    if (!qel::AllFinite(origin, 3) || (eye && !qel::AllFinite(eye, 3)))
      return qel::Fail("the view origin or eye is not finite");
    const qel::TPoint3d<double> o{origin[0], origin[1], origin[2]};
    // Without an eye the origin takes its place, so distance mode then measures from the origin.
    const qel::TPoint3d<double> e = eye ? qel::TPoint3d<double>{eye[0], eye[1], eye[2]} : o;
    const bool drawn = entry->viewer->View(o, e, flags);
    // The matrices are set up again after drawing, whether or not it succeeded, and a failure here
    // replaces the drawing result. Flags 0x02 lead to this step; flags 0x12 contain the 0x10 bit
    // and skip it.
    if (!(flags & qpcd::QctrViewFlag::KeepMatrices) && !entry->selection.view.Initialize())
      return qel::Fail(qel::Site{187});
    return drawn;
  });
}

bool GetViewStatistics(wchar_t* buffer, std::int32_t capacity) {
  return qel::Guarded(false, [&] {
    const qctr::MemoryBudget& budget = Library().budget;
    std::wstring text =
        qel::MemoryStatisticsText(static_cast<std::int64_t>(budget.used),
                                  static_cast<std::int64_t>(budget.limit), L"Qctr", Library().files.Count());
    // The head of the text gives the shared budget and the number of files; the viewers of all
    // open files, not just the current one, then append their own part.
    Library().files.ForEach([&](std::uint32_t, const qctr::QctrFileWithAdditions& entry) {
      if (entry.viewer) text += entry.viewer->GetStatistics();
    });
    if (!buffer) return qel::Fail("no buffer");
    if (capacity < 0 || text.size() > static_cast<std::size_t>(capacity)) return qel::Fail(qel::Site{219});
    std::copy(text.begin(), text.end(), buffer);
    buffer[text.size()] = 0;
    return true;
  });
}

bool SetViewParameters(const QelContours::QctrViewParameters* contour,
                       const QelContours::QctrZoomParameters* levels) {
  return qel::Guarded(false, [&] {
    qctr::QctrFileWithAdditions* current = Library().files.Current();
    if (!current || !current->viewer) return qel::Fail(qel::Site{233});
    if (!contour || !levels) return qel::Fail("no parameters");
    static_assert(sizeof(QelContours::QctrViewParameters) == sizeof(qpcd::QctrViewParameters) &&
                  sizeof(QelContours::QctrZoomParameters) == sizeof(qpcd::QctrZoomParameters));
    // Copying into locals avoids reading the host's record through an unrelated type. The values
    // are not checked here, and they reach only the current file's viewer; other open files keep
    // their own settings.
    qpcd::QctrViewParameters c;
    qpcd::QctrZoomParameters z;
    std::memcpy(static_cast<void*>(&c), contour, sizeof c);
    std::memcpy(static_cast<void*>(&z), levels, sizeof z);
    current->viewer->SetParameters(c, z);
    return true;
  });
}

bool InitializeMatrixes(std::int32_t id) {
  return qel::Guarded(false, [&] {
    qctr::QctrFileWithAdditions* entry = qctr::Select(static_cast<std::uint32_t>(id));
    if (!entry) return qel::Fail(qel::Site{256});
    return entry->selection.view.Initialize();
  });
}

void SetViewTestParameters(const std::uint8_t* record) {
  qel::Guarded([&] {
    // A null record is ignored without a log entry. Otherwise 24 bytes are read, the size of
    // viewTest, so a shorter record must not be passed.
    if (!record) return;
    // The record goes to the files open now; one opened later starts with all flags zero.
    Library().files.ForEach([&](std::uint32_t, qctr::QctrFileWithAdditions& entry) {
      if (entry.viewer) std::memcpy(entry.viewer->viewTest.data(), record, entry.viewer->viewTest.size());
    });
  });
}

void ViewerRemoveRedundantData() {
  qel::Guarded([&] {
    // The budget is shared, so all open files take part. Freeing stops once the total fits: with a
    // limit of 100 and 130 in use, a first pool that gives back 40 leaves 90, and the later calls
    // free nothing. Age is compared within one pool, so the order of files and pools also decides
    // what goes.
    Library().files.ForEach([&](std::uint32_t, qctr::QctrFileWithAdditions& entry) {
      if (!entry.viewer) return;
      entry.viewer->RemoveRedundantData(qpcd::QctrViewer::kBase);
      entry.viewer->RemoveRedundantData(qpcd::QctrViewer::kExtra);
    });
  });
}

void GetViewFlagsCrossedPoints(std::uint32_t id, const QelContours::Point3d* points, std::uint32_t count,
                               std::uint8_t* flags) {
  qel::Guarded([&] {
    qctr::QctrFileWithAdditions* entry = qctr::Select(id);
    if (!entry || !entry->viewer) {
      qel::LogError(qel::Site{403});
      return;
    }
    // Returns before the pointer test, so null arrays are acceptable with a count of 0. An id that
    // is not open is logged even then.
    if (count == 0) return;
    if (!points || !flags) return qel::LogError("no points or flags");
    static_assert(sizeof(QelContours::Point3d) == sizeof(qel::TPoint3d<double>));
    entry->viewer->GetViewFlags(reinterpret_cast<const qel::TPoint3d<double>*>(points), count, flags);
  });
}

}  // extern "C"
