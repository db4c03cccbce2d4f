#pragma once
// Developer tests that draw what a mesh file holds into an RGB TIFF image under the data folder
// ("Test Images/<title>/..."), for checking the mesh by eye:
// - TestEdges: triangles filled by slope, their edges in red, green and blue (half bright when hidden) and a
//   slope marker at each triangle's first point, about 100 pixels per mini block;
// - TestDart: the mesh height read at every mini block of the selected blocks, coloured by a height ramp;
// - TestPoints: the mesh points in their colours and the removed points in red, ten pixels per mini block.
// Images are capped at 8192 pixels on their longer side; a test whose image cannot be made fails.

#include <string>

#include "qellibrary/array/array2demul.h"
#include "qellibrary/coloring/colorramp.h"
#include "qeltrimesh/processing/blocktrianglelocator.h"
#include "qeltrimesh/service/foreach/trimesheachblock.h"

namespace qtrm {

/// The largest side of a test image in pixels.
inline constexpr int kTestImageLargestSide = 8192;

/// What the three tests share: the image, the area it shows and the saving.
class DebugImageTest : public TriMeshEachBlock_Single {
 public:
  DebugImageTest(qpcd::SelectionFlagChecker& checker, TriMeshFile& file, qel::RangeStackCallback& progress,
                 std::uint8_t loadMask, std::uint8_t selectionMode, std::wstring imageName);

  /// Saves the image; its result is the test's.
  bool PostExecute() override;
  /// Where the image goes.
  std::wstring ImagePath() const;

  qel::Raster<qel::QRGB> image;
  qel::TMinMax2d<double> extent;
  double scale = 0;  ///< Pixels per coordinate unit.

 protected:
  /// A black image of the extent at `scale`, the scale first lowered so the longer side fits the cap. False
  /// for an empty extent or an image that cannot be made.
  bool MakeImage(double width, double height);
  void Plot(const qel::TPoint3d<double>& at, const qel::QRGB& color);
  qel::TPoint2d<int> PixelOf(double x, double y) const;
  void Put(const qel::TPoint2d<int>& pixel, const qel::QRGB& color);
  /// The first selected block range of level 0, maxima exclusive, and its extent in stored coordinates.
  qel::TMinMax2d<int> SelectedBlocks() const;

 private:
  std::wstring imageName_;
};

class TestEdges : public DebugImageTest {
 public:
  TestEdges(qpcd::SelectionFlagChecker& checker, TriMeshFile& file, qel::RangeStackCallback& progress);
  bool PreExecute() override;
  bool ProcessBlock() override;
  void ProcessTriangle() override;

 private:
  void Line(const qel::TPoint2d<int>& from, const qel::TPoint2d<int>& to, const qel::QRGB& color);
  qel::ColorRamp ramp_;
};

class TestDart : public DebugImageTest {
 public:
  TestDart(qpcd::SelectionFlagChecker& checker, TriMeshFile& file, qel::RangeStackCallback& progress);
  bool PreExecute() override;
  bool ProcessBlock() override;

 private:
  qel::TMinMax2d<int> blocks_;
  qel::ColorRamp ramp_;
  BlockTriangleLocator locator_;
};

class TestPoints : public DebugImageTest {
 public:
  TestPoints(qpcd::SelectionFlagChecker& checker, TriMeshFile& file, qel::RangeStackCallback& progress);
  bool PreExecute() override;
  bool ProcessBlock() override;
  void ProcessPoint() override;
  void ProcessRemovedPoint() override;
};

}  // namespace qtrm
