#pragma once
// Sorting a binary list of XY positions (16-byte records of two f64) by the detail block of a block file
// they fall into: a first pass counts the accepted positions per block and gives every block its place in
// the output, a second writes each accepted record there, so that the output holds the records block after
// block (x outer, y inner), each block's in input order. A position is accepted when its block exists and it
// lies in both selection shapes.

#include <cstdint>
#include <string>

#include "qellibrary/array/array2demul.h"
#include "qellibrary/rangestackcallback/rangestackcallback.h"
#include "qelpcllib/service/checker/selectionflagchecker.h"
#include "qelpcllib/service/qpcdfile/datafile.h"

namespace qpcd {

class PointCountInBlocksCalculator {
 public:
  /// One block's accepted records and the byte position of its first one in the output.
  struct BlockHeader {
    std::uint64_t count = 0;
    std::uint64_t offset = 0;
  };

  /// Fills `blocks` (W x H of the detail grid, element y x W + x) and writes the output. False (logged)
  /// when a file cannot be opened or written, memory is short, or the host cancels.
  static bool Execute(const std::wstring& inputPath, const std::wstring& outputPath, const IDataFile& file,
                      SelectionFlagChecker& selection, qel::Array2dEmul<BlockHeader>& blocks,
                      qel::RangeStackCallback& progress);
};

}  // namespace qpcd
