// The maker's second pass: the mean point distance, the absolute heights and projected range of the points
// as the view matrix's inverse gives them back, and the file's final field layout.

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "qellibrary/log/log.h"
#include "qelpcllib/processing/qpcdmaker/passes.h"
#include "qelpcllib/processing/qpcdmaker/qpcdmaker.h"
#include "qelpcllib/service/functions/meandistancecalculator.h"

namespace qpcd {

namespace {

/// The maker's point distance grid: cells twice the even spacing.
constexpr double kDistanceCellFactor = 2.0;

void WidenXy(qel::TMinMax2d<double>& r, double x, double y) {
  r.min = {std::min(r.min.x, x), std::min(r.min.y, y)};
  r.max = {std::max(r.max.x, x), std::max(r.max.y, y)};
}

void WidenZ(qel::TMinMax<double>& r, double z) {
  r.min = std::min(r.min, z);
  r.max = std::max(r.max, z);
}

/// Counts the points into the calculator stripe by stripe of the range's y, so that the counters of one
/// stripe stay in the processor's cache while its points are counted; the counts do not depend on the order.
void CountInStripes(MeanDistanceCalculator& calculator, const qel::TMinMax2d<double>& range,
                    const std::vector<ColoredPoint>& points) {
  constexpr int kStripes = 256;
  const double h = range.max.y - range.min.y;
  auto stripeOf = [&](double y) {
    const double s = std::floor((y - range.min.y) / h * kStripes);
    return s >= 0 ? static_cast<int>(std::min<double>(s, kStripes - 1)) : 0;
  };
  std::vector<std::uint32_t> starts(kStripes + 1, 0);
  for (const ColoredPoint& p : points) ++starts[static_cast<std::size_t>(stripeOf(p.y)) + 1];
  for (int s = 0; s < kStripes; ++s) starts[s + 1] += starts[s];
  std::vector<std::uint32_t> order(points.size());
  for (std::size_t i = 0; i < points.size(); ++i)
    order[starts[static_cast<std::size_t>(stripeOf(points[i].y))]++] = static_cast<std::uint32_t>(i);
  for (std::uint32_t i : order) calculator.AddPoint({points[i].x, points[i].y});
}

}  // namespace

std::uint64_t QpcdMaker::InputPointCount(std::size_t i, DataLoader& loader) const {
  if (i < rangeCounts_.size() && rangeCounts_[i] >= 0) return static_cast<std::uint64_t>(rangeCounts_[i]);
  return loader.GetPointCount();
}

MakerResult QpcdMaker::CalculateDistance(qel::TMinMax2d<double>& range, double& distance) {
  // The distance grid lies over the first pass's range, which a header may have given. When every point
  // lies inside it, it stays the range of the file; a point outside shows that the header understated its
  // extent, and then the range the points span takes its place for the distance and the blocks alike.
  const qel::TMinMax2d<double> firstRange = range;
  DataLoader loader;
  ConfigureLoader(loader);
  const std::size_t n = inputFiles.size();
  // The points of the inputs size the distance grid; an input that does not open or does not know its
  // count adds none.
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < n; ++i)
    if (loader.OpenFile(inputFiles[i], 0)) {
      const std::uint64_t c = InputPointCount(i, loader);
      if (c != ~std::uint64_t{0}) total += c;
      loader.CloseFile();
    }

  MeanDistanceCalculator calculator;
  if (!calculator.Initialize(firstRange, total, kDistanceCellFactor))
    return Report(MakerResult::Stopped, qel::Site{70});

  std::vector<qel::UserStruct> layouts(n + 1);
  SecondHeader& second = Second();
  second.absoluteHeights = {DBL_MAX, -DBL_MAX};
  qel::RangeStackCallback& progress = Progress();
  progress.SetStage(static_cast<std::uint64_t>(MakerStage::Distance));
  progress.Report(0, static_cast<std::int64_t>(n));
  const qel::Matrix4d& view = Parameters().viewMatrix;
  const bool viewIsIdentity = view.IsIdentity();
  qel::Matrix4d inverse = view;
  inverse.Invert();
  // The points' own XY range, back through the view matrix. Under the identity it is what the file reports
  // as its points' range, while the grid lies over the first pass's range, which a header may widen.
  second.projectedRange = {{DBL_MAX, DBL_MAX}, {-DBL_MAX, -DBL_MAX}};

  // The points are kept for the sorting pass while all inputs fit a quarter of the budget.
  cache_.assign(n, {});
  cached_ = true;
  std::uint64_t cacheBytes = 0;
  DistanceCount counting{calculator, firstRange};
  for (std::size_t i = 0; i < n; ++i)
    if (const MakerResult result = ReadInputForDistance(
            i, loader, counting, viewIsIdentity ? nullptr : &inverse, cacheBytes, layouts[i]);
        result != MakerResult::Made)
      return result;

  layouts[n] = Parameters().outputFields;
  if (const int f = layouts[n].FindField(L"fileIndex"); f >= 0) {
    layouts[n].SetInt32(0, f, layouts[n].RangeRecord(qel::AbsoluteRange, false), true);
    layouts[n].SetInt32(static_cast<std::int32_t>(n) - 1, f, layouts[n].RangeRecord(qel::AbsoluteRange, true),
                        true);
  }
  userStruct_.MergeFieldsFrom(std::span<const qel::UserStruct>(layouts.data(), layouts.size()));
  userStruct_.SeparateConstantFields();

  if (!MeasureDistance(counting, total, distance)) return MakerResult::Failed;
  range = counting.range;
  progress.id = -1;
  return MakerResult::Made;
}

bool QpcdMaker::MeasureDistance(DistanceCount& counting, std::uint64_t total, double& distance) {
  MeanDistanceCalculator& calculator = counting.calculator;
  // The mesh keeps one point of those at one position, but counted each they make their cell look as dense
  // as they are many: a million at one place would ask for blocks of half a millimetre over the unit range.
  // Where they more than double the points that the positions are, the grid is laid out for the positions
  // and the spacing measured from them, so that a stack never costs more than twice the blocks that its
  // positions need; below that the points are counted as read, as sound files have always been.
  const std::uint64_t positions = std::min(counting.positions.Estimate(), counting.delivered);
  const bool stacked = positions > 0 && counting.delivered / 2 > positions;
  const bool outside = counting.Outside();
  if (outside || stacked) {
    if (outside) {
      counting.range = counting.points;
      WidenDegenerateAxis(counting.range.min.x, counting.range.max.x);
      WidenDegenerateAxis(counting.range.min.y, counting.range.max.y);
    }
    total = stacked ? positions : counting.delivered;
    // Two points or fewer take their distance from the range alone.
    if (total > 2 && RecountOverPoints(counting, total) != MakerResult::Made) return false;
  } else if (cached_) {
    // The grid was laid out for the points announced; the cache holds the points read, which the grid has
    // not seen yet, so an estimate or a header that was off leaves no trace.
    if (counting.delivered != total && counting.delivered > 0 &&
        calculator.Initialize(counting.range, static_cast<std::int64_t>(counting.delivered),
                              kDistanceCellFactor))
      total = counting.delivered;
    for (const CachedInput& c : cache_) CountInStripes(calculator, counting.range, c.points);
  }
  if (total > 2 && !(stacked ? calculator.Finalize(positions) : calculator.Finalize()))
    qel::LogError(qel::Site{189, "qpcd::QpcdMaker::CalculateDistance"});
  const qel::TMinMax2d<double>& range = counting.range;
  const double w = range.max.x - range.min.x, h = range.max.y - range.min.y;
  if (HasOption(MakeFlag::DistanceFromRange))
    distance = std::max(h * 0.0078125, w * 0.0078125);
  else if (calculator.GetMeanDistance() == 0.0 || calculator.GetMeanDistance() == DBL_MAX)
    distance = total == 1 ? 1.0 : std::sqrt(w * w + h * h);
  else
    distance = 2 * calculator.GetMeanDistance();
  return true;
}

MakerResult QpcdMaker::RecountOverPoints(DistanceCount& counting, std::uint64_t laidOutFor) {
  MeanDistanceCalculator& calculator = counting.calculator;
  // A grid that cannot be set up counts nothing, and the distance falls back to the rule for no grid.
  calculator.Initialize(counting.range, laidOutFor, kDistanceCellFactor);
  if (cached_) {
    for (const CachedInput& c : cache_) CountInStripes(calculator, counting.range, c.points);
    return MakerResult::Made;
  }
  // Past the cache the counts of the pass lie in the wrong cells: the coordinates are read once more.
  DataLoader loader;
  ConfigureLoader(loader);
  qel::RangeStackCallback& progress = Progress();
  const std::size_t n = inputFiles.size();
  progress.Report(0, static_cast<std::int64_t>(n));
  for (std::size_t i = 0; i < n; ++i) {
    loader.fileIndexValue = static_cast<std::uint32_t>(i);
    if (!loader.OpenFile(inputFiles[i], kCoordinates) || !loader.IsOpen()) {
      progress.SendStage(static_cast<std::uint64_t>(MakerMessage::InputNotOpened));
      return Report(MakerResult::Failed, qel::Site{102, "qpcd::QpcdMaker::CalculateDistance"});
    }
    const std::int64_t count = static_cast<std::int64_t>(InputPointCount(i, loader));
    qel::ScopedProgressRange share(progress, qel::EqualShare(i, n));
    progress.id = static_cast<std::int64_t>(i);
    std::int64_t k = 0;
    ColoredPoint point;
    while (loader.IsOpen() && !loader.IsEof()) {
      if (!loader.LoadNextPoint(point)) continue;
      calculator.AddPoint({point.x, point.y});
      if (count > 1 && k % kReportEvery == 0 && !progress.Report(k / kReportEvery, count / kReportEvery))
        return Report(MakerResult::Failed, qel::Site{142, "qpcd::QpcdMaker::CalculateDistance"}, "Cancel");
      ++k;
    }
    if (loader.HasReadError()) return Report(MakerResult::Failed, "an input broke off");
    loader.CloseFile();
  }
  return MakerResult::Made;
}

MakerResult QpcdMaker::ReadInputForDistance(std::size_t i, DataLoader& loader, DistanceCount& counting,
                                            const qel::Matrix4d* inverse, std::uint64_t& cacheBytes,
                                            qel::UserStruct& layout) {
  const std::size_t n = inputFiles.size();
  qel::RangeStackCallback& progress = Progress();
  SecondHeader& second = Second();
  loader.fileIndexValue = static_cast<std::uint32_t>(i);
  loader.lasInfo = LasInfo{};
  // Colours too while caching: the sorting pass takes them from the cache.
  if (!loader.OpenFile(inputFiles[i], cached_ ? kAllParts : kCoordinatesAndFields) || !loader.IsOpen()) {
    progress.SendStage(static_cast<std::uint64_t>(MakerMessage::InputNotOpened));
    return Report(MakerResult::Failed, qel::Site{102, "qpcd::QpcdMaker::CalculateDistance"});
  }
  const std::uint64_t announced = InputPointCount(i, loader);
  const std::int64_t count = static_cast<std::int64_t>(announced);
  const std::uint64_t perPoint = sizeof(ColoredPoint) + loader.userStruct.recordBytes;
  loader.userStruct.ResetRanges();
  const std::uint64_t recordBytes = loader.userStruct.recordBytes;
  if (cached_) ReserveCache(i, announced, recordBytes, cacheBytes, counting);
  std::int64_t k = 0;
  {
    qel::ScopedProgressRange share(progress, qel::EqualShare(i, n));
    progress.id = static_cast<std::int64_t>(i);
    ColoredPoint point;
    while (loader.IsOpen() && !loader.IsEof()) {
      if (!loader.LoadNextPoint(point)) continue;
      if (!inverse) {
        WidenXy(second.projectedRange, point.x, point.y);
        WidenZ(second.absoluteHeights, point.z);
      } else {
        const qel::TPoint3d<double> m = inverse->Transformed({point.x, point.y, point.z});
        WidenXy(second.projectedRange, m.x, m.y);
        WidenZ(second.absoluteHeights, m.z);
      }
      WidenXy(counting.points, point.x, point.y);
      counting.positions.Add(point.x, point.y);
      // More points than the reader announced: the cache grows while the budget allows.
      if (cached_ && cache_[i].points.size() == cache_[i].points.capacity() &&
          !GrowCache(cache_[i], perPoint, cacheBytes))
        DropCache(counting);
      // Cached points are counted after the pass, in an order kind to the cache (CountInStripes).
      if (cached_) {
        cache_[i].points.push_back(point);
        const unsigned char* r = loader.userStruct.currentRecord.Data();
        if (recordBytes > 0) cache_[i].records.insert(cache_[i].records.end(), r, r + recordBytes);
      } else {
        counting.calculator.AddPoint({point.x, point.y});
      }
      if (count > 1 && k % kReportEvery == 0 && !progress.Report(k / kReportEvery, count / kReportEvery))
        return Report(MakerResult::Failed, qel::Site{142, "qpcd::QpcdMaker::CalculateDistance"}, "Cancel");
      ++k;
    }
  }
  counting.delivered += static_cast<std::uint64_t>(k);
  if (loader.HasReadError()) return Report(MakerResult::Failed, "an input broke off");
  if (!progress.ReportStageDone(static_cast<std::uint64_t>(MakerStage::Distance)))
    return Report(MakerResult::Failed, qel::Site{152, "qpcd::QpcdMaker::CalculateDistance"}, "Cancel");
  if (cached_) {
    CachedInput& c = cache_[i];
    c.layout = loader.userStruct;
    c.allSameColour = loader.allSameColour;
    c.firstColour = loader.firstColour;
    c.lasInfo = loader.lasInfo;
  }
  // An input that delivered no point has empty ranges: compacting them would destroy its field types.
  if (k > 0) {
    layout = loader.userStruct;
    layout.SeparateConstantFields();
  }
  loader.CloseFile();
  return MakerResult::Made;
}

void QpcdMaker::ReserveCache(std::size_t i, std::uint64_t announced, std::uint64_t recordBytes,
                             std::uint64_t& cacheBytes, DistanceCount& counting) {
  const std::int64_t count = static_cast<std::int64_t>(announced);
  const std::uint64_t need = static_cast<std::uint64_t>(count) * (sizeof(ColoredPoint) + recordBytes);
  if (count < 0 || announced == ~std::uint64_t{0} || cacheBytes + need > memoryBudget / 4) {
    DropCache(counting);
    return;
  }
  cacheBytes += need;
  cache_[i].points.reserve(static_cast<std::size_t>(count));
  cache_[i].records.reserve(static_cast<std::size_t>(count) * recordBytes);
}

bool QpcdMaker::GrowCache(CachedInput& c, std::uint64_t perPoint, std::uint64_t& cacheBytes) const {
  const std::uint64_t limit = memoryBudget / 4;
  const std::uint64_t room = limit > cacheBytes ? (limit - cacheBytes) / perPoint : 0;
  // The cache doubles, from a few thousand points, while it stays within its share of the budget.
  constexpr std::size_t kSmallestGrowth = 4096;
  const std::uint64_t more =
      std::min<std::uint64_t>(room, std::max<std::size_t>(c.points.size(), kSmallestGrowth));
  if (more == 0) return false;
  const std::size_t capacity = c.points.size() + static_cast<std::size_t>(more);
  c.points.reserve(capacity);
  c.records.reserve(capacity * (perPoint - sizeof(ColoredPoint)));
  cacheBytes += more * perPoint;
  return true;
}

void QpcdMaker::DropCache(DistanceCount& counting) {
  for (const CachedInput& c : cache_) CountInStripes(counting.calculator, counting.range, c.points);
  cached_ = false;
  std::vector<CachedInput>().swap(cache_);
}

}  // namespace qpcd
