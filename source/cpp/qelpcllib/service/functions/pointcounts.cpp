#include "qelpcllib/service/functions/pointcounts.h"

#include <fstream>
#include <map>
#include <vector>

#include "qellibrary/files/paths.h"
#include "qellibrary/log/log.h"

namespace qpcd {

namespace {

struct Record {
  double x, y;
};
static_assert(sizeof(Record) == 16);

/// Records are read and written in runs of this many.
constexpr std::size_t kReadRecords = 65536;
/// Records held back per pass before they are written block by block, so that unordered input costs one
/// seek per block and buffer, not one per record.
constexpr std::size_t kBufferedRecords = 262144;
constexpr std::uint64_t kProgressEvery = 10000;

/// Calls f(record) for every whole record of the stream; false when f asks to stop.
template <typename F>
bool ForEachRecord(std::istream& in, F&& f) {
  std::vector<Record> chunk(kReadRecords);
  while (in) {
    in.read(reinterpret_cast<char*>(chunk.data()),
            static_cast<std::streamsize>(chunk.size() * sizeof(Record)));
    const std::size_t n = static_cast<std::size_t>(in.gcount()) / sizeof(Record);
    for (std::size_t i = 0; i < n; ++i)
      if (!f(chunk[i])) return false;
  }
  return true;
}

/// Gives every block the byte position of its first record in the output, block after block (x outer, y
/// inner), and sets its count back to 0 for the writing pass.
void LayOutBlocks(qel::Array2dEmul<PointCountInBlocksCalculator::BlockHeader>& blocks,
                  qel::TPoint2d<int> grid) {
  std::uint64_t running = 0;
  for (int x = 0; x < grid.x; ++x)
    for (int y = 0; y < grid.y; ++y) {
      PointCountInBlocksCalculator::BlockHeader& h = blocks[static_cast<std::int64_t>(y) * grid.x + x];
      h.offset = running;
      running += h.count * sizeof(Record);
      h.count = 0;
    }
}

}  // namespace

bool PointCountInBlocksCalculator::Execute(const std::wstring& inputPath, const std::wstring& outputPath,
                                           const IDataFile& file, SelectionFlagChecker& selection,
                                           qel::Array2dEmul<BlockHeader>& blocks,
                                           qel::RangeStackCallback& progress) {
  const qel::TPoint2d<int> grid =
      file.GetZoomSizes().GetCount() > 0 ? file.GetZoomSizes()[0] : qel::TPoint2d<int>{};
  if (grid.x * static_cast<std::int64_t>(grid.y) > 0) {
    if (!blocks.Create(grid)) return qel::Fail("the block table cannot be made");
    blocks.Fill(BlockHeader{});
  } else {
    blocks.Free();
  }
  auto accepted = [&](const Record& r, qel::TPoint2d<int>& b) {
    b = file.GetBlockIndex(0, {r.x, r.y});
    if (b.x < 0 || b.y < 0 || b.x >= grid.x || b.y >= grid.y || !file.BlockExists(0, b)) return false;
    selection.SetCurrentBlock(0, b);
    const qel::TPoint3d<double> p{r.x, r.y, 0};
    return selection.ContainsPointXY(p, 0) && selection.ContainsPointXY(p, 1);
  };
  auto at = [&](qel::TPoint2d<int> b) -> BlockHeader& {
    return blocks[static_cast<std::int64_t>(b.y) * grid.x + b.x];
  };

  std::fstream input = qel::OpenFile(inputPath, std::ios::in | std::ios::binary);
  if (!input.is_open()) return qel::Fail(qel::Site{36});
  std::uint64_t total = 0;
  ForEachRecord(input, [&](const Record& r) {
    qel::TPoint2d<int> b;
    if (accepted(r, b)) {
      ++at(b).count;
      ++total;
    }
    return true;
  });
  LayOutBlocks(blocks, grid);

  std::fstream output = qel::OpenFile(outputPath, std::ios::out | std::ios::binary | std::ios::trunc);
  if (!output.is_open()) return qel::Fail(qel::Site{87});
  input.close();
  input = qel::OpenFile(inputPath, std::ios::in | std::ios::binary);
  if (!input.is_open()) return qel::Fail(qel::Site{96});

  // Held-back records by block, in block order; each block's in input order.
  std::map<std::pair<int, int>, std::vector<Record>> held;
  std::size_t heldCount = 0;
  auto flush = [&] {
    for (auto& [key, records] : held) {
      BlockHeader& h = at({key.first, key.second});
      output.seekp(static_cast<std::streamoff>(h.offset + h.count * sizeof(Record)));
      output.write(reinterpret_cast<const char*>(records.data()),
                   static_cast<std::streamsize>(records.size() * sizeof(Record)));
      h.count += records.size();
    }
    held.clear();
    heldCount = 0;
    return !output.fail();
  };
  std::uint64_t written = 0;
  bool cancelled = false;
  const bool complete = ForEachRecord(input, [&](const Record& r) {
    qel::TPoint2d<int> b;
    if (!accepted(r, b)) return true;
    held[{b.x, b.y}].push_back(r);
    ++written;
    if (++heldCount >= kBufferedRecords && !flush()) return false;
    if (written % kProgressEvery == 0 &&
        !progress.Report(static_cast<std::int64_t>(written), static_cast<std::int64_t>(total))) {
      cancelled = true;
      return false;
    }
    return true;
  });
  const bool flushed = flush();
  if (cancelled) return qel::Fail(qel::Site{136}, "Cancel");
  output.close();
  if (!complete || !flushed || output.fail()) return qel::Fail("the output cannot be written");
  return true;
}

}  // namespace qpcd
