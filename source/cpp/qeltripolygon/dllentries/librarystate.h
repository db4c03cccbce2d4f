#pragma once
// The tri-polygon library's state between calls: its open files by id with their viewers, selections and
// cross sections, and the current file. The current file is the first one opened until the host selects
// one; only a selected file's selection is current, and the commands that read a selection need it.

#include <qel/QelTriPolygon.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "qellibrary/dllentry/fileregistry.h"
#include "qellibrary/log/log.h"
#include "qelpcllib/service/checker/selectionflagchecker.h"
#include "qeltripolygon/processing/crosssections/qtplcrosssection.h"
#include "qeltripolygon/processing/view/qtplviewer.h"
#include "qeltripolygon/service/qtplfile/qtplfile.h"

namespace qtrp {

/// One open file. Members are destroyed in reverse order: the sections and the viewer before the file.
struct TriPolygonFileWithAdditions {
  /// Loads the file and makes its viewer.
  bool Load(const std::wstring& path) {
    if (!file.Load(path)) return false;
    viewer = std::make_unique<QtplViewer>(file, checker);
    return true;
  }
  /// The section of `id`, made empty when there is none.
  QtplCrossSection& GetCrossSection(std::int32_t id) {
    auto& section = crossSections[id];
    if (!section) section = std::make_unique<QtplCrossSection>(file);
    return *section;
  }
  void PrepareForUnload() {
    if (viewer) viewer->PrepareForUnload();
    for (auto& [id, section] : crossSections) section->PrepareForUnload();
  }

  QtplFile file;
  qpcd::SelectionFlagChecker checker;
  std::unique_ptr<QtplViewer> viewer;
  std::map<std::int32_t, std::unique_ptr<QtplCrossSection>> crossSections;
};

using Registry = qel::FileRegistry<TriPolygonFileWithAdditions>;

/// The open files. Built at the first export call, after the log paths, and so destroyed before them.
Registry& Files();

/// The file chosen with SelectTriPolygonsFile, with its selection; null when there is none, logged at the
/// asking export's site.
TriPolygonFileWithAdditions* SelectedFile(qel::Site site);

std::wstring Text(const wchar_t* text);

/// Whether the ramp range of a host's view or export record can place values: colour modes 2 and 4 map
/// heights or slopes onto the ramp over [min, max], which then must have finite limits. False, logged, when
/// they do not.
bool RampRangeTaken(std::uint8_t colorMode, double min, double max);

}  // namespace qtrp
