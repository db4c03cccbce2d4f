/*
 * Splits an export of the mesh into layers and runs one block walk for each. Execute has the file
 * update its colour ramp, then counts the walks before the first one starts, since that count
 * fixes every walk's share of the progress range. The removed points go first, then either the
 * single level 0 mesh layer or, for another level, the layers that ExportOverview builds from the
 * companion file. The first step that fails ends the run, and no later layer is started.
 */
#include "qeltrimesh/processing/geometryexporter/qtrmtoqgeexporter.h"

#include <fmt/format.h>
#include <fmt/xchar.h>

#include <array>
#include <string_view>

#include "qellibrary/log/log.h"
#include "qellibrary/text/text.h"
#include "qelpcllib/processing/geometryexporter/processobjects/qgemesh.h"
#include "qeltrimesh/processing/geometryexporter/qtrmtoqgeexportermeshdetail.h"

namespace qtrm {

namespace {

// Per id, the Japanese and the English text.
const wchar_t* const kLayerTexts[5][2] = {
    {L"除外点", L"Removed Points"},
    {L"メッシュ", L"Mesh"},
    {L"一般", L"Usual"},
    {L"色付け", L"Colored"},
    {L"除外三角形", L"Removed Triangles"},
};

constexpr qel::QRGB kGrey{128, 128, 128};
/// Triangles whose three corners lie inside both selection shapes.
constexpr std::uint8_t kInsideBoth = 2;

}  // namespace

// An id outside 0 to 4 gives an empty text, so ExportLayerName then returns the host name with a
// bare backslash behind it.
std::wstring GetExportLayerName(int id) {
  if (id < 0 || id >= 5) return {};
  return qel::InLanguage(kLayerTexts[id]);
}

std::wstring ExportLayerName(const std::wstring& hostName, int id) {
  return fmt::format(L"{}\\{}", hostName, GetExportLayerName(id));
}

bool QtrmToQgeExporter::Execute() {
  if (!checker || !file || !parameters || !progress || !callback)
    return qel::Fail("no checker, file, settings, progress or receiver");
  const QtrmToQgeExporterParameters& p = *parameters;
  qpcd::BlockConversionParameters request;
  request.colorMode = p.coloringMode;
  request.rangeMin = p.valueRange[0];
  request.rangeMax = p.valueRange[1];
  // The value 0xFFFFFFFF for no field becomes -1 in the signed index.
  request.fieldIndex = static_cast<std::int32_t>(p.fieldIndex);
  // This runs in every colouring mode and before any layer is opened, so a failure here leaves the
  // receiver without a layer.
  if (!file->UpdateColorRamp(request)) return qel::Fail(qel::Site{71});

  // Every layer's walk reports from its start to its end: each gets an equal part of the host's bar, so
  // that the whole does not go back at the next layer.
  const bool removedPoints = p.Has(ExportFlag::RemovedPoints);
  const bool mesh = p.Has(ExportFlag::RemovedTriangles) || p.Has(ExportFlag::Mesh);
  const bool ownRemovedLayer = p.Has(ExportFlag::RemovedTriangles) && p.removedTrianglesInOneColor != 0;
  // An overview takes two walks, usual and coloured, and a third when removed triangles get their
  // own layer. The conditions must match those in ExportOverview, or the shares no longer fill the
  // range. Removed points plus an own layer at level 2 make 1 + 3 = 4 walks.
  const int meshWalks = !mesh ? 0 : level == 0 ? 1 : ownRemovedLayer ? 3 : 2;
  const int walks = (removedPoints ? 1 : 0) + meshWalks;
  int walk = 0;
  if (removedPoints) {
    qel::ScopedProgressRange share(*progress, qel::EqualShare(walk++, walks));
    QtrmToQgeExporterRemovedPoints layer(*checker, *file, ExportLayerName(layerName, 0), parameters, callback,
                                         *progress);
    if (!layer.ExecuteSelectedBlocks()) return qel::Fail(qel::Site{88});
  }
  // With none of the flags set nothing is sent, and the result is still true.
  if (!mesh) return true;
  if (level == 0) {
    qel::ScopedProgressRange share(*progress, qel::EqualShare(walk, walks));
    QtrmToQgeExporterMeshDetail layer(*checker, *file, ExportLayerName(layerName, 1), parameters, callback,
                                      *progress, kInsideBoth, nullptr);
    if (!layer.ExecuteSelectedBlocks()) return qel::Fail(qel::Site{107});
    return true;
  }
  return ExportOverview(walk, walks);
}

// The overview layers' lines are the export's own, under the name that hosts look them up by.
bool QtrmToQgeExporter::ExportOverview(int walk, int walks) {
  constexpr std::string_view kExecute = "qtrm::QtrmToQgeExporter::Execute";
  const QtrmToQgeExporterParameters& p = *parameters;
  const qel::UserStruct& fields = file->GetUserStruct();
  std::uint8_t fieldRampMode = 0;
  // The header is read only when the index lies below both the declared count and the number of
  // headers. Testing count > 0 first keeps a negative count from becoming a huge unsigned bound.
  // With 3 fields, index 2 is read while index 3 leaves the mode at 0.
  if (p.coloringMode == 3 && p.fieldIndex != 0xFFFFFFFF && fields.count > 0 &&
      p.fieldIndex < static_cast<std::uint32_t>(fields.count) &&
      p.fieldIndex < static_cast<std::uint64_t>(fields.headers.GetCount()))
    fieldRampMode = fields.headers[static_cast<std::int64_t>(p.fieldIndex)].colorMode;
  std::array<qel::QRGB, 16> palette;
  palette.fill(p.removedTriangleColor);
  const bool mergeRemoved = p.Has(ExportFlag::RemovedTriangles) && p.removedTrianglesInOneColor == 0;
  const std::uint8_t normalMode = p.normalMode <= 2 ? p.normalMode : 0;

  // Each call takes the next progress share, so the calls must not outnumber the walks counted in
  // Execute. The checker is copied because every layer needs its own qualifier, while the host's
  // checker has to keep the one it came with.
  auto exportLayer = [&](const qpcd::ActivePointQualifier& qualifier, const qel::ColoringParameters& coloring,
                         int text) {
    qel::ScopedProgressRange share(*progress, qel::EqualShare(walk++, walks));
    qpcd::SelectionFlagChecker layerChecker = *checker;
    layerChecker.qualifier = qualifier;
    qpcd::QgeMesh mesh(&layerChecker, &file->Companion(), *progress, normalMode,
                       static_cast<std::int32_t>(textureLevel), &coloring, ExportLayerName(layerName, text),
                       callback);
    mesh.SetLevel(static_cast<int>(level));
    return mesh.ExecuteSelectedBlocks();
  };
  const qel::TMinMax<double> range = p.ValueRange();
  const auto field = static_cast<std::int32_t>(p.fieldIndex);
  const qel::ColoringParameters usual(p.coloringMode, p.removedTrianglesInOneColor, kGrey, fieldRampMode,
                                      range, field, 4, palette, kGrey);
  if (!exportLayer({1, static_cast<std::uint8_t>(mergeRemoved ? 1 : 0), 1,
                    static_cast<std::uint16_t>(mergeRemoved ? 0x0002 : 0xFFFF)},
                   usual, 2))
    return qel::Fail(qel::Site{165, kExecute});
  // The coloured layer passes 0 as its mode, whatever colouring the host chose for the usual one.
  const qel::ColoringParameters colored(0, 0, kGrey, fieldRampMode, range, field, 0, palette, kGrey);
  if (!exportLayer({0, 1, 1, 0x0004}, colored, 3)) return qel::Fail(qel::Site{200, kExecute});
  // This is the same case as ownRemovedLayer in Execute: the flag is set and
  // removedTrianglesInOneColor is not zero.
  if (!mergeRemoved && p.Has(ExportFlag::RemovedTriangles)) {
    const qel::ColoringParameters removed(1, 0, p.removedTriangleColor, fieldRampMode, range, field, 1,
                                          palette, kGrey);
    if (!exportLayer({0, 1, 1, 0x0002}, removed, 4)) return qel::Fail(qel::Site{239, kExecute});
  }
  return true;
}

}  // namespace qtrm
