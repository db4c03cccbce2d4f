/*
 * Fills the layers and rasters that the export later reads. A layer is created first and then
 * grown by its own methods, which append to parallel arrays; textures and located rasters share
 * one pixel copy that tests its input before allocating. Clearing relies on the count taken by
 * NoteExport to tell used rasters from new ones.
 */
#include "qelgeometryexporter/store/exportstore.h"

#include <cstring>

#include "qellibrary/log/log.h"

namespace qge {

namespace {

constexpr std::int64_t kLargestImageBytes = std::int64_t{1} << 31;

// Keeps the low 32 bits: -1 stays -1, and 4294967301 becomes 5.
std::int32_t Low32(std::int64_t index) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(index));
}

}  // namespace

template <class T>
bool CopyPixels(qel::Raster<T>& raster, const std::uint8_t* pixels, const qel::TPoint2d<int>& size) {
  if (size.x < 0 || size.y < 0) return qel::Fail("An image of negative size");
  const std::int64_t count = std::int64_t{size.x} * size.y;
  if (count * static_cast<std::int64_t>(sizeof(T)) >= kLargestImageBytes)
    return qel::Fail("An image of 2 GB or more");
  // Tested before the pointer, so an empty image may come with null pixels. The size is set after
  // Free, so 0 x 5 keeps its 5.
  if (count == 0) {
    raster.Free();
    raster.size = size;
    return true;
  }
  if (!pixels) return qel::Fail("An image without pixels");
  if (!raster.Create(size)) return false;
  std::memcpy(raster.Data(), pixels, static_cast<std::size_t>(count) * sizeof(T));
  return true;
}

// The template's body is visible only here: another pixel type needs its own instantiation.
template bool CopyPixels<QRGB>(qel::Raster<QRGB>&, const std::uint8_t*, const qel::TPoint2d<int>&);
template bool CopyPixels<QRGBA>(qel::Raster<QRGBA>&, const std::uint8_t*, const qel::TPoint2d<int>&);

void ExportLayer::AddVertex(const qel::TPoint3d<double>& position, const QRGBA* colour,
                            const qel::TPoint3d<double>* normal,
                            const qel::TPoint2d<double>* textureCoordinate) {
  positions.Add(position);
  if (colour) colours.Add(*colour);
  if (normal) normals.Add(*normal);
  if (textureCoordinate) textureCoordinates.Add(*textureCoordinate);
}

void ExportLayer::AddTriangle(std::int64_t a, std::int64_t b, std::int64_t c) {
  triangles.Add({Low32(a), Low32(b), Low32(c)});
  if (!triangleColours.IsEmpty()) triangleColours.Add({colour.red, colour.green, colour.blue, 0});
}

void ExportLayer::AddTriangle(std::int64_t a, std::int64_t b, std::int64_t c, const QRGBA& triangleColour) {
  const QRGBA unmarked{colour.red, colour.green, colour.blue, 0};
  // Catches up before the new triangle is added: after three plain triangles, three unmarked
  // entries go in and the new colour becomes the fourth, matching its triangle. If an entry cannot
  // be added, the triangle is dropped too.
  while (triangleColours.GetCount() < triangles.GetCount()) {
    if (!triangleColours.Add(unmarked)) return;
  }
  triangles.Add({Low32(a), Low32(b), Low32(c)});
  triangleColours.Add(triangleColour);
}

void ExportLayer::AddLine(std::int64_t a, std::int64_t b) { lines.Add({Low32(a), Low32(b)}); }

void ExportLayer::SetTexture(const std::uint8_t* pixels, const qel::TPoint2d<int>& size, int channels) {
  // Setting one kind leaves the other in place; with both filled, AddLayerModel takes the
  // three-channel one.
  if (channels == 3) CopyPixels(rgbTexture, pixels, size);
  if (channels == 4) CopyPixels(rgbaTexture, pixels, size);
}

void ExportLayer::RefreshNormal(std::int64_t index, const qel::TPoint3d<double>& normal) {
  if (index >= 0 && index < normals.GetCount()) normals[index] = normal;
}

ExportLayer& ExportStore::CreateLayer(LayerKind kind, const wchar_t* name, std::uint8_t normalMode,
                                      std::uint8_t colouringMode, QRGB colour) {
  ExportLayer& layer = layers.emplace_back();
  layer.kind = static_cast<std::uint8_t>(kind);
  layer.name = name ? name : L"";
  layer.normalMode = normalMode;
  layer.colouringMode = colouringMode;
  layer.colour = colour;
  current_ = &layer;
  return layer;
}

// AddRaster appends at the back, so the used rasters are at the front: with 2 noted and 3 added
// since, 2 are popped and 3 stay.
void ExportStore::Clear() {
  current_ = nullptr;
  layers.clear();
  labels.clear();
  // Rasters added since the last export stay for the next one.
  for (; exportedRasters_ > 0 && !rasters.empty(); --exportedRasters_) rasters.pop_front();
  exportedRasters_ = 0;
}

void ExportStore::AddRaster(const std::uint8_t* pixels, const qel::TPoint2d<int>& size,
                            const qel::TMinMax2d<double>& placement) {
  ExportLocatedRaster& raster = rasters.emplace_back();
  raster.placement = placement;
  // A refused image still leaves its entry, with an empty raster and its placement.
  if (!CopyPixels(raster.raster, pixels, size)) raster.raster.Free();
}

ExportStore& Store() {
  // Built on the first call, so even static initialisers elsewhere get a constructed store.
  static ExportStore store;
  return store;
}

}  // namespace qge
