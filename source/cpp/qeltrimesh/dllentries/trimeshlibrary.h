#pragma once
// The state the mesh library keeps between export calls: the open meshes under their ids, with the one that
// commands without an id work on. Only the exports of this folder read it.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "qellibrary/dllentry/fileregistry.h"
#include "qellibrary/files/outputguard.h"
#include "qellibrary/log/log.h"
#include "qelpcllib/service/blocks/parameters.h"
#include "qelpcllib/service/checker/selectionflagchecker.h"
#include "qeltrimesh/processing/crosssection/crosssection.h"
#include "qeltrimesh/processing/viewer/trimeshviewer.h"
#include "qeltrimesh/service/trimeshfile/trimeshfile.h"
#include "qeltrimesh/service/waterflow/routefile.h"

namespace qtrm {

/// One open mesh: the file, its selection checker and its viewer.
struct TriMeshFileWithAdditions {
  TriMeshFile file;
  qpcd::SelectionFlagChecker checker;
  /// Made after every successful load, over the library's viewer memory; null while the file is not loaded.
  std::unique_ptr<TriMeshViewer> viewer;
  /// The host's cross sections by id, and the one calculator that serves them all, made on first use. The
  /// calculator reports to the silent record between calculations.
  std::map<std::int32_t, std::unique_ptr<CrossSection>> crossSections;
  qel::RangeStackCallback crossSectionProgress;
  std::unique_ptr<CrossSectionCalculator> crossSectionCalculator;

  /// The section of `id`, made empty when missing; the calculator too.
  CrossSection& GetCrossSection(std::int32_t id);
  /// Deletes every section and the calculator.
  void ClearCrossSections() {
    crossSections.clear();
    crossSectionCalculator.reset();
  }

  TriMeshFileWithAdditions() = default;
  TriMeshFileWithAdditions(const TriMeshFileWithAdditions&) = delete;
  TriMeshFileWithAdditions& operator=(const TriMeshFileWithAdditions&) = delete;
  /// The viewer goes first: it draws from the file.
  ~TriMeshFileWithAdditions() { viewer.reset(); }

  /// Loads (or reloads) the file and makes its viewer anew.
  bool Load(const std::wstring& path);
  /// At unload there may be no OpenGL context: the viewer then forgets its texture names.
  void PrepareForUnload() {
    if (viewer) viewer->ForgetOpenGlNames();
  }
};

using TriMeshRegistry = qel::FileRegistry<TriMeshFileWithAdditions>;
/// Open route files. Every open takes an id, even one that fails; a closed file keeps its id, empty.
using RouteFileRegistry = qel::FileRegistry<QwfrFile>;

/// Built at the first export call, after the log paths, and so destroyed before them: closing the files
/// the host left open may still log. At unload it makes no OpenGL call.
struct LibraryState {
  /// Builds the log paths first.
  const bool logsBuilt = !qel::LogFilePaths().empty();
  /// Shared by every viewer; trivially destructible, so it outlives them at unload.
  qpcd::ViewerMemory viewerMemory;
  TriMeshRegistry files;
  /// The checker of the file selected last; null until SelectTriMeshFile.
  qpcd::SelectionFlagChecker* currentChecker = nullptr;
  /// What the next MakeTriMeshFile makes with; changed only by its setters.
  qpcd::MakerParameters makingParameters;
  /// What the point export writes; its exports change the contents only.
  qpcd::ExportParameters exportParameters;
  RouteFileRegistry routeFiles;
};

LibraryState& Library();

// The lookups below log the failures that hosts look up by site number. An export hands its own site down
// (`CurrentFile(qel::Site{42})`), so that the line names the export and its file; a lookup that stands for
// an operation of the registry logs under that operation's name.

/// The current file; null (logged with `site`) when none is.
TriMeshFileWithAdditions* CurrentFile(qel::Site site);

/// The current file when it has a selection checker (and, with `needsViewer`, a viewer); null (logged with
/// `site`) when one of them is missing. A selection that was never set selects no block: the host selects
/// before it asks.
TriMeshFileWithAdditions* CurrentFileAndChecker(qel::Site site, bool needsViewer = false);

/// The file open under `id`, leaving the current file as it is: selecting by id. Null for -1 or an id that
/// is not open, logged as selecting logs it.
TriMeshFileWithAdditions* FindOpenFile(std::int32_t id);

/// The file open under `id`; null (logged as the lookup by id logs it) when it is not open.
TriMeshFileWithAdditions* FindTriMeshFileByID(std::int32_t id);

/// The current file as the registry finds it; null (logged) when none is current.
TriMeshFileWithAdditions* FindCurrentTriMeshFileWithAdditions();

/// The section of `id` of the current mesh, made when missing; null (logged) without a current mesh and
/// selection.
CrossSection* FindCurrentCrossSection(std::int32_t id);

/// The files that an export of this library may not write: every open mesh and its overview file but those
/// of the mesh `made` (a make over an open mesh replaces both) and, with `routeFiles`, every open route file.
qel::OutputGuard OpenFilesGuard(bool routeFiles = true, const std::wstring& made = {});

/// Whether `guard` allows every output of the point export's parameters; the refusal is logged.
bool PointOutputsAllowed(const qel::OutputGuard& guard);

/// The name under which a mesh or a route file open in this library is open when `path` names the same
/// file, by whatever link; else `path`. A make over an open file replaces that name.
std::wstring OpenNameOf(const std::wstring& path);

/// Opens every mesh open on `path` except `kept` afresh under its id, as closing and opening it would, after
/// the file was written under it: its viewer, selection and cross sections start anew, and one that was
/// current is current again but not selected. Those that no longer load stay closed; false when one did.
bool ReopenMeshesOn(const std::wstring& path, const TriMeshFileWithAdditions* kept = nullptr);

/// After an edit of a mesh, also a failed or cancelled one, which may have rewritten blocks: empties its
/// viewer's buffers and opens the other entries of the same file afresh, whose block tables no longer fit it.
void FinishEdit(TriMeshFileWithAdditions& edited);

/// The host's draw style and view parameters, copied bytewise; the parameters are normalised, and the field
/// index the viewer will read is written back into the host's record.
template <class HostStyle, class HostParameters>
void TakeViewRecords(const HostStyle& hostStyle, HostParameters& hostParameters, TriMeshDrawStyle& style,
                     TriMeshViewParameters& parameters) {
  static_assert(sizeof(HostStyle) == sizeof(TriMeshDrawStyle) &&
                sizeof(HostParameters) == sizeof(TriMeshViewParameters));
  std::memcpy(static_cast<void*>(&parameters), &hostParameters, sizeof parameters);
  parameters.Normalize();
  std::memcpy(reinterpret_cast<unsigned char*>(&hostParameters) + offsetof(TriMeshViewParameters, fieldIndex),
              &parameters.fieldIndex, sizeof parameters.fieldIndex);
  std::memcpy(static_cast<void*>(&style), &hostStyle, sizeof style);
}

}  // namespace qtrm
