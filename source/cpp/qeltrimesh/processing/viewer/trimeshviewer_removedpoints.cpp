// The removed points of the mesh viewer's level-0 blocks: buffered per block and drawn over the mesh.

#include <GL/gl.h>

#include "qellibrary/log/log.h"
#include "qellibrary/opengl/glstate.h"
#include "qeltrimesh/processing/viewer/trimeshviewer.h"

namespace qtrm {

bool TriMeshViewer::BufferizeRemovedPointsBlock(const qel::TPoint2d<int>& block, bool selectedOnly) {
  auto* cell = removedPoints_.Cell(0, block);
  if (!cell) return qel::Fail(qel::Site{89});
  if (*cell) {
    cell->priority = 0;
    return true;
  }
  // The empty buffer stays when the read fails, so the block is not read again until a clear.
  PointDrawBlock* draw = removedPoints_.Put(*cell);
  ++blockReads_;
  if (!file_.LoadBlock_Parts(block, static_cast<std::uint8_t>(BlockPart::RemovedPoints), removedData_,
                             nullptr))
    return qel::Fail(qel::Site{95});
  const std::int64_t before = draw->MemorySize();
  const PointArray& removed = removedData_.removedPoints;
  const std::int64_t count = removed.usedCount;
  if (!draw->positions.SetUsedCount(count)) return qel::Fail("the removed points cannot be buffered");
  std::int64_t written = 0;
  for (std::int64_t i = 0; i < count; ++i) {
    const TriMeshPoint& p = *removed.FixedPart(i);
    if (selectedOnly && !checker_.ContainsPointXY({p.x, p.y, p.z}, 1)) continue;
    draw->positions[written++] = DrawPosition(p);
  }
  draw->positions.SetUsedCount(written);
  removedPoints_.Recharge(before, *draw);
  return true;
}

bool TriMeshViewer::ViewAllRemovedPoints(const qel::TMinMax2d<int>& range) {
  glPushAttrib(GL_POINT_BIT | GL_CURRENT_BIT);
  const qel::QRGB c = parameters_.highlightColor;
  glColor3ub(c.red, c.green, c.blue);
  glEnableClientState(GL_VERTEX_ARRAY);
  qel::SetPointSize(style_.pointSize);
  bool ok = true;
  for (int x = range.min.x; x < range.max.x && ok; ++x)
    for (int y = range.min.y; y < range.max.y && ok; ++y)
      if (IsDrawnHere(x, y) && !ViewRemovedPointsBlock({x, y})) ok = qel::Fail(qel::Site{48});
  glDisableClientState(GL_VERTEX_ARRAY);
  glPopAttrib();
  return ok;
}

bool TriMeshViewer::ViewRemovedPointsBlock(const qel::TPoint2d<int>& block) {
  const auto* cell = removedPoints_.Cell(0, block);
  if (!cell || !*cell) return false;
  const PointDrawBlock& draw = *cell->Get();
  if (draw.positions.GetCount() == 0) return true;
  glVertexPointer(3, GL_FLOAT, 0, draw.positions.Data());
  // Removed points lie on or under the mesh; they show through it.
  glState_.Set(GL_DEPTH_TEST, false);
  glDrawArrays(GL_POINTS, 0, static_cast<GLsizei>(draw.positions.GetCount()));
  glState_.Set(GL_DEPTH_TEST, true);
  return true;
}

}  // namespace qtrm
