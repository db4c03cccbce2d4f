#pragma once
// qtrm::XyListPointExporter: writes one point for every position of a host's list that falls on the mesh,
// to every output of the export parameters (each within its selection): the height, colour and fields
// interpolated over the shown triangle that holds the position. The list is a file of (x, y) records of two
// f64 in the mesh's stored coordinates, without a header.
//
// Per output the positions are first sorted by block into a temporary file beside the list
// ("<title>_temp.tmp", or the first unused "<title>_temp_<k>.tmp"), which is removed on every path. Positions
// outside the mesh, in hidden triangles or outside the selection give no point; a position on a block border
// reads the nearest triangle within 1e-8.

#include <fstream>
#include <string>

#include "qellibrary/array/array2demul.h"
#include "qellibrary/files/paths.h"
#include "qelpcllib/service/functions/pointcounts.h"
#include "qeltrimesh/processing/blocktrianglelocator.h"
#include "qeltrimesh/processing/pointexporter/pointexporter.h"

namespace qtrm {

class XyListPointExporter : public PointExporter {
 public:
  XyListPointExporter(TriMeshFile& file, qel::RangeStackCallback& progress,
                      const qpcd::ExportParameters& parameters, std::wstring listPath);
  ~XyListPointExporter() override;

  bool PreExportBlock() override;
  bool ProcessBlock() override;
  bool PostExportBlock() override;

  /// Takes where the positions of an output are sorted: beside the list, where nothing is (see
  /// qel::ScratchFile::TakeBeside).
  static bool TakeTemporary(qel::ScratchFile& scratch, const std::wstring& listPath);

 private:
  void ExportPosition(const LocatedTriangle& triangle, const qel::TPoint2d<double>& at);
  void CloseTemporary();

  std::wstring listPath_;
  qel::ScratchFile temporary_;
  qel::Array2dEmul<qpcd::PointCountInBlocksCalculator::BlockHeader> blockHeaders_;
  std::fstream listStream_;
  bool rangePushed_ = false;
  BlockTriangleLocator locator_;
  qel::Array<unsigned char> scratch_;
};

}  // namespace qtrm
