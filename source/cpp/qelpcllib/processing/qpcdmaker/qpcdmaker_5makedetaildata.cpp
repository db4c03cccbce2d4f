// The maker's writing pass: the output file with its headers, then the detail blocks from the block-sorted
// temporary file, run by run, each block's share of a run appended after what earlier runs wrote of it.

#include <algorithm>
#include <cfloat>
#include <cstring>
#include <vector>

#include "platform/platform.h"
#include "qellibrary/files/paths.h"
#include "qelpcllib/processing/qpcdmaker/qpcdmaker.h"
#include "qelpcllib/processing/qpcdmaker/temporaryfile.h"

namespace qpcd {

namespace {

constexpr std::int64_t kReportEvery = 1000000;
constexpr std::int64_t kRecordBytes = sizeof(IndexedColoredPoint);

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

}  // namespace

bool QpcdMaker::SaveHeaders() {
  stream_.close();
  stream_ = qel::OpenFile(outputPath, std::ios::out | std::ios::binary | std::ios::trunc);
  if (!stream_.is_open()) {
    Progress().SendStage(static_cast<std::uint64_t>(MakerMessage::OutputNotCreated));
    return qel::Fail();
  }
  if (!QpcdFile::SaveHeaders()) return qel::Fail();
  stream_.flush();
  const auto free = qel::FreeDiskSpaceFor(outputPath);
  if (free && *free == 0) {
    Progress().SendStage(static_cast<std::uint64_t>(MakerMessage::DiskFull));
    return qel::Fail();
  }
  return !stream_.fail() || qel::Fail("the output file failed");
}

bool QpcdMaker::MakeDetailData(const std::wstring& temporaryPath) {
  // The temporary file goes on every exit: no later run would replace it.
  TemporaryFileGuard guard(temporaryPath);
  qel::RangeStackCallback& progress = Progress();
  if (!Open(outputPath)) {
    progress.SendStage(static_cast<std::uint64_t>(MakerMessage::NoInput));
    return qel::Fail();
  }
  const std::int64_t fieldBytes = RecordSize();
  const std::int64_t recordSize = kRecordBytes + fieldBytes;
  const bool held = !heldOrder_.empty();
  std::fstream in = qel::OpenFile(temporaryPath, std::ios::in | std::ios::binary);
  std::int64_t fileBytes = 0;
  if (in.is_open()) {
    in.seekg(0, std::ios::end);
    fileBytes = static_cast<std::int64_t>(in.tellg());
    in.seekg(0);
  }
  const std::int64_t total =
      held ? static_cast<std::int64_t>(heldOrder_.size()) : (fileBytes > 0 ? fileBytes / recordSize : 0);
  if (total == 0) {
    progress.SendStage(static_cast<std::uint64_t>(MakerMessage::OutputNotCreated));
    return qel::Fail();
  }
  if (!in.is_open() || in.fail()) {
    progress.SendStage(static_cast<std::uint64_t>(MakerMessage::TempNotOpened));
    return qel::Fail();
  }

  const qel::TPoint2d<int> grid = ZoomSizes()[0];
  auto [chunkRecords, bufferPoints] =
      ChunkSizes(memoryBudget, static_cast<std::uint64_t>(grid.x) * grid.y, fieldBytes);
  if (held) chunkRecords = total;
  std::vector<unsigned char> chunk;
  std::vector<ColoredPoint> points;
  std::vector<unsigned char> fields;
  std::vector<std::int64_t> written(static_cast<std::size_t>(grid.x) * grid.y, 0);
  const std::int64_t chunks = (total + chunkRecords - 1) / chunkRecords;
  progress.SetStage(0x80);
  progress.Report(0, 1);

  BlockIndex current{-1, -1};
  auto writeOut = [&]() {
    if (points.empty()) return true;
    BlockHeader& h = Header(0, current);
    std::int64_t& done = written[static_cast<std::size_t>(current.x) * grid.y + current.y];
    const std::int64_t count = static_cast<std::int64_t>(points.size());
    if (done + count > h.length) return qel::Fail("a block holds more points than its length");
    stream_.clear();
    stream_.seekp(0, std::ios::end);
    const std::int64_t end = static_cast<std::int64_t>(stream_.tellp());
    auto fits = [&](std::int64_t pos, std::int64_t bytes) {
      const std::int64_t need = pos + bytes > end ? pos + bytes - end : bytes;
      const auto free = qel::FreeDiskSpaceFor(outputPath);
      if (free && static_cast<std::int64_t>(*free) <= need) {
        progress.SendStage(static_cast<std::uint64_t>(MakerMessage::DiskFull));
        return qel::Fail();
      }
      return true;
    };
    const std::int64_t pos = h.dataPos + done * 32;
    if (!fits(pos, 32 * count) || !WriteAt(stream_, pos, points.data(), 32 * count)) return qel::Fail();
    if (fieldBytes > 0) {
      const std::int64_t pos2 = h.dataPos + std::int64_t{h.length} * 32 + done * fieldBytes;
      if (!fits(pos2, fieldBytes * count) || !WriteAt(stream_, pos2, fields.data(), fieldBytes * count))
        return qel::Fail();
    }
    if (stream_.fail()) return qel::Fail();
    done += count;
    points.clear();
    fields.clear();
    return true;
  };

  std::int64_t done = 0;
  for (std::int64_t c = 0; c < chunks; ++c) {
    const std::int64_t n = std::min(chunkRecords, total - done);
    if (!held) {
      chunk.resize(static_cast<std::size_t>(n * recordSize));
      in.read(reinterpret_cast<char*>(chunk.data()), static_cast<std::streamsize>(chunk.size()));
      if (in.fail() || in.gcount() != static_cast<std::streamsize>(chunk.size()))
        return qel::Fail("the temporary file cannot be read");
    }
    auto recordAt = [&](std::int64_t k) {
      return held ? heldRecords_.get() + static_cast<std::size_t>(heldOrder_[static_cast<std::size_t>(k)]) *
                                             static_cast<std::size_t>(recordSize)
                  : chunk.data() + k * recordSize;
    };
    qel::ScopedProgressRange share(progress, qel::EqualShare(c, chunks));
    current = {-1, -1};
    for (std::int64_t k = 0; k < n; ++k) {
      IndexedColoredPoint r;
      // Held records are visited in block order, far from their input order: fetch ahead.
      if (held && k + 16 < n) __builtin_prefetch(recordAt(k + 16));
      const unsigned char* record = recordAt(k);
      std::memcpy(&r, record, kRecordBytes);
      const BlockIndex b{r.blockX, r.blockY};
      if (b.x >= grid.x || b.y >= grid.y) return qel::Fail("a temporary record lies outside the grid");
      if ((b != current || static_cast<std::int64_t>(points.size()) >= bufferPoints) && !writeOut())
        return false;
      current = b;
      points.push_back(r.point);
      if (fieldBytes > 0) {
        const unsigned char* f = record + kRecordBytes;
        fields.insert(fields.end(), f, f + fieldBytes);
      }
      BlockHeader& h = Header(0, b);
      const float z = static_cast<float>(r.point.z);
      h.heightRangeMin = std::min(h.heightRangeMin, z);
      h.heightRangeMax = std::max(h.heightRangeMax, z);
      if (k % kReportEvery == 0 && !progress.Report((done + k) / kReportEvery, total / kReportEvery))
        return qel::Fail("Cancel");
    }
    if (!writeOut()) return false;
    done += n;
  }
  progress.ReportStageDone();
  in.close();
  heldRecords_.reset();
  std::vector<std::uint32_t>().swap(heldOrder_);
  SetZoomDataPositions();
  if (!SaveBlockHeaders()) return qel::Fail();
  stream_.flush();
  return !stream_.fail() || qel::Fail("the output file failed");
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
