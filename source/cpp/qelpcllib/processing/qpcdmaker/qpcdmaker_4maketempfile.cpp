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
#include "qelpcllib/processing/qpcdmaker/passes.h"
#include "qelpcllib/processing/qpcdmaker/qpcdmaker.h"
#include "qelpcllib/processing/qpcdmaker/temporaryfile.h"

namespace qpcd {

namespace {

constexpr std::pair<double, double> kOfferFractions{0.003921568627451, 0.996078431372549};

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

  /// Storage for `records` records at once (at most the capacity), so that a run of known size grows no
  /// further. False when the memory cannot be had.
  bool Reserve(std::int64_t records) {
    records = std::min(records, capacity_);
    if (records <= allocated_) return true;
    if (!bytes_.Resize(static_cast<std::size_t>(records * recordSize_))) return false;
    allocated_ = records;
    return true;
  }

  /// Room for one more record; the storage doubles on demand up to the capacity. Null when it cannot grow.
  unsigned char* Append() {
    if (used_ == allocated_ && !Reserve(std::max<std::int64_t>(allocated_ * 2, 1 << 16))) return nullptr;
    return bytes_.Data() + (used_++) * recordSize_;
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
        if (k + 16 < end) __builtin_prefetch(bytes_.Data() + static_cast<std::size_t>(order_[k + 16]) * size);
        std::memcpy(to, bytes_.Data() + static_cast<std::size_t>(order_[k]) * size, size);
      }
      out.write(reinterpret_cast<const char*>(chunk_.data()),
                static_cast<std::streamsize>((end - begin) * size));
    }
    used_ = 0;
    return !out.fail();
  }

  /// Sorts the run and hands it over as its records and their sorted order, for a run that need not go
  /// through the file.
  void Hold(qel::TPoint2d<int> grid, qel::platform::PageBuffer& bytes, std::vector<std::uint32_t>& order) {
    Sort(grid);
    bytes = std::move(bytes_);
    order.swap(order_);
    used_ = allocated_ = 0;
  }

 private:
  void Sort(qel::TPoint2d<int> grid) {
    const std::size_t blocks = static_cast<std::size_t>(grid.x) * static_cast<std::size_t>(grid.y);
    starts_.assign(blocks + 1, 0);
    // Records of 40 + R bytes lie unaligned: their block indexes are copied out, not read in place.
    auto blockOf = [&](std::int64_t i) {
      std::uint16_t xy[2];
      std::memcpy(xy, bytes_.Data() + i * recordSize_ + offsetof(IndexedColoredPoint, blockX), sizeof xy);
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
  /// Pages of their own: the largest buffer of the make goes back to the system when the run is done.
  qel::platform::PageBuffer bytes_;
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

bool QpcdMaker::TakeTempFile(qel::ScratchFile& scratch, const std::wstring& outputPath) {
  // Never an existing file: it may be an input, or another maker's.
  const std::wstring title = qel::GetFileTitle(outputPath);
  return scratch.TakeBeside(outputPath, title + L".tmp", title + L"_", L".tmp", outputPath);
}

/// MakeTempFile's pass over the inputs: the run being filled, the temporary file that full runs go to, and
/// what the pass gathers beside the blocks' point counts.
struct QpcdMaker::SortingPass {
  SortingPass(const std::wstring& path, std::fstream& out, qel::RangeStackCallback& progress,
              const MakerParameters& parameters, qel::TPoint2d<int> grid, std::int64_t fieldBytes,
              std::uint64_t budget, std::uint64_t blocks)
      : path(path),
        out(out),
        progress(progress),
        grid(grid),
        fieldBytes(fieldBytes),
        recordSize(kRecordBytes + fieldBytes),
        run(recordSize, RunCapacity(budget, blocks, recordSize)),
        viewIsIdentity(parameters.viewMatrix.IsIdentity()),
        inverse(parameters.viewMatrix) {
    inverse.Invert();
  }

  /// Appends the run to the temporary file; false (logged at `site`, a full disk told to the host) when it
  /// cannot.
  bool FlushRun(const qel::Site& site) {
    const std::uint64_t need = static_cast<std::uint64_t>(run.Used() * recordSize);
    const auto free = qel::FreeDiskSpaceFor(path);
    if (free && *free <= need) {
      progress.SendStage(static_cast<std::uint64_t>(MakerMessage::DiskFull));
      return qel::Fail(site);
    }
    ++runsWritten;
    return run.Flush(out, grid) || qel::Fail(site);
  }

  /// Counts an input's colours and classes in, once its points are sorted.
  void NoteInput(bool allSameColour, const QRGB& first, const LasInfo& las) {
    if (!allSameColour || (haveColour && !(first.red == firstColour.red && first.green == firstColour.green &&
                                           first.blue == firstColour.blue)))
      oneColour = false;
    for (int c = 0; c < 256; ++c) classCounts[c] += las.classCounts[c];
  }

  const std::wstring& path;
  std::fstream& out;
  qel::RangeStackCallback& progress;
  const qel::TPoint2d<int> grid;
  const std::int64_t fieldBytes;
  const std::int64_t recordSize;
  RunBuffer run;
  int runsWritten = 0;
  const bool viewIsIdentity;
  qel::Matrix4d inverse;  ///< Gives a point's absolute height back.
  std::array<std::uint64_t, 256> classCounts{};
  bool oneColour = true;
  bool haveColour = false;
  QRGB firstColour{};  ///< The colour of the pass's first point.
};

template <typename Fetch>
bool QpcdMaker::SortPoints(Fetch& fetch, const qel::UserStruct& source, std::int64_t count, std::size_t i,
                           SortingPass& pass) {
  const MakerParameters& parameters = Parameters();
  qel::RangeStackCallback& progress = pass.progress;
  const qel::TPoint2d<int> grid = pass.grid;
  const std::int64_t fieldBytes = pass.fieldBytes;
  const bool viewIsIdentity = pass.viewIsIdentity;
  const bool hasSecond = Main().Has(FileFlag::V2header);
  const qel::TMinMax2d<double> xyRange = Main().xyRange;
  std::int64_t k = 0;
  IndexedColoredPoint record;
  for (int got; (got = fetch(record.point)) >= 0;) {
    if (got == 0) continue;
    ColoredPoint& p = record.point;
    if (!parameters.priorities.empty()) p.flags = parameters.priorities[i];
    if (!pass.haveColour) {
      pass.firstColour = {p.red, p.green, p.blue};
      pass.haveColour = true;
    }
    BlockIndex b = Grid().BlockIndex(0, {p.x, p.y});
    bool keep = b.x >= 0 && b.y >= 0 && b.x < grid.x && b.y < grid.y;
    // Inside the range only rounding can miss the grid: such a point belongs to the nearest edge block.
    if (!keep && p.x >= xyRange.min.x && p.x <= xyRange.max.x && p.y >= xyRange.min.y &&
        p.y <= xyRange.max.y) {
      b = {std::clamp(b.x, 0, grid.x - 1), std::clamp(b.y, 0, grid.y - 1)};
      keep = true;
    }
    HeightHistogram().Add(viewIsIdentity ? p.z : pass.inverse.Transformed({p.x, p.y, p.z}).z);
    if (fieldBytes > 0) {
      userStruct_.ConvertRecordWidening(source);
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
      unsigned char* slot = pass.run.Append();
      if (!slot) return qel::Fail("the sorting buffer does not fit in memory");
      std::memcpy(slot, &record, kRecordBytes);
      if (fieldBytes > 0)
        std::memcpy(slot + kRecordBytes, userStruct_.currentRecord.Data(),
                    static_cast<std::size_t>(fieldBytes));
      if (pass.run.Full() && !pass.FlushRun(qel::Site{234, "qpcd::QpcdMaker::MakeTempFile"})) return false;
    }
    if (count > 1 && k % kReportEvery == 0 && !progress.Report(k / kReportEvery, count / kReportEvery))
      return qel::Fail(qel::Site{255, "qpcd::QpcdMaker::MakeTempFile"}, "Cancel");
    ++k;
    if (hasSecond) ++Second().pointCount[PointCountAll];
  }
  return true;
}

bool QpcdMaker::MakeTempFile(const std::wstring& temporaryPath) {
  qel::RangeStackCallback& progress = Progress();
  DataLoader loader;
  ConfigureLoader(loader);
  loader.userStruct = userStruct_;
  if (userStruct_.recordBytes > 0) userStruct_.currentRecord.Fill(0);

  const qel::TPoint2d<int> grid = ZoomSizes().GetCount() > 0 ? ZoomSizes()[0] : qel::TPoint2d<int>{};
  const std::uint64_t blocks = static_cast<std::uint64_t>(std::max(0, grid.x)) * std::max(0, grid.y);
  if (blocks == 0) {
    progress.SendStage(static_cast<std::uint64_t>(MakerMessage::NoDetailBlocks));
    return qel::Fail(qel::Site{55});
  }
  const std::int64_t fieldBytes = Main().Has(FileFlag::HasUserStruct) ? userStruct_.recordBytes : 0;
  std::fstream out = qel::OpenFile(temporaryPath, std::ios::out | std::ios::binary | std::ios::trunc);
  if (!out.is_open() || out.fail()) {
    progress.SendStage(static_cast<std::uint64_t>(MakerMessage::NoDetailBlocks));
    return qel::Fail(qel::Site{82});
  }
  TemporaryFileGuard guard(temporaryPath);
  SortingPass pass(temporaryPath, out, progress, Parameters(), grid, fieldBytes, memoryBudget, blocks);

  if (Main().Has(FileFlag::V2header)) Second().pointCount[PointCountAll] = 0;
  AttachHeightHistogram();
  HeightHistogram().Clear();
  if (fieldBytes > 0) userStruct_.ResetHistograms();
  const std::size_t n = inputFiles.size();
  progress.SetStage(static_cast<std::uint64_t>(MakerStage::Sorting));
  progress.Report(0, static_cast<std::int64_t>(n));
  if (cached_) {
    std::int64_t points = 0;
    for (const CachedInput& c : cache_) points += static_cast<std::int64_t>(c.points.size());
    if (!pass.run.Reserve(points)) return qel::Fail("the sorting buffer does not fit in memory");
  }
  for (std::size_t i = 0; i < n; ++i)
    if (!SortInput(i, loader, pass)) return false;
  progress.id = -1;

  SetOfferRanges(fieldBytes);
  if (pass.oneColour) Main().Set(FileFlag::NoColors);
  std::copy(pass.classCounts.begin(), pass.classCounts.end(), Las().classCounts);
  // A single run never goes through the file: the writing pass takes it from memory.
  heldRecords_ = {};
  heldOrder_.clear();
  if (pass.runsWritten == 0)
    pass.run.Hold(grid, heldRecords_, heldOrder_);
  else if (pass.run.Used() > 0 && !pass.FlushRun(qel::Site{301}))
    return false;
  out.flush();
  if (out.fail()) return qel::Fail(qel::Site{317});
  SetDetailDataPositions(fieldBytes);
  out.close();
  guard.Keep();
  return true;
}

bool QpcdMaker::SortInput(std::size_t i, DataLoader& loader, SortingPass& pass) {
  qel::RangeStackCallback& progress = pass.progress;
  const std::size_t n = inputFiles.size();
  CachedInput* cached = cached_ && i < cache_.size() ? &cache_[i] : nullptr;
  qel::UserStruct* source = cached ? &cached->layout : &loader.userStruct;
  std::int64_t count = 0;
  if (cached) {
    count = static_cast<std::int64_t>(cached->points.size());
  } else {
    loader.fileIndexValue = static_cast<std::uint32_t>(i);
    loader.lasInfo = LasInfo{};
    // The distance pass read this input: one that no longer opens would lose its points.
    if (!loader.OpenFile(inputFiles[i], kAllParts) || !loader.IsOpen()) {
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
    if (!SortPoints(fetch, *source, count, i, pass)) return false;
    if (!cached && loader.HasReadError()) return qel::Fail("an input broke off");
    if (cached) {
      pass.NoteInput(cached->allSameColour, cached->firstColour, cached->lasInfo);
      *cached = CachedInput{};
    } else {
      pass.NoteInput(loader.allSameColour, loader.firstColour, loader.lasInfo);
      loader.CloseFile();
    }
    if (!progress.ReportStageDone())
      return qel::Fail(qel::Site{272, "qpcd::QpcdMaker::MakeTempFile"}, "Cancel");
  }
  return true;
}

void QpcdMaker::SetOfferRanges(std::int64_t fieldBytes) {
  SecondHeader& second = Second();
  second.offerHeights = HeightHistogram().GetPercentileRange(kOfferFractions);
  second.meanLevel = HeightHistogram().GetModeValue();
  Main().Set(FileFlag::MeanLevelCalculated);
  if (fieldBytes <= 0) return;
  for (int j = 0; j < userStruct_.count && j < static_cast<int>(userStruct_.histograms.size()); ++j) {
    qel::TMinMax<double> r = userStruct_.histograms[j].GetPercentileRange(kOfferFractions);
    if (userStruct_.headers[j].isInt) r = {std::floor(r.min), std::ceil(r.max)};
    userStruct_.SetFieldRange(r, j, qel::OfferRange);
  }
}

void QpcdMaker::SetDetailDataPositions(std::int64_t fieldBytes) {
  const qel::TPoint2d<int> grid = ZoomSizes()[0];
  std::int64_t pos = GetPartOffset(static_cast<std::uint32_t>(FilePart::BlockHeaders)) +
                     GetPartSize(static_cast<std::uint32_t>(FilePart::BlockHeaders));
  for (int x = 0; x < grid.x; ++x)
    for (int y = 0; y < grid.y; ++y) {
      BlockHeader& h = Header(0, {x, y});
      if (h.length <= 0) continue;
      h.dataPos = pos;
      pos += BlockLayout::Detail(h.length, fieldBytes).size;
    }
}

}  // namespace qpcd
