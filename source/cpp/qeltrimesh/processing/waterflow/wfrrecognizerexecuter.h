#pragma once
// qtrm::WfrRecognizerExecuter: runs the water-flow recognition over the selected level-0 blocks of a mesh
// file, each block alone, and writes one route file. Nothing is written back into the mesh file.
//
//   qtrm::WfrRecognizerExecuter run(parameters, path, file, checker, progress);
//   if (!run.ExecuteSelectedBlocks()) return false;

#include <string>

#include "qeltrimesh/processing/waterflow/wfrrecognizer.h"
#include "qeltrimesh/service/foreach/trimesheachblock.h"

namespace qtrm {

class WfrRecognizerExecuter : public TriMeshEachBlock_Single {
 public:
  WfrRecognizerExecuter(const WfrParameters& parameters, const std::wstring& outputPath, TriMeshFile& file,
                        qpcd::SelectionFlagChecker& checker, qel::RangeStackCallback& progress);

  /// Creates the route file and, with a seed, takes the seed height from the selected block that holds it.
  bool PreExecute() override;
  bool ProcessBlock() override;
  /// Writes the header's maximum weight and finish time and closes the route file.
  bool PostExecute() override;

  std::wstring outputPath;
  WfrRecognizer recognizer;
  WfrParameters parameters;

 private:
  void FindSeed();
};

}  // namespace qtrm
