/*
 * Builds a mesh file from the host's list of inputs, using settings that earlier calls have
 * stored. The setters write into one parameter record held by the library, so a setting stays in
 * force from one make to the next until it is overwritten or reset. The make call checks its
 * arguments, fixes the file names as absolute paths, copies the record and runs the maker on that
 * copy. If the output was written, the meshes open on it are opened again before the call returns.
 */
#include <qel/QelTriMesh.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "platform/platform.h"
#include "qellibrary/dllentry/guarded.h"
#include "qellibrary/files/paths.h"
#include "qellibrary/log/log.h"
#include "qelpcllib/processing/qpcdmaker/qpcdmaker.h"
#include "qeltrimesh/dllentries/trimeshlibrary.h"
#include "qeltrimesh/processing/trimeshfilemaker.h"

// A member added to one side alone usually changes the size and stops the build here. Equal sizes
// say nothing about the order of members; the setters below copy by name and do not depend on it.
static_assert(sizeof(QelTriMesh::ColoringParameters) == sizeof(qel::ColoringParameters));
static_assert(sizeof(QelTriMesh::ActivePointQualifier) == sizeof(qpcd::ActivePointQualifier));
static_assert(sizeof(QelTriMesh::TxtReaderSettings) == sizeof(qpcd::TxtReaderSettings));

namespace qtrm {
namespace {

qpcd::MakerParameters& Parameters() { return Library().makingParameters; }

}  // namespace
}  // namespace qtrm

QEL_EXPORT(QelTriMesh, MakeTriMeshFile_ResetParameters)
QEL_EXPORT(QelTriMesh, MakeTriMeshFile_SetPriorities)
QEL_EXPORT(QelTriMesh, MakeTriMeshFile_SetLlToXyFunction)
QEL_EXPORT(QelTriMesh, MakeTriMeshFile_SetTransformFunction)
QEL_EXPORT(QelTriMesh, MakeTriMeshFile_SetViewMatrix)
QEL_EXPORT(QelTriMesh, MakeTriMeshFile_SetTransformMatrix)
QEL_EXPORT(QelTriMesh, MakeTriMeshFile_SetBlockConversionParameters)
QEL_EXPORT(QelTriMesh, MakeTriMeshFile_SetActivePointQualifier)
QEL_EXPORT(QelTriMesh, MakeTriMeshFile_SetTxtReader)
QEL_EXPORT(QelTriMesh, MakeTriMeshFile_AddDataType)
QEL_EXPORT(QelTriMesh, MakeTriMeshFile_ClearDataTypes)
QEL_EXPORT(QelTriMesh, MakeTriMeshFile)

using qtrm::Parameters;

extern "C" {

void MakeTriMeshFile_ResetParameters() {
  qel::Guarded([] { Parameters().Reset(); });
}

void MakeTriMeshFile_SetPriorities(const std::uint8_t* priorities, std::int32_t count) {
  qel::Guarded([&] {
    // Null is logged and leaves the stored list alone, even with a count of zero.
    if (!priorities) return qel::LogError(qel::Site{148});
    // A negative count is taken as zero: with -3 the range is empty and the stored list is
    // cleared, where the bare sum would give an end before the start.
    Parameters().priorities.assign(priorities, priorities + (count > 0 ? count : 0));
  });
}

void MakeTriMeshFile_SetLlToXyFunction(QelTriMesh::LlToXyFunction function) {
  qel::Guarded([&] { Parameters().llToXyFunction = function; });
}

void MakeTriMeshFile_SetTransformFunction(QelTriMesh::TransformFunction function) {
  qel::Guarded([&] { Parameters().transformFunction = function; });
}

void MakeTriMeshFile_SetViewMatrix(const double* matrix) {
  qel::Guarded([&] {
    // Null keeps the matrix set before; it does not put back a default. The values are not tested
    // here but when a make starts.
    if (matrix) Parameters().viewMatrix = qel::Matrix4d::FromColumnMajor(matrix);
  });
}

void MakeTriMeshFile_SetTransformMatrix(const double* matrix) {
  qel::Guarded([&] {
    if (matrix) Parameters().transformMatrix = qel::Matrix4d::FromColumnMajor(matrix);
  });
}

void MakeTriMeshFile_SetBlockConversionParameters(const QelTriMesh::ColoringParameters* parameters) {
  qel::Guarded([&] {
    if (!parameters) return;
    // Member by member: the two unused bytes stay as they are.
    qel::ColoringParameters& to = Parameters().blockConversionParameters;
    to.colorMode = parameters->colorMode;
    to.kindColoring = parameters->kindColoring;
    to.color = {parameters->color.red, parameters->color.green, parameters->color.blue};
    to.rampMode = parameters->rampMode;
    to.rangeMin = parameters->rangeMin;
    to.rangeMax = parameters->rangeMax;
    to.fieldIndex = parameters->fieldIndex;
    to.fillPasses = parameters->fillPasses;
    for (int i = 0; i < 16; ++i)
      to.kindColors[static_cast<std::size_t>(i)] = {
          parameters->kindColors[i].red, parameters->kindColors[i].green, parameters->kindColors[i].blue};
    to.alphaMode = parameters->alphaMode;
    to.markedColor = {parameters->markedColor.red, parameters->markedColor.green,
                      parameters->markedColor.blue};
  });
}

void MakeTriMeshFile_SetActivePointQualifier(const QelTriMesh::ActivePointQualifier* qualifier) {
  qel::Guarded([&] {
    if (!qualifier) return;
    qpcd::ActivePointQualifier& to = Parameters().activePointQualifier;
    to.acceptSpecial = qualifier->acceptSpecial;
    to.classMatch = qualifier->classMatch;
    // The two records name this member differently: the host's acceptMarked is the library's
    // acceptFlag4.
    to.acceptFlag4 = qualifier->acceptMarked;
    to.classMask = qualifier->classMask;
  });
}

void MakeTriMeshFile_SetTxtReader(const QelTriMesh::TxtReaderSettings* settings) {
  qel::Guarded([&] {
    if (!settings) return;
    Parameters().txtReader.headerLines = settings->headerLines;
    Parameters().txtReader.delimiter = settings->delimiter;
    Parameters().txtReader.minimumLineLength = settings->minimumLineLength;
  });
}

void MakeTriMeshFile_AddDataType(const wchar_t* name, std::uint32_t type) {
  // Fields add up in the order of the calls, and a null name becomes an empty one. The layout is
  // computed by the make, so a list that cannot be laid out is reported there.
  qel::Guarded([&] { Parameters().dataTypes.AppendField(qel::AddField(name ? name : L"", type)); });
}

void MakeTriMeshFile_ClearDataTypes() {
  qel::Guarded([] { Parameters().dataTypes.Clear(true); });
}

bool MakeTriMeshFile(const wchar_t* inputs, const wchar_t* outputPath, double maxEdgeLength,
                     QelTriMesh::ProgressCallback callback) {
  return qel::Guarded(false, [&] {
    // The largest double means no limit; NaN means none of the lengths it would be compared with.
    if (std::isnan(maxEdgeLength)) return qel::Fail("the edge length limit is not a number");
    if (!qpcd::CheckMakerMatrices(Parameters())) return false;
    // A make over an open mesh, by whatever link, replaces that mesh and its own overview file; no other
    // open file of the library.
    // Names are fixed where the call receives them: a host that changes its folder meanwhile (from the
    // progress callback) changes nothing of what is read, written or removed.
    const std::wstring output = qtrm::OpenNameOf(qel::platform::AbsolutePath(outputPath ? outputPath : L""));
    const qel::OutputGuard guard = qtrm::OpenFilesGuard(true, output);
    // Both names are asked about, so a free mesh name is still refused when its companion file is
    // one that may not be replaced.
    if (!guard.Allows(output) || !guard.Allows(qtrm::CompanionPath(output))) return qel::Fail(qel::Site{45});
    qel::RangeStackCallback progress(callback);
    std::vector<std::wstring> paths;
    std::vector<std::int32_t> numbers;
    qel::ParseQuotedList(inputs ? inputs : L"", paths, numbers);
    for (std::wstring& path : paths) path = qel::platform::AbsolutePath(path);
    // The layout is built on a copy: the stored field list stays as the host entered it, ready for
    // more fields or another make.
    qpcd::MakerParameters parameters = Parameters();
    if (!parameters.dataTypes.Build()) return qel::Fail("the point fields cannot be laid out");
    bool made = false;
    bool written = false;
    {
      // The block ends the maker's life before the meshes are opened again, so whatever it still
      // holds on the output is released by then. Both results are read while it exists.
      qtrm::TriMeshFileMaker maker(output, paths, parameters, maxEdgeLength, progress);
      made = maker.Execute();
      written = maker.OutputWritten();
    }
    if (!made) qel::LogError(qel::Site{45});
    // A make can fail after it has written. With made false and written true the failure is
    // logged, the meshes are still reopened on the new file, and the call returns false.
    if (written && !qtrm::ReopenMeshesOn(output)) return qel::Fail(qel::Site{72});
    return made;
  });
}

}  // extern "C"
