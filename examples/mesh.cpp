#include "mesh.h"

#include <GL/gl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <stdexcept>

#include "pick.h"
#include "progress.h"
#include "text.h"

namespace demo {

namespace fs = std::filesystem;

namespace {

// A large mesh goes into the document as its first overview level, square cells coloured from the detail
// below them, so that the PDF stays small enough for a reader to open it quickly.
constexpr std::uint64_t kDetailTrianglesInPdf = 300000;

}  // namespace

Mesh::Mesh() : library_("QelTriMesh") { library_.UseEnglish<QelTriMesh::SetLanguage>(); }

std::string Mesh::Version() const { return library_.Version<QelTriMesh::GetDllVersion>("QelTriMesh"); }

void Mesh::SetAsMainThread() const { library_.Get<QelTriMesh::SetAsMainThread>("SetAsMainThread")(); }

bool Mesh::Make(const std::vector<fs::path>& inputs, double borderEdgeLimit, Output& output) {
  // Every setting back to its default, then what these inputs need: text files are read as comma
  // separated "easting,northing,height" lines (X is the northing, as surveyors count).
  library_.Get<QelTriMesh::MakeTriMeshFile_ResetParameters>("MakeTriMeshFile_ResetParameters")();
  const QelTriMesh::TxtReaderSettings text{0, 0, 0};
  library_.Get<QelTriMesh::MakeTriMeshFile_SetTxtReader>("MakeTriMeshFile_SetTxtReader")(&text);
  auto* addColumn = library_.Get<QelTriMesh::MakeTriMeshFile_AddDataType>("MakeTriMeshFile_AddDataType");
  library_.Get<QelTriMesh::MakeTriMeshFile_ClearDataTypes>("MakeTriMeshFile_ClearDataTypes")();
  for (const wchar_t* column : {L"Y", L"X", L"Z"}) addColumn(column, 9);  // 9: Double

  // Several inputs go as one text, each path in double quotes.
  std::wstring names;
  for (const fs::path& input : inputs) names += L"\"" + Wide(fs::absolute(input)) + L"\" ";
  path_ = output.Path("mesh.qtm");
  BeginProgress("making the mesh");
  return library_.Get<QelTriMesh::MakeTriMeshFile>("MakeTriMeshFile")(names.c_str(), Wide(path_).c_str(),
                                                                      borderEdgeLimit, ShowProgress);
}

bool Mesh::Open(Output& output) {
  id_ = library_.Get<QelTriMesh::OpenTriMeshFile>("OpenTriMeshFile")(Wide(path_).c_str());
  if (id_ < 0 || !library_.Get<QelTriMesh::SelectTriMeshFile>("SelectTriMeshFile")(id_)) return false;
  if (!library_.Get<QelTriMesh::GetTriMeshConstants>("GetTriMeshConstants")(&figures_)) return false;
  for (int i = 0; i < 3; ++i) {
    box_.min[i] = figures_.minimum[i];
    box_.max[i] = figures_.maximum[i];
  }
  std::printf("Mesh: %llu points, %llu triangles in %u blocks of %.1f, %u overview levels\n",
              static_cast<unsigned long long>(figures_.pointCount),
              static_cast<unsigned long long>(figures_.triangleCount), figures_.blockCount,
              figures_.blockMeters, figures_.levelCount);
  std::printf("      from (%.2f, %.2f, %.2f) to (%.2f, %.2f, %.2f)\n", box_.min[0], box_.min[1], box_.min[2],
              box_.max[0], box_.max[1], box_.max[2]);
  output.Wrote("mesh", path_);
  output.Wrote("its overview levels", fs::path(path_).replace_extension(".qpcz"));
  return true;
}

bool Mesh::SelectWhole() const {
  // Shape 0 without points takes every block; the answer says whether anything is selected.
  const double origin[3] = {0, 0, 0};
  return library_.Get<QelTriMesh::SetSelection>("SetSelection")(0, nullptr, 0, 0, origin);
}

bool Mesh::Query() const {
  const double cx = (box_.min[0] + box_.max[0]) / 2, cy = (box_.min[1] + box_.max[1]) / 2;
  BeginProgress("picking a height");
  const CentrePick pick = PickHeightAt(library_, cx, cy, ShowProgress);
  EndProgress();
  switch (pick.kind) {
    case CentrePick::Kind::Height:
      std::printf("Height at the centre (%.2f, %.2f): %.3f\n", cx, cy, pick.height);
      break;
    case CentrePick::Kind::NoBlock:
      // Scans far apart leave the middle of their box empty.
      std::printf("Height at the centre (%.2f, %.2f): none, no block of the mesh lies there\n", cx, cy);
      break;
    case CentrePick::Kind::Failed:
      throw std::runtime_error("the height pick failed where a block of the mesh lies under the centre");
  }

  // A section from the south-west corner to the north-east corner, kept under the host's id 1.
  const double line[4] = {box_.min[0], box_.min[1], box_.max[0], box_.max[1]};
  BeginProgress("cutting a section");
  if (!library_.Get<QelTriMesh::CalculateCrossSection>("CalculateCrossSection")(1, line, ShowProgress))
    return false;
  const std::uint8_t* points = nullptr;
  std::int32_t count = 0;
  double extent[4] = {};  // minimum station, minimum height, maximum station, maximum height
  if (!library_.Get<QelTriMesh::GetCrossSection>("GetCrossSection")(1, &points, &count, extent)) return false;
  EndProgress();
  std::printf("Cross section of the diagonal: %d points, stations %.2f to %.2f, heights %.3f to %.3f\n",
              count, extent[0], extent[2], extent[1], extent[3]);
  return library_.Get<QelTriMesh::ClearCrossSection>("ClearCrossSection")(1);
}

bool Mesh::SetHeightColours() const {
  // Land colours at heights within the range that the mesh proposes. The viewer and the geometry export
  // both colour heights through this ramp.
  const double low = figures_.offerHeightRange[0], span = figures_.offerHeightRange[1] - low;
  const QelTriMesh::RampColor stops[] = {{{40, 110, 60}, 1, low},
                                         {{125, 170, 85}, 1, low + 0.3 * span},
                                         {{220, 205, 125}, 1, low + 0.55 * span},
                                         {{165, 115, 70}, 1, low + 0.8 * span},
                                         {{245, 245, 240}, 1, low + span}};
  return library_.Get<QelTriMesh::SetColorRamp>("SetColorRamp")(-1, stops, 5);
}

bool Mesh::View(const Camera& camera) const {
  BeginFrame();
  SetSunlight();
  // Flag bit 0: each block at the level that suits its distance from the eye.
  return library_.Get<QelTriMesh::View>("View")(id_, camera.origin, camera.eye, 1);
}

bool Mesh::Draw(const HeadlessContext& context, Output& output) const {
  // Height colours over the range that the mesh proposes, lit by the stored normals; faces only.
  QelTriMesh::TriMeshViewParameters parameters;
  parameters.colorMode = 2;
  parameters.valueMin = figures_.offerHeightRange[0];
  parameters.valueMax = figures_.offerHeightRange[1];
  parameters.normalMode = 2;
  const QelTriMesh::TriMeshDrawStyle style;
  if (!library_.Get<QelTriMesh::SetTriMeshViewParameters>("SetTriMeshViewParameters")(&style, &parameters))
    return false;

  const Camera camera = LookObliquely(box_, kFrameWidth, kFrameHeight);
  const auto frame = [&] {
    const auto start = std::chrono::steady_clock::now();
    const bool drawn = View(camera);
    glFinish();
    return drawn ? std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() : -1.0;
  };
  const double first = frame();
  // An unchanged view draws again from what the viewer buffered in the first frame.
  const double second = frame();
  if (first < 0 || second < 0) return false;
  std::printf("Drew the mesh in %.3f s, then again from the buffers in %.3f s\n", first, second);
  // Between frames a host lets the viewers give back what is beyond their budget.
  library_.Get<QelTriMesh::ViewerRemoveRedundantData>("ViewerRemoveRedundantData")();
  PrintViewStatistics();
  return output.SavePicture(context, "mesh.png", "picture of the mesh");
}

void Mesh::PrintViewStatistics() const {
  std::vector<wchar_t> text(1 << 16);
  if (!library_.Get<QelTriMesh::GetViewStatistics>("GetViewStatistics")(
          text.data(), static_cast<std::int32_t>(text.size() - 1)))
    return;
  // Its first three lines give the memory that all viewers hold, each ended by CR LF.
  std::wstring lines(text.data());
  std::size_t end = 0;
  for (int line = 0; line < 3 && end != std::wstring::npos; ++line) end = lines.find(L'\n', end + 1);
  lines.resize(std::min(end, lines.size()));
  std::erase(lines, L'\r');
  std::printf("%s\n", Narrow(lines).c_str());
}

bool Mesh::AddToPdf() const {
  QelTriMesh::QtrmExportParameters layer{};
  layer.flags = 4;  // the mesh, without hidden triangles
  layer.meshColor = {128, 128, 128};
  layer.coloringMode = 2;  // heights through the ramp
  layer.valueRange[0] = figures_.offerHeightRange[0];
  layer.valueRange[1] = figures_.offerHeightRange[1];
  layer.fieldIndex = 0xFFFFFFFF;
  layer.normalMode = 2;
  const std::uint32_t level =
      figures_.triangleCount > kDetailTrianglesInPdf && figures_.levelCount > 1 ? 1 : 0;
  BeginProgress("handing over the mesh");
  if (!library_.Get<QelTriMesh::GeometryExporter_AddQtrmData>("GeometryExporter_AddQtrmData")(
          L"Terrain", &layer, level, 0, ShowProgress))
    return false;
  EndProgress();
  return true;
}

bool Mesh::Close() const { return library_.Get<QelTriMesh::CloseTriMeshFile>("CloseTriMeshFile")(id_); }

}  // namespace demo
