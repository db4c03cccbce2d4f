#pragma once
// The geometry exporter as a host drives it: it collects layers from every library of the process, then
// writes them into a 3D PDF.

#include <string>

#include "library.h"
#include "output.h"

namespace demo {

class Pdf {
 public:
  /// Loads the exporter, with layer names in English. Throws when it cannot. The mesh library loads the
  /// exporter itself at its first geometry export; both handles name the one copy in the process, so they
  /// share its layer store.
  Pdf();

  /// "QelGeometryExporter" and its version.
  std::string Version() const;
  /// Starts a new document: the layers added so far are dropped.
  void Begin() const;
  /// Writes the layers added since Begin into "mesh.pdf", A4 landscape on a white background.
  bool Write(Output& output) const;

 private:
  Library library_;
};

}  // namespace demo
