/*
 * Turns a list of plan positions into points on the mesh, once per output. PreExportBlock sorts
 * the list by block into a temporary file and opens it, ProcessBlock reads the positions of one
 * block and looks each up among that block's triangles, and ExportPosition interpolates the point
 * and hands it to SavePoint. The block headers filled by the sort are the only way into the sorted
 * file, so the sort has to precede the walk.
 */
#include "qeltrimesh/processing/pointexporter/xylistpointexporter.h"

#include <cstring>
#include <vector>

#include "qellibrary/files/paths.h"
#include "qellibrary/log/log.h"
#include "qeltrimesh/processing/pointlocator/locatedpoint.h"

namespace qtrm {

XyListPointExporter::XyListPointExporter(TriMeshFile& file, qel::RangeStackCallback& progress,
                                         const qpcd::ExportParameters& parameters, std::wstring listPath)
    : PointExporter(false, false, file, progress, parameters, true), listPath_(std::move(listPath)) {}

// Covers an export that ended before PostExportBlock.
XyListPointExporter::~XyListPointExporter() { CloseTemporary(); }

bool XyListPointExporter::TakeTemporary(qel::ScratchFile& scratch, const std::wstring& listPath) {
  const std::wstring title = qel::GetFileTitle(listPath);
  return scratch.TakeBeside(listPath, title + L"_temp.tmp", title + L"_temp_", L".tmp");
}

// May be called repeatedly: the open check and rangePushed_ keep it from closing or popping twice.
// The stream is closed before the removal because Windows normally refuses to delete an open file.
void XyListPointExporter::CloseTemporary() {
  if (listStream_.is_open()) listStream_.close();
  temporary_.Remove();
  if (rangePushed_) {
    progress.stack.Pop();
    rangePushed_ = false;
  }
}

bool XyListPointExporter::PreExportBlock() {
  CloseTemporary();
  // Where the folder makes no file, the name stays unreserved and the sort fails where it creates it.
  TakeTemporary(temporary_, listPath_);
  const std::wstring& temporaryPath = temporary_.Path();
  {
    // Scoped so that the sort's range is off the progress stack before the range of the walk is
    // pushed; that one stays until CloseTemporary.
    qel::ScopedProgressRange sorting(progress, 0.0, 0.2);
    if (!qpcd::PointCountInBlocksCalculator::Execute(listPath_, temporaryPath, file, checker, blockHeaders_,
                                                     progress))
      return qel::Fail(qel::Site{193});
  }
  // Binary mode matters: text mode on Windows would alter bytes inside the doubles.
  listStream_ = qel::OpenFile(temporaryPath, std::ios::in | std::ios::binary);
  if (!listStream_.is_open()) return qel::Fail(qel::Site{200});
  progress.PushRange(0.2, 0.8);
  rangePushed_ = true;
  return true;
}

bool XyListPointExporter::PostExportBlock() {
  CloseTemporary();
  return true;
}

bool XyListPointExporter::ProcessBlock() {
  if (block.x >= blockHeaders_.size.x || block.y >= blockHeaders_.size.y) return true;
  const qpcd::PointCountInBlocksCalculator::BlockHeader& h = blockHeaders_(block.x, block.y);
  if (h.count == 0) return true;
  // Two doubles per position: a count of 3 gives 6 doubles, 48 bytes read from h.offset.
  std::vector<double> xy(static_cast<std::size_t>(2 * h.count));
  listStream_.clear();
  listStream_.seekg(static_cast<std::streamoff>(h.offset));
  listStream_.read(reinterpret_cast<char*>(xy.data()),
                   static_cast<std::streamsize>(xy.size() * sizeof(double)));
  if (!listStream_) return qel::Fail("the sorted list is short");

  // SetTriangle comes before PassesTriangleSelection, which takes no argument and judges the
  // triangle loaded last.
  locator_.Build(work.mesh, [&](qel::TriMeshEdge* edge) {
    if (!PassesTriangleFilter(edge, includeHidden)) return false;
    SetTriangle(edge, false);
    return PassesTriangleSelection();
  });
  // The buffer grows only when too small and is reused across blocks.
  const qel::UserStruct& fields = file.GetUserStruct();
  if (fields.recordBytes > 0 && scratch_.GetCount() < fields.recordBytes &&
      !scratch_.Create(fields.recordBytes))
    return qel::Fail("no memory for a field record");
  for (std::uint64_t i = 0; i < h.count && !saveFailed; ++i) {
    const qel::TPoint2d<double> at{xy[2 * i], xy[2 * i + 1]};
    if (const LocatedTriangle* t = locator_.Locate(at)) ExportPosition(*t, at);
  }
  if (saveFailed) return qel::Fail("a point could not be written");
  return true;
}

void XyListPointExporter::ExportPosition(const LocatedTriangle& t, const qel::TPoint2d<double>& at) {
  const std::array<qel::TPoint2d<double>, 3> corners{qel::TPoint2d<double>{t.corners[0].x, t.corners[0].y},
                                                     qel::TPoint2d<double>{t.corners[1].x, t.corners[1].y},
                                                     qel::TPoint2d<double>{t.corners[2].x, t.corners[2].y}};
  const qel::QRGB colour = InterpolateColor(t.vertices, corners, at);
  qpcd::ColoredPoint point;
  point.SetColor(colour.red, colour.green, colour.blue);
  point.flags = kInsertedPointFlags;
  point.x = at.x;
  point.y = at.y;
  point.z = t.Height(at);
  const qel::UserStruct& fields = file.GetUserStruct();
  unsigned char* record = nullptr;
  if (fields.recordBytes > 0) {
    // All positions share this record, so it is zeroed first; otherwise the previous point's
    // values could remain. Constant fields are skipped below and stay zero.
    record = scratch_.Data();
    std::memset(record, 0, fields.recordBytes);
    for (int f = 0; f < fields.count; ++f) {
      if (fields.headers[f].isConstant) continue;
      const std::array<double, 3> values{FieldValue(fields, f, t.vertices[0]),
                                         FieldValue(fields, f, t.vertices[1]),
                                         FieldValue(fields, f, t.vertices[2])};
      fields.SetValue(InterpolateValue(corners, values, fields.headers[f].fillable != 0, at), f, record,
                      false);
    }
  }
  SavePoint(point, record);
}

}  // namespace qtrm
