/*
 * Drives the exporter through functions looked up by name. Begin empties the layer store, other
 * libraries then add their layers, and Write turns what has gathered into the document, so the
 * calls must come in that order.
 */
#include "pdf.h"

#include <qel/QelGeometryExporter.h>

#include <filesystem>
#include <stdexcept>

#include "progress.h"
#include "text.h"

namespace demo {

Pdf::Pdf() : library_("QelGeometryExporter") { library_.UseEnglish<QelGeometryExporter::SetLanguage>(); }

std::string Pdf::Version() const {
  return library_.Version<QelGeometryExporter::GetDllVersion>("QelGeometryExporter");
}

void Pdf::Begin() const { library_.Get<QelGeometryExporter::Begin>("Begin")(); }

bool Pdf::Write(Output& output) const {
  const std::filesystem::path pdf = output.Path("mesh.pdf");
  const QelGeometryExporter::Pdf3dExportParameters page;  // A4 landscape, white background
  // Resets the bar, which otherwise never falls below the percentage of the previous operation.
  BeginProgress("writing the PDF");
  if (!library_.Get<QelGeometryExporter::ExportToPDF3D>("ExportToPDF3D")(Wide(pdf).c_str(), &page,
                                                                         ShowProgress))
    return false;
  output.Wrote("3D PDF of the mesh", pdf);
  return true;
}

}  // namespace demo
