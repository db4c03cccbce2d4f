#pragma once
// qtrp::QtplViewer: draws one open tri-polygon file in the host's OpenGL context. The visible triangles
// become two sets of per-triangle vertex arrays (set 1: triangles drawn in one colour of their own, and
// shown hidden ones; set 0: the rest), rebuilt only when the view record, the region (shape 1 of the
// selection) or the colour ramp in use has changed, and drawn through the host library's vertex buffers.
// Vertices are floats relative to the file's centre, so survey coordinates keep their precision.
//
//   qtrp::QtplViewer viewer(file, checker);
//   viewer.SetViewParameters(record);
//   viewer.View(origin);          // each frame, on the OpenGL thread

#include <cstdint>

#include "qellibrary/array/array.h"
#include "qellibrary/coloring/color.h"
#include "qellibrary/opengl/ramptexture.h"
#include "qelpcllib/service/checker/selectionflagchecker.h"
#include "qeltripolygon/service/qtplfile/qtplfile.h"

namespace qtrp {

/// How a file or a cross section is drawn: 32 bytes, as the host passes it.
struct QtplViewParameters {
  std::uint8_t colorMode = 0;        ///< 0 data colours, 2 height (ramp 0), 4 slope (ramp 1), else uniform.
  std::uint8_t hiddenColorFlag = 1;  ///< Shown hidden triangles take the hidden colour.
  std::uint8_t padding[6] = {};
  double rangeMin = 1.7976931348623157e308;
  double rangeMax = -1.7976931348623157e308;
  QRGB defaultColor{128, 128, 128};
  QRGB hiddenColor{255, 0, 0};
  std::uint8_t normals = 1;
  std::uint8_t showHidden = 0;

  /// Of everything that changes a drawing; the range only in the ramp modes.
  std::uint64_t GetHash() const;
  /// The record's fields, padding left as it is here.
  void CopyFrom(const QtplViewParameters& other);
  bool UsesRamp() const { return colorMode == 2 || colorMode == 4; }
};
static_assert(sizeof(QtplViewParameters) == 32 && offsetof(QtplViewParameters, rangeMin) == 8 &&
              offsetof(QtplViewParameters, defaultColor) == 24 &&
              offsetof(QtplViewParameters, normals) == 30);

/// The normal of a triangle as the viewer stores it: the unit normal times 127 as signed bytes.
qel::TPoint3d<std::int8_t> ByteNormal(const qel::TPoint3d<double>& unit);

class QtplViewer {
 public:
  /// Neither the file nor the checker is owned; both outlive the viewer.
  QtplViewer(const QtplFile& file, qpcd::SelectionFlagChecker& checker) : file_(&file), checker_(&checker) {}
  QtplViewer(const QtplViewer&) = delete;
  QtplViewer& operator=(const QtplViewer&) = delete;

  void SetViewParameters(const QtplViewParameters& parameters) { parameters_.CopyFrom(parameters); }
  /// Rebuilds the arrays when their inputs changed. False (logged) when an array was refused; every array is
  /// then empty and the next call tries again.
  bool CalculateViewArrays();
  /// Brings the arrays up to date and draws them, moved by minus `origin`. False (logged) when the arrays
  /// could not be brought up to date (those there are drawn) or a vertex-array call fails; the host's
  /// matrices and polygon-offset state are restored, and the vertex arrays let go, on every path.
  bool View(const double origin[3]);
  /// Empties the arrays; the next View rebuilds them. For edits of the file's triangles.
  void ClearViewArrays();
  /// Forgets the ramp texture's OpenGL name, for an unload without a context.
  void PrepareForUnload() { texture_.textureId = qel::ColorRampTexture::kNoTexture; }

  /// Triangles in set 0 and set 1 after the last build.
  std::int64_t TriangleCount(int set) const {
    return sets_[set].vertices.IsEmpty() ? 0 : sets_[set].vertices.GetCount();
  }

  struct Corners3f {
    float v[9];
  };
  struct Normals3b {
    std::int8_t n[9];
  };
  struct Colors3 {
    QRGBA c[3];
  };
  struct Texcoords3 {
    float t[3];
  };
  struct ArraySet {
    qel::Array<Corners3f> vertices;
    qel::Array<Normals3b> normals;
    qel::Array<Colors3> colors;
    qel::Array<Texcoords3> texcoords;
    std::uint64_t Bytes() const;
    void Free();
  };
  const ArraySet& GetSet(int set) const { return sets_[set]; }

 private:
  std::uint64_t GetStamp();
  bool BuildViewArrays();
  /// Whether a triangle is drawn, and into which set.
  int SetOf(const TriPolygon& t, const TriPolygonPoint& p0, const TriPolygonPoint& p1,
            const TriPolygonPoint& p2) const;

  std::uint64_t stamp_ = 0;
  const QtplFile* file_;
  qpcd::SelectionFlagChecker* checker_;
  QtplViewParameters parameters_;
  qel::ColorRampTexture texture_;
  ArraySet sets_[2];
};

}  // namespace qtrp
