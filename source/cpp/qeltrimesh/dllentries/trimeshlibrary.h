#pragma once
// The state the mesh library keeps between export calls: the open meshes under their ids, with the one that
// commands without an id work on. Only the exports of this folder read it.

#include <cstdint>
#include <memory>
#include <string>

#include "qellibrary/dllentry/fileregistry.h"
#include "qellibrary/log/log.h"
#include "qelpcllib/service/blocks/parameters.h"
#include "qelpcllib/service/checker/selectionflagchecker.h"
#include "qeltrimesh/service/trimeshfile/trimeshfile.h"

namespace qtrm {

/// One open mesh: the file and its selection checker.
struct TriMeshFileWithAdditions {
  TriMeshFile file;
  qpcd::SelectionFlagChecker checker;

  bool Load(const std::wstring& path) { return file.Load(path); }
};

using TriMeshRegistry = qel::FileRegistry<TriMeshFileWithAdditions>;

/// Built at the first export call, after the log paths, and so destroyed before them: closing the files
/// the host left open may still log. At unload it makes no OpenGL call.
struct LibraryState {
  /// Builds the log paths first.
  const bool logsBuilt = !qel::LogFilePaths().empty();
  TriMeshRegistry files;
  /// The checker of the file selected last; null until SelectTriMeshFile.
  qpcd::SelectionFlagChecker* currentChecker = nullptr;
  /// What the next MakeTriMeshFile makes with; changed only by its setters.
  qpcd::MakerParameters makingParameters;
  /// What the point export writes; its exports change the contents only.
  qpcd::ExportParameters exportParameters;
};

LibraryState& Library();

/// The current file; null (logged with `site`) when none is.
TriMeshFileWithAdditions* CurrentFile(std::uint32_t site);

/// Whether two paths name one file: the same file on disk, or the same text when either is missing.
bool SameFile(const std::wstring& a, const std::wstring& b);

}  // namespace qtrm
