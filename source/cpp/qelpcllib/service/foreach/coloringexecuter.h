#pragma once
// Colouring the detail points of a point-cloud block file from a folder of georeferenced images: one walk
// per image over the blocks the image covers, each point taking the pixel under it. Where images overlap a
// point keeps the colour of the image whose centre is nearest, unless that image's pixel there is no data
// (near white, with ColoringFlag::NoDataColour), in which case a neighbouring image fills in. A partly
// transparent pixel is blended with the point's colour; a transparent one leaves it.
//
//   qel::ColoringClass images(folder);
//   images.ReadFolder(folder, false);
//   qpcd::ColoringExecuter job{checker, file, progress, options, false, images};
//   if (!job.Execute()) return false;          // logged; earlier images' colours stay written

#include <cstdint>
#include <vector>

#include "qellibrary/array/array2d.h"
#include "qellibrary/coloring/coloringclass.h"
#include "qelpcllib/service/foreach/eachblock.h"

namespace qpcd {

/// Bits of the colouring options word that the walks read.
enum class ColoringOption : std::uint64_t {
  SubFolders = 0x01,
  NoDataColour = 0x02,  ///< Near-white pixels are no data; neighbouring images are read to fill in.
};

struct ColoringExecuter {
  SelectionFlagChecker& checker;  ///< Selects the blocks and points to colour.
  QpcdFile& file;
  qel::RangeStackCallback& progress;
  std::uint64_t options = 0;
  bool refreshZoom = false;  ///< Rebuild the zoom levels afterwards, in the last fifth of the progress.
  qel::ColoringClass& coloring;

  /// One pass per image in list order. False (logged) without images, when a pass fails or is cancelled,
  /// or when the zoom levels cannot be rebuilt.
  bool Execute();

 private:
  bool ColorEveryImage();
};

/// Block marks of one image pass.
enum class ColoringMark : std::uint8_t {
  Skip = 0,
  Colour = 1,
  CompareWithNeighbours = 2,  ///< A neighbouring image covers the block too.
};

class ColoringOneImage : public EachBlock_Detail_Single {
 public:
  ColoringOneImage(SelectionFlagChecker& checker, QpcdFile& file, qel::RangeStackCallback& progress,
                   qel::ColoringClass& coloring, std::int32_t imageIndex, std::uint64_t options);

  bool PreExecute() override;
  bool ProcessBlock() override;
  void ProcessPoint() override;

  std::uint64_t options;
  qel::ColoringClass* coloring;
  std::int32_t imageIndex;
  const qel::TiffImageHeader* image;
  const qel::TMinMax2d<double>* imageExtent;
  QRGBA pixel{128, 128, 128, 255};
  std::vector<qel::Raster<QRGBA>> neighbourRasters;  ///< One per neighbour with NoDataColour, else none.
  qel::Array2d<std::uint8_t> blockMarks;             ///< ColoringMark per level-0 block.
  qel::TMinMax2d<int> blockRange = EmptyBlockRange();
  qel::TMinMax2d<int> neighbourBlockRange = EmptyBlockRange();

 private:
  bool HasOption(ColoringOption o) const { return (options & static_cast<std::uint64_t>(o)) != 0; }
  bool marksMade_ = false;
};

}  // namespace qpcd
