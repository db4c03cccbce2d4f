#include "raster.h"

#include <GL/gl.h>

#include <qel/QelBigRaster.h>

#include <filesystem>
#include <stdexcept>

#include "generated.h"
#include "progress.h"
#include "text.h"

namespace demo {

std::string Raster::Version() const {
  std::uint32_t major = 0, minor = 0, build = 0, revision = 0;
  library_.Get<QelBigRaster::GetDllVersion>("GetDllVersion")(&major, &minor, &build, &revision);
  return "QelBigRaster " + std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(build) +
         "." + std::to_string(revision);
}

void Raster::SetAsMainThread() const { library_.Get<QelBigRaster::SetAsMainThread>("SetAsMainThread")(); }

bool Raster::Make(const Box& ground, Output& output) {
  // A map sheet over the mesh's ground, cut by the library into a pyramid of 128-pixel blocks.
  const std::filesystem::path image = output.Path("map.tif");
  if (!WriteMapImage(image, {ground.min[0], ground.min[1], ground.max[0], ground.max[1]}, 1280))
    throw std::runtime_error("cannot write " + image.string());
  output.Wrote("generated image", image);
  const std::filesystem::path path = output.Path("map.qras");
  BeginProgress("making the pyramid");
  const std::wstring input = L"\"" + Wide(image) + L"\"";
  if (!library_.Get<QelBigRaster::MakeQrasFile>("MakeQrasFile")(input.c_str(), Wide(path).c_str(),
                                                                ShowProgress, 0, nullptr, 0))
    return false;
  output.Wrote("image pyramid", path);
  id_ = library_.Get<QelBigRaster::OpenQras>("OpenQras")(Wide(path).c_str());
  return id_ != 0xFFFFFFFF && library_.Get<QelBigRaster::SelectQras>("SelectQras")(id_);
}

bool Raster::Draw(const Box& ground, const HeadlessContext& context, Output& output) const {
  // The library loads each block into the host's texture in turn; it draws at the given height.
  GLuint texture = 0;
  glGenTextures(1, &texture);
  const QelBigRaster::ViewParameters parameters{
      static_cast<std::uint64_t>(QelBigRaster::ViewFlag::LinearFiltering), texture, ground.min[2]};
  if (!library_.Get<QelBigRaster::SetViewParameters>("SetViewParameters")(&parameters)) return false;
  // Outlines in the colour of each block's level show the finer levels near the eye.
  const QelBigRaster::ViewTestParameters outlines{
      static_cast<std::uint8_t>(QelBigRaster::ViewTestFlag::LevelOutlines)};
  library_.Get<QelBigRaster::SetViewTestParameters>("SetViewTestParameters")(&outlines);
  BeginFrame();
  const Camera camera = LookObliquely(ground, kFrameWidth, kFrameHeight);
  const QelBigRaster::Point3d origin{camera.origin[0], camera.origin[1], camera.origin[2]};
  const QelBigRaster::Point3d eye{camera.eye[0], camera.eye[1], camera.eye[2]};
  const bool drawn = library_.Get<QelBigRaster::View>("View")(id_, &origin, &eye, 1);
  glDeleteTextures(1, &texture);
  // Between frames the host lets the viewers drop what the budget no longer holds.
  library_.Get<QelBigRaster::ViewerRemoveRedundantData>("ViewerRemoveRedundantData")();
  return drawn && output.SavePicture(context, "map.png", "picture of the image pyramid");
}

bool Raster::Close() const {
  return library_.Get<QelBigRaster::CloseQras>("CloseQras")(static_cast<std::int32_t>(id_));
}

}  // namespace demo
