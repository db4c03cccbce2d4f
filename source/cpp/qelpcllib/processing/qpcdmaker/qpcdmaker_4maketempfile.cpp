// The maker's sorting pass: every point once more, into its detail block, through a temporary file of runs
// sorted by block. It also counts the points of every block, fills the height and field histograms from
// which the offer ranges and the mean level come, and lays the detail blocks out in the data part.

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <memory>

#include "platform/platform.h"
#include "qellibrary/files/paths.h"
#include "qelpcllib/processing/qpcdmaker/qpcdmaker.h"
#include "qelpcllib/processing/qpcdmaker/temporaryfile.h"

namespace qpcd {

namespace {

constexpr std::int64_t kReportEvery = 1000000;
constexpr std::pair<double, double> kOfferFractions{0.003921568627451, 0.996078431372549};
constexpr std::int64_t kRecordBytes = sizeof(IndexedColoredPoint);

/// Records of one run: half the budget, or what the budget leaves beside the blocks' share when that is
/// small. At least two, so that every run holds a record.
std::int64_t RunCapacity(std::uint64_t budget, std::uint64_t blocks, std::int64_t recordSize) {
  const std::uint64_t share = (2 * budget) / blocks;
  std::uint64_t bytes = budget - share;
  if (bytes == 0 || bytes > 104857599) bytes = budget / 2;
  const std::uint64_t c = bytes / static_cast<std::uint64_t>(recordSize);
  return static_cast<std::int64_t>(std::clamp<std::uint64_t>(c, 2, INT32_MAX));
}

/// One run of records in memory, sorted stably by block and appended to the temporary file.
class RunBuffer {
 public:
  RunBuffer(std::int64_t recordSize, std::int64_t capacity) : recordSize_(recordSize), capacity_(capacity) {}

  std::int64_t Used() const { return used_; }
  bool Full() const { return used_ >= capacity_ - 1; }

  /// Room for one more record; the storage grows on demand up to the capacity.
  /// Storage for `records` records at once (at most the capacity), so that a run of known size is neither
  /// copied nor touched twice while it grows.
  void Reserve(std::int64_t records) {
    records = std::min(records, capacity_);
    if (records <= allocated_) return;
    std::unique_ptr<unsigned char[]> grown(
        new unsigned char[static_cast<std::size_t>(records * recordSize_)]);
    if (used_ > 0) std::memcpy(grown.get(), bytes_.get(), static_cast<std::size_t>(used_ * recordSize_));
    bytes_ = std::move(grown);
    allocated_ = records;
  }

  unsigned char* Append() {
    if (used_ == allocated_) Grow();
    return bytes_.get() + (used_++) * recordSize_;
  }

  /// Sorts the run by (blockX, blockY), keeping the input order within a block, and appends it. A counting
  /// sort over the blocks: two passes over the run, whatever its order.
  bool Flush(std::ostream& out, qel::TPoint2d<int> grid) {
    Sort(grid);
    constexpr std::size_t kChunkRecords = 1 << 16;
    chunk_.resize(static_cast<std::size_t>(std::min<std::int64_t>(used_, kChunkRecords) * recordSize_));
    const std::size_t size = static_cast<std::size_t>(recordSize_);
    for (std::size_t begin = 0; begin < order_.size(); begin += kChunkRecords) {
      const std::size_t end = std::min(order_.size(), begin + kChunkRecords);
      unsigned char* to = chunk_.data();
      for (std::size_t k = begin; k < end; ++k, to += size) {
        // The records are gathered far from their input order: fetch ahead.
        if (k + 16 < end) __builtin_prefetch(bytes_.get() + static_cast<std::size_t>(order_[k + 16]) * size);
        std::memcpy(to, bytes_.get() + static_cast<std::size_t>(order_[k]) * size, size);
      }
      out.write(reinterpret_cast<const char*>(chunk_.data()),
                static_cast<std::streamsize>((end - begin) * size));
    }
    used_ = 0;
    return !out.fail();
  }

  /// Sorts the run and hands it over as its records and their sorted order, for a run that need not go
  /// through the file.
  void Hold(qel::TPoint2d<int> grid, std::unique_ptr<unsigned char[]>& bytes,
            std::vector<std::uint32_t>& order) {
    Sort(grid);
    bytes = std::move(bytes_);
    order.swap(order_);
    used_ = allocated_ = 0;
  }

 private:
  /// Doubles the storage up to the capacity; the records are left uninitialised until appended.
  void Grow() {
    const std::int64_t records = std::min(capacity_, std::max<std::int64_t>(allocated_ * 2, 1 << 16));
    std::unique_ptr<unsigned char[]> grown(
        new unsigned char[static_cast<std::size_t>(records * recordSize_)]);
    if (used_ > 0) std::memcpy(grown.get(), bytes_.get(), static_cast<std::size_t>(used_ * recordSize_));
    bytes_ = std::move(grown);
    allocated_ = records;
  }

  void Sort(qel::TPoint2d<int> grid) {
    const std::size_t blocks = static_cast<std::size_t>(grid.x) * static_cast<std::size_t>(grid.y);
    starts_.assign(blocks + 1, 0);
    // Records of 40 + R bytes lie unaligned: their block indexes are copied out, not read in place.
    auto blockOf = [&](std::int64_t i) {
      std::uint16_t xy[2];
      std::memcpy(xy, bytes_.get() + i * recordSize_ + offsetof(IndexedColoredPoint, blockX), sizeof xy);
      return static_cast<std::size_t>(xy[0]) * static_cast<std::size_t>(grid.y) + xy[1];
    };
    for (std::int64_t i = 0; i < used_; ++i) ++starts_[blockOf(i) + 1];
    for (std::size_t b = 0; b < blocks; ++b) starts_[b + 1] += starts_[b];
    order_.resize(static_cast<std::size_t>(used_));
    for (std::int64_t i = 0; i < used_; ++i) order_[starts_[blockOf(i)]++] = static_cast<std::uint32_t>(i);
  }

  std::int64_t recordSize_;
  std::int64_t capacity_;
  std::int64_t used_ = 0;
  std::int64_t allocated_ = 0;
  std::unique_ptr<unsigned char[]> bytes_;
  std::vector<std::uint32_t> order_;
  std::vector<std::uint32_t> starts_;
  std::vector<unsigned char> chunk_;
};

/// The bin of a field value, rounded half away from zero and clamped.
void CountFieldValue(qel::Histogram& h, double value) {
  if (!h.bins || h.binCount <= 0 || !(h.max > h.min)) return;
  const double bin = std::round((value - h.min) * static_cast<double>(h.binCount) / (h.max - h.min));
  const double clamped = std::clamp(bin == bin ? bin : 0.0, 0.0, static_cast<double>(h.binCount - 1));
  ++h.bins[static_cast<std::int64_t>(clamped)];
  ++h.total;
  h.extremesValid = 0;
}

}  // namespace

int CompareIndexedPoints(const IndexedColoredPoint& a, const IndexedColoredPoint& b) {
  if (a.blockX != b.blockX) return a.blockX > b.blockX ? 1 : -1;
  if (a.blockY != b.blockY) return a.blockY > b.blockY ? 1 : -1;
  return 0;
}

std::wstring QpcdMaker::GetTempFileName(const std::wstring& outputPath) {
  const std::wstring title = qel::GetFileTitle(outputPath);
  std::wstring path = qel::PathBeside(outputPath, title + L".tmp");
  // Never take over an existing file: it may be an input, or another maker's.
  for (int k = 1; qel::platform::FileExists(path) || path == outputPath; ++k)
    path = qel::PathBeside(outputPath, title + L"_" + std::to_wstring(k) + L".tmp");
  return path;
}

bool QpcdMaker::MakeTempFile(const std::wstring& temporaryPath) {
  const MakerParameters& parameters = Parameters();
  qel::RangeStackCallback& progress = Progress();
  DataLoader loader;
  ConfigureLoader(loader);
  loader.userStruct = userStruct_;
  if (userStruct_.recordBytes > 0) userStruct_.currentRecord.Fill(0);

  const qel::TPoint2d<int> grid = ZoomSizes().GetCount() > 0 ? ZoomSizes()[0] : qel::TPoint2d<int>{};
  const std::uint64_t blocks = static_cast<std::uint64_t>(std::max(0, grid.x)) * std::max(0, grid.y);
  if (blocks == 0) {
    progress.SendStage(static_cast<std::uint64_t>(MakerMessage::NoDetailBlocks));
    return qel::Fail();
  }
  const std::int64_t fieldBytes = Main().Has(FileFlag::HasUserStruct) ? userStruct_.recordBytes : 0;
  const std::int64_t recordSize = kRecordBytes + fieldBytes;
  RunBuffer run(recordSize, RunCapacity(memoryBudget, blocks, recordSize));

  std::fstream out = qel::OpenFile(temporaryPath, std::ios::out | std::ios::binary | std::ios::trunc);
  if (!out.is_open() || out.fail()) {
    progress.SendStage(static_cast<std::uint64_t>(MakerMessage::NoDetailBlocks));
    return qel::Fail();
  }
  TemporaryFileGuard guard(temporaryPath);
  int runsWritten = 0;
  auto flushRun = [&]() {
    const std::uint64_t need = static_cast<std::uint64_t>(run.Used() * recordSize);
    const auto free = qel::FreeDiskSpaceFor(temporaryPath);
    if (free && *free <= need) {
      progress.SendStage(static_cast<std::uint64_t>(MakerMessage::DiskFull));
      return qel::Fail();
    }
    ++runsWritten;
    return run.Flush(out, grid) || qel::Fail();
  };

  const bool viewIsIdentity = parameters.viewMatrix.IsIdentity();
  qel::Matrix4d inverse = parameters.viewMatrix;
  inverse.Invert();
  const bool hasSecond = Main().Has(FileFlag::V2header);
  if (hasSecond) Second().pointCount[PointCountAll] = 0;
  AttachHeightHistogram();
  HeightHistogram().Clear();
  if (fieldBytes > 0) userStruct_.ResetHistograms();
  const qel::TMinMax2d<double> xyRange = Main().xyRange;
  const std::size_t n = inputFiles.size();
  progress.SetStage(0x40);
  progress.Report(0, static_cast<std::int64_t>(n));

  std::array<std::uint64_t, 256> classCounts{};
  if (cached_) {
    std::int64_t points = 0;
    for (const CachedInput& c : cache_) points += static_cast<std::int64_t>(c.points.size());
    run.Reserve(points);
  }
  bool oneColour = true;
  bool haveColour = false;
  QRGB firstColour{};
  for (std::size_t i = 0; i < n; ++i) {
    CachedInput* cached = cached_ && i < cache_.size() ? &cache_[i] : nullptr;
    qel::UserStruct* source = cached ? &cached->layout : &loader.userStruct;
    std::int64_t count = 0;
    if (cached) {
      count = static_cast<std::int64_t>(cached->points.size());
    } else {
      loader.fileIndexValue = static_cast<std::uint32_t>(i);
      loader.lasInfo = LasInfo{};
      // The distance pass read this input: one that no longer opens would lose its points.
      if (!loader.OpenFile(inputFiles[i], 7) || !loader.IsOpen()) {
        progress.SendStage(static_cast<std::uint64_t>(MakerMessage::InputNotOpened));
        return qel::Fail("an input no longer opens");
      }
      count = static_cast<std::int64_t>(loader.GetPointCount());
      loader.userStruct.ResetRanges();
    }
    const std::size_t sourceBytes = source->recordBytes;
    std::size_t next = 0;
    // 1: a point; 0: a point skipped by the reader; -1: the end of the input.
    auto fetch = [&](ColoredPoint& p) {
      if (cached) {
        if (next == cached->points.size()) return -1;
        p = cached->points[next];
        if (sourceBytes > 0)
          std::memcpy(source->currentRecord.Data(), cached->records.data() + next * sourceBytes, sourceBytes);
        ++next;
        return 1;
      }
      if (!loader.IsOpen() || loader.IsEof()) return -1;
      return loader.LoadNextPoint(p) ? 1 : 0;
    };
    {
      qel::ScopedProgressRange share(progress, qel::EqualShare(i, n));
      progress.id = static_cast<std::int64_t>(i);
      std::int64_t k = 0;
      IndexedColoredPoint record;
      for (int got; (got = fetch(record.point)) >= 0;) {
        if (got == 0) continue;
        ColoredPoint& p = record.point;
        if (!parameters.priorities.empty()) p.flags = parameters.priorities[i];
        if (!haveColour) {
          firstColour = {p.red, p.green, p.blue};
          haveColour = true;
        }
        BlockIndex b = Grid().BlockIndex(0, {p.x, p.y});
        bool keep = b.x >= 0 && b.y >= 0 && b.x < grid.x && b.y < grid.y;
        // Inside the range only rounding can miss the grid: such a point belongs to the nearest edge block.
        if (!keep && p.x >= xyRange.min.x && p.x <= xyRange.max.x && p.y >= xyRange.min.y &&
            p.y <= xyRange.max.y) {
          b = {std::clamp(b.x, 0, grid.x - 1), std::clamp(b.y, 0, grid.y - 1)};
          keep = true;
        }
        HeightHistogram().Add(viewIsIdentity ? p.z : inverse.Transformed({p.x, p.y, p.z}).z);
        if (fieldBytes > 0) {
          userStruct_.ConvertRecordWidening(*source);
          for (int j = 0; j < userStruct_.count && j < static_cast<int>(userStruct_.histograms.size()); ++j)
            CountFieldValue(userStruct_.histograms[j],
                            userStruct_.GetValue(j, userStruct_.currentRecord.Data(), false));
        }
        if (keep) {
          BlockHeader& h = Header(0, b);
          if (h.length == INT32_MAX) return qel::Fail("a detail block would hold too many points");
          ++h.length;
          record.blockX = static_cast<std::uint16_t>(b.x);
          record.blockY = static_cast<std::uint16_t>(b.y);
          unsigned char* slot = run.Append();
          std::memcpy(slot, &record, kRecordBytes);
          if (fieldBytes > 0)
            std::memcpy(slot + kRecordBytes, userStruct_.currentRecord.Data(),
                        static_cast<std::size_t>(fieldBytes));
          if (run.Full() && !flushRun()) return false;
        }
        if (count > 1 && k % kReportEvery == 0 && !progress.Report(k / kReportEvery, count / kReportEvery))
          return qel::Fail("Cancel");
        ++k;
        if (hasSecond) ++Second().pointCount[PointCountAll];
      }
      if (!cached && loader.HasReadError()) return qel::Fail("an input broke off");
      const bool sameColour = cached ? cached->allSameColour : loader.allSameColour;
      const QRGB first = cached ? cached->firstColour : loader.firstColour;
      if (!sameColour || (haveColour && !(first.red == firstColour.red && first.green == firstColour.green &&
                                          first.blue == firstColour.blue)))
        oneColour = false;
      const LasInfo& las = cached ? cached->lasInfo : loader.lasInfo;
      for (int c = 0; c < 256; ++c) classCounts[c] += las.classCounts[c];
      if (cached) {
        *cached = CachedInput{};
      } else {
        loader.CloseFile();
      }
      if (!progress.ReportStageDone()) return qel::Fail("Cancel");
    }
  }
  progress.id = -1;

  SecondHeader& second = Second();
  second.offerHeights = HeightHistogram().GetPercentileRange(kOfferFractions);
  second.meanLevel = HeightHistogram().GetModeValue();
  Main().Set(FileFlag::MeanLevelCalculated);
  if (oneColour) Main().Set(FileFlag::NoColors);
  if (fieldBytes > 0)
    for (int j = 0; j < userStruct_.count && j < static_cast<int>(userStruct_.histograms.size()); ++j) {
      qel::TMinMax<double> r = userStruct_.histograms[j].GetPercentileRange(kOfferFractions);
      if (userStruct_.headers[j].isInt) r = {std::floor(r.min), std::ceil(r.max)};
      userStruct_.SetFieldRange(r, j, qel::OfferRange);
    }
  std::copy(classCounts.begin(), classCounts.end(), Las().classCounts);
  // A single run never goes through the file: the writing pass takes it from memory.
  heldRecords_.reset();
  heldOrder_.clear();
  if (runsWritten == 0)
    run.Hold(grid, heldRecords_, heldOrder_);
  else if (run.Used() > 0 && !flushRun())
    return false;
  out.flush();
  if (out.fail()) return qel::Fail();

  std::int64_t pos = GetPartOffset(static_cast<std::uint32_t>(FilePart::BlockHeaders)) +
                     GetPartSize(static_cast<std::uint32_t>(FilePart::BlockHeaders));
  for (int x = 0; x < grid.x; ++x)
    for (int y = 0; y < grid.y; ++y) {
      BlockHeader& h = Header(0, {x, y});
      if (h.length <= 0) continue;
      h.dataPos = pos;
      pos += BlockLayout::Detail(h.length, fieldBytes).size;
    }
  out.close();
  guard.Keep();
  return true;
}

}  // namespace qpcd
