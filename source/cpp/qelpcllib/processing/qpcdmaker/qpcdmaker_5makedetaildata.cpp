// The maker's writing pass: the output file with its headers, then the detail blocks from the block-sorted
// temporary file, run by run, each block's share of a run appended after what earlier runs wrote of it.

#include <algorithm>
#include <cfloat>
#include <cstring>
#include <vector>

#include "platform/platform.h"
#include "qellibrary/files/paths.h"
#include "qelpcllib/processing/qpcdmaker/passes.h"
#include "qelpcllib/processing/qpcdmaker/qpcdmaker.h"
#include "qelpcllib/processing/qpcdmaker/temporaryfile.h"

namespace qpcd {

namespace {

/// Records read at a time (T) and points written at a time (D), from the budget and the block count.
std::pair<std::int64_t, std::int64_t> ChunkSizes(std::uint64_t budget, std::uint64_t blocks, std::int64_t r) {
  const std::uint64_t share = (2 * budget) / std::max<std::uint64_t>(blocks, 1);
  const std::uint64_t d = budget - share;
  std::uint64_t t, p;
  if (d != 0 && d < 104857600) {
    t = d / static_cast<std::uint64_t>(kRecordBytes + r);
    p = share / static_cast<std::uint64_t>(32 + r);
  } else {
    t = (budget / 2) / static_cast<std::uint64_t>(kRecordBytes + r);
    p = (budget / 2) / static_cast<std::uint64_t>(32 + r);
  }
  return {static_cast<std::int64_t>(std::clamp<std::uint64_t>(t, 1, INT32_MAX)),
          static_cast<std::int64_t>(std::clamp<std::uint64_t>(p, 1, INT32_MAX))};
}

bool WriteAt(std::fstream& stream, std::int64_t position, const void* bytes, std::int64_t size) {
  stream.clear();
  stream.seekp(position);
  stream.write(static_cast<const char*>(bytes), static_cast<std::streamsize>(size));
  return !stream.fail();
}

/// The size of an opened file, read from its end; the stream is left at its start. 0 when it is not open.
std::int64_t OpenedFileSize(std::fstream& in) {
  if (!in.is_open()) return 0;
  in.seekg(0, std::ios::end);
  const std::int64_t bytes = static_cast<std::int64_t>(in.tellg());
  in.seekg(0);
  return bytes;
}

/// Writes the detail blocks from records in block order. The points of a block are gathered, then appended to
/// the block's data after what earlier writes put there: the points after its points so far, their fields
/// after all its points.
class DetailWriter {
 public:
  DetailWriter(QpcdFile& file, std::fstream& stream, const std::wstring& path,
               qel::RangeStackCallback& progress, qel::TPoint2d<int> grid, std::int64_t fieldBytes,
               std::int64_t bufferPoints)
      : file_(file),
        stream_(stream),
        path_(path),
        progress_(progress),
        grid_(grid),
        fieldBytes_(fieldBytes),
        bufferPoints_(bufferPoints),
        written_(static_cast<std::size_t>(grid_.x) * grid_.y, 0) {}

  /// The n records of a chunk, record k at `recordAt(k)`, after `done` of all `total` records; the blocks'
  /// height ranges widen by their points. `prefetch`: the records lie far from their order.
  template <typename RecordAt>
  bool AddChunk(RecordAt recordAt, bool prefetch, std::int64_t n, std::int64_t done, std::int64_t total) {
    current_ = {-1, -1};
    for (std::int64_t k = 0; k < n; ++k) {
      IndexedColoredPoint r;
      if (prefetch && k + 16 < n) __builtin_prefetch(recordAt(k + 16));
      const unsigned char* record = recordAt(k);
      std::memcpy(&r, record, kRecordBytes);
      const BlockIndex b{r.blockX, r.blockY};
      if (b.x >= grid_.x || b.y >= grid_.y) return qel::Fail("a temporary record lies outside the grid");
      if ((b != current_ || static_cast<std::int64_t>(points_.size()) >= bufferPoints_) && !WriteOut())
        return false;
      current_ = b;
      points_.push_back(r.point);
      if (fieldBytes_ > 0) {
        const unsigned char* f = record + kRecordBytes;
        fields_.insert(fields_.end(), f, f + fieldBytes_);
      }
      BlockHeader& h = file_.Header(0, b);
      const float z = static_cast<float>(r.point.z);
      h.heightRangeMin = std::min(h.heightRangeMin, z);
      h.heightRangeMax = std::max(h.heightRangeMax, z);
      if (k % kReportEvery == 0 && !progress_.Report((done + k) / kReportEvery, total / kReportEvery))
        return qel::Fail(qel::Site{277, "qpcd::QpcdMaker::MakeDetailData"}, "Cancel");
    }
    return WriteOut();
  }

 private:
  /// Appends the gathered points of the current block.
  bool WriteOut() {
    if (points_.empty()) return true;
    BlockHeader& h = file_.Header(0, current_);
    std::int64_t& done = written_[static_cast<std::size_t>(current_.x) * grid_.y + current_.y];
    const std::int64_t count = static_cast<std::int64_t>(points_.size());
    if (done + count > h.length) return qel::Fail("a block holds more points than its length");
    stream_.clear();
    stream_.seekp(0, std::ios::end);
    const std::int64_t end = static_cast<std::int64_t>(stream_.tellp());
    const std::int64_t pos = h.dataPos + done * 32;
    if (!Fits(end, pos, 32 * count)) return qel::Fail(qel::Site{209, "qpcd::QpcdMaker::MakeDetailData"});
    if (!WriteAt(stream_, pos, points_.data(), 32 * count))
      return qel::Fail(qel::Site{215, "qpcd::QpcdMaker::MakeDetailData"});
    if (fieldBytes_ > 0) {
      const std::int64_t pos2 = h.dataPos + std::int64_t{h.length} * 32 + done * fieldBytes_;
      if (!Fits(end, pos2, fieldBytes_ * count))
        return qel::Fail(qel::Site{230, "qpcd::QpcdMaker::MakeDetailData"});
      if (!WriteAt(stream_, pos2, fields_.data(), fieldBytes_ * count))
        return qel::Fail(qel::Site{236, "qpcd::QpcdMaker::MakeDetailData"});
    }
    if (stream_.fail()) return qel::Fail(qel::Site{243, "qpcd::QpcdMaker::MakeDetailData"});
    done += count;
    points_.clear();
    fields_.clear();
    return true;
  }

  /// Whether the disk has room for `bytes` at `pos` of a file of `end` bytes; tells the host when not.
  bool Fits(std::int64_t end, std::int64_t pos, std::int64_t bytes) {
    const std::int64_t need = pos + bytes > end ? pos + bytes - end : bytes;
    const auto free = qel::FreeDiskSpaceFor(path_);
    if (free && static_cast<std::int64_t>(*free) <= need) {
      progress_.SendStage(static_cast<std::uint64_t>(MakerMessage::DiskFull));
      return false;
    }
    return true;
  }

  QpcdFile& file_;
  std::fstream& stream_;
  const std::wstring& path_;
  qel::RangeStackCallback& progress_;
  qel::TPoint2d<int> grid_;
  std::int64_t fieldBytes_;
  std::int64_t bufferPoints_;
  std::vector<std::int64_t> written_;  ///< The points written of each block.
  BlockIndex current_{-1, -1};
  std::vector<ColoredPoint> points_;
  std::vector<unsigned char> fields_;
};

}  // namespace

bool QpcdMaker::SaveHeaders() {
  stream_.close();
  stream_ = qel::OpenFile(outputPath, std::ios::out | std::ios::binary | std::ios::trunc);
  if (!stream_.is_open()) {
    Progress().SendStage(static_cast<std::uint64_t>(MakerMessage::OutputNotCreated));
    return qel::Fail(qel::Site{74});
  }
  if (!QpcdFile::SaveHeaders()) return qel::Fail(qel::Site{79});
  stream_.flush();
  const auto free = qel::FreeDiskSpaceFor(outputPath);
  if (free && *free == 0) {
    Progress().SendStage(static_cast<std::uint64_t>(MakerMessage::DiskFull));
    return qel::Fail(qel::Site{87});
  }
  // Buffered header bytes that reach a full disk only now fail as the headers' write.
  return !stream_.fail() || qel::Fail(qel::Site{79});
}

bool QpcdMaker::MakeDetailData(const std::wstring& temporaryPath) {
  // The temporary file goes on every exit: no later run would replace it.
  TemporaryFileGuard guard(temporaryPath);
  qel::RangeStackCallback& progress = Progress();
  if (!Open(outputPath)) {
    progress.SendStage(static_cast<std::uint64_t>(MakerMessage::NoInput));
    return qel::Fail(qel::Site{103});
  }
  const std::int64_t fieldBytes = RecordSize();
  const std::int64_t recordSize = kRecordBytes + fieldBytes;
  const bool held = !heldOrder_.empty();
  std::fstream in = qel::OpenFile(temporaryPath, std::ios::in | std::ios::binary);
  const std::int64_t fileBytes = OpenedFileSize(in);
  const std::int64_t total =
      held ? static_cast<std::int64_t>(heldOrder_.size()) : (fileBytes > 0 ? fileBytes / recordSize : 0);
  if (total == 0) {
    progress.SendStage(static_cast<std::uint64_t>(MakerMessage::OutputNotCreated));
    return qel::Fail(qel::Site{117});
  }
  if (!in.is_open() || in.fail()) {
    progress.SendStage(static_cast<std::uint64_t>(MakerMessage::TempNotOpened));
    return qel::Fail(qel::Site{133});
  }

  const qel::TPoint2d<int> grid = ZoomSizes()[0];
  auto [chunkRecords, bufferPoints] =
      ChunkSizes(memoryBudget, static_cast<std::uint64_t>(grid.x) * grid.y, fieldBytes);
  if (held) chunkRecords = total;
  // Pages of their own, like the sorting runs: the chunk goes back to the system at the end.
  qel::platform::PageBuffer chunk;
  DetailWriter writer(*this, stream_, outputPath, progress, grid, fieldBytes, bufferPoints);
  const std::int64_t chunks = (total + chunkRecords - 1) / chunkRecords;
  progress.SetStage(static_cast<std::uint64_t>(MakerStage::Writing));
  progress.Report(0, 1);

  std::int64_t done = 0;
  for (std::int64_t c = 0; c < chunks; ++c) {
    const std::int64_t n = std::min(chunkRecords, total - done);
    if (!held) {
      if (!chunk.Resize(static_cast<std::size_t>(n * recordSize)))
        return qel::Fail("the reading buffer does not fit in memory");
      in.read(reinterpret_cast<char*>(chunk.Data()), static_cast<std::streamsize>(chunk.Size()));
      if (in.fail() || in.gcount() != static_cast<std::streamsize>(chunk.Size()))
        return qel::Fail("the temporary file cannot be read");
    }
    qel::ScopedProgressRange share(progress, qel::EqualShare(c, chunks));
    // Held records are visited in block order, far from their input order: they are fetched ahead.
    const bool added = held ? writer.AddChunk(
                                  [&](std::int64_t k) {
                                    return heldRecords_.Data() +
                                           static_cast<std::size_t>(heldOrder_[static_cast<std::size_t>(k)]) *
                                               static_cast<std::size_t>(recordSize);
                                  },
                                  true, n, done, total)
                            : writer.AddChunk([&](std::int64_t k) { return chunk.Data() + k * recordSize; },
                                              false, n, done, total);
    if (!added) return false;
    done += n;
  }
  progress.ReportStageDone();
  in.close();
  heldRecords_ = {};
  std::vector<std::uint32_t>().swap(heldOrder_);
  SetZoomDataPositions();
  if (!SaveBlockHeaders()) return qel::Fail(qel::Site{296});
  stream_.flush();
  // Buffered block headers that reach a full disk only now fail as their write.
  return !stream_.fail() || qel::Fail(qel::Site{296});
}

void QpcdMaker::SetZoomDataPositions() {
  const std::int64_t fieldBytes = RecordSize();
  const qel::TPoint2d<int> base = ZoomSizes()[0];
  std::int64_t pos = GetPartOffset(static_cast<std::uint32_t>(FilePart::BlockHeaders)) +
                     GetPartSize(static_cast<std::uint32_t>(FilePart::BlockHeaders));
  for (int x = 0; x < base.x; ++x)
    for (int y = 0; y < base.y; ++y)
      if (const BlockHeader& h = Header(0, {x, y}); h.length > 0)
        pos = h.dataPos + BlockLayout::Detail(h.length, fieldBytes).size;
  const std::int64_t zoomBytes = BlockLayout::Zoom(Main().blockLength, fieldBytes).size;
  const int levels = static_cast<int>(ZoomSizes().GetCount());
  if (levels > 1)
    for (int x = 0; x < base.x; ++x)
      for (int y = 0; y < base.y; ++y)
        if (Header(0, {x, y}).dataPos != 0) {
          Header(1, {x, y}).dataPos = pos;
          pos += zoomBytes;
        }
  for (int l = 2; l < levels; ++l) {
    const qel::TPoint2d<int> s = ZoomSizes()[l];
    for (int x = 0; x < s.x; ++x)
      for (int y = 0; y < s.y; ++y) {
        BlockHeader& h = Header(l, {x, y});
        if (h.dataPos != 0) continue;
        bool any = false;
        for (int i = 0; i < 4 && !any; ++i) any = BlockExists(l - 1, {2 * x + i / 2, 2 * y + i % 2});
        if (!any) continue;
        h.dataPos = pos;
        pos += zoomBytes;
      }
  }
}

}  // namespace qpcd
