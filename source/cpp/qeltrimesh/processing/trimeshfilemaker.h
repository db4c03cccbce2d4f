#pragma once
// qtrm::TriMeshFileMaker: turns the host's input point files into a mesh file. The input is read directly
// when it is one point-cloud block file without transforms; otherwise the point-cloud maker first makes a
// temporary one beside the output ("<title>_temp.qpcd", or the first free "<title>_temp<k>.qpcd"), which
// this maker deletes again when it goes. The mesh and its companion are written beside the output under
// free names ("~making.<ext>" and "~making.qpcz", or the first free "~making<k>"), each taken by an
// exclusive create so that two makes beside each other never share one and nothing found under a name is
// written through or removed, and put in the place of
// the output and its companion only when the make succeeded: a failed or cancelled make leaves the files
// that were there as they were, and removes its own. They take the mode bits of the files they replace, and
// a symbolic link at the output is followed: the mesh that it names is made, beside its own overview.

#include <cstdint>
#include <string>
#include <vector>

#include "qellibrary/files/paths.h"
#include "qellibrary/rangestackcallback/rangestackcallback.h"
#include "qelpcllib/service/blocks/parameters.h"
#include "qelpcllib/service/qpcdfile/qpcdfile.h"

namespace qtrm {

class TriMeshFileMaker {
 public:
  /// Copies the parameters; the inputs and the progress record must outlive the maker.
  TriMeshFileMaker(const std::wstring& outputPath, const std::vector<std::wstring>& inputs,
                   const qpcd::MakerParameters& parameters, double maxEdgeLength,
                   qel::RangeStackCallback& progress);
  virtual ~TriMeshFileMaker();
  TriMeshFileMaker(const TriMeshFileMaker&) = delete;
  TriMeshFileMaker& operator=(const TriMeshFileMaker&) = delete;

  /// Makes the mesh file; false (logged) on a failure or a cancel, and for an output or its companion that
  /// would overwrite an input.
  bool Execute();
  bool OpenOrMakeQpcdFile();
  bool MakeQpcdFile();
  /// Takes "<folder>/<title>_temp.qpcd" beside the output, or the first such name with a number where
  /// nothing is (see qel::ScratchFile::TakeBeside).
  static bool TakeTempQpcd(qel::ScratchFile& scratch, const std::wstring& outputPath);
  /// The temporary block file of the points read; empty until it is taken.
  const std::wstring& TempPath() const { return temp_.Path(); }
  /// Whether the output file was replaced, whatever the result: meshes open on it must be read again.
  bool OutputWritten() const { return outputWritten_; }
  /// Takes the first "~making<k>" beside the output, with the output's extension, and its companion, where
  /// nothing is at either; false, with errno and the mesh's Path() as ScratchFile::TakeBeside leaves them,
  /// when no pair can be made.
  static bool TakeMakingPaths(qel::ScratchFile& mesh, qel::ScratchFile& companion,
                              const std::wstring& outputPath);

 private:
  bool CheckPaths() const;
  /// Puts the made mesh and its companion in the place of the output's.
  bool PutInPlace();

  qel::ScratchFile temp_;
  qpcd::QpcdFile source_;
  std::wstring outputPath_;
  std::wstring makingPath_;                    ///< Where the mesh is made; empty until the make writes.
  qel::ScratchFile making_, makingCompanion_;  ///< The names taken for the mesh made and its companion.
  const std::vector<std::wstring>& inputs_;
  qpcd::MakerParameters parameters_;
  qel::RangeStackCallback& progress_;
  std::uint64_t memoryBudget_ = 0x80000000ull;
  std::uint8_t useMiniblockMask_ = 1;
  double maxEdgeLength_;
  bool tempMade_ = false;
  bool outputWritten_ = false;
};

}  // namespace qtrm
