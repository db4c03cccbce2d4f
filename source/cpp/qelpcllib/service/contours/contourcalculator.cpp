/*
 * Sorts the route pieces of each block into finished ones, which go straight to total_, and ones
 * ending near the block border, which wait in routePool_. Finalize takes the waiting pieces level
 * by level: it loads them into per-block lists, turns them to run the same way, links neighbours
 * by pointers and appends each chain to total_ as one route. total_ is then filtered if asked and
 * written to the output. Initialize must come first, each block needs BeginBlock, AddRoute and
 * EndBlock in that order, and Finalize comes last. Blocks, ranges and side tests work in
 * transformed coordinates, and AddToTotal undoes the transform.
 */
#include "qelpcllib/service/contours/contourcalculator.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <utility>

#include "platform/platform.h"
#include "qellibrary/files/paths.h"
#include "qellibrary/files/replacingfile.h"
#include "qellibrary/log/log.h"

namespace qpcd {

namespace {

// A walk over linked pieces stops after this many steps, whatever the data.
constexpr int kMaxWalk = 250000;
// Ends closer than this to a block side lie on it; ends closer than this to each other meet.
constexpr double kBorderTolerance = 1e-7;

// What lies across one block side: the step to the neighbouring block, the coordinate to compare
// there, and the side of the neighbour that touches this one.
struct SideTable {
  qel::TPoint2d<int> neighbour;
  bool alongX = false;  ///< The coordinate that runs along the side.
  std::uint8_t opposite = 0;
};
// Indexed by BlockRouteEnd::Side, so the rows must keep the order Left, Top, Right, Bottom. None
// has no row: callers test OnBorder() before they look a side up.
constexpr std::array<SideTable, 4> kSides = {{
    {{-1, 0}, false, BlockRouteEnd::Right},  // left: compare y
    {{0, 1}, true, BlockRouteEnd::Bottom},   // top: compare x
    {{1, 0}, false, BlockRouteEnd::Left},    // right
    {{0, -1}, true, BlockRouteEnd::Top},     // bottom
}};

// Gives the side an end lies on, where points beyond the range count too. With x from 0 to 10, an
// end at x = 9.99999995 is Right, being closer than 1e-7. Left and Right are tested first, so an
// end in a corner belongs to one of them and is never matched across Top or Bottom.
std::uint8_t SideOf(const qel::TPoint3d<double>& p, const qel::TMinMax2d<double>& r) {
  if (p.x < r.min.x + kBorderTolerance) return BlockRouteEnd::Left;
  if (p.x > r.max.x - kBorderTolerance) return BlockRouteEnd::Right;
  if (p.y < r.min.y + kBorderTolerance) return BlockRouteEnd::Bottom;
  if (p.y > r.max.y - kBorderTolerance) return BlockRouteEnd::Top;
  return BlockRouteEnd::None;
}

// Compares only the coordinate along the side and the height. The coordinate across it is left to
// the caller, which has already checked that the two ends lie on opposite sides.
bool EndsMeet(const BlockRouteEnd& a, const BlockRouteEnd& b, std::uint8_t sideOfA) {
  const double along = kSides[sideOfA].alongX ? a.point.x - b.point.x : a.point.y - b.point.y;
  return std::abs(along) <= kBorderTolerance && std::abs(a.point.z - b.point.z) <= kBorderTolerance;
}

// Uses the same limits as SideOf, so for ordinary numbers it is true exactly where SideOf gives
// None. A piece that EndBlock holds back for joining because of an end therefore gets a side for
// that end, unless it is closed.
bool IsWellInside(const qel::TPoint3d<double>& p, const qel::TMinMax2d<double>& r) {
  return r.min.x + kBorderTolerance <= p.x && p.x <= r.max.x - kBorderTolerance &&
         r.min.y + kBorderTolerance <= p.y && p.y <= r.max.y - kBorderTolerance;
}

// A temporary file beside the output, taken by an exclusive create where it is first needed and kept for the
// run while its name holds the file made there (a pool that removes its file takes a name anew): whatever
// is found under a name may be the user's, so a taken name is passed over. Where the folder makes no file,
// the pool fails where it opens the name, saying why.
const std::wstring& Temporary(qel::ScratchFile& scratch, const std::wstring& output, const wchar_t* suffix) {
  if (!scratch.Held()) {
    const std::wstring title = qel::GetFileTitle(output) + suffix;
    scratch.TakeBeside(output, title + L".tmp", title + L"_", L".tmp");
  }
  return scratch.Path();
}

}  // namespace

void BlockRoute::Reverse() {
  // The points in the level pool stay in their stored order; AppendPoints reads this flag and
  // turns them while merging. A second call restores the piece. Links that other pieces hold to
  // this one are not touched, so turning has to be over before linking starts.
  reversed = !reversed;
  std::swap(first, last);
  std::swap(next, previous);
}

ContourCalculator::~ContourCalculator() {
  // A run that stops before the end of Finalize still has its stage on the caller's stack. The
  // progress object must therefore be alive here whenever a stage is pushed.
  if (stagePushed_ && progress_) progress_->stack.Pop();
  ClosePools();
}

void ContourCalculator::ClosePools() {
  routePool_.Close();
  levelPool_.DeleteSwapFile();
  block_.Clear();
}

bool ContourCalculator::Initialize(const std::wstring& outputPath, const FilterParameters& filter,
                                   std::uint8_t options, std::uint8_t scaleIndex, std::uint8_t levelMode,
                                   const qel::TPoint2d<int>& gridSize, BlockRangeFunction blockRange,
                                   const qel::Array<double>* levels, qel::RangeStackCallback* progress,
                                   const qel::Matrix4d& matrix) {
  // Absolute, so that the output and the scratch files beside it stay where the name pointed at the start,
  // whatever the host's current folder is by the time they are written or removed.
  outputPath_ = qel::platform::AbsolutePath(outputPath);
  filter_ = filter;
  options_ = options;
  scaleIndex_ = scaleIndex;
  levelMode_ = levelMode;
  progress_ = progress;
  gridSize_ = gridSize;
  blockRange_ = std::move(blockRange);
  levels_ = levels;
  transform_ = qel::TransformWithInverse(matrix);
  // Lets AddRoute and AddToTotal pass points through unchanged, without the rounding that a
  // transform and its inverse would bring.
  identity_ = matrix.IsIdentity();
  startTime_ = static_cast<std::int64_t>(std::time(nullptr));
  // Temporary keeps a name that is still held, so names from an earlier run are dropped first and
  // the new ones are taken beside the new output.
  temporaryPaths_ = {};
  if (!routePool_.Open(Temporary(temporaryPaths_.routePool, outputPath_, L"_allRoutesPool"))) {
    qel::LogNotCreated(temporaryPaths_.routePool.Path());
    return qel::Fail(qel::Site{124});
  }
  if (!total_.Initialize(Temporary(temporaryPaths_.total, outputPath_, L"_totalCollection"), filter_, levels_,
                         progress_, true, {}))
    return qel::Fail(qel::Site{136});
  // Pushed only after both files are open, so a failure above leaves the caller's stack as it was.
  if (progress_ && !stagePushed_) {
    progress_->PushRange(ContourCalculatorProgressRanges[0]);
    stagePushed_ = true;
  }
  return true;
}

bool ContourCalculator::BeginBlock(const qel::TPoint2d<int>& block) {
  currentBlock_ = block;
  // Without a range function the block gets a default range. A run that joins has to supply one,
  // because PrepareRouteArrays calls it without this test.
  const qel::TMinMax2d<double> range = blockRange_ ? blockRange_(block) : qel::TMinMax2d<double>{};
  if (!block_.Initialize(Temporary(temporaryPaths_.block, outputPath_, L"_oneBlockCollection"), filter_,
                         levels_, nullptr, false, range))
    return qel::Fail(qel::Site{164});
  return true;
}

bool ContourCalculator::AddRoute(const std::deque<qel::TPoint3d<double>>& points, bool closed,
                                 std::uint32_t levelIndex) {
  // All pieces of a block count as neighbours of each other.
  std::vector<RouteBlockRun> runs{{0, 0, 0}};
  if (identity_) {
    if (!block_.AddRoute(points, levelIndex, closed, std::move(runs))) return qel::Fail(qel::Site{156});
    return true;
  }
  std::deque<qel::TPoint3d<double>> moved;
  // From here on the block's points are in the same coordinates as the block ranges, which the
  // border tests in EndBlock rely on.
  for (const auto& p : points) moved.push_back(transform_.matrix.Transformed(p));
  if (!block_.AddRoute(moved, levelIndex, closed, std::move(runs))) return qel::Fail(qel::Site{167});
  return true;
}

// The one way into total_, for finished pieces from EndBlock and joined routes from
// MergeConnectedRoutes alike. The points keep their order and number, so the first indices in
// `runs` still fit after the inverse transform.
template <typename Sequence>
bool ContourCalculator::AddToTotal(const Sequence& points, bool closed, std::uint32_t levelIndex,
                                   std::vector<RouteBlockRun> runs) {
  if (identity_) return total_.AddRoute(points, levelIndex, closed, std::move(runs));
  std::vector<qel::TPoint3d<double>> back;
  back.reserve(points.size());
  for (const auto& p : points) {
    qel::TPoint3d<double> q;
    transform_.ApplyInverse(p, q);
    back.push_back(q);
  }
  return total_.AddRoute(back, levelIndex, closed, std::move(runs));
}

bool ContourCalculator::EndBlock() {
  if (Has(ContourOption::FilterBlocks) && !block_.Filtering()) return qel::Fail(qel::Site{183});
  // One buffer serves all reads of the block, so it is sized for the longest piece. The minimum of
  // 1 covers a block without points.
  qel::ArrayBuffer<qel::TPoint3d<double>> points(std::max<std::int64_t>(1, block_.LargestValidCount()));
  const qel::TMinMax2d<double> range = blockRange_ ? blockRange_(currentBlock_) : qel::TMinMax2d<double>{};
  const auto& routes = block_.GetRoutes();
  for (std::size_t i = 0; i < routes.size(); ++i) {
    // Filtering can leave a route without valid points; front() and back() below need at least
    // one.
    if (routes[i].validCount == 0) continue;
    bool closed = false;
    std::uint32_t level = 0;
    if (!block_.ReadPointListById(static_cast<std::int64_t>(i), points, closed, level))
      return qel::Fail(qel::Site{210});
    const std::span<const qel::TPoint3d<double>> piece(points.Data(),
                                                       static_cast<std::size_t>(points.GetCount()));
    // Without joining, every piece counts as finished. With it, one end near the border is enough
    // to hold the piece back, and a closed piece is judged by the same test: if it starts on the
    // border it goes through the pool and keeps its closed flag.
    const bool complete = !Has(ContourOption::JoinBlocks) ||
                          (IsWellInside(piece.front(), range) && IsWellInside(piece.back(), range));
    if (complete) {
      // A finished piece that is not kept would be missing from the file: the block fails.
      if (!AddToTotal(piece, closed, level, {{currentBlock_.x, currentBlock_.y, 0}}))
        return qel::Fail(qel::Site{231});
    } else {
      const RouteHeader header{currentBlock_.x, currentBlock_.y, level,
                               static_cast<std::uint8_t>(closed ? 1 : 0)};
      if (routePool_.AddArray(piece, header) == routePool_.kNoIndex)
        return qel::Fail("Cannot keep a border piece");
    }
  }
  block_.Clear();
  return true;
}

bool ContourCalculator::Finalize() {
  // The headers must be complete before JoinLevels sorts the pool's pieces by level.
  if (!routePool_.FinishHeaders()) return qel::Fail(qel::Site{246});
  // Takes the current stage off before pushing the next, so the run never has more than one on the
  // caller's stack.
  auto nextStage = [&](std::size_t stage) {
    if (!progress_) return;
    if (stagePushed_) progress_->stack.Pop();
    progress_->PushRange(ContourCalculatorProgressRanges[stage]);
    stagePushed_ = true;
  };
  nextStage(1);
  if (Has(ContourOption::JoinBlocks) && !JoinLevels()) return false;
  nextStage(2);
  // Joining has copied the points it merged into total_, so neither pool is needed for filtering
  // and writing.
  routePool_.Close();
  levelPool_.DeleteSwapFile();
  if (Has(ContourOption::FilterAll) && !total_.Filtering()) return qel::Fail(qel::Site{307});
  nextStage(3);
  if (!file_.Make(outputPath_, total_, scaleIndex_, levelMode_, startTime_, progress_))
    return qel::Fail(qel::Site{330});
  file_.Close();
  total_.Clear();
  if (progress_ && stagePushed_) {
    progress_->stack.Pop();
    // Keeps the destructor from popping a second time, which would remove a range that belongs to
    // the caller.
    stagePushed_ = false;
  }
  return true;
}

// ---------------------------------------------------------------------------------------------------
// Joining across block borders

// The joining step of Finalize, which logs its lines under Finalize's name.
bool ContourCalculator::JoinLevels() {
  static constexpr std::string_view kFinalize = "qpcd::ContourCalculator::Finalize";
  // Widened before multiplying, since a grid of 100000 by 100000 has 10^10 cells, more than 32
  // bits hold. A negative size counts as 0 instead of turning into a huge unsigned number. The
  // memory check covers the list heads alone, not the pieces put in them.
  const std::uint64_t cells = static_cast<std::uint64_t>(std::max(0, gridSize_.x)) * std::max(0, gridSize_.y);
  if (!qel::FitsAvailableMemory(cells * sizeof(std::list<BlockRoute>)))
    return qel::Fail("Cannot make the block lists");
  blockRoutes_.assign(cells, {});
  const std::int64_t levelCount = levels_ ? levels_->GetCount() : 0;
  // The pool's pieces by level, once for all levels.
  piecesByLevel_.assign(static_cast<std::size_t>(std::max<std::int64_t>(0, levelCount)), {});
  const auto& headers = routePool_.GetHeaders();
  // Sorting once spares each level a pass over the whole pool. Only indices inside the level table
  // are entered, and without a table there are no levels to join.
  for (std::int64_t k = 0; k < routePool_.GetArrayCount(); ++k)
    if (headers[k].levelIndex < piecesByLevel_.size()) piecesByLevel_[headers[k].levelIndex].push_back(k);
  for (std::int64_t l = 0; l < levelCount; ++l) {
    currentLevel_ = static_cast<std::uint32_t>(l);
    if (!PrepareRouteArrays(currentLevel_)) return qel::Fail(qel::Site{262, kFinalize});
    // All pieces are turned before any is linked. Reverse swaps only a piece's own links, so
    // turning a linked piece would leave its neighbours pointing at the wrong end.
    for (std::size_t b : usedBlocks_)
      for (BlockRoute& piece : blockRoutes_[b]) OrientBorderRoutes(piece);
    for (std::size_t b : usedBlocks_)
      for (BlockRoute& piece : blockRoutes_[b]) LinkBorderRoutes(piece);
    if (!MergeConnectedRoutes()) return false;
    if (progress_ && !progress_->Report(l, levelCount)) return qel::Fail(qel::Site{286, kFinalize}, "Cancel");
  }
  blockRoutes_.clear();
  // The indices refer to the lists just freed; PrepareRouteArrays would otherwise use them to
  // clear lists that no longer exist.
  usedBlocks_.clear();
  return true;
}

bool ContourCalculator::PrepareRouteArrays(std::uint32_t levelIndex) {
  if (!levelPool_.Open(Temporary(temporaryPaths_.levelPool, outputPath_, L"_levelRoutePool")))
    return qel::Fail(qel::Site{356});
  // Clears only the blocks that the previous level filled, so a level costs time by its pieces and
  // not by the size of the grid.
  for (std::size_t b : usedBlocks_) blockRoutes_[b].clear();
  usedBlocks_.clear();
  const auto& headers = routePool_.GetHeaders();
  for (std::int64_t k : piecesByLevel_[levelIndex]) {
    const RouteHeader& header = headers[k];
    // Checked before the header is used, because the block numbers become an index into
    // blockRoutes_ below.
    if (header.blockX < 0 || header.blockY < 0 || header.blockX >= gridSize_.x ||
        header.blockY >= gridSize_.y)
      return qel::Fail("A piece lies outside the block grid");
    // Loads the points into scratch_, from which MakeBlockRoute stores them in the level pool and
    // takes the two ends.
    if (!routePool_.Get(k, scratch_)) return qel::Fail(qel::Site{375});
    BlockRoute piece;
    MakeBlockRoute(piece, blockRange_({header.blockX, header.blockY}), header);
    if (piece.pieceIndex == levelPool_.kNoIndex) return qel::Fail("Cannot keep a piece of the level");
    // In a grid of 4 by 3, block (2, 1) has index 2 * 3 + 1 = 7. FindPartner uses the same
    // formula, so the two must change together.
    const std::size_t b = static_cast<std::size_t>(header.blockX) * gridSize_.y + header.blockY;
    // An empty list means the block is new to this level, so each index is entered once.
    if (blockRoutes_[b].empty()) usedBlocks_.push_back(b);
    blockRoutes_[b].push_back(piece);
  }
  // Blocks in x-major order, as the joining visits them.
  std::sort(usedBlocks_.begin(), usedBlocks_.end());
  return true;
}

void ContourCalculator::MakeBlockRoute(BlockRoute& piece, const qel::TMinMax2d<double>& range,
                                       const RouteHeader& header) {
  // Stored before the early return below, since closed pieces are read back from the level pool by
  // the merge too.
  piece.pieceIndex = levelPool_.AddArray(scratch_);
  piece.levelIndex = header.levelIndex;
  piece.block = {header.blockX, header.blockY};
  piece.closed = header.closed != 0;
  // A closed piece keeps no end on a side and is never linked.
  if (piece.closed || scratch_.empty()) return;
  piece.first.point = scratch_.front();
  piece.last.point = scratch_.back();
  piece.first.side = SideOf(piece.first.point, range);
  piece.last.side = SideOf(piece.last.point, range);
}

// The first piece in the block across `end`'s side whose first (or last) end lies on the opposite side at
// the same place and height.
BlockRoute* ContourCalculator::FindPartner(const BlockRoute& piece, const BlockRouteEnd& end,
                                           bool partnerFirstEnd) {
  // `end` must lie on a side. The piece cannot find itself, as the search runs in the neighbouring
  // block.
  const SideTable& side = kSides[end.side];
  const qel::TPoint2d<int> b = piece.block + side.neighbour;
  // At the edge of the grid there is no block across the side, and the end stays open.
  if (b.x < 0 || b.y < 0 || b.x >= gridSize_.x || b.y >= gridSize_.y) return nullptr;
  for (BlockRoute& q : blockRoutes_[static_cast<std::size_t>(b.x) * gridSize_.y + b.y]) {
    if (!q.HasBorderEnd()) continue;
    const BlockRouteEnd& qe = partnerFirstEnd ? q.first : q.last;
    if (qe.side == side.opposite && EndsMeet(end, qe, end.side)) return &q;
  }
  return nullptr;
}

// Makes touching pieces run one way, so that a last end always meets a first end. Reversing a piece can put
// it head to head with its other neighbour, which is then handled in turn.
void ContourCalculator::OrientBorderRoutes(BlockRoute& start) {
  std::vector<BlockRoute*> stack{&start};
  int taken = 0;
  while (!stack.empty()) {
    // Coming back to the starting piece means that the chain is a ring, and going on would turn
    // its pieces again.
    if (taken > 0 && stack.back() == &start) break;
    BlockRoute* r = stack.back();
    stack.pop_back();
    if (++taken > kMaxWalk + 1) break;
    if (!r->HasBorderEnd()) continue;
    bool reversed = false;
    // Two first ends meet, so this piece is turned and its last end now meets the partner's first.
    // Its former last end has become the first one; if another piece also starts there, that piece
    // is pushed and turned in its own step.
    if (r->first.OnBorder() && FindPartner(*r, r->first, true)) {
      r->Reverse();
      reversed = true;
      if (r->first.OnBorder())
        if (BlockRoute* q = FindPartner(*r, r->first, true)) stack.push_back(q);
    }
    // The mirror case, with two last ends meeting. It is skipped after a turn above, because a
    // second turn would undo the first.
    if (!reversed && r->last.OnBorder() && FindPartner(*r, r->last, false)) {
      r->Reverse();
      if (r->last.OnBorder())
        if (BlockRoute* q = FindPartner(*r, r->last, false)) stack.push_back(q);
    }
  }
}

void ContourCalculator::LinkBorderRoutes(BlockRoute& r) {
  if (!r.HasBorderEnd()) return;
  // Both sides of a link are set at once, so the partner finds its slot filled when its own turn
  // comes and skips the search.
  if (r.first.OnBorder() && !r.previous) {
    const qel::TPoint2d<int> b = r.block + kSides[r.first.side].neighbour;
    // Leaves before the last end is looked at. The piece across that end can still make the link
    // from its own first end, which sets `next` here as well.
    if (b.x < 0 || b.y < 0 || b.x >= gridSize_.x || b.y >= gridSize_.y) return;
    if (BlockRoute* q = FindPartner(r, r.first, false)) {
      r.previous = q;
      q->next = &r;
    }
  }
  if (r.last.OnBorder() && !r.next) {
    const qel::TPoint2d<int> b = r.block + kSides[r.last.side].neighbour;
    if (b.x < 0 || b.y < 0 || b.x >= gridSize_.x || b.y >= gridSize_.y) return;
    if (BlockRoute* q = FindPartner(r, r.last, true)) {
      r.next = q;
      q->previous = &r;
    }
  }
}

// Silent: the merge says which piece it could not join.
bool ContourCalculator::AppendPoints(const BlockRoute& piece, std::list<qel::TPoint3d<double>>& points,
                                     bool atEnd, std::size_t& added) {
  added = 0;
  // Points still waiting to be written must reach the file first, because the read below goes
  // straight to the pool's stream.
  if (piece.pieceIndex == levelPool_.kNoIndex || !levelPool_.Flush()) return false;
  const auto& entry = levelPool_.GetEntry(piece.pieceIndex);
  std::vector<qel::TPoint3d<double>> read(static_cast<std::size_t>(entry.count));
  std::fstream& in = levelPool_.Stream();
  in.seekg(static_cast<std::streamoff>(entry.position));
  in.read(reinterpret_cast<char*>(read.data()), static_cast<std::streamsize>(read.size() * sizeof(read[0])));
  if (!in.good()) return false;
  if (piece.reversed) std::reverse(read.begin(), read.end());
  // Inserting at the front keeps the piece's own order: 1 2 3 put before 4 5 gives 1 2 3 4 5.
  // Pieces go in whole, including the border point they share, so 3 and 4 points make 7.
  points.insert(atEnd ? points.end() : points.begin(), read.begin(), read.end());
  added = read.size();
  return true;
}

// Builds one route from each chain of linked pieces, or from a single piece without links.
// Starting at any piece of the chain, it appends along `next` and prepends along `previous` until
// it runs out of links or meets a merged piece.
bool ContourCalculator::MergeConnectedRoutes() {
  enum Direction : int { Forward = 1, Backward = 2 };
  for (std::size_t block : usedBlocks_) {
    for (BlockRoute& b : blockRoutes_[block]) {
      if (b.merged) continue;
      std::list<qel::TPoint3d<double>> points;
      // Holds the blocks and point counts in the same order as the points: back for appended
      // pieces, front for prepended ones.
      std::deque<std::pair<qel::TPoint2d<int>, std::size_t>> counts;
      std::vector<std::pair<BlockRoute*, int>> stack{{&b, Forward | Backward}};
      bool first = true;
      int taken = 0;
      while (!stack.empty()) {
        auto [p, directions] = stack.back();
        stack.pop_back();
        if (++taken > kMaxWalk + 1) break;
        // The starting piece is appended itself; after that an entry stands for a piece already
        // added, and its `next` is the one to append.
        BlockRoute* forward = first ? p : p->next;
        first = false;
        std::size_t added = 0;
        if ((directions & Forward) && forward && !forward->merged) {
          if (!AppendPoints(*forward, points, true, added)) return qel::Fail("Cannot join a piece");
          counts.emplace_back(forward->block, added);
          forward->merged = true;
          stack.emplace_back(forward, Forward);
        }
        // In a ring A, B, C started at A, this prepends C and then B, giving B, C, A. It stops
        // because A is merged, and the waiting forward step finds B merged as well.
        if ((directions & Backward) && p->previous && !p->previous->merged) {
          BlockRoute* back = p->previous;
          if (!AppendPoints(*back, points, false, added)) return qel::Fail("Cannot join a piece");
          counts.emplace_front(back->block, added);
          back->merged = true;
          stack.emplace_back(back, Backward);
        }
      }
      bool closed = b.closed;
      if (b.next || b.previous) {
        // A linked chain is closed only if following `next` leads back to the start. An open chain
        // ends in a null link and stays open, as does one longer than the step limit.
        closed = false;
        const BlockRoute* walk = b.next;
        for (int steps = 0; walk && steps <= kMaxWalk; ++steps) {
          // The second test recognises a ring of two, where the other piece has the start on both
          // of its sides.
          if (walk == &b || (walk->previous == walk->next)) {
            closed = true;
            break;
          }
          if (walk->next == walk) break;
          walk = walk->next;
        }
      }
      std::vector<RouteBlockRun> runs;
      std::uint32_t firstIndex = 0;
      for (const auto& [block, count] : counts) {
        runs.push_back({block.x, block.y, firstIndex});
        // Each run begins where the one before ended: counts of 3, 4 and 5 give first indices 0, 3
        // and 7.
        firstIndex += static_cast<std::uint32_t>(count);
      }
      if (!AddToTotal(points, closed, currentLevel_, std::move(runs))) return qel::Fail(qel::Site{919});
    }
  }
  return true;
}

}  // namespace qpcd
