/*
 * Keeps the library's shared state and manages the life of open mesh files: loading, selecting,
 * looking up, reopening and closing them by id. Selection has two parts, the registry's current
 * file and a raw pointer to that file's checker, and code that destroys an entry must clear the
 * pointer first. Other helpers use the same registry to keep outputs off files that are open and
 * to refresh further entries on a mesh that was edited.
 */
#include <qel/QelTriMesh.h>

#include <memory>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "qellibrary/dllentry/guarded.h"
#include "qellibrary/files/outputguard.h"
#include "qellibrary/log/log.h"
#include "qellibrary/text/text.h"
#include "qeltrimesh/dllentries/trimeshlibrary.h"

namespace qtrm {

// Built on the first call and shared by all callers from then on; the language guarantees that
// this first construction happens once, even with several threads.
LibraryState& Library() {
  static LibraryState state;
  return state;
}

TriMeshFileWithAdditions* CurrentFile(qel::Site site) {
  TriMeshFileWithAdditions* current = Library().files.Current();
  if (!current) qel::LogError(site);
  return current;
}

// Being current is not enough: the checker pointer is set by SelectTriMeshFile and can be cleared
// again by a close or a reopen.
TriMeshFileWithAdditions* CurrentFileAndChecker(qel::Site site, bool needsViewer) {
  TriMeshFileWithAdditions* current = Library().files.Current();
  if (!current || !Library().currentChecker || (needsViewer && !current->viewer)) {
    qel::LogError(site);
    return nullptr;
  }
  return current;
}

namespace {

/// The entry of `id`; null, logged under the lookup's name, when it is not open.
TriMeshFileWithAdditions* FindTriMeshFileWithAdditionsByID(std::int32_t id) {
  TriMeshFileWithAdditions* entry = Library().files.Find(id);
  if (!entry) qel::LogError(qel::Site{124, "qtrm::FindTriMeshFileWithAdditionsByID"});
  return entry;
}

}  // namespace

// The log shows how the lookup failed: the no-file id logs site 187 alone, while an unknown id
// logs 124 from the inner lookup and then 193.
TriMeshFileWithAdditions* FindOpenFile(std::int32_t id) {
  if (id == TriMeshRegistry::kNoId) {
    qel::LogError(qel::Site{187, "qtrm::Select"});
    return nullptr;
  }
  TriMeshFileWithAdditions* entry = FindTriMeshFileWithAdditionsByID(id);
  if (!entry) qel::LogError(qel::Site{193, "qtrm::Select"});
  return entry;
}

TriMeshFileWithAdditions* FindTriMeshFileByID(std::int32_t id) {
  TriMeshFileWithAdditions* entry = FindTriMeshFileWithAdditionsByID(id);
  if (!entry) qel::LogError(qel::Site{111});
  return entry;
}

TriMeshFileWithAdditions* FindCurrentTriMeshFileWithAdditions() {
  TriMeshFileWithAdditions* current = Library().files.Current();
  if (!current) qel::LogError(qel::Site{137});
  return current;
}

CrossSection* FindCurrentCrossSection(std::int32_t id) {
  // The current file is always open, so the lookup of its entry cannot fail once it is set.
  TriMeshFileWithAdditions* current = Library().files.Current();
  // The comma logs the failure, drops the result of Fail and returns null.
  if (!current || !Library().currentChecker) return qel::Fail(qel::Site{165}), nullptr;
  return &current->GetCrossSection(id);
}

// On failure no viewer remains, and a file refused after it was loaded is closed again, so a
// caller can discard the entry or load it anew.
bool TriMeshFileWithAdditions::Load(const std::wstring& path) {
  // The viewer is constructed from this file object, so the old one goes before the contents are
  // replaced.
  viewer.reset();
  if (!file.Load(path)) return false;
  if (!file.MakingFinished()) {
    file.Close();
    return qel::Fail("the mesh file \"" + qel::ToNarrow(path) + "\" is refused: its making did not finish");
  }
  // The viewer's tables hold a cell for every block of every level, whatever the blocks hold.
  const std::uint64_t tables = TriMeshViewer::TableBytes(file);
  const qel::TPoint2d<int> grid = file.Grid();
  const std::int64_t levels = file.GetZoomSizes().GetCount();
  const auto refuse = [&](const std::string& why) {
    viewer.reset();
    file.Close();
    return qel::Fail(
        fmt::format("the mesh file \"{}\" is refused: the viewer's tables of its {} x {} blocks in {} "
                    "levels {}",
                    qel::ToNarrow(path), grid.x, grid.y, levels, why));
  };
  if (!qel::FitsAvailableMemory(tables))
    return refuse(fmt::format("need {}, more than the {} of memory available",
                              qel::FormatByteSize(static_cast<std::int64_t>(tables)),
                              qel::FormatByteSize(static_cast<std::int64_t>(qel::GetAvailableMemory()))));
  viewer = std::make_unique<TriMeshViewer>(file, checker, &Library().viewerMemory);
  // Memory can still run out after the estimate passed, so the finished viewer is asked as well;
  // refuse then drops it before closing the file.
  if (!viewer->HasTables()) return refuse("could not all be made");
  return true;
}

qel::OutputGuard OpenFilesGuard(bool routeFiles, const std::wstring& made) {
  qel::OutputGuard guard;
  Library().files.ForEach([&](std::int32_t, TriMeshFileWithAdditions& entry) {
    const std::wstring& name = entry.file.GetFileName();
    // Entries without a name have nothing to protect. Entries on the file being made are left out
    // together with their overview file, as otherwise the guard would refuse the very output
    // intended.
    if (name.empty() || (!made.empty() && qel::IsSameFile(name, made))) return;
    guard.Keep(name, "the open mesh file", entry.file.GetFileIdentity())
        .Keep(entry.file.Companion().GetFileName(), "the overview file of the open mesh",
              entry.file.Companion().GetFileIdentity());
  });
  if (routeFiles)
    Library().routeFiles.ForEach([&](std::int32_t, const QwfrFile& file) {
      if (file.stream.is_open())
        guard.Keep(file.GetFileName(), "the open route file", file.GetFileIdentity());
    });
  return guard;
}

// Stops at the first refused output; an empty output list is allowed.
bool PointOutputsAllowed(const qel::OutputGuard& guard) {
  for (const qpcd::ExportOutput& output : Library().exportParameters.outputs)
    if (!guard.Allows(output.fileName)) return false;
  return true;
}

// Returns the spelling under which a file is already open, so two spellings of one path lead to
// the same name. The first match wins, meshes before route files; without a match the path comes
// back unchanged.
std::wstring OpenNameOf(const std::wstring& path) {
  std::wstring open;
  const auto take = [&](const std::wstring& name) {
    if (open.empty() && !name.empty() && qel::IsSameFile(name, path)) open = name;
  };
  Library().files.ForEach(
      [&](std::int32_t, TriMeshFileWithAdditions& entry) { take(entry.file.GetFileName()); });
  Library().routeFiles.ForEach([&](std::int32_t, const QwfrFile& file) {
    if (file.stream.is_open()) take(file.GetFileName());
  });
  return open.empty() ? path : open;
}

bool ReopenMeshesOn(const std::wstring& path, const TriMeshFileWithAdditions* kept) {
  // Ids and names are copied out first, because the loop below closes and reopens entries, which
  // must not happen during ForEach, and closing destroys the entry that owns the name.
  std::vector<std::pair<std::int32_t, std::wstring>> rewritten;
  Library().files.ForEach([&](std::int32_t id, TriMeshFileWithAdditions& entry) {
    const std::wstring& name = entry.file.GetFileName();
    if (&entry != kept && !name.empty() && qel::IsSameFile(name, path)) rewritten.emplace_back(id, name);
  });
  bool reopened = true;
  for (const auto& [id, name] : rewritten) {
    TriMeshFileWithAdditions* entry = Library().files.Find(id);
    // The checker lives inside the entry, so the shared pointer would dangle after the close. It
    // stays null after reopening until the host selects a file again.
    if (entry && Library().currentChecker == &entry->checker) Library().currentChecker = nullptr;
    Library().files.Close(id);
    auto fresh = std::make_unique<TriMeshFileWithAdditions>();
    // A failed load leaves this id closed, and the loop still goes on to the remaining entries.
    if (!fresh->Load(name) || !Library().files.Reopen(id, std::move(fresh))) reopened = false;
  }
  return reopened;
}

// The edited entry stays open and only drops its viewer's buffers; it is passed as the one to
// keep, so that just the other entries on the same file are reloaded.
void FinishEdit(TriMeshFileWithAdditions& edited) {
  if (edited.viewer) edited.viewer->ClearBuffers();
  if (!ReopenMeshesOn(edited.file.GetFileName(), &edited))
    qel::LogError("a mesh open twice no longer loads after the other was edited; it is closed");
}

}  // namespace qtrm

QEL_EXPORT(QelTriMesh, OpenTriMeshFile)
QEL_EXPORT(QelTriMesh, CloseTriMeshFile)
QEL_EXPORT(QelTriMesh, SelectTriMeshFile)
QEL_EXPORT(QelTriMesh, GetSelectedTriMeshId)

using qtrm::Library;

extern "C" {

std::int32_t OpenTriMeshFile(const wchar_t* path) {
  return qel::Guarded(qtrm::TriMeshRegistry::kNoId, [&] {
    auto entry = std::make_unique<qtrm::TriMeshFileWithAdditions>();
    if (!entry->Load(path ? path : L"")) entry.reset();
    // Also reached after a failed load, then with a null entry, so the registry decides which id
    // the host gets.
    return Library().files.Add(std::move(entry));
  });
}

bool CloseTriMeshFile(std::int32_t id) {
  return qel::Guarded(false, [&] {
    qtrm::TriMeshFileWithAdditions* entry = Library().files.Find(id);
    if (!entry) return qel::Fail(qel::Site{44});
    // Compared by address, so closing a file that is not selected leaves the selection's checker
    // alone.
    if (Library().currentChecker == &entry->checker) Library().currentChecker = nullptr;
    entry->file.Close();
    return Library().files.Close(id);
  });
}

bool SelectTriMeshFile(std::int32_t id) {
  return qel::Guarded(false, [&] {
    qtrm::TriMeshFileWithAdditions* entry = qtrm::FindOpenFile(id);
    if (!entry) return false;
    // The registry's selection and the checker pointer change together; an unknown id returned
    // earlier, leaving the previous selection in place.
    Library().files.Select(id);
    Library().currentChecker = &entry->checker;
    return true;
  });
}

std::int32_t GetSelectedTriMeshId() {
  return qel::Guarded(qtrm::TriMeshRegistry::kNoId, [] { return Library().files.CurrentId(); });
}

}  // extern "C"
