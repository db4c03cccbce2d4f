/*
 * Collects the vertices, indices and texture of one piece in the set's own vectors and hands them
 * to the receiver of the current layer kind when Flush is called. BindBuffer points the public
 * callables at the I_ methods that fill those vectors. I_Flush turns layer-wide indices into piece
 * indices, calls the receiver, advances vertexBase and empties the buffer. Labels skip the buffer
 * and go straight to their receiver. vertexBase links the pieces of a layer and returns to zero in
 * I_CloseLayer, so a layer has to be closed before the next one is created.
 */
#include "qelpcllib/service/exportcontroller/exportcontroller_callback.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "qellibrary/log/log.h"

namespace qge {

namespace {

/// A 32-bit count of a piece.
int Count(std::size_t n) {
  // A size above the int range is cut to the largest int instead of wrapping to a negative count.
  return static_cast<int>(std::min<std::size_t>(n, std::numeric_limits<int>::max()));
}

// The explicit test is needed because data() of an empty vector may be non-null, while receivers
// are promised null.
template <typename T>
T* DataOrNull(std::vector<T>& v) {
  return v.empty() ? nullptr : v.data();
}

/// The four neighbours and weights of a bilinear sample; NaN coordinates sample at 0.
struct Bilinear {
  std::int64_t i00, i10, i01, i11;
  double w00, w10, w01, w11;
};

// Needs at least one pixel in each direction, or the clamps would get an upper bound below 0. In a
// 4 x 3 raster, (1.25, 0.5) gives columns 1 and 2 and rows 0 and 1, so the indices are 1, 2, 5 and
// 6 with weights 0.375, 0.125, 0.375 and 0.125. The weights add up to 1.
Bilinear Weights(qel::TPoint2d<int> size, double x, double y) {
  const double maxX = size.x - 1, maxY = size.y - 1;
  // NaN is tested first because clamp would let it through, and converting NaN to int is
  // undefined.
  x = std::isnan(x) ? 0.0 : std::clamp(x, 0.0, maxX);
  y = std::isnan(y) ? 0.0 : std::clamp(y, 0.0, maxY);
  const double fx = x - std::floor(x), fy = y - std::floor(y);
  const int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
  // On the last column or row the next neighbour would lie outside, so the edge pixel is used
  // twice; its second weight is 0 there.
  const int x1 = std::min(x0 + 1, size.x - 1), y1 = std::min(y0 + 1, size.y - 1);
  // The 64-bit width makes the row products below 64-bit too, so pixel indices of a large raster
  // do not overflow int.
  const std::int64_t w = size.x;
  return {y0 * w + x0,         y0 * w + x1,   y1 * w + x0,   y1 * w + x1,
          (1 - fx) * (1 - fy), fx * (1 - fy), (1 - fx) * fy, fx * fy};
}

template <typename P, typename Channel>
std::uint8_t Mix(const P* px, const Bilinear& b, Channel channel) {
  const double v = channel(px[b.i00]) * b.w00 + channel(px[b.i10]) * b.w10 + channel(px[b.i01]) * b.w01 +
                   channel(px[b.i11]) * b.w11;
  // The cast drops the fraction: halfway between 100 and 101 the sum is 100.5 and the result 100.
  // The clamp keeps a rounding excess from leaving the byte range.
  return static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0));
}

}  // namespace

// The eight vertex variants share I_AddCoord and pass null for the attributes they lack. The
// coloring and normal modes are dropped here, as the receivers have no parameter for them.
void ExportController_Callback::BindBuffer() {
  Begin = [this] { return I_Begin(); };
  CreateLayerPointCloud = [this](const wchar_t* name, ColoringMode, QRGB color) {
    I_CreateLayer(name, BufferLayerKind::PointCloud, color);
  };
  CreateLayerMesh = [this](const wchar_t* name, NormalMode, ColoringMode, QRGB color) {
    I_CreateLayer(name, BufferLayerKind::Mesh, color);
  };
  CreateLayerLines = [this](const wchar_t* name, ColoringMode, QRGB color) {
    I_CreateLayer(name, BufferLayerKind::Lines, color);
  };
  CloseLayer = [this] { return I_CloseLayer(); };
  AddCoord = [this](Position p) { I_AddCoord(p, nullptr, nullptr, nullptr); };
  AddCoordColor = [this](Position p, QRGBA c) { I_AddCoord(p, &c, nullptr, nullptr); };
  AddCoordNormal = [this](Position p, Position n) { I_AddCoord(p, nullptr, &n, nullptr); };
  AddCoordTexcoord = [this](Position p, Texcoord t) { I_AddCoord(p, nullptr, nullptr, &t); };
  AddCoordColorNormal = [this](Position p, QRGBA c, Position n) { I_AddCoord(p, &c, &n, nullptr); };
  AddCoordColorTexcoord = [this](Position p, QRGBA c, Texcoord t) { I_AddCoord(p, &c, nullptr, &t); };
  AddCoordNormalTexcoord = [this](Position p, Position n, Texcoord t) { I_AddCoord(p, nullptr, &n, &t); };
  AddCoordColorNormalTexcoord = [this](Position p, QRGBA c, Position n, Texcoord t) {
    I_AddCoord(p, &c, &n, &t);
  };
  AddLine = [this](std::int64_t a, std::int64_t b) { lines.push_back({a, b}); };
  AddTriangle = [this](std::int64_t a, std::int64_t b, std::int64_t c) { triangles.push_back({a, b, c}); };
  // Colours pair with triangles by position, so a piece should use this variant for all its
  // triangles or for none.
  AddTriangleColor = [this](std::int64_t a, std::int64_t b, std::int64_t c, QRGBA color) {
    triangles.push_back({a, b, c});
    triangleColors.push_back(color);
  };
  AddTexture = [this](const std::uint8_t* pixels, qel::TPoint2d<int> size, int channels) {
    I_AddTexture(pixels, size, channels);
  };
  // Hosts have no raster receiver.
  AddRaster = [](const std::uint8_t*, qel::TPoint2d<int>, qel::TMinMax2d<double>) {};
  AddLabel = [this](const wchar_t* text1, const wchar_t* text2, const wchar_t* text3, int size,
                    Position position, QRGBA color, qel::TAngle<double> angle,
                    qel::HorizontalAlignment::Enum horizontal, qel::VerticalAlignment::Enum vertical) {
    I_AddLabel(text1, text2, text3, size, position, color, angle, horizontal, vertical);
  };
  RefreshNormal = [this](std::int64_t index, Position normal) { I_RefreshNormal(index, normal); };
  Clear = [this] { ResetBuffer(); };
  Flush = [this] { I_Flush(); };
}

// Leaves layer name, kind, colour and vertexBase alone, so that the layer can go on with its next
// piece after a flush.
void ExportController_Callback::ResetBuffer() {
  coords.clear();
  colors.clear();
  normals.clear();
  texcoords.clear();
  triangles.clear();
  triangleColors.clear();
  lines.clear();
  textureRgb.Free();
  textureRgba.Free();
}

bool ExportController_Callback::I_Begin() {
  ResetBuffer();
  return true;
}

void ExportController_Callback::I_CreateLayer(const wchar_t* name, BufferLayerKind kind, QRGB color) {
  ResetBuffer();
  layerColor = color;
  layerKind = kind;
  layerName = name ? name : L"";
}

// Whatever was not flushed is discarded, not delivered, so the last Flush has to come before this.
bool ExportController_Callback::I_CloseLayer() {
  ResetBuffer();
  vertexBase = 0;
  return true;
}

// Attributes go into parallel arrays without placeholders. Mixing variants within a piece would
// shift them against the coordinates, and the receiver gets just one vertex count for all of them.
void ExportController_Callback::I_AddCoord(Position p, const QRGBA* color, const Position* normal,
                                           const Texcoord* texcoord) {
  coords.push_back(p);
  if (color) colors.push_back(*color);
  if (normal) normals.push_back(*normal);
  if (texcoord) texcoords.push_back(*texcoord);
}

// Copies the pixels, so the caller's array may go after the call. The texture lasts until the next
// flush and has to be added again for a later piece; channel counts other than 3 and 4 change
// nothing.
void ExportController_Callback::I_AddTexture(const std::uint8_t* pixels, qel::TPoint2d<int> size,
                                             int channels) {
  if (!pixels || size.x <= 0 || size.y <= 0) return;
  // A refused copy is reported by the raster and keeps the previous texture.
  if (channels == 3) {
    qel::Raster<QRGB> copy(reinterpret_cast<const QRGB*>(pixels), size);
    if (!copy.IsEmpty()) textureRgb = std::move(copy);
  } else if (channels == 4) {
    qel::Raster<QRGBA> copy(reinterpret_cast<const QRGBA*>(pixels), size);
    if (!copy.IsEmpty()) textureRgba = std::move(copy);
  }
}

void ExportController_Callback::I_AddLabel(const wchar_t* text1, const wchar_t* text2, const wchar_t* text3,
                                           int size, Position position, QRGBA color,
                                           qel::TAngle<double> angle,
                                           qel::HorizontalAlignment::Enum horizontal,
                                           qel::VerticalAlignment::Enum vertical) {
  if (CallbackLabel) CallbackLabel(text1, text2, text3, size, position, color, angle, horizontal, vertical);
}

void ExportController_Callback::I_RefreshNormal(std::int64_t index, Position normal) {
  // With vertexBase 100, layer index 103 is normal 3 of this piece. A vertex that was already
  // flushed gives a negative value and is refused, since its normal has left the buffer.
  const std::int64_t local = index - vertexBase;
  if (local < 0 || local >= static_cast<std::int64_t>(normals.size())) {
    qel::LogError(qel::Site{349});
    return;
  }
  normals[static_cast<std::size_t>(local)] = normal;
}

// Expects empty colors and a texture, and appends one colour per texture coordinate. Coordinates 0
// and 1 fall on the first and last pixel: with a width of 5, 0.5 gives x = 2. Values outside that
// range take the edge pixel.
void ExportController_Callback::ColorsFromTexture() {
  const bool rgb = !textureRgb.IsEmpty();
  const qel::TPoint2d<int> size = rgb ? textureRgb.size : textureRgba.size;
  colors.reserve(texcoords.size());
  for (const Texcoord& t : texcoords) {
    const double x = (size.x - 1) * t.x, y = (size.y - 1) * t.y;
    if (rgb) {
      const QRGB c = SampleBilinear(textureRgb, x, y);
      colors.push_back(QRGBA(c.red, c.green, c.blue, 255));
    } else {
      colors.push_back(SampleBilinear(textureRgba, x, y));
    }
  }
}

void ExportController_Callback::I_Flush() {
  const wchar_t* name = layerName.c_str();
  switch (layerKind) {
    case BufferLayerKind::PointCloud:
      if (CallbackPointCloud)
        CallbackPointCloud(name, layerColor, Count(coords.size()), DataOrNull(coords), DataOrNull(colors));
      break;
    case BufferLayerKind::Mesh:
      if (CallbackMesh) {
        const std::uint8_t* pixels = nullptr;
        qel::TPoint2d<int> size{0, 0};
        int channels = 0;
        // If both textures were added to the piece, the RGB one is delivered.
        if (!textureRgb.IsEmpty()) {
          pixels = reinterpret_cast<const std::uint8_t*>(textureRgb.Data());
          size = textureRgb.size;
          channels = 3;
        } else if (!textureRgba.IsEmpty()) {
          pixels = reinterpret_cast<const std::uint8_t*>(textureRgba.Data());
          size = textureRgba.size;
          channels = 4;
        }
        if (colorsFromTexture && colors.empty() && !texcoords.empty() && channels != 0) ColorsFromTexture();
        // Receivers index into the arrays of this call: with vertexBase 100, layer index 105
        // becomes 5. A triangle therefore has to use vertices of its own piece.
        for (TriangleIndex& t : triangles) {
          t.x -= vertexBase;
          t.y -= vertexBase;
          t.z -= vertexBase;
        }
        CallbackMesh(name, layerColor, Count(coords.size()), DataOrNull(coords), DataOrNull(colors),
                     DataOrNull(normals), DataOrNull(texcoords), Count(triangles.size()),
                     DataOrNull(triangles), DataOrNull(triangleColors), pixels, size, channels);
      }
      break;
    case BufferLayerKind::Lines:
      if (CallbackLines) {
        for (LineIndex& l : lines) {
          l.x -= vertexBase;
          l.y -= vertexBase;
        }
        CallbackLines(name, layerColor, Count(coords.size()), DataOrNull(coords), DataOrNull(colors),
                      Count(lines.size()), DataOrNull(lines));
      }
      break;
  }
  // Counts the vertices before ResetBuffer empties coords, and does so even without a receiver, so
  // that later indices of the layer still match.
  vertexBase += static_cast<std::int64_t>(coords.size());
  ResetBuffer();
}

QRGB ExportController_Callback::SampleBilinear(const qel::Raster<QRGB>& raster, double x, double y) {
  // An empty raster has no pixel to read, and Weights needs a size of at least 1.
  if (raster.IsEmpty()) return {};
  const Bilinear b = Weights(raster.size, x, y);
  const QRGB* px = raster.Data();
  return QRGB(Mix(px, b, [](const QRGB& p) { return p.red; }),
              Mix(px, b, [](const QRGB& p) { return p.green; }),
              Mix(px, b, [](const QRGB& p) { return p.blue; }));
}

QRGBA ExportController_Callback::SampleBilinear(const qel::Raster<QRGBA>& raster, double x, double y) {
  if (raster.IsEmpty()) return {};
  const Bilinear b = Weights(raster.size, x, y);
  const QRGBA* px = raster.Data();
  return QRGBA(
      Mix(px, b, [](const QRGBA& p) { return p.red; }), Mix(px, b, [](const QRGBA& p) { return p.green; }),
      Mix(px, b, [](const QRGBA& p) { return p.blue; }), Mix(px, b, [](const QRGBA& p) { return p.alpha; }));
}

}  // namespace qge
