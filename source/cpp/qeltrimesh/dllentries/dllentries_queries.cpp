// The query commands of the current mesh: counts, block indices, fields, matrix, block extents, heights and
// point picks. None changes the mesh.

#include <qel/QelTriMesh.h>

#include <algorithm>
#include <cstring>
#include <span>
#include <string>

#include <fmt/format.h>
#include <fmt/xchar.h>

#include "qellibrary/dllentry/guarded.h"
#include "qellibrary/geometry/point.h"
#include "qellibrary/log/log.h"
#include "qeltrimesh/dllentries/trimeshlibrary.h"
#include "qeltrimesh/processing/blockchecker.h"
#include "qeltrimesh/processing/heightpicker/trimeshheightpicker.h"
#include "qeltrimesh/processing/pointlocator/pointlocatorfromcoords.h"
#include "qeltrimesh/processing/pointlocator/pointlocatorfromscreen.h"

// The point picks copy one of these records byte by byte into the host's, and PickHeights works on
// the host's array in place as the other. A difference in size would overrun the host's record or
// shift each point after the first.
static_assert(sizeof(QelTriMesh::TriMeshPoint) == sizeof(qtrm::TriMeshPoint));
static_assert(sizeof(QelTriMesh::Point3d) == sizeof(qel::TPoint3d<double>));

QEL_EXPORT(QelTriMesh, CalculatePointCountInLevel)
QEL_EXPORT(QelTriMesh, GetPointCount)
QEL_EXPORT(QelTriMesh, GetBlockIndexFromCoords)
QEL_EXPORT(QelTriMesh, GetAddFieldCount)
QEL_EXPORT(QelTriMesh, GetAddFieldNameLength)
QEL_EXPORT(QelTriMesh, GetAddFieldName)
QEL_EXPORT(QelTriMesh, GetAddFieldParameters)
QEL_EXPORT(QelTriMesh, GetTriMeshMatrix)
QEL_EXPORT(QelTriMesh, CheckBlocksInRange)
QEL_EXPORT(QelTriMesh, PickHeights)
QEL_EXPORT(QelTriMesh, SelectPointFromCoords)
QEL_EXPORT(QelTriMesh, SelectPointFromScreen)
QEL_EXPORT(QelTriMesh, SelectAddFieldFromCoords)
QEL_EXPORT(QelTriMesh, SelectAddFieldFromScreen)

namespace {

using qtrm::Library;

// Valid indices run from 0 to count - 1. A missing mesh and an index out of range both give null
// without a log line, so each caller reports with its own site. The pointer leads into the mesh's
// field table and is meant for use within the call.
const qel::AddField* FieldOf(qtrm::TriMeshFileWithAdditions* current, std::int32_t index) {
  if (!current) return nullptr;
  const qel::UserStruct& fields = current->file.GetUserStruct();
  return index >= 0 && index < fields.count ? &fields.headers[index] : nullptr;
}

/// Whether a text fits in `capacity` characters and the terminating zero.
bool Fits(const std::wstring& text, std::int32_t capacity) {
  // The capacity leaves out the terminating zero: a text of 5 characters fits a capacity of 5 but
  // needs a buffer of 6. A negative capacity is refused first, since the cast would turn -1 into
  // the largest size and let any text through.
  return capacity >= 0 && text.size() <= static_cast<std::size_t>(capacity);
}

// Copies the terminating zero along with the text. Nothing is checked here: callers run Fits and
// test the pointer first.
void CopyText(const std::wstring& text, wchar_t* out) {
  std::memcpy(out, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
}

// Works from the block headers: a block gives either its removed points or three points for each
// triangle, so 10 triangles count as 30.
std::int64_t CountLevelZero(qtrm::TriMeshFile& file, const qpcd::SelectionFlagChecker& checker,
                            bool removed) {
  // Without this test the next line would read the first range of an empty list.
  if (checker.selectedRanges.IsEmpty()) return 0;
  const qel::TMinMax2d<int>& r = checker.selectedRanges[0];
  std::int64_t sum = 0;
  // The upper bounds are excluded: a range from 2 to 5 visits columns 2, 3 and 4.
  for (int x = r.min.x; x < r.max.x; ++x)
    for (int y = r.min.y; y < r.max.y; ++y) {
      // The range is a rectangle, and a cell inside it may be unselected or hold no block, so both
      // are asked before the header is read.
      if (!checker.IsBlockSelected(0, {x, y}) || !file.IsPresent({x, y})) continue;
      const qtrm::TriMeshBlockHeader h = file.HeldCounts(file.BlockHeader({x, y}));
      // A negative count adds nothing. The cast comes before the product because three times a
      // triangle count above 715,827,882 no longer fits in 32 bits.
      sum += removed ? std::max(0, h.removedPointCount)
                     : 3 * static_cast<std::int64_t>(std::max(0, h.triangleCount));
    }
  return sum;
}

// Returns a copy, so the caller's view does not change with the checker.
qel::ViewMatrixes ViewOf(const qpcd::SelectionFlagChecker& checker) { return checker.view; }

}  // namespace

extern "C" {

// Counts the points of the current selection in one level. Failure is -1, which keeps 0 as a real
// answer: nothing is selected, or removed points were asked for in a level other than 0.
std::int64_t CalculatePointCountInLevel(std::int32_t level, std::uint8_t removed) {
  return qel::Guarded(std::int64_t{-1}, [&]() -> std::int64_t {
    qtrm::TriMeshFileWithAdditions* current = qtrm::CurrentFileAndChecker(qel::Site{815});
    if (!current) return -1;
    // This comes before the range test, so removed points of a level the mesh does not have also
    // give 0 and not -1.
    if (level != 0 && removed) return 0;
    if (level < 0 || level >= current->file.GetZoomsCount()) return -1;
    const qpcd::SelectionFlagChecker& checker = *Library().currentChecker;
    // For the other levels the companion file does the counting and its figure is multiplied by
    // six here: 100 counted gives 600.
    if (level != 0)
      return 6 * static_cast<std::int64_t>(current->file.Companion().CountPointsInSelection(level, checker));
    return CountLevelZero(current->file, checker, removed != 0);
  });
}

// Counts a whole level whatever is selected, which is why a current mesh is enough and no checker
// is needed.
std::int64_t GetPointCount(std::int32_t level) {
  return qel::Guarded(std::int64_t{-1}, [&]() -> std::int64_t {
    qtrm::TriMeshFileWithAdditions* current = qtrm::CurrentFile(qel::Site{135});
    if (!current) return -1;
    qtrm::TriMeshFile& file = current->file;
    if (level < 0 || level >= file.GetZoomsCount()) return -1;
    const qel::TPoint2d<int> grid = file.GetZoomSizes()[level];
    // Level 0 counts are cut to the blocks' bytes, an overview block's to the cells it holds.
    std::int64_t sum = 0;
    // Cells without a block are passed over before their length is asked for, and a negative
    // length adds zero instead of lowering the sum.
    for (int x = 0; x < grid.x; ++x)
      for (int y = 0; y < grid.y; ++y)
        if (file.BlockExists(level, {x, y})) sum += std::max(0, file.GetBlockLength(level, {x, y}));
    return sum;
  });
}

// The host's index is written only on success. Nothing here asks whether the mesh has a block at
// that index, so a caller must not take true as proof of one.
bool GetBlockIndexFromCoords(const QelTriMesh::Point2d* position, QelTriMesh::Point2i* block) {
  return qel::Guarded(false, [&] {
    qtrm::TriMeshFileWithAdditions* current = qtrm::CurrentFile(qel::Site{769});
    if (!current) return false;
    if (!position || !block) return qel::Fail("no position or block");
    qpcd::BlockIndex b;
    if (!current->file.FindBlockIndex({position->x, position->y}, b))
      return qel::Fail("the position is not finite or lies beyond every block index");
    *block = {b.x, b.y};
    return true;
  });
}

std::int32_t GetAddFieldCount() {
  return qel::Guarded(std::int32_t{-1}, [&] {
    qtrm::TriMeshFileWithAdditions* current = qtrm::CurrentFile(qel::Site{67});
    // -1 means that there is no mesh; 0 is a mesh without such fields.
    return current ? current->file.GetUserStruct().count : -1;
  });
}

// The result leaves out the terminating zero. It is the capacity that GetAddFieldName needs, while
// the buffer itself must hold one character more.
std::int64_t GetAddFieldNameLength(std::int32_t index) {
  return qel::Guarded(std::int64_t{0}, [&]() -> std::int64_t {
    const qel::AddField* field = FieldOf(Library().files.Current(), index);
    // Fail logs the site, and the comma drops its result so that 0 is returned. An empty name
    // gives 0 too; only the log tells the two apart.
    if (!field) return qel::Fail(qel::Site{78}), 0;
    return static_cast<std::int64_t>(field->Name().size());
  });
}

bool GetAddFieldName(std::int32_t index, wchar_t* out, std::int32_t capacity) {
  return qel::Guarded(false, [&] {
    const qel::AddField* field = FieldOf(Library().files.Current(), index);
    if (!field) return qel::Fail(qel::Site{89});
    // The capacity is judged before the buffer pointer, so a null buffer with too small a capacity
    // is reported as the latter.
    if (!Fits(field->Name(), capacity)) return qel::Fail(qel::Site{94});
    if (!out) return qel::Fail("no text buffer");
    CopyText(field->Name(), out);
    return true;
  });
}

bool GetAddFieldParameters(std::int32_t index, std::uint32_t* dataType, std::uint8_t* colorMode,
                           QelTriMesh::Range* rangeA, QelTriMesh::Range* rangeB, std::uint8_t* isConstant) {
  return qel::Guarded(false, [&] {
    qtrm::TriMeshFileWithAdditions* current = Library().files.Current();
    const qel::AddField* field = FieldOf(current, index);
    if (!field) return qel::Fail(qel::Site{115});
    // The outputs are filled together or not at all: one missing pointer refuses the call before
    // anything is written.
    if (!dataType || !colorMode || !rangeA || !rangeB || !isConstant)
      return qel::Fail("an output is missing");
    // The mesh cannot be null here, because FieldOf gives no field without one.
    const qel::UserStruct& fields = current->file.GetUserStruct();
    const qel::TMinMax<double> a = fields.GetRange(index, qel::AbsoluteRange);
    const qel::TMinMax<double> b = fields.GetRange(index, qel::OfferRange);
    *dataType = field->dataType;
    *colorMode = field->colorMode;
    *rangeA = {a.min, a.max};
    *rangeB = {b.min, b.max};
    *isConstant = field->isConstant;
    return true;
  });
}

bool GetTriMeshMatrix(double* matrix) {
  return qel::Guarded(false, [&] {
    qtrm::TriMeshFileWithAdditions* current = qtrm::CurrentFile(qel::Site{54});
    if (!current) return false;
    if (!matrix) return qel::Fail("no matrix to fill");
    // Sixteen doubles go out in the order in which the matrix stores them. The host's array must
    // have room for all of them, which cannot be checked from the pointer.
    std::memcpy(matrix, current->file.GetMatrix().e.data(), 16 * sizeof(double));
    return true;
  });
}

// Gives its result as text: the number of blocks and the six values of the extent, separated by
// single spaces. The blocks are checked before the buffer is looked at, so a call with too small a
// capacity costs the full run and has to be repeated.
bool CheckBlocksInRange(wchar_t* out, std::int32_t capacity, QelTriMesh::ProgressCallback callback) {
  return qel::Guarded(false, [&] {
    qtrm::TriMeshFileWithAdditions* current = qtrm::CurrentFileAndChecker(qel::Site{583});
    if (!current) return false;
    qel::RangeStackCallback progress(callback);
    qtrm::BlockChecker checker(current->file, *Library().currentChecker, progress);
    if (!checker.ExecuteSelectedBlocks()) return false;
    // The values keep their order from the checker: for 3 blocks the text starts with "3 "
    // followed by e[0] to e[5].
    const std::array<double, 6>& e = checker.GetExtent();
    const std::wstring text =
        fmt::format(L"{} {} {} {} {} {} {}", static_cast<std::int32_t>(checker.GetBlockCount()), e[0], e[1],
                    e[2], e[3], e[4], e[5]);
    if (!Fits(text, capacity)) return qel::Fail(qel::Site{614});
    if (!out) return qel::Fail("no text buffer");
    CopyText(text, out);
    return true;
  });
}

bool PickHeights(QelTriMesh::Point3d* points, std::int32_t count, std::uint8_t includeHidden,
                 QelTriMesh::ProgressCallback callback) {
  return qel::Guarded(false, [&] {
    qtrm::TriMeshFileWithAdditions* current = qtrm::CurrentFileAndChecker(qel::Site{559});
    if (!current) return false;
    // Null is accepted only with a count of zero or less, which then gives an empty span.
    if (!points && count > 0) return qel::Fail("no points");
    // The span lies over the host's own array, so the picker works on that memory directly and no
    // copy back follows. A negative count becomes zero before the cast, which would otherwise make
    // it a huge length.
    std::span<qel::TPoint3d<double>> span(reinterpret_cast<qel::TPoint3d<double>*>(points),
                                          points ? static_cast<std::size_t>(std::max(0, count)) : 0);
    qel::RangeStackCallback progress(callback);
    return qtrm::TriMeshHeightPicker(current->file, *Library().currentChecker, span, includeHidden != 0,
                                     progress)
        .Execute();
  });
}

// True means that the pick ran, not that it met a point. When nothing is found the host's record
// is left as it was, so a host that must tell the cases apart has to preset it.
bool SelectPointFromCoords(const QelTriMesh::Point2d* position, std::uint8_t includeHidden, std::uint8_t mode,
                           QelTriMesh::TriMeshPoint* out) {
  return qel::Guarded(false, [&] {
    qtrm::TriMeshFileWithAdditions* current = qtrm::CurrentFileAndChecker(qel::Site{265});
    if (!current) return false;
    if (!position || !out) return qel::Fail("no position or output");
    qel::RangeStackCallback progress;
    qtrm::PointLocatorFromCoords locator(current->file, *Library().currentChecker, progress);
    qtrm::TriMeshPoint found;
    double value = 0;
    // The last argument is the field index; -1 asks for none, and the value that comes back is not
    // used.
    const qtrm::LocateResult result =
        locator.Select(includeHidden != 0, {position->x, position->y}, mode, found, value, -1);
    if (result == qtrm::LocateResult::Found) std::memcpy(static_cast<void*>(out), &found, sizeof found);
    if (result == qtrm::LocateResult::Failed) return qel::Fail(qel::Site{275});
    return true;
  });
}

bool SelectPointFromScreen(QelTriMesh::Point2i window, std::uint8_t includeHidden,
                           const QelTriMesh::Point3d* origin, std::uint8_t mode,
                           QelTriMesh::TriMeshPoint* out) {
  return qel::Guarded(false, [&] {
    qtrm::TriMeshFileWithAdditions* current = qtrm::CurrentFileAndChecker(qel::Site{225}, true);
    if (!current) return false;
    if (!origin || !out) return qel::Fail("no origin or output");
    // A window position seen from no view origin names no place on the mesh.
    if (!qel::AllFiniteXyz(origin, 1)) return qel::Fail("the view origin is not finite");
    qel::RangeStackCallback progress;
    qtrm::PointLocatorFromScreen locator(current->file, *Library().currentChecker, progress);
    qtrm::TriMeshPoint found;
    double value = 0;
    // The window position is read through the view that the current checker carries, so it has to
    // belong to that same view.
    const qtrm::LocateResult result =
        locator.Select(includeHidden != 0, {window.x, window.y}, ViewOf(*Library().currentChecker), mode,
                       {origin->x, origin->y, origin->z}, found, value, -1);
    if (result == qtrm::LocateResult::Found) std::memcpy(static_cast<void*>(out), &found, sizeof found);
    if (result == qtrm::LocateResult::Failed) return qel::Fail(qel::Site{240});
    return true;
  });
}

// Makes the same pick as SelectPointFromCoords but returns the value of one field; the point
// itself goes into a scratch record. The field index is handed to the locator without a test here.
bool SelectAddFieldFromCoords(const QelTriMesh::Point2d* position, std::uint8_t includeHidden,
                              std::int32_t field, std::uint8_t mode, double* value) {
  return qel::Guarded(false, [&] {
    qtrm::TriMeshFileWithAdditions* current = qtrm::CurrentFileAndChecker(qel::Site{328}, true);
    if (!current) return false;
    if (!position || !value) return qel::Fail("no position or output");
    qel::RangeStackCallback progress;
    qtrm::PointLocatorFromCoords locator(current->file, *Library().currentChecker, progress);
    qtrm::TriMeshPoint scratch;
    double found = 0;
    const qtrm::LocateResult result =
        locator.Select(includeHidden != 0, {position->x, position->y}, mode, scratch, found, field);
    // When nothing is found the host's value stays unchanged and the call still returns true.
    if (result == qtrm::LocateResult::Found) *value = found;
    // A failed pick has no line of its own: the locator logged why.
    return result != qtrm::LocateResult::Failed;
  });
}

bool SelectAddFieldFromScreen(QelTriMesh::Point2i window, std::uint8_t includeHidden,
                              const QelTriMesh::Point3d* origin, std::int32_t field, std::uint8_t mode,
                              double* value) {
  return qel::Guarded(false, [&] {
    qtrm::TriMeshFileWithAdditions* current = qtrm::CurrentFileAndChecker(qel::Site{298}, true);
    if (!current) return false;
    if (!origin || !value) return qel::Fail("no origin or output");
    if (!qel::AllFiniteXyz(origin, 1)) return qel::Fail("the view origin is not finite");
    qel::RangeStackCallback progress;
    qtrm::PointLocatorFromScreen locator(current->file, *Library().currentChecker, progress);
    qtrm::TriMeshPoint scratch;
    double found = 0;
    const qtrm::LocateResult result =
        locator.Select(includeHidden != 0, {window.x, window.y}, ViewOf(*Library().currentChecker), mode,
                       {origin->x, origin->y, origin->z}, scratch, found, field);
    // As in the pick by coordinates, an empty pick returns true and leaves the value alone.
    if (result == qtrm::LocateResult::Found) *value = found;
    // A failed pick has no line of its own: the locator logged why.
    return result != qtrm::LocateResult::Failed;
  });
}

}  // extern "C"
