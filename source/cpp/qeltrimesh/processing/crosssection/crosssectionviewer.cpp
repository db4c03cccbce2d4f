/*
 * Turns the collected section records into an array of coloured line ends and draws it with OpenGL
 * client arrays. View compares a key of parameters, style and ramp with that of the last
 * successful build, and has RemakeViewArray refill the array when the key differs or the array is
 * empty. RemakeViewArray drops inactive records, colours the rest and leaves the slope mode to
 * ColorBySlope, because a slope needs both ends of a segment. The steps rely on records lying in
 * pairs, one pair per segment.
 */
#include "qeltrimesh/processing/crosssection/crosssectionviewer.h"

#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "qellibrary/coloring/colorramp.h"
#include "qellibrary/geometry/shapes.h"
#include "qellibrary/log/log.h"
#include "qellibrary/opengl/glstate.h"
#include "qelpcllib/service/blocks/parameters.h"

namespace qtrm {

namespace {

constexpr qel::QRGB kWhite{255, 255, 255};

void Mix(std::uint64_t& seed, std::uint64_t value) {
  qel::CombineHashValue(seed, qel::Fnv1a64(&value, sizeof value));
}

/// The ramp a colour mode reads: the field's for mode 3, the height ramp for 2, the slope ramp for 4.
const qel::ColorRamp* RampOf(const TriMeshViewParameters& p, const qpcd::IDataFile& file) {
  // Indices -1 and -2 select the height and slope ramps, apart from the field indices. Modes
  // without a ramp give null, so a caller must check the result or use it only in a mode that has
  // one.
  switch (static_cast<MeshColorMode>(p.colorMode)) {
    case MeshColorMode::Height:
      return &file.GetColorRamp(-1);
    case MeshColorMode::Field:
      return &file.GetColorRamp(p.fieldIndex);
    case MeshColorMode::Slope:
      return &file.GetColorRamp(-2);
    default:
      return nullptr;
  }
}

/// The slope of a profile segment in degrees, 0 flat to 90 vertical, whichever way it runs.
double SlopeDegrees(const TriMeshPoint& a, const TriMeshPoint& b) {
  // Folds the direction into 0 to 90 so that swapping the ends changes nothing: 350 becomes 170
  // and then 10, and 225 becomes 45. Height is y here; z plays no part.
  double angle = qel::DirectionAngleDegrees(a.x - b.x, a.y - b.y);
  if (angle < 0) angle += 360;
  if (angle >= 360) angle -= 360;
  if (angle > 180) angle -= 180;
  if (angle > 90) angle = 180 - angle;
  return angle;
}

}  // namespace

std::uint64_t CrossSectionViewer::MakeKey(const TriMeshViewParameters& parameters,
                                          const TriMeshDrawStyle& style, const qpcd::IDataFile& file) {
  std::uint64_t seed = 0;
  Mix(seed, parameters.GetHash());
  qpcd::ColorSettings settings;
  // The style is hashed through a type of the same size by copying its bytes; the build stops if
  // the two sizes drift apart.
  static_assert(sizeof settings == sizeof style);
  std::memcpy(static_cast<void*>(&settings), &style, sizeof style);
  Mix(seed, qpcd::ColorSettingsHash(settings));
  // A new ramp for the same parameters must recolour the section too.
  if (const qel::ColorRamp* ramp = RampOf(parameters, file)) Mix(seed, ramp->GetHash());
  return seed;
}

// The key stays as it is, since View also rebuilds whenever the array is empty.
void CrossSectionViewer::Free() {
  drawArray_.Free();
  whitened_.clear();
}

bool CrossSectionViewer::View(const qel::TPoint3d<double>& t, const TriMeshViewParameters& parameters,
                              const TriMeshDrawStyle& style, const qpcd::IDataFile& file, float lineWidth) {
  const std::uint64_t k = MakeKey(parameters, style, file);
  if (k != key_ || drawArray_.GetCount() == 0) {
    // The key is stored only after a successful build, so a failed one is tried again at the next
    // call.
    if (!RemakeViewArray(parameters, style, file)) return qel::Fail(qel::Site{58});
    key_ = k;
  }
  glPushClientAttrib(GL_CLIENT_VERTEX_ARRAY_BIT);
  glPushAttrib(GL_LINE_BIT);
  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();
  qel::SetLineWidth(lineWidth);
  glTranslated(-t.x, -t.y, -t.z);
  const auto count = static_cast<GLsizei>(drawArray_.GetCount());
  if (count > 0) {
    const auto* records = reinterpret_cast<const unsigned char*>(drawArray_.Data());
    glEnableClientState(GL_COLOR_ARRAY);
    glEnableClientState(GL_VERTEX_ARRAY);
    // The stride is a whole record and the colour is read from its first byte, so the colour must
    // stay the first member of TriMeshPoint, and y and z must follow x directly.
    glColorPointer(3, GL_UNSIGNED_BYTE, sizeof(TriMeshPoint), records);
    glVertexPointer(3, GL_DOUBLE, sizeof(TriMeshPoint), records + offsetof(TriMeshPoint, x));
    glDrawArrays(GL_LINES, 0, count);
  }
  glPopMatrix();
  glPopAttrib();
  glPopClientAttrib();
  return true;
}

bool CrossSectionViewer::RemakeViewArray(const TriMeshViewParameters& p, const TriMeshDrawStyle& style,
                                         const qpcd::IDataFile& file) {
  const std::int64_t n = source_.usedCount;
  if (n == 0) return true;
  if (!drawArray_.SetUsedCount(n)) {
    Free();
    return qel::Fail("no memory for the section's drawing");
  }
  whitened_.assign(static_cast<std::size_t>(n), 0);
  const qel::ColorRamp* ramp = RampOf(p, file);
  const qel::UserStruct& fields = file.GetUserStruct();
  std::int64_t j = 0;
  for (std::int64_t i = 0; i < n; ++i) {
    // Slot j advances only when a record is kept, so a dropped one is overwritten by the next: if
    // records 0 and 1 are inactive, 2 and 3 land in slots 0 and 1.
    TriMeshPoint& record = drawArray_[j];
    std::memcpy(static_cast<void*>(&record), source_.FixedPart(i), sizeof record);
    const std::uint8_t flags = record.flags;
    if ((flags & 0x80) == 0) continue;
    const bool classless = (flags & 0x40) != 0;
    const int kind = flags & 0x0F;
    // With bit 0x40 set the kind is ignored. Flags 0x81 take the highlight colour if hiddenDisplay
    // is on, 0x82 keep the stored colour, and 0xC2 follow the colour mode.
    if (kind == 1 && !classless && p.hiddenDisplay != 0) {
      record.color = p.highlightColor;
    } else if (!(kind == 2 && !classless)) {
      switch (static_cast<MeshColorMode>(p.colorMode)) {
        case MeshColorMode::FixedColor:
          record.color = style.modeColors[1].color;
          break;
        case MeshColorMode::Height:
          record.color = ramp->GetColor(record.y);
          break;
        case MeshColorMode::Field:
          // The fields are read from the source at i, because the drawing array holds just the
          // fixed part of a record.
          record.color = ramp->GetColor(fields.GetValue(p.fieldIndex, source_.UserPart(i), false));
          break;
        case MeshColorMode::Slope:
          // White stands in until ColorBySlope knows both ends; the mark tells it which records it
          // may recolour.
          record.color = kWhite;
          whitened_[static_cast<std::size_t>(j)] = 1;
          break;
        default:
          break;
      }
    }
    ++j;
  }
  drawArray_.SetUsedCount(std::min(j, n));
  whitened_.resize(static_cast<std::size_t>(drawArray_.GetCount()));
  if (p.colorMode == static_cast<std::uint8_t>(MeshColorMode::Slope)) ColorBySlope(file);
  return true;
}

void CrossSectionViewer::ColorBySlope(const qpcd::IDataFile& file) {
  const qel::ColorRamp& ramp = file.GetColorRamp(-2);
  const std::int64_t n = drawArray_.GetCount();
  // The records pair up as segments: both ends of a cut carry the same flags, so they are kept together.
  for (std::int64_t i = 0; i + 1 < n; i += 2) {
    const qel::QRGB color = ramp.GetColor(SlopeDegrees(drawArray_[i], drawArray_[i + 1]));
    // Highlighted records and those that keep their stored colour are unmarked, so the slope
    // colour passes them by.
    for (std::int64_t k = i; k <= i + 1; ++k)
      if (whitened_[static_cast<std::size_t>(k)]) drawArray_[k].color = color;
  }
}

}  // namespace qtrm
