/*
 * Turns the view arrays of a route file into draw records and draws those with OpenGL's
 * fixed-function vertex arrays. CalculateViewArrays stores the settings, has the arrays built and
 * passes them to UploadViewBuffers, after which View works from the records alone. Whether a
 * record holds a buffer object or a client address depends on qel::HasGlGenBuffers, which
 * uploading, binding and deleting all consult. The slots of viewBuffers are fixed and shared by
 * uploading and drawing: 0 mesh, 1 and 2 borders, 3 outlets, 4 the file's own lines.
 */
#include "qeltrimesh/processing/waterflow/routeviewer.h"

#include <GL/glew.h>

#include "qellibrary/opengl/glbuffers.h"
#include "qellibrary/opengl/glstate.h"
#include "qeltrimesh/service/waterflow/routeview.h"

namespace qtrm {
namespace {

using Record = QwfrFile::IdAndSize;

// Guards every draw: a record never filled or filled with no items is skipped, and so is one
// without a buffer or address, since glDrawArrays would otherwise read vertices from an invalid
// place.
bool Drawable(const Record& r) {
  if (r.count == Record::kNotUploaded || r.count == 0) return false;
  return qel::HasGlGenBuffers ? r.bufferId != Record::kNoBuffer : r.data != nullptr;
}

/// The base address of a record's array: offset 0 in its bound buffer, or its client array.
const unsigned char* Bind(const Record& r) {
  if (qel::HasGlGenBuffers) {
    glBindBuffer(GL_ARRAY_BUFFER, r.bufferId);
    // While a buffer is bound, the gl*Pointer calls take their last argument as a byte offset, so
    // null plus offsetof gives a field's place in the buffer. They also capture the current
    // binding, which is why Bind must come before them.
    return nullptr;
  }
  return static_cast<const unsigned char*>(r.data);
}

}  // namespace

bool QwfrViewer::CalculateViewArrays(QwfrFile& file, const WfrRegionSelection& selection, std::uint32_t seed,
                                     bool smoothNormals, std::int32_t threshold,
                                     const WfrSimplifyParameters* parameters, std::uint8_t mode) {
  ResetViewArrays(file);
  // MakeViewArrays receives only the file, the selection and the normals flag, so the other
  // settings have to be in the file before it runs. Null parameters stand for default ones.
  file.simplifyParameters = parameters ? *parameters : WfrSimplifyParameters{};
  file.smoothingMode = mode;
  file.colorSeed = seed;
  file.weightThreshold = ResolveWeightThreshold(threshold, file.GetMaxRouteWeight());
  if (!MakeViewArrays(file, selection, smoothNormals)) return false;
  UploadViewBuffers(file);
  ResetViewArrays(file);
  return true;
}

// The count is in items, that is triangles, lines or points, and the draw methods multiply it into
// vertices. Without buffer objects the record merely keeps the address and copies nothing.
void QwfrViewer::Upload(Record& record, const void* data, std::int64_t count, std::int64_t itemBytes) {
  record.count = static_cast<std::uint32_t>(count);
  if (!qel::HasGlGenBuffers) {
    record.data = data;
    return;
  }
  // The buffer name is generated once and reused by later uploads; glBufferData replaces the whole
  // store, so the new count may differ from the old.
  if (record.bufferId == Record::kNoBuffer) glGenBuffers(1, &record.bufferId);
  glBindBuffer(GL_ARRAY_BUFFER, record.bufferId);
  glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(count * itemBytes), data, GL_DYNAMIC_DRAW);
}

bool QwfrViewer::UploadViewBuffers(QwfrFile& file) {
  Upload(file.viewBuffers[0], file.meshVertices.Data(), file.meshVertices.GetCount(),
         sizeof(WfrMeshTriangle));
  const auto groups = static_cast<std::int64_t>(file.routeLines.size());
  // With an unchanged number of width groups the records and their buffers are reused and just
  // refilled.
  if (file.routeBuffers.GetCount() != groups) {
    // Records made anew: the buffers of the old ones go first.
    for (Record& r : file.routeBuffers) DeleteBuffer(r);
    file.routeBuffers.Free();
    if (groups > 0 && file.routeBuffers.Create(groups)) file.routeBuffers.Fill(Record{});
  }
  std::int64_t g = 0;
  for (const auto& [width, lines] : file.routeLines) {
    // Ends early when Create failed and there are fewer records than groups.
    if (g >= file.routeBuffers.GetCount()) break;
    Record& r = file.routeBuffers[g++];
    // The sign of the map key marks the stream: -3 becomes width 3 on a main stream, 2 becomes
    // width 2 on a tributary.
    r.width = static_cast<float>(width < 0 ? -width : width);
    r.isMainStream = width < 0 ? 1 : 0;
    Upload(r, lines.Data(), lines.GetCount(), sizeof(WfrLine));
  }
  for (int k = 0; k < 2; ++k)
    Upload(file.viewBuffers[1 + k], file.lineBuffers[k].Data(), file.lineBuffers[k].GetCount(),
           sizeof(WfrLine));
  Upload(file.viewBuffers[3], file.pointVertices.Data(), file.pointVertices.GetCount(),
         sizeof(qel::TPoint3d<float>));
  const auto& lines = file.GetBlockData().lines;
  Upload(file.viewBuffers[4], lines.Data(), lines.GetCount(), sizeof(WfrLine));
  // Left bound, the buffer would make the host's own client array addresses be read as offsets.
  if (qel::HasGlGenBuffers) glBindBuffer(GL_ARRAY_BUFFER, 0);
  return true;
}

// Null colours mean black. What is drawn later lies on top, since the depth test is off once the
// mesh is done.
bool QwfrViewer::View(QwfrFile& file, std::uint16_t parts, const qel::QRGB* routeColor,
                      const qel::QRGB* mainRouteColor) {
  const qel::QRGB black{0, 0, 0};
  const qel::QRGB route = routeColor ? *routeColor : black;
  const qel::QRGB mainRoute = mainRouteColor ? *mainRouteColor : black;
  qel::GlEnableSafe state;
  state.Set(GL_LIGHTING, true);
  state.Set(GL_DEPTH_TEST, true);
  state.Set(GL_BLEND, true);
  state.Set(GL_CULL_FACE, false);
  if (parts & kMesh) {
    if (parts & kMultiplyMesh) qel::SetBlendMode(qel::BlendMode::Multiply);
    DrawMesh(file, (parts & kMeshNormals) != 0);
    if (parts & kMultiplyMesh) qel::SetBlendMode(qel::BlendMode::Alpha);
  }
  // Lines and points are drawn flat and over the mesh, whatever their depth.
  state.Set(GL_BLEND, false);
  state.Set(GL_LIGHTING, false);
  state.Set(GL_DEPTH_TEST, false);
  if (parts & (kMainStreams | kTributaries))
    DrawRouteLines(file, (parts & kUniformRoutes) != 0, route, (parts & kTwoRouteColors) != 0, mainRoute,
                   (parts & kMainStreams) != 0, (parts & kTributaries) != 0);
  if (parts & kSelectedBorders) {
    DrawLines(file.viewBuffers[1], 3.0f, false, black);
    // Borders of the other regions appear only together with the selected ones; kOtherRegions
    // alone draws nothing.
    if (parts & kOtherRegions) DrawLines(file.viewBuffers[2], 3.0f, false, black);
  }
  if (parts & kOutlets) DrawPoints(file.viewBuffers[3], 6.0f);
  if (parts & kFileLines) DrawLines(file.viewBuffers[4], 3.0f, false, black);
  if (qel::HasGlGenBuffers) glBindBuffer(GL_ARRAY_BUFFER, 0);
  state.RestoreAll();
  return true;
}

// Two colours affect main streams only, and force a flat colour on them even when uniform is off.
// Lines that get neither setting use the colours stored with their vertices.
void QwfrViewer::DrawRouteLines(const QwfrFile& file, bool uniform, const qel::QRGB& routeColor,
                                bool twoColors, const qel::QRGB& mainRouteColor, bool mainStreams,
                                bool tributaries) {
  for (const Record& r : file.routeBuffers) {
    const bool main = r.isMainStream != 0;
    if ((main && !mainStreams) || (!main && !tributaries)) continue;
    const bool mainColour = main && twoColors;
    DrawLines(r, r.width, uniform || mainColour, mainColour ? mainRouteColor : routeColor);
  }
}

void QwfrViewer::DrawMesh(const QwfrFile& file, bool normals) {
  const Record& r = file.viewBuffers[0];
  if (!Drawable(r)) return;
  qel::GlEnableSafe state;
  state.Set(GL_POLYGON_OFFSET_FILL, true);
  // Positive values push the filled triangles back in depth, away from the viewer.
  glPolygonOffset(10.0f, static_cast<float>(file.GetMeanSegmentLength()));
  glEnableClientState(GL_VERTEX_ARRAY);
  glEnableClientState(GL_COLOR_ARRAY);
  if (normals) glEnableClientState(GL_NORMAL_ARRAY);
  const unsigned char* base = Bind(r);
  glVertexPointer(3, GL_FLOAT, sizeof(WfrMeshVertex), base);
  glColorPointer(3, GL_UNSIGNED_BYTE, sizeof(WfrMeshVertex), base + offsetof(WfrMeshVertex, color));
  // OpenGL maps signed normal bytes to about -1 to 1, so a stored 127 is a full component.
  if (normals) glNormalPointer(GL_BYTE, sizeof(WfrMeshVertex), base + offsetof(WfrMeshVertex, normal));
  // Three vertices per item: 200 triangles draw 600 vertices.
  glDrawArrays(GL_TRIANGLES, 0, static_cast<GLsizei>(r.count * 3));
  if (normals) glDisableClientState(GL_NORMAL_ARRAY);
  glDisableClientState(GL_COLOR_ARRAY);
  glDisableClientState(GL_VERTEX_ARRAY);
  state.RestoreAll();
}

void QwfrViewer::DrawLines(const Record& r, float width, bool uniform, const qel::QRGB& colour) {
  if (!Drawable(r)) return;
  // With the colour array left disabled, the current colour set here applies to every vertex.
  if (uniform)
    glColor3ub(colour.red, colour.green, colour.blue);
  else
    glEnableClientState(GL_COLOR_ARRAY);
  glEnableClientState(GL_VERTEX_ARRAY);
  glLineWidth(width);
  const unsigned char* base = Bind(r);
  glVertexPointer(3, GL_FLOAT, sizeof(WfrLineVertex), base);
  if (!uniform)
    glColorPointer(3, GL_UNSIGNED_BYTE, sizeof(WfrLineVertex), base + offsetof(WfrLineVertex, red));
  glDrawArrays(GL_LINES, 0, static_cast<GLsizei>(r.count * 2));
  glDisableClientState(GL_VERTEX_ARRAY);
  if (!uniform) glDisableClientState(GL_COLOR_ARRAY);
}

void QwfrViewer::DrawPoints(const Record& r, float size) {
  if (!Drawable(r)) return;
  glColor3ub(0, 0, 0);
  glEnableClientState(GL_VERTEX_ARRAY);
  glPointSize(size);
  const unsigned char* base = Bind(r);
  // Stride 0 means tightly packed, which fits points that carry three floats and no colour.
  glVertexPointer(3, GL_FLOAT, 0, base);
  glDrawArrays(GL_POINTS, 0, static_cast<GLsizei>(r.count));
  glDisableClientState(GL_VERTEX_ARRAY);
}

// Resetting the record also forgets a client address, without freeing the array behind it.
void QwfrViewer::DeleteBuffer(Record& record) {
  if (qel::HasGlGenBuffers && record.bufferId != Record::kNoBuffer) glDeleteBuffers(1, &record.bufferId);
  record = Record{};
}

bool QwfrViewer::DeleteViewBuffers(QwfrFile& file) {
  for (Record& r : file.routeBuffers) DeleteBuffer(r);
  file.routeBuffers.Free();
  for (Record& r : file.viewBuffers) DeleteBuffer(r);
  return true;
}

}  // namespace qtrm
