/*
 * Draws a mesh into an RGB raster while walking its blocks, then saves the raster as a TIFF. Each
 * test's PreExecute fixes the extent and the scale and has MakeImage create a black image, which
 * must exist before the first block is drawn. The block, triangle and point handlers then set
 * pixels, mostly through PixelOf, which maps coordinates to pixels, and Put, which clips to the
 * image. PostExecute writes the result.
 */
#include "qeltrimesh/processing/debugimagetests.h"

#include <algorithm>
#include <cmath>

#include "qellibrary/files/paths.h"
#include "qellibrary/geometry/shapes.h"
#include "qellibrary/log/log.h"
#include "qellibrary/raster/tiffimage.h"

namespace qtrm {

namespace {

/// The sine of a triangle's tilt: 0 horizontal, 1 vertical.
double SlopeValue(const qel::TPoint3d<double>& a, const qel::TPoint3d<double>& b,
                  const qel::TPoint3d<double>& c) {
  // The horizontal part of a unit normal is as long as the sine of the tilt: a wall with normal
  // (1, 0, 0) gives 1, a 45 degree face about 0.707.
  const qel::TPoint3d<double> n = qel::NormalizeVector3d(qel::TriangleNormal(a, b, c));
  return std::sqrt(n.x * n.x + n.y * n.y);
}

double SlopeOfTriangle(const qel::TriMeshEdge* e) {
  return SlopeValue(PositionOf(GetVertexRecord(e->vertex)), PositionOf(GetVertexRecord(e->next->vertex)),
                    PositionOf(GetVertexRecord(e->next->next->vertex)));
}

}  // namespace

// ---- Shared

DebugImageTest::DebugImageTest(qpcd::SelectionFlagChecker& checker, TriMeshFile& file,
                               qel::RangeStackCallback& progress, std::uint8_t loadMask,
                               std::uint8_t selectionMode, std::wstring imageName)
    : TriMeshEachBlock_Single(checker, file, progress, loadMask, 0, true, selectionMode),
      imageName_(std::move(imageName)) {}

// The folder carries the mesh file's title, so files with different titles keep their images
// apart, while a repeated test gets the same path again.
std::wstring DebugImageTest::ImagePath() const {
  return qel::GetDataFolderPath(L"Test Images/" + qel::GetFileTitle(file.GetFileName()) + L"/" + imageName_,
                                true);
}

bool DebugImageTest::MakeImage(double width, double height) {
  const double longer = std::max(width, height);
  // Both tests are negated comparisons so that a NaN side or scale fails as well.
  if (!(longer >= 1) || !(scale > 0)) return qel::Fail("the test image would be empty");
  if (longer > kTestImageLargestSide) {
    // The scale shrinks with the sides, so PixelOf still fits the smaller image: 16384 by 4096
    // gives f = 0.5, an image of 8192 by 2048 and half the scale.
    const double f = kTestImageLargestSide / longer;
    scale *= f;
    width *= f;
    height *= f;
  }
  // Truncation could bring the shorter side of a very narrow extent to 0, hence the minimum of one
  // pixel.
  const qel::TPoint2d<int> size{std::max(1, static_cast<int>(width)), std::max(1, static_cast<int>(height))};
  if (!image.Create(size) || image.IsEmpty()) return qel::Fail("the test image cannot be made");
  image.Fill(qel::QRGB{0, 0, 0});
  return true;
}

// With extent.min.x = 100 and a scale of 2, x = 103.6 gives 7.2 and so column 7. Outside positions
// give (-1, -1), which Put drops and which callers can recognise by a negative x.
qel::TPoint2d<int> DebugImageTest::PixelOf(double x, double y) const {
  const double px = (x - extent.min.x) * scale, py = (y - extent.min.y) * scale;
  // Positions far outside would overflow the conversion; they are not drawn anyway.
  if (!(px > -1 && py > -1 && px < image.size.x && py < image.size.y)) return {-1, -1};
  return {static_cast<int>(px), static_cast<int>(py)};
}

// Clipping here lets lines and markers run over the image border without tests of their own.
void DebugImageTest::Put(const qel::TPoint2d<int>& p, const qel::QRGB& color) {
  if (p.x < 0 || p.y < 0 || p.x >= image.size.x || p.y >= image.size.y) return;
  image(p.x, p.y) = color;
}

void DebugImageTest::Plot(const qel::TPoint3d<double>& at, const qel::QRGB& color) {
  Put(PixelOf(at.x, at.y), color);
}

qel::TMinMax2d<int> DebugImageTest::SelectedBlocks() const {
  // An empty selection gives a range of no blocks, whose zero width and height MakeImage then
  // refuses.
  if (selection->selectedRanges.IsEmpty()) return {{0, 0}, {0, 0}};
  return selection->selectedRanges[0];
}

bool DebugImageTest::PostExecute() {
  const std::wstring path = ImagePath();
  if (path.empty()) return qel::Fail("no data folder");
  // A failed save is told by the image's writer.
  return qel::SaveToTiff(image, path);
}

// ---- Edges

TestEdges::TestEdges(qpcd::SelectionFlagChecker& checker, TriMeshFile& file,
                     qel::RangeStackCallback& progress)
    : DebugImageTest(checker, file, progress, kTriangleParts, 2, L"TestEdges.tif"),
      ramp_({0.0, 1.0}, qel::ColorRampMode::Rainbow) {}

bool TestEdges::PreExecute() {
  const qpcd::Box3dRange r = file.GetXYZRange();
  const double w = r.max.x - r.min.x, h = r.max.y - r.min.y;
  // A margin of a tenth on each side makes the extent 1.2 times the mesh range, which is why 1.2
  // returns in the sizes below.
  extent = {{r.min.x - 0.1 * w, r.min.y - 0.1 * h}, {r.max.x + 0.1 * w, r.max.y + 0.1 * h}};
  const double mini = file.Header().miniBlockMeters;
  if (!(mini > 0)) return qel::Fail("the mesh has no mini-block size");
  // A hundred pixels per mini block: w = 50 with mini = 0.5 gives 60 / 0.5 * 100 = 12000 pixels,
  // which MakeImage then lowers to the cap.
  const double width = std::trunc(1.2 * w / mini * 100), height = std::trunc(1.2 * h / mini * 100);
  // Truncating the sides makes the two ratios differ slightly; the smaller one keeps the extent
  // inside the image both ways.
  scale = std::min(width / (1.2 * w), height / (1.2 * h));
  return MakeImage(width, height);
}

bool TestEdges::ProcessBlock() { return ForEachTriangle(true, false); }

// Steps one pixel length at a time and leaves out the end pixel. From (0, 0) to (3, 4) the length
// is 5, and the pixels are (0, 0), (1, 1), (1, 2), (2, 2) and (2, 3). Equal ends draw nothing.
void TestEdges::Line(const qel::TPoint2d<int>& from, const qel::TPoint2d<int>& to, const qel::QRGB& color) {
  const double dx = to.x - from.x, dy = to.y - from.y;
  const double length = std::sqrt(dx * dx + dy * dy);
  const double angle = qel::DirectionAngleDegrees(dx, dy);
  double c = std::cos(angle * M_PI / 180), s = std::sin(angle * M_PI / 180);
  // The sine of 180 degrees and the cosine of 90 come out as tiny non-zero values in floating
  // point; setting them to 0 keeps axis-parallel lines exact.
  if (angle == 0 || angle == 180) s = 0;
  if (angle == 90 || angle == 270) c = 0;
  for (double t = 0; t < length; t += 1)
    Put({static_cast<int>(std::lround(from.x + c * t)), static_cast<int>(std::lround(from.y + s * t))},
        color);
}

void TestEdges::ProcessTriangle() {
  const qel::TPoint3d<double> corners[3] = {PositionOf(vertices[0]), PositionOf(vertices[1]),
                                            PositionOf(vertices[2])};
  qel::TPoint2d<int> pixels[3];
  for (int k = 0; k < 3; ++k) pixels[k] = PixelOf(corners[k].x, corners[k].y);
  const double slope = SlopeValue(corners[0], corners[1], corners[2]);

  // The fill: every pixel whose centre lies in the triangle.
  LocatedTriangle t;
  // The corners are moved into pixel units so that pixel centres can be tested directly; height
  // does not matter for that, so z is 0.
  for (int k = 0; k < 3; ++k)
    t.corners[k] = {(corners[k].x - extent.min.x) * scale, (corners[k].y - extent.min.y) * scale, 0};
  // The bounding box is cut to the image, which is what allows the fill to write pixels without
  // going through Put.
  const int x0 =
      std::max(0, static_cast<int>(std::floor(std::min({t.corners[0].x, t.corners[1].x, t.corners[2].x}))));
  const int x1 = std::min(image.size.x - 1,
                          static_cast<int>(std::max({t.corners[0].x, t.corners[1].x, t.corners[2].x})));
  const int y0 =
      std::max(0, static_cast<int>(std::floor(std::min({t.corners[0].y, t.corners[1].y, t.corners[2].y}))));
  const int y1 = std::min(image.size.y - 1,
                          static_cast<int>(std::max({t.corners[0].y, t.corners[1].y, t.corners[2].y})));
  const qel::QRGB fill = ramp_.GetColor(slope);
  for (int x = x0; x <= x1; ++x)
    for (int y = y0; y <= y1; ++y)
      if (t.Contains({x + 0.5, y + 0.5})) image(x, y) = fill;

  const bool hidden = !currentEdge->FirstEdgeOfTriangle()->Has(qel::TriMeshEdgeFlag::Kept);
  // Edge k runs from corner k to the next one, so red, green and blue show the corner order. The
  // edges come after the fill, which would otherwise cover them.
  const qel::QRGB pure[3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
  for (int k = 0; k < 3; ++k) {
    qel::QRGB c = pure[k];
    if (hidden) {
      // 255 becomes 127, and values up to 127 become 0 instead of wrapping round in the unsigned
      // type.
      auto half = [](std::uint8_t v) { return static_cast<std::uint8_t>(v > 127 ? v - 128 : 0); };
      c = {half(c.red), half(c.green), half(c.blue)};
    }
    // An edge with either end outside the image is left out whole, as PixelOf gives no usable
    // position for that end.
    if (pixels[k].x >= 0 && pixels[(k + 1) % 3].x >= 0) Line(pixels[k], pixels[(k + 1) % 3], c);
  }

  // The marker: the mean slope of the triangles around the first point.
  double sum = 0;
  int counted = 0;
  const qel::TriMeshEdge* start = currentEdge;
  const qel::TriMeshEdge* e = start;
  for (int guard = 0; guard < 10000; ++guard) {
    // The third edge of a triangle runs back to the first point, so its twin leaves that point in
    // the neighbouring triangle. The walk ends at a border or on returning to the start, whose own
    // triangle is counted last; the guard bounds it if the links never lead back.
    const qel::TriMeshEdge* next = e->next->next->twin;
    if (!next) break;
    sum += std::fabs(SlopeOfTriangle(next));
    ++counted;
    if (next == start) break;
    e = next;
  }
  // Where no neighbour was counted, the triangle's own slope colours the marker.
  const qel::QRGB marker = ramp_.GetColor(counted > 0 ? sum / counted : slope);
  if (pixels[0].x < 0) return;
  for (int dx = -2; dx <= 2; ++dx)
    for (int dy = -2; dy <= 2; ++dy) Put({pixels[0].x + dx, pixels[0].y + dy}, marker);
}

// ---- Dart

TestDart::TestDart(qpcd::SelectionFlagChecker& checker, TriMeshFile& file, qel::RangeStackCallback& progress)
    : DebugImageTest(checker, file, progress, kTriangleParts, 0, L"TestDart.tif"),
      ramp_({file.Header().offerHeightRange[0], file.Header().offerHeightRange[1]},
            qel::ColorRampMode::Rainbow) {}

bool TestDart::PreExecute() {
  blocks_ = SelectedBlocks();
  const int n = file.GetBlockPixelSize();
  const double s = file.Header().blockMeters;
  // The block maxima are exclusive, so the origin of the maximum block is the far corner of the
  // last selected one.
  extent = {file.GetLocalOrigin(blocks_.min), file.GetLocalOrigin(blocks_.max)};
  // A block size that is not positive gives scale 0, which MakeImage refuses.
  scale = s > 0 ? n / s : 0;
  return MakeImage(double(blocks_.max.x - blocks_.min.x) * n, double(blocks_.max.y - blocks_.min.y) * n);
}

bool TestDart::ProcessBlock() {
  const int n = file.GetBlockPixelSize();
  const double s = file.Header().blockMeters;
  const qel::TPoint2d<double> origin = file.GetLocalOrigin(block);
  // The locator is rebuilt for each block from the triangles that pass the filter, so Locate finds
  // nothing where they leave a gap and the pixel stays black.
  locator_.Build(work.mesh, [&](qel::TriMeshEdge* edge) { return PassesTriangleFilter(edge, true); });
  const bool crossing = IsCrossingState(selection->currentState);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      // Samples sit at the lower corner of each cell: with s = 64 and n = 128, i = 3 lies 1.5 from
      // the block origin.
      const qel::TPoint2d<double> at{origin.x + s * i / n, origin.y + s * j / n};
      const LocatedTriangle* t = locator_.Locate(at);
      if (!t) continue;
      const qel::TPoint3d<double> sample{at.x, at.y, t->Height(at)};
      // Only blocks in a crossing state need the test per sample, and there a sample must pass
      // both calls to be drawn.
      if (crossing && (!selection->ContainsPointXY(sample, 0) || !selection->ContainsPointXY(sample, 1)))
        continue;
      // The column counts from the first selected block: with n = 128, cell 3 of the second block
      // goes to column 131.
      Put({(block.x - blocks_.min.x) * n + i, (block.y - blocks_.min.y) * n + j}, ramp_.GetColor(sample.z));
    }
  return true;
}

// ---- Points

TestPoints::TestPoints(qpcd::SelectionFlagChecker& checker, TriMeshFile& file,
                       qel::RangeStackCallback& progress)
    : DebugImageTest(checker, file, progress, kAllParts, 0, L"TestPoints.tif") {}

bool TestPoints::PreExecute() {
  const qel::TMinMax2d<int> blocks = SelectedBlocks();
  const int n = file.GetBlockPixelSize();
  extent = {file.GetLocalOrigin(blocks.min), file.GetLocalOrigin(blocks.max)};
  const double width = double(blocks.max.x - blocks.min.x) * n * 10,
               height = double(blocks.max.y - blocks.min.y) * n * 10;
  const double w = extent.max.x - extent.min.x, h = extent.max.y - extent.min.y;
  // An extent without area gives scale 0, so MakeImage fails instead of dividing by zero here.
  scale = w > 0 && h > 0 ? std::min(width / w, height / h) : 0;
  return MakeImage(width, height);
}

bool TestPoints::ProcessBlock() {
  ForEachPoint(true, false, false);
  // Removed points are drawn after the block's other points, so red wins where two share a pixel.
  ForEachRemovedPoint(true, false, false);
  return true;
}

void TestPoints::ProcessPoint() { Plot(PositionOf(currentPoint), currentPoint->color); }
void TestPoints::ProcessRemovedPoint() { Plot(PositionOf(currentPoint), {255, 0, 0}); }

}  // namespace qtrm
