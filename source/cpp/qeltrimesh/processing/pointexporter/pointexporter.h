#pragma once
// qtrm::PointExporter: writes the points of a mesh file into point files, one file per output of the export
// parameters, each limited to the output's selection. The mesh points (kept ones, without the points that
// block-border stitching added) and the removed points go through the point saver with their colour, flag
// byte and fields; their stored coordinates are carried by the export transform and then by the inverse of
// the file's matrix, or handed to the host's transform function instead.
//
//   qtrm::PointExporter exporter(true, false, file, progress, parameters, false);
//   if (!exporter.Execute()) return false;    // logged; the outputs before a failing one stay written
//
// A failed point write (a full disk, a cancel at a NaN point) fails its output. An output with the
// point-cloud block file's extension is written as a point file first, under an unused name beside it, which
// is removed whatever happens; an output that is the mesh file or its overview file is refused.

#include <cstdint>
#include <string>

#include "qellibrary/rangestackcallback/rangestackcallback.h"
#include "qellibrary/userstruct/userstructarray.h"
#include "qelpcllib/service/blocks/parameters.h"
#include "qelpcllib/service/checker/selectionflagchecker.h"
#include "qelpcllib/service/dataloaderssavers/datasaver/datasaver.h"
#include "qeltrimesh/service/foreach/trimesheachblock.h"

namespace qtrm {

class PointExporter : public TriMeshEachBlock_Single {
 public:
  /// Block parts read: points and removed points, with `withTriangles` the triangulation too. Nothing is
  /// written back. The parameters and the file must outlive the exporter.
  PointExporter(bool exportPoints, bool exportRemovedPoints, TriMeshFile& file,
                qel::RangeStackCallback& progress, const qpcd::ExportParameters& parameters,
                bool withTriangles);

  /// Every output in order, each in an equal share of the progress; stops at the first that fails. True for
  /// no outputs.
  bool Execute();
  /// One output file.
  bool ExportBlock(const qpcd::ExportOutput& output);

  /// Hooks around the block walk of one output, after the checker has the output's selection.
  virtual bool PreExportBlock() { return true; }
  virtual bool PostExportBlock() { return true; }

  bool ProcessBlock() override;
  void ProcessPoint() override;
  void ProcessRemovedPoint() override;

  /// The name under which an output of the point-cloud block file's extension is first written: the output's
  /// title with ".qpoi" beside it, or with "_1.qpoi", "_2.qpoi" ... when a file of that name exists.
  static std::wstring TemporaryPointFilePath(const std::wstring& output);

 protected:
  /// Hands a point to the saver with `fields` as its field record in the file's user-struct layout (null:
  /// none). A failed write ends the item walk and the walk, and fails the output.
  void SavePoint(const qpcd::ColoredPoint& point, const unsigned char* fields);

  /// The walk's own checker: the output's selection with every active point accepted. The base keeps only its
  /// address, so it may be built after the base.
  qpcd::SelectionFlagChecker checker;
  qpcd::DataSaver saver;
  const qpcd::ExportParameters& parameters;
  bool exportPoints;
  bool exportRemovedPoints;
  /// A point write failed in the current output.
  bool saveFailed = false;

 private:
  /// The matrix that carries stored coordinates into an output's: the export transform after the inverse of
  /// the file's matrix.
  qel::Matrix4d StoredToOutput() const;
  /// False (logged) when that matrix, unless the host's function replaces it, is not finite or carries some
  /// position of the file's extent beyond every double: no point would land anywhere.
  bool TransformCarriesPoints() const;
  void PrepareSaver();
  /// The range of the file's points carried by `m`: the coordinates of every point written; empty for a
  /// file without points.
  qpcd::ExpectedRange OutputRange(const qel::Matrix4d& m) const;
  bool WriteOutput(const qpcd::ExportOutput& output, const std::wstring& path);

  qel::UserStructRecordRef fields_;
};

}  // namespace qtrm
