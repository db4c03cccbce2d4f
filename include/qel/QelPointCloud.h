#pragma once
/// @file
/// QelPointCloud: the host's point-cloud library as the other libraries of the family meet it. It keeps the
/// host's current point-cloud file and its current point checker (the filter on point flags), and draws
/// vertex arrays for the tri-polygon viewer (qel::Vbo, declared in the library's own source header).
///
/// The mesh and tri-polygon libraries link it when they are loaded, so a host that loads it by the same path
/// shares one copy with them. The two current objects are C++ objects of the block-file layer; a host only
/// passes them on and never looks inside.
///
///   auto* setFile = reinterpret_cast<QelPointCloud::SetCurrentQpcdFile*>(dlsym(library,
///   "SetCurrentQpcdFile")); setFile(L"/data/scan.qpcd");

#include <cstdint>

#include "QelHostTypes.h"

namespace qpcd {
class QpcdFile;
class SelectionFlagChecker;
}  // namespace qpcd

namespace QelPointCloud {

/// Which points pass the current checker, by their flag byte; the record QelTriMesh takes as well.
using ActivePointQualifier = QelHostTypes::ActivePointQualifier;

/// Opens a point-cloud block file and makes it current, closing the file current before. A null or empty
/// path only closes it. False, with no file current, when the file cannot be opened.
using SetCurrentQpcdFile = bool(const wchar_t* path);
/// Makes a checker with this qualifier and no selection shape current; null leaves no checker current.
using SetCurrentChecker = void(const ActivePointQualifier* qualifier);

/// The current point-cloud file; null when none is open. Valid until the next SetCurrentQpcdFile.
using GetCurrentQpcdFile = qpcd::QpcdFile*();
/// The current checker; null when none is set. Valid until the next SetCurrentChecker.
using GetCurrentChecker = qpcd::SelectionFlagChecker*();

}  // namespace QelPointCloud
