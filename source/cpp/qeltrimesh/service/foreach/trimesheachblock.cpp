/*
 * Drives a mesh file's level-0 blocks through load, hooks and save, one at a time, for derived
 * classes that supply the work. Both walks funnel into ProcessBlockCommon, which makes the block
 * current in the selection and then runs the hooks in a fixed order. The item walks publish each
 * point or triangle through members such as currentPoint, vertices and currentEdge before calling
 * a hook without arguments, so a hook reads its input from the object. The single and the pooled
 * form differ in where the working mesh lives, but both write through SaveWorkingMesh.
 */
#include "qeltrimesh/service/foreach/trimesheachblock.h"

#include <algorithm>
#include <vector>

#include "qellibrary/log/log.h"
#include "qelpcllib/service/qpcdfile/algorithms/zoomfromprevious.h"

namespace qtrm {

namespace {

/// The points of a loaded block that no listed triangle uses, in stored order.
bool CollectUnusedPoints(TriMeshWithBlock& work, const qel::UserStruct& userStruct, PointArray& out) {
  // Flags one slot per stored point, marks the three corners of each listed triangle, then copies
  // the unmarked points. With 5 points and one triangle on 0, 2 and 3, points 1 and 4 are copied.
  const std::int64_t count = work.data.points.usedCount;
  std::vector<bool> used(static_cast<std::size_t>(count), false);
  for (qel::TriMeshEdge* first : work.mesh.Triangles()) {
    qel::TriMeshEdge* e = first;
    for (int k = 0; k < 3; ++k, e = e->next) {
      const std::int32_t i = IndexOf(work.data.points, GetVertexRecord(e->vertex));
      // A negative index means the corner's record is not in this block's point array, so there is
      // no slot to mark.
      if (i >= 0) used[static_cast<std::size_t>(i)] = true;
    }
  }
  if (!out.Reset(userStruct, 0)) return false;
  for (std::int64_t i = 0; i < count; ++i) {
    if (used[static_cast<std::size_t>(i)]) continue;
    if (!out.Append(*work.data.points.FixedPart(i), work.data.points.UserPart(i))) return false;
  }
  return true;
}

}  // namespace

// The answer depends on the triangle's first edge alone. A null edge, or a first edge without a
// start vertex, does not pass.
bool PassesTriangleFilter(const qel::TriMeshEdge* edge, bool includeHidden) {
  const qel::TriMeshEdge* first = edge ? edge->FirstEdgeOfTriangle() : nullptr;
  if (!first || !first->vertex) return false;
  // This test comes before includeHidden is looked at, so asking for hidden triangles does not
  // bring back one whose start point lacks the bit.
  if ((GetVertexRecord(first->vertex)->flags & 0x80) == 0) return false;
  return includeHidden || first->Has(qel::TriMeshEdgeFlag::Kept);
}

bool SaveWorkingMesh(TriMeshFile& file, const qel::TPoint2d<int>& xy, std::uint8_t loadMask,
                     std::uint8_t saveMask, TriMeshWithBlock& work, qpcd::BlockZoom& cells,
                     qel::RangeStackCallback& progress, const SaveSites& sites) {
  // Both masks must be complete, because a whole rewrite takes everything from memory. With a load
  // mask one part short, even a full save mask goes the partial way below.
  if ((loadMask & kAllParts) == kAllParts && (saveMask & kAllParts) == kAllParts) {
    // A whole rewrite stores the mesh's vertices; the block's points that no triangle uses would be lost.
    PointArray unused;
    if (!CollectUnusedPoints(work, file.GetUserStruct(), unused)) return qel::Fail("no memory");
    if (!file.UpdateBlock(xy, work.data.removedPoints, &cells, work.mesh, &progress, nullptr, &unused))
      return qel::Fail(sites.whole);
    return true;
  }
  // Bits outside kAllParts do not count here, so a mask made only of such bits also writes
  // nothing.
  if ((saveMask & kAllParts) == 0) return true;
  if (!file.UpdateBlock_Parts(xy, saveMask, work.data, &progress)) return qel::Fail(sites.parts);
  // The parts are already written at this point; the overview cell is derived from the mesh and is
  // recomputed only if triangle parts were among them.
  if (work.mesh.IsEmpty() || (saveMask & kTriangleParts) == 0) return true;
  if (!file.UpdateFirstZoomBlock(xy, work.mesh, &cells, nullptr)) return qel::Fail(sites.overview);
  return true;
}

// Two shapes are combined, and a block outside either one fails at once. Crossed with Crossed
// gives true, Crossed with Outside gives false, and two values that are neither Outside nor
// Crossed give false, since no item then needs its own test.
bool IsCrossingState(qpcd::SelectState state) {
  const qpcd::SelectValue a = qpcd::ShapeValue(state, 0), b = qpcd::ShapeValue(state, 1);
  return a != qpcd::SelectValue::Outside && b != qpcd::SelectValue::Outside &&
         (a == qpcd::SelectValue::Crossed || b == qpcd::SelectValue::Crossed);
}

// ---- The walk

TriMeshEachBlock::TriMeshEachBlock(qpcd::SelectionFlagChecker& selection, TriMeshFile& file,
                                   qel::RangeStackCallback& progress, std::uint8_t loadMask,
                                   std::uint8_t saveMask, bool includeHidden, std::uint8_t selectionMode)
    : selection(&selection),
      includeHidden(includeHidden),
      selectionMode(selectionMode),
      itemChecker(&selection),
      file(file),
      progress(progress),
      loadMask(loadMask),
      saveMask(saveMask),
      userStruct(&file.GetUserStruct()),
      transform(file.GetMatrix()) {}

namespace {
constexpr char kWalkSource[] = "source/cpp/qeltrimesh/service/foreach/trimesheachblock.cpp";
}  // namespace

// The three base item hooks do no work beyond reporting the call, so a derived class must override
// the hook of each item walk it uses.
void TriMeshEachBlock::ProcessTriangle() {
  qel::ReportNotImplemented("qtrm::TriMeshEachBlock::ProcessTriangle", kWalkSource, 87);
}
void TriMeshEachBlock::ProcessPoint() {
  qel::ReportNotImplemented("qtrm::TriMeshEachBlock::ProcessPoint", kWalkSource, 89);
}
void TriMeshEachBlock::ProcessRemovedPoint() {
  qel::ReportNotImplemented("qtrm::TriMeshEachBlock::ProcessRemovedPoint", kWalkSource, 91);
}

bool TriMeshEachBlock::ExecuteSelectedBlocks() {
  // Runs before the selected range is read, so a derived class can still adjust the selection
  // here. Initialize comes later and can rely on blockRange.
  if (!PreExecute()) return qel::Fail(qel::Site{85});
  const qel::TPoint2d<int> grid = file.Grid();
  progress.ReportBlock({0, 0}, grid);
  // The empty range makes the loops below run zero times, while Initialize, PostExecute and the
  // final saves still take place.
  blockRange = selection->selectedRanges.GetCount() > 0 ? selection->selectedRanges[0]
                                                        : qel::TMinMax2d<int>{{0, 0}, {0, 0}};
  if (!Initialize()) return qel::Fail("the walk cannot start");
  stopWalk = false;
  for (int x = blockRange.min.x; x < blockRange.max.x && !stopWalk; ++x) {
    for (int y = blockRange.min.y; y < blockRange.max.y; ++y) {
      block = {x, y};
      {
        // The inner scope ends the block's share before ReportBlockDone, which reports against the
        // whole grid again.
        qel::ScopedProgressRange share(progress, qel::BlockShare(block, grid));
        if (!ProcessBlockCommon()) return qel::Fail(qel::Site{110});
      }
      // Asked after the block has been saved, so a cancel never interrupts a block halfway through
      // its hooks.
      if (!progress.ReportBlockDone(block, grid)) {
        OnCancel();
        return qel::Fail(qel::Site{116}, "Cancel");
      }
      if (stopWalk) {
        qel::LogError(qel::Site{121});
        // Leaves the y loop; the x loop ends through its own stopWalk condition.
        break;
      }
    }
  }
  if (!PostExecute()) return qel::Fail(qel::Site{129});
  // Gives the closing report a total of at least 1, so a walk that never set one ends at 1 of 1
  // instead of 0 of 0.
  if (progress.total == 0) progress.total = 1;
  progress.Report(progress.total, progress.total);
  // The mask is read after all hooks have run, so a value set by a derived class during the walk
  // counts here.
  if (saveMask == 0) return true;
  if (!file.SaveHeaders()) return qel::Fail(qel::Site{138});
  if ((saveMask & (BlockPart::Edges | BlockPart::EdgeUserData)) != 0 &&
      !qpcd::RefreshZoomLevels(file.Companion(), progress, *selection))
    return qel::Fail(qel::Site{145});
  return true;
}

bool TriMeshEachBlock::ExecuteBlockMap(const qpcd::BlockMap& map) {
  if (!PreExecute()) return qel::Fail(qel::Site{161});
  const auto n = static_cast<std::int64_t>(map.size());
  progress.Report(0, n);
  CalculateBlockMapRange(map);
  if (!Initialize()) return qel::Fail("the walk cannot start");
  stopWalk = false;
  std::int64_t done = 0;
  // Work is done per entry, not per distinct block: a block listed under two keys is loaded,
  // processed and saved twice.
  for (const auto& [key, entry] : map) {
    mapKey = key;
    block = entry.block;
    {
      // done is still the zero-based position here. The third of four entries takes its share with
      // done = 2 and is then reported as 3 of 4, even if its block was absent or unselected.
      qel::ScopedProgressRange share(progress, qel::EqualShare(done, n));
      if (!ProcessBlockCommon()) return qel::Fail(qel::Site{180});
    }
    if (!progress.Report(++done, n)) {
      OnCancel();
      return qel::Fail(qel::Site{186}, "Cancel");
    }
    if (stopWalk) break;
  }
  if (!PostExecute()) return qel::Fail(qel::Site{199});
  if (progress.total == 0) progress.total = 1;
  progress.Report(progress.total, progress.total);
  if (saveMask == 0) return true;
  // The maxima are recomputed before the headers are saved; TriMeshEachBlock_Single::Initialize
  // sizes its arrays from them.
  file.CalculateBlockMaxima();
  if (!file.SaveHeaders()) return qel::Fail(qel::Site{210});
  if ((saveMask & (BlockPart::Edges | BlockPart::EdgeUserData)) != 0 &&
      !qpcd::RefreshZoomLevels(file.Companion(), progress, *selection))
    return qel::Fail(qel::Site{217});
  return true;
}

bool TriMeshEachBlock::ProcessBlockCommon() {
  if (!file.BlockExists(0, block)) return true;
  if (!selection->IsBlockSelected(0, block)) return true;
  // Must precede the hooks, because the item walks read selection->currentState to decide whether
  // items need shape tests.
  selection->SetCurrentBlock(0, block);
  if (!LoadBlock()) return qel::Fail(qel::Site{304});
  if (!PreProcessBlock()) return qel::Fail(qel::Site{309});
  // One below the first position, because the single-block triangle walk increments before use and
  // so gives the first triangle 0.
  triangleIndex = -1;
  if (!ProcessBlock()) return qel::Fail(qel::Site{323});
  if (!PostProcessBlock()) return qel::Fail(qel::Site{343});
  if (!SaveBlock()) return qel::Fail(qel::Site{348});
  PostSaveBlock();
  return true;
}

// Entries at (3, 5) and (7, 2) give minimum (3, 2) and maximum (8, 6); on a 6 x 6 grid the maximum
// then becomes (6, 6).
void TriMeshEachBlock::CalculateBlockMapRange(const qpcd::BlockMap& map) {
  const qel::TPoint2d<int> grid = file.Grid();
  qel::TMinMax2d<int> r{{INT32_MAX, INT32_MAX}, {INT32_MIN, INT32_MIN}};
  for (const auto& [key, entry] : map) {
    r.min.x = std::min(r.min.x, entry.block.x);
    r.min.y = std::min(r.min.y, entry.block.y);
    r.max.x = std::max(r.max.x, entry.block.x + 1);
    r.max.y = std::max(r.max.y, entry.block.y + 1);
  }
  // Without this, the untouched start values would clamp to an inverted range: on a 6 x 6 grid,
  // minimum 6 and maximum 0.
  if (map.empty()) r = {{0, 0}, {0, 0}};
  // The upper bound is the grid size itself, not the last index, because maxima are exclusive.
  // Entries wholly beyond the grid thus collapse to an empty range.
  r.min.x = std::clamp(r.min.x, 0, grid.x);
  r.max.x = std::clamp(r.max.x, 0, grid.x);
  r.min.y = std::clamp(r.min.y, 0, grid.y);
  r.max.y = std::clamp(r.max.y, 0, grid.y);
  blockRange = r;
}

bool TriMeshEachBlock::SetTriangle(qel::TriMeshEdge* edge, bool withUserData) {
  if (!edge) return false;
  qel::TriMeshEdge* e = edge;
  for (int k = 0; k < 3; ++k, e = e->next) {
    vertices[k] = GetVertexRecord(e->vertex);
    // The user fields lie directly behind the fixed TriMeshPoint part of a record, so the
    // reference points into the mesh's own memory. Without the switch, vertexData keeps the values
    // of an earlier triangle.
    if (withUserData)
      vertexData[k] = {userStruct,
                       reinterpret_cast<const unsigned char*>(vertices[k]) + sizeof(TriMeshPoint)};
  }
  return true;
}

void TriMeshEachBlock::WalkPoints(PointArray& points, bool testSelection, bool testFlags, bool withUserData,
                                  void (TriMeshEachBlock::*hook)()) {
  stopItems = false;
  // Worked out once, as the block's state holds for the whole walk. In a block that is not
  // crossed, testSelection rejects nothing.
  const bool crossing = testSelection && IsCrossingState(selection->currentState);
  for (std::int64_t i = 0; i < points.usedCount && !stopItems; ++i) {
    currentPoint = points.FixedPart(i);
    if (testFlags && !itemChecker->CheckFlags(currentPoint->flags)) continue;
    if (crossing) {
      const qel::TPoint3d<double> at = PositionOf(currentPoint);
      // The point must lie in both shapes; failing either one skips it.
      if (!itemChecker->ContainsPointXY(at, 0) || !itemChecker->ContainsPointXY(at, 1)) continue;
    }
    // When not asked for, currentUserData keeps its former value and must not be taken as
    // belonging to currentPoint.
    if (withUserData) currentUserData = points.UserPart(i);
    (this->*hook)();
  }
}

// Reads the corners from vertices, so SetTriangle has to run first for the same triangle.
bool TriMeshEachBlock::PassesTriangleSelection() const {
  if (selectionMode == 0 || !IsCrossingState(selection->currentState)) return true;
  return itemChecker->CheckBlockBoxBoth(selectionMode, PositionOf(vertices[0]), PositionOf(vertices[1]),
                                        PositionOf(vertices[2]));
}

// ---- One working mesh

bool TriMeshEachBlock_Single::Initialize() {
  // The arrays are sized once for the largest block, since every block of the walk reuses them.
  // Negative maxima count as zero.
  const BlockMaxima& m = file.Maxima();
  if (!PrepareBlockArrays(work.data, *userStruct, std::max(0, m.pointCount), std::max(0, m.triangleCount),
                          std::max(0, m.removedPointCount)))
    return qel::Fail("no memory for the largest block");
  if (!cells.Make(file.GetBlockPixelSize(), 0xFF, *userStruct)) return qel::Fail("no memory for the cells");
  return true;
}

bool TriMeshEachBlock_Single::LoadBlock() {
  if (!file.LoadBlock_Parts(block, loadMask, work.data, &work.mesh)) return qel::Fail(qel::Site{287});
  work.ResetExplorer();
  return true;
}

bool TriMeshEachBlock_Single::SaveBlock() {
  return SaveWorkingMesh(file, block, loadMask, saveMask, work, cells, progress,
                         {qel::Site{307}, qel::Site{314}, qel::Site{321}});
}

bool TriMeshEachBlock_Single::ForEachPoint(bool testSelection, bool testFlags, bool withUserData) {
  // The pointer names a virtual method, so the call through it still reaches the derived class's
  // override.
  WalkPoints(work.data.points, testSelection, testFlags, withUserData, &TriMeshEachBlock::ProcessPoint);
  return true;
}

bool TriMeshEachBlock_Single::ForEachRemovedPoint(bool testSelection, bool testFlags, bool withUserData) {
  WalkPoints(work.data.removedPoints, testSelection, testFlags, withUserData,
             &TriMeshEachBlock::ProcessRemovedPoint);
  return true;
}

bool TriMeshEachBlock_Single::ForEachTriangle(bool filter, bool withUserData) {
  stopItems = false;
  for (qel::TriMeshEdge* edge : work.mesh.Triangles()) {
    if (stopItems) break;
    // Counted before the filters, so it stays the list position: if the second of four triangles
    // is filtered out, ProcessTriangle sees 0, 2 and 3.
    ++triangleIndex;
    currentEdge = edge;
    if (filter && !PassesTriangleFilter(edge, includeHidden)) continue;
    SetTriangle(edge, withUserData);
    if (!PassesTriangleSelection()) continue;
    ProcessTriangle();
  }
  return true;
}

// ---- A pooled neighbourhood

TriMeshEachBlock_Combined::TriMeshEachBlock_Combined(qpcd::SelectionFlagChecker& selection, TriMeshFile& file,
                                                     qel::RangeStackCallback& progress, std::uint8_t loadMask,
                                                     const qel::TMinMax2d<int>& neighbourhood,
                                                     bool includeHidden)
    : TriMeshEachBlock(selection, file, progress, loadMask, 0, includeHidden, 0),
      pool({{0, 0}, file.Grid()}, &budget, false),
      neighbourhood(neighbourhood) {}

bool TriMeshEachBlock_Combined::Initialize() {
  pool.DeleteAll();
  if (!cells.Make(file.GetBlockPixelSize(), 0xFF, *userStruct)) return qel::Fail("no memory for the cells");
  return true;
}

bool TriMeshEachBlock_Combined::LoadBlock() {
  for (int dx = neighbourhood.min.x; dx < neighbourhood.max.x; ++dx) {
    for (int dy = neighbourhood.min.y; dy < neighbourhood.max.y; ++dy) {
      const qel::TPoint2d<int> xy{block.x + dx, block.y + dy};
      if (!file.IsPresent(xy)) continue;
      auto* cell = pool.At(xy);
      if (!cell) continue;
      if (*cell) {
        // The block is needed again, so its age starts over before PostSaveBlock looks for blocks
        // to free.
        cell->priority = 0;
        continue;
      }
      auto* mesh = new PooledMesh;
      pool.Put(*cell, mesh);
      // Taken after the pool has accepted the still unloaded mesh, so that Recharge can book the
      // growth: 1 MB before and 9 MB after adds 8 MB.
      const std::int64_t before = mesh->MemorySize();
      if (!file.LoadBlock_Parts(xy, loadMask, mesh->data, &mesh->mesh)) {
        // An empty mesh left in the pool would later be taken for the block. The pool frees at the
        // present size, so the growth of the failed load is charged first.
        pool.Recharge(before, *mesh);
        pool.Drop(*cell);
        if (dx == 0 && dy == 0) return qel::Fail("the block cannot be read");
        // The cell stays empty, so the neighbour is tried again when a later block's neighbourhood
        // includes it.
        continue;
      }
      ++pool.freshLoads;
      mesh->ResetExplorer();
      pool.Recharge(before, *mesh);
    }
  }
  return true;
}

TriMeshWithBlock* TriMeshEachBlock_Combined::Loaded(const qel::TPoint2d<int>& xy) {
  auto* cell = pool.At(xy);
  return cell && *cell ? cell->Get() : nullptr;
}

bool TriMeshEachBlock_Combined::SaveBlock() {
  TriMeshWithBlock* work = Loaded(block);
  if (!work) return qel::Fail(qel::Site{338});
  auto* cell = pool.At(block);
  const std::int64_t before = cell->Get()->MemorySize();
  const bool saved = SaveWorkingMesh(file, block, loadMask, saveMask, *work, cells, progress,
                                     {qel::Site{353}, qel::Site{360}, qel::Site{367}});
  // Runs whether or not the save succeeded, so the pool's account follows the mesh's present size
  // in both cases.
  pool.Recharge(before, *cell->Get());
  return saved;
}

// Blocks are freed only after the current one has been written, so its mesh stays available to all
// of its hooks.
void TriMeshEachBlock_Combined::PostSaveBlock() { pool.AgeAndReduce(); }

bool TriMeshEachBlock_Combined::ForEachTriangle() {
  stopItems = false;
  for (int dx = neighbourhood.min.x; dx < neighbourhood.max.x && !stopItems; ++dx) {
    for (int dy = neighbourhood.min.y; dy < neighbourhood.max.y && !stopItems; ++dy) {
      // Set before the hook runs, so ProcessTriangle can tell which neighbour the triangle comes
      // from. triangleIndex is not advanced in this walk.
      offset = {dx, dy};
      TriMeshWithBlock* work = Loaded({block.x + dx, block.y + dy});
      if (!work) continue;
      for (qel::TriMeshEdge* edge : work->mesh.Triangles()) {
        if (stopItems) break;
        currentEdge = edge;
        if (!PassesTriangleFilter(edge, includeHidden)) continue;
        SetTriangle(edge, true);
        if (!PassesTriangleSelection()) continue;
        const qel::TriMeshEdge* first = edge->FirstEdgeOfTriangle();
        const EdgeUserData* own = first ? first->UserPointer<EdgeUserData>() : nullptr;
        if (!HasOwnColor(own)) {
          ProcessTriangle();
          continue;
        }
        // The vertex records are shared with the neighbouring triangles, so the colour goes back after.
        qel::QRGB saved[3];
        for (int k = 0; k < 3; ++k) {
          saved[k] = vertices[k]->color;
          vertices[k]->color = own->color;
        }
        ProcessTriangle();
        // Restored before the next triangle or a stop is considered, so setting stopItems in the
        // hook cannot leave the borrowed colour behind. A vertex colour the hook itself writes is
        // overwritten here.
        for (int k = 0; k < 3; ++k) vertices[k]->color = saved[k];
      }
    }
  }
  return true;
}

}  // namespace qtrm
