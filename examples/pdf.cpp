#include "pdf.h"

#include <qel/QelGeometryExporter.h>

#include <filesystem>
#include <stdexcept>

#include "progress.h"
#include "text.h"

namespace demo {

Pdf::Pdf() : library_("QelGeometryExporter") {
  if (!library_.Get<QelGeometryExporter::SetLanguage>("SetLanguage")(L"en"))
    throw std::runtime_error("the geometry exporter refuses English");
}

std::string Pdf::Version() const {
  std::uint32_t major = 0, minor = 0, build = 0;
  library_.Get<QelGeometryExporter::GetDllVersion>("GetDllVersion")(&major, &minor, &build);
  return "QelGeometryExporter " + std::to_string(major) + "." + std::to_string(minor) + "." +
         std::to_string(build);
}

void Pdf::Begin() const { library_.Get<QelGeometryExporter::Begin>("Begin")(); }

bool Pdf::Write(Output& output) const {
  const std::filesystem::path pdf = output.Path("mesh.pdf");
  const QelGeometryExporter::Pdf3dExportParameters page;  // A4 landscape, white background
  BeginProgress("writing the PDF");
  if (!library_.Get<QelGeometryExporter::ExportToPDF3D>("ExportToPDF3D")(Wide(pdf).c_str(), &page,
                                                                         ShowProgress))
    return false;
  output.Wrote("3D PDF of the mesh", pdf);
  return true;
}

}  // namespace demo
