#include "qelpcllib/service/foreach/coloringexecuter.h"

#include <algorithm>
#include <cmath>

#include "qellibrary/log/log.h"
#include "qelpcllib/service/qpcdfile/algorithms/zoomfromprevious.h"

namespace qpcd {

namespace {

/// Half-open on both axes, so that a point on a shared edge belongs to one image only.
bool Contains(const qel::TMinMax2d<double>& r, double x, double y) {
  return r.min.x <= x && x < r.max.x && r.min.y <= y && y < r.max.y;
}

double Distance(const qel::TPoint2d<double>& c, double x, double y) { return std::hypot(x - c.x, y - c.y); }

std::uint8_t Blend(std::uint8_t old, std::uint8_t pixel, std::uint8_t alpha) {
  const double v = old + (static_cast<double>(pixel) - old) * alpha / 255.0;
  if (v > 255) return 255;
  if (v < 0) return 0;
  return static_cast<std::uint8_t>(v);
}

}  // namespace

bool ColoringExecuter::Execute() {
  progress.SetStage(0x20000);
  if (coloring.images.empty()) return qel::Fail(qel::Site{51});
  {
    // With the zoom refresh the images take the first four fifths.
    qel::ScopedProgressRange images(progress, 0.0, refreshZoom ? 0.8 : 1.0);
    if (!ColorEveryImage()) return false;
  }
  if (!refreshZoom) return true;
  qel::ScopedProgressRange rest(progress, 0.8, 0.2);
  if (!RefreshZoomData(file, progress, checker)) return qel::Fail(qel::Site{96});
  return true;
}

bool ColoringExecuter::ColorEveryImage() {
  const std::size_t n = coloring.images.size();
  for (std::size_t i = 0; i < n; ++i) {
    qel::ScopedProgressRange share(progress, qel::EqualShare(i, n));
    // Only the blocks that the maker selects and the image covers.
    Selection covered;
    if (!covered.SelectRange(ShapeKind::XyPolygon, RectangleToPolygon(coloring.images[i].extent), 0, file,
                             false, 0, {}))
      return qel::Fail("the image's blocks cannot be selected");
    SelectionFlagChecker both = checker;
    both.MultiplyWith(covered);
    ColoringOneImage pass(both, file, progress, coloring, static_cast<std::int32_t>(i), options);
    pass.SetLevel(0);
    if (!pass.ExecuteSelectedBlocks()) return qel::Fail(qel::Site{80, "qpcd::ColoringExecuter::Execute"});
  }
  return true;
}

ColoringOneImage::ColoringOneImage(SelectionFlagChecker& checker, QpcdFile& file,
                                   qel::RangeStackCallback& progress, qel::ColoringClass& coloring,
                                   std::int32_t imageIndex, std::uint64_t options)
    : EachBlock_Detail_Single(checker, file, PartMask(BlockPartBit::Points), -1,
                              PartMask(BlockPartBit::Points), progress, 0, BlockConversionParameters{}),
      options(options),
      coloring(&coloring),
      imageIndex(imageIndex),
      image(&coloring.images[static_cast<std::size_t>(imageIndex)]),
      imageExtent(&image->extent) {
  const auto& sizes = file.GetZoomSizes();
  marksMade_ = sizes.GetCount() > 0 && blockMarks.Create(sizes[0]);
}

bool ColoringOneImage::PreExecute() {
  // Without marks no block would know whether to be coloured.
  if (!marksMade_) return qel::Fail("the block marks cannot be made");
  if (HasOption(ColoringOption::NoDataColour)) neighbourRasters.clear();
  // The read sizes the work raster to its image, with the memory check's report where it does not fit: a
  // raster left empty by the list stops no image that fits.
  coloring->currentImage = imageIndex;
  if (!image->ReadRaster(coloring->workRaster)) return qel::Fail(qel::Site{54});
  if (!file.GetBlockRangeOfArea(*imageExtent, blockRange)) return qel::Fail(qel::Site{59});

  const qel::TPoint2d<int> grid = blockMarks.GetSize();
  auto markRange = [&](const qel::TMinMax2d<int>& r, ColoringMark from, ColoringMark to) {
    for (int x = std::max(0, r.min.x); x <= std::min(grid.x - 1, r.max.x); ++x)
      for (int y = std::max(0, r.min.y); y <= std::min(grid.y - 1, r.max.y); ++y)
        if (checker.IsBlockSelected(0, {x, y}) && blockMarks[x][y] == static_cast<std::uint8_t>(from))
          blockMarks[x][y] = static_cast<std::uint8_t>(to);
  };
  blockMarks.Fill(static_cast<std::uint8_t>(ColoringMark::Skip));
  markRange(blockRange, ColoringMark::Skip, ColoringMark::Colour);

  if (HasOption(ColoringOption::NoDataColour)) neighbourRasters.resize(image->neighbours.size());
  for (std::size_t k = 0; k < image->neighbours.size(); ++k) {
    const qel::TiffImageHeader* neighbour = image->neighbours[k];
    if (!file.GetBlockRangeOfArea(neighbour->extent, neighbourBlockRange)) continue;
    // A neighbour that cannot be read leaves an empty raster: its pixels then never count as no data.
    if (HasOption(ColoringOption::NoDataColour)) neighbour->MakeAndReadRaster(neighbourRasters[k]);
    markRange(neighbourBlockRange, ColoringMark::Colour, ColoringMark::CompareWithNeighbours);
  }
  return true;
}

bool ColoringOneImage::ProcessBlock() {
  if (blockMarks[block.x][block.y] == static_cast<std::uint8_t>(ColoringMark::Skip)) return true;
  return PrepareBlock(static_cast<std::uint8_t>(PointTest::Shapes));
}

void ColoringOneImage::ProcessPoint() {
  ColoredPoint& p = *currentPoint;
  if (!Contains(*imageExtent, p.x, p.y)) return;
  if (blockMarks[block.x][block.y] == static_cast<std::uint8_t>(ColoringMark::CompareWithNeighbours)) {
    // The nearer image colours the point in its own pass, unless its pixel there is no data.
    const double d = Distance(image->centre, p.x, p.y);
    for (std::size_t k = 0; k < image->neighbours.size(); ++k) {
      const qel::TiffImageHeader* neighbour = image->neighbours[k];
      if (!Contains(neighbour->extent, p.x, p.y)) continue;
      bool skip = false;
      QRGBA theirs;
      if (HasOption(ColoringOption::NoDataColour) && k < neighbourRasters.size() &&
          neighbour->GetPixelAt(neighbourRasters[k], {p.x, p.y}, theirs))
        skip = coloring->ColorDistance(theirs);
      if (d > Distance(neighbour->centre, p.x, p.y) && !skip) return;
    }
  }
  if (!image->GetPixelAt(coloring->workRaster, {p.x, p.y}, pixel)) return;
  if (HasOption(ColoringOption::NoDataColour) && coloring->ColorDistance(pixel)) return;
  if (pixel.alpha == 0) return;
  if (pixel.alpha == 255) {
    p.SetColor(pixel.red, pixel.green, pixel.blue);
    return;
  }
  p.SetColor(Blend(p.red, pixel.red, pixel.alpha), Blend(p.green, pixel.green, pixel.alpha),
             Blend(p.blue, pixel.blue, pixel.alpha));
}

}  // namespace qpcd
