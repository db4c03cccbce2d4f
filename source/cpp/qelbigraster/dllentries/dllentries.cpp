// The library's open files, its current file and its viewers' memory budget, and the exports that work on
// them. Nothing below this folder reads library state. Each failure that hosts look up is logged under its
// fixed site number (qel::Site); checks of our own log their source line and say why.

#include <qel/QelBigRaster.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "platform/platform.h"
#include "qelbigraster/classes/qrasfile.h"
#include "qelbigraster/classes/qrasfilemaker.h"
#include "qelbigraster/classes/qrasviewer.h"
#include "qellibrary/dllentry/fileregistry.h"
#include "qellibrary/dllentry/guarded.h"
#include "qellibrary/files/outputguard.h"
#include "qellibrary/files/paths.h"
#include "qellibrary/geometry/point.h"
#include "qellibrary/log/log.h"
#include "qellibrary/opengl/glstate.h"
#include "qellibrary/rangestackcallback/rangestackcallback.h"
#include "qellibrary/raster/tiffimage.h"
#include "qellibrary/text/text.h"

namespace qras {
namespace {

/// One open file with its viewer; the viewer goes first.
struct QrasFileWithAdditions {
  explicit QrasFileWithAdditions(MemoryBudget& budget) : budget(&budget) {}

  /// Loads the file and, the first time, makes its viewer; a viewer that exists starts afresh.
  bool Load(std::wstring_view path) {
    if (!file.Load(path)) return false;
    if (viewer)
      viewer->Refresh();
    else
      viewer = std::make_unique<QrasViewer>(file, *budget);
    return true;
  }

  MemoryBudget* budget;
  QrasFile file;
  std::unique_ptr<QrasViewer> viewer;
};

using Registry = qel::FileRegistry<QrasFileWithAdditions, std::uint32_t>;

/// Built at the first export call, after the log paths, and so destroyed before them; the budget outlives
/// the viewers that count into it.
struct LibraryState {
  MemoryBudget budget;
  Registry files;
};

LibraryState& Library() {
  static LibraryState state;
  return state;
}

std::wstring_view Text(const wchar_t* text) { return text ? std::wstring_view(text) : std::wstring_view(); }

/// Logs the lookup's own line for an id that is not open; the caller logs its line after it.
QrasFileWithAdditions* FindQrasFileWithAdditionsByID(std::uint32_t id) {
  QrasFileWithAdditions* entry = Library().files.Find(id);
  if (!entry) qel::LogError(qel::Site{390, "qras::FindQrasFileWithAdditionsByID"});
  return entry;
}

/// The files that a TIFF export may not write: every open pyramid of the library.
qel::OutputGuard OpenPyramids() {
  qel::OutputGuard guard;
  Library().files.ForEach([&](std::uint32_t, const QrasFileWithAdditions& entry) {
    guard.Keep(entry.file.GetFileName(), "the open pyramid file", entry.file.GetFileIdentity());
  });
  return guard;
}

/// The ids of the open entries of the file at `output`, by any name or link, before a make replaces it.
std::vector<std::uint32_t> OpenEntriesOf(std::wstring_view output) {
  std::vector<std::uint32_t> ids;
  Library().files.ForEach([&](std::uint32_t id, const QrasFileWithAdditions& entry) {
    const std::wstring& path = entry.file.GetFileName();
    if (!path.empty() && qel::IsSameFile(path, output)) ids.push_back(id);
  });
  return ids;
}

/// After a make, every open entry of the output file, `before` the make or now, is loaded again and its
/// viewer starts afresh, so that it shows the new image; one that no longer loads stays open but not
/// loaded. The new file takes the output's name alone: an entry opened under another hard link of the old
/// file is loaded from the output's path.
void ReOpenQrasFile(std::wstring_view output, const std::vector<std::uint32_t>& before) {
  Library().files.ForEach([&](std::uint32_t id, QrasFileWithAdditions& entry) {
    const std::wstring path = entry.file.GetFileName();
    const bool now = !path.empty() && qel::IsSameFile(path, output);
    if (!now && std::find(before.begin(), before.end(), id) == before.end()) return;
    if (!entry.Load(now ? path : std::wstring(output)) && entry.viewer) entry.viewer->Refresh();
  });
}

}  // namespace
}  // namespace qras

QEL_EXPORT(QelBigRaster, MakeQrasFile)
QEL_EXPORT(QelBigRaster, OpenQras)
QEL_EXPORT(QelBigRaster, CloseQras)
QEL_EXPORT(QelBigRaster, SelectQras)
QEL_EXPORT(QelBigRaster, GetSelectedQrasId)
QEL_EXPORT(QelBigRaster, GetQrasConstants)
QEL_EXPORT(QelBigRaster, ExportToTiff)
QEL_EXPORT(QelBigRaster, View)
QEL_EXPORT(QelBigRaster, SetViewParameters)
QEL_EXPORT(QelBigRaster, GetViewStatistics)
QEL_EXPORT(QelBigRaster, SetViewTestParameters)
QEL_EXPORT(QelBigRaster, ViewerRemoveRedundantData)
QEL_EXPORT(QelBigRaster, SetMaxBufferBytes)

using qras::Library;

extern "C" {

bool MakeQrasFile(const wchar_t* inputList, const wchar_t* outputPath,
                  QelBigRaster::ProgressCallback callback, std::uint64_t options,
                  const QelBigRaster::Rgb* background, std::uint8_t tolerance) {
  return qel::Guarded(false, [&] {
    // Names are fixed where the call receives them: a host that changes its folder meanwhile (from the
    // progress callback) changes nothing of what is read, written or removed.
    const std::wstring output = qel::platform::AbsolutePath(qras::Text(outputPath));
    const bool skipBackground =
        options & static_cast<std::uint64_t>(QelBigRaster::MakeOption::SkipBackground);
    if (skipBackground && !background) return qel::Fail("no background colour");
    const QRGB colour =
        background ? QRGB{background->red, background->green, background->blue} : QRGB{255, 255, 255};
    std::vector<std::wstring> paths;
    std::vector<std::int32_t> numbers;
    qel::ParseQuotedList(qras::Text(inputList), paths, numbers);
    for (std::wstring& path : paths) path = qel::platform::AbsolutePath(path);
    // A pyramid made over an open one is loaded again below; one made over an image or its placement would
    // destroy what it reads.
    qel::OutputGuard inputs;
    for (const std::wstring& path : paths)
      inputs.Keep(path, "an input image").Keep(qel::FindWorldFile(path), "an input image's world file");
    if (!inputs.Allows(output)) return false;
    qel::RangeStackCallback progress(callback);
    // The budget bounds a pyramid's block table too. Lowered for the viewers' caches it takes no make away,
    // and a figure beyond the signed range (as "no limit") sets none.
    const std::int64_t budget = Library().budget.limit;
    const std::int64_t tableLimit =
        budget < 0 ? std::numeric_limits<std::int64_t>::max() : std::max(budget, qras::kDefaultMemoryLimit);
    const std::vector<std::uint32_t> open = qras::OpenEntriesOf(output);
    const bool made =
        qras::QrasFileMaker::MakeNew(paths, output, options, colour, tolerance, progress, tableLimit);
    qras::ReOpenQrasFile(output, open);
    return made;
  });
}

std::uint32_t OpenQras(const wchar_t* path) {
  return qel::Guarded(qras::Registry::kNoId, [&] {
    auto entry = std::make_unique<qras::QrasFileWithAdditions>(Library().budget);
    if (!entry->Load(qras::Text(path))) entry.reset();
    return Library().files.Add(std::move(entry));
  });
}

bool CloseQras(std::int32_t id) {
  return qel::Guarded(false, [&] {
    if (!Library().files.Close(static_cast<std::uint32_t>(id))) return qel::Fail(qel::Site{112});
    return true;
  });
}

bool SelectQras(std::uint32_t id) {
  return qel::Guarded(false, [&] {
    if (id == qras::Registry::kNoId) return qel::Fail(qel::Site{129});
    if (!qras::FindQrasFileWithAdditionsByID(id)) return qel::Fail(qel::Site{136});
    return Library().files.Select(id);
  });
}

std::uint32_t GetSelectedQrasId() {
  return qel::Guarded(qras::Registry::kNoId, [] { return Library().files.CurrentId(); });
}

bool GetQrasConstants(QelBigRaster::QrasConstants* constants) {
  return qel::Guarded(false, [&] {
    const qras::QrasFileWithAdditions* current = Library().files.Current();
    if (!current) return qel::Fail(qel::Site{162});
    if (!constants) return qel::Fail("no record");
    *constants = current->file.GetConstants();
    return true;
  });
}

bool ExportToTiff(const wchar_t* path, std::int32_t level, bool useRange, const QelBigRaster::Range* range,
                  QelBigRaster::ProgressCallback callback) {
  return qel::Guarded(false, [&] {
    qras::QrasFileWithAdditions* current = Library().files.Current();
    if (!current) return qel::Fail(qel::Site{180});
    if (useRange && !range) return qel::Fail("no range");
    // Fixed here: a host that changes its folder during the call changes nothing of where it writes.
    const std::wstring image = qel::platform::AbsolutePath(qras::Text(path));
    const std::wstring world = qel::WorldFilePath(image);
    qel::OutputGuard kept = qras::OpenPyramids();
    if (!kept.Allows(image) || !kept.Allows(world)) return false;
    if (!qel::OutputGuard().Keep(world, "its own world file").Allows(image)) return false;
    qel::RangeStackCallback progress(callback);
    const qel::TMinMax2d<double> wanted =
        useRange ? qel::TMinMax2d<double>{{range->minX, range->minY}, {range->maxX, range->maxY}}
                 : qel::TMinMax2d<double>{};
    return current->file.ExportToTiff(image, level, progress, useRange ? &wanted : nullptr);
  });
}

bool View(std::uint32_t id, const QelBigRaster::Point3d* origin, const QelBigRaster::Point3d* eye,
          std::uint8_t flags) {
  return qel::Guarded(false, [&] {
    qel::ScopedDrawingState keep;  // the host finds its drawing state as it set it
    if (id == qras::Registry::kNoId) return qel::Fail(qel::Site{204});
    qras::QrasFileWithAdditions* entry = qras::FindQrasFileWithAdditionsByID(id);
    if (!entry) return qel::Fail(qel::Site{211});
    if (!entry->viewer) return qel::Fail("file has no viewer");
    const bool byDistance = flags & 1;
    if (!origin || (byDistance && !eye)) return qel::Fail("no origin or eye point");
    const qel::TPoint3d<double> o{origin->x, origin->y, origin->z};
    const qel::TPoint3d<double> e = eye ? qel::TPoint3d<double>{eye->x, eye->y, eye->z} : o;
    // A view from no position draws nothing that means anything, and would choose levels by NaN distances.
    if (!qel::AllFiniteXyz(&o, 1) || !qel::AllFiniteXyz(&e, 1))
      return qel::Fail("the view origin or eye is not finite");
    return entry->viewer->View(o, e, flags);
  });
}

bool SetViewParameters(const QelBigRaster::ViewParameters* parameters) {
  return qel::Guarded(false, [&] {
    qras::QrasFileWithAdditions* current = Library().files.Current();
    if (!current || !current->viewer) return qel::Fail(qel::Site{224});
    if (!parameters) return qel::Fail("no parameters");
    current->viewer->SetViewParameters(*parameters);
    current->file.SetDrawingHeight(parameters->height);
    return true;
  });
}

bool GetViewStatistics(wchar_t* buffer, std::int32_t size) {
  return qel::Guarded(false, [&] {
    const qras::MemoryBudget& budget = Library().budget;
    std::wstring text =
        qel::MemoryStatisticsText(budget.used, budget.limit, L"Qras", Library().files.Count());
    Library().files.ForEach([&](std::uint32_t, const qras::QrasFileWithAdditions& entry) {
      if (entry.viewer) text += entry.viewer->GetStatistics();
    });
    if (size < 0 || text.size() > static_cast<std::size_t>(size)) return qel::Fail(qel::Site{257});
    if (!buffer) return qel::Fail("no buffer");
    std::copy(text.begin(), text.end(), buffer);
    buffer[text.size()] = L'\0';
    return true;
  });
}

void SetViewTestParameters(const QelBigRaster::ViewTestParameters* parameters) {
  qel::Guarded([&] {
    if (!parameters) return;
    Library().files.ForEach([&](std::uint32_t, qras::QrasFileWithAdditions& entry) {
      if (entry.viewer) entry.viewer->SetViewTestParameters(*parameters);
    });
  });
}

void ViewerRemoveRedundantData() {
  qel::Guarded([] {
    Library().files.ForEach([](std::uint32_t, qras::QrasFileWithAdditions& entry) {
      if (entry.viewer) entry.viewer->RemoveRedundantData();
    });
  });
}

bool SetMaxBufferBytes(std::uint64_t bytes) {
  return qel::Guarded(false, [&] {
    Library().budget.limit = static_cast<std::int64_t>(bytes);
    return true;
  });
}

}  // extern "C"
