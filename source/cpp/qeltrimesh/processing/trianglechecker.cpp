#include "qeltrimesh/processing/trianglechecker.h"

namespace qtrm {

namespace {

/// Points and edges, whose stored flags carry the kept bit; the triangle records too when colours change.
std::uint8_t SaveMask(std::uint8_t mode) {
  return static_cast<std::uint8_t>(((mode & 2) * 2) | BlockPart::Points | BlockPart::Edges);
}

}  // namespace

TriangleChecker::TriangleChecker(qpcd::SelectionFlagChecker& checker, TriMeshFile& file, std::uint8_t mode,
                                 std::uint8_t selectionMode, qel::RangeStackCallback& progress,
                                 const qel::QRGB& color)
    : TriMeshEachBlock_Single(checker, file, progress, kTriangleParts, SaveMask(mode), true, selectionMode),
      mode_(mode),
      color_(color) {}

bool TriangleChecker::ProcessBlock() { return ForEachTriangle(true, false); }

void TriangleChecker::ProcessTriangle() {
  qel::TriMeshEdge* edges[3] = {currentEdge, currentEdge->next, currentEdge->next->next};
  switch (static_cast<TriangleMode>(mode_)) {
    case TriangleMode::Hide:
      for (qel::TriMeshEdge* e : edges) e->Unset(qel::TriMeshEdgeFlag::Kept);
      return;
    case TriangleMode::Show:
      for (qel::TriMeshEdge* e : edges) e->Set(qel::TriMeshEdgeFlag::Kept);
      return;
    case TriangleMode::Color:
    case TriangleMode::Uncolor: {
      // Whether a triangle is shown is read on its first edge, which also carries its record.
      qel::TriMeshEdge* first = currentEdge->FirstEdgeOfTriangle();
      EdgeUserData* record = first ? first->UserPointer<EdgeUserData>() : nullptr;
      if (!record || !first->Has(qel::TriMeshEdgeFlag::Kept)) return;
      const auto own = static_cast<std::uint8_t>(TriangleFlag::OwnColor);
      if (static_cast<TriangleMode>(mode_) == TriangleMode::Color) {
        record->flags |= own;
        record->color = color_;
      } else {
        record->flags &= static_cast<std::uint8_t>(~own);
      }
      return;
    }
    default:
      return;
  }
}

}  // namespace qtrm
