// The point-export settings and ExportData: the host fills the settings, above all the output files with
// the selection of each, then writes the current mesh's points to them.
#include <qel/QelTriMesh.h>

#include <cstring>
#include <vector>

#include "platform/platform.h"
#include "qellibrary/dllentry/guarded.h"
#include "qellibrary/log/log.h"
#include "qeltrimesh/dllentries/trimeshlibrary.h"
#include "qeltrimesh/processing/pointexporter/pointexporter.h"

// ExportData_SetLasProperties copies the host's record byte for byte, so the sizes must agree. The
// offset of scale is compared as well, to catch fields that shift while the total size stays the
// same.
static_assert(sizeof(QelTriMesh::LasProperties) == sizeof(qpcd::LasProperties) &&
              offsetof(QelTriMesh::LasProperties, scale) == offsetof(qpcd::LasProperties, scale));

namespace qtrm {
namespace {

// There is one settings record for the whole library, not one per file. What the setters store
// therefore carries over when another mesh becomes current, until it is set again or reset.
qpcd::ExportParameters& Parameters() { return Library().exportParameters; }

}  // namespace
}  // namespace qtrm

// The order of calls matters for the outputs: ExportData_SetOutputFileName needs a current
// checker, and ExportData_SetExportBlocks a current file as well. The other setters can be called
// without either, but all of them must come before the ExportData they are meant for.
QEL_EXPORT(QelTriMesh, ExportData_ResetParameters)
QEL_EXPORT(QelTriMesh, ExportData_SetSamplingType)
QEL_EXPORT(QelTriMesh, ExportData_SetStepDistance)
QEL_EXPORT(QelTriMesh, ExportData_SetTransformFunction)
QEL_EXPORT(QelTriMesh, ExportData_SetTransformMatrix)
QEL_EXPORT(QelTriMesh, ExportData_SetLasProperties)
QEL_EXPORT(QelTriMesh, ExportData_SetTxtReader)
QEL_EXPORT(QelTriMesh, ExportData_SetOutputFileName)
QEL_EXPORT(QelTriMesh, ExportData_SetExportBlocks)
QEL_EXPORT(QelTriMesh, ExportData_AddDataType)
QEL_EXPORT(QelTriMesh, ExportData_ClearDataTypes)
QEL_EXPORT(QelTriMesh, ExportData)

using qtrm::Library;
using qtrm::Parameters;

extern "C" {

void ExportData_ResetParameters() {
  qel::Guarded([] { Parameters().Reset(); });
}

void ExportData_SetSamplingType(std::uint8_t type) {
  qel::Guarded([&] { Parameters().samplingType = type; });
}

void ExportData_SetStepDistance(double distance) {
  qel::Guarded([&] { Parameters().stepDistance = distance; });
}

// The function is stored here and not called, so it has to stay callable until the export that
// uses it has ended.
void ExportData_SetTransformFunction(QelTriMesh::TransformFunction function) {
  qel::Guarded([&] { Parameters().transformFunction = function; });
}

void ExportData_SetTransformMatrix(const double* matrix) {
  qel::Guarded([&] {
    // Sixteen doubles are read column by column, so element 1 is row 1 of column 0. A null pointer
    // keeps the matrix set before.
    if (matrix) Parameters().transformMatrix = qel::Matrix4d::FromColumnMajor(matrix);
  });
}

void ExportData_SetLasProperties(const QelTriMesh::LasProperties* properties) {
  qel::Guarded([&] {
    if (properties)
      std::memcpy(static_cast<void*>(&Parameters().lasProperties), properties, sizeof(qpcd::LasProperties));
  });
}

void ExportData_SetTxtReader(const QelTriMesh::TxtReaderSettings* settings) {
  qel::Guarded([&] {
    if (!settings) return;
    // Copied field by field, unlike the LAS properties, so the two records need not share a
    // layout.
    Parameters().txtReader.headerLines = settings->headerLines;
    Parameters().txtReader.delimiter = settings->delimiter;
    Parameters().txtReader.minimumLineLength = settings->minimumLineLength;
  });
}

void ExportData_SetOutputFileName(const wchar_t* path) {
  qel::Guarded([&] {
    const qpcd::SelectionFlagChecker* checker = Library().currentChecker;
    // Without a checker there is no selection to pair with the file, and the outputs set earlier
    // stay as they are.
    if (!checker) return qel::LogError(qel::Site{97});
    // Resolved now: the host may change its current folder before the export writes.
    qpcd::ExportOutput output{qel::platform::AbsolutePath(path ? path : L""), *checker};
    // The new output replaces the whole list, so two calls leave one file, not two. It is built
    // before the list is cleared: if resolving the path throws, the old list survives.
    Parameters().outputs.clear();
    Parameters().outputs.push_back(std::move(output));
  });
}

// Sets up outputs from a list of blocks, with file names made from the path pattern. A null list
// or pattern is treated as an empty string.
void ExportData_SetExportBlocks(const wchar_t* blockList, const wchar_t* pathPattern,
                                std::int32_t groupCount) {
  qel::Guarded([&] {
    const qtrm::TriMeshFileWithAdditions* current = Library().files.Current();
    const qpcd::SelectionFlagChecker* checker = Library().currentChecker;
    if (!current || !checker) return qel::LogError(qel::Site{81});
    std::vector<qpcd::ExportBlock> blocks;
    qpcd::ParseExportBlockList(blockList ? blockList : L"", groupCount, blocks);
    qpcd::MakeSelectionFromExportBlocks(pathPattern ? pathPattern : L"", current->file, blocks, checker->view,
                                        Parameters().outputs);
    // The names exist only after the pattern has been applied, so they are made absolute here. As
    // with a single output, a later change of the current folder then does not move the files.
    for (qpcd::ExportOutput& output : Parameters().outputs)
      output.fileName = qel::platform::AbsolutePath(output.fileName);
  });
}

void ExportData_AddDataType(const wchar_t* name, std::uint32_t type) {
  // Each call appends one field, so the order of the calls is the order of the fields. A null name
  // is taken as an empty one.
  qel::Guarded([&] { Parameters().dataTypes.AppendField(qel::AddField(name ? name : L"", type)); });
}

void ExportData_ClearDataTypes() {
  qel::Guarded([] { Parameters().dataTypes.Clear(true); });
}

// Writes the points of the current mesh to the outputs set beforehand. Each flag counts as on for
// any non-zero value. No current checker is asked for here, because the selections were supplied
// together with the outputs.
bool ExportData(std::uint8_t exportMeshPoints, std::uint8_t exportRemovedPoints,
                QelTriMesh::ProgressCallback callback) {
  return qel::Guarded(false, [&] {
    qtrm::TriMeshFileWithAdditions* current = qtrm::CurrentFile(qel::Site{26});
    if (!current) return false;
    // Comes before the exporter is built, so a refused output ends the call before any point is
    // exported.
    if (!qtrm::PointOutputsAllowed(qtrm::OpenFilesGuard())) return false;
    qel::RangeStackCallback progress(callback);
    qtrm::PointExporter exporter(exportMeshPoints != 0, exportRemovedPoints != 0, current->file, progress,
                                 Parameters(), false);
    return exporter.Execute();
  });
}

}  // extern "C"
