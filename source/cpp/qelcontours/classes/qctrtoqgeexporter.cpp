/*
 * Turns the walk's route pieces into coloured vertices and lines of an export controller.
 * PreExecute classifies the levels, which also decides what the base class loads. ProcessRoute
 * then adds each piece using a running vertex number, and the block and end hooks flush and close
 * the layers. Depending on layerPerBlock, a layer spans one block or the whole run, and the vertex
 * number restarts with it.
 */
#include "qelcontours/classes/qctrtoqgeexporter.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <fmt/xchar.h>

#include "qelcontours/classes/qctrlevels.h"
#include "qellibrary/log/log.h"
#include "qelpcllib/service/contours/contourlevels.h"

namespace qpcd {

// The base class gets an empty level list here; PreExecute fills it at the start of each run.
QctrToQgeExporter::QctrToQgeExporter(qpcd::QctrFile& file, qpcd::Selection& selection,
                                     qel::RangeStackCallback* progress,
                                     qge::ExportController_Callback& controller, QctrExportSettings settings)
    : QctrForEach(file, selection, {}, settings.mode, progress),
      settings_(std::move(settings)),
      controller_(&controller) {}

bool QctrToQgeExporter::PreExecute() {
  if (settings_.zoomLevel == -1) return qel::Fail(qel::Site{67});
  levelKinds_.clear();
  const qel::Array<double>& heights = file_->GetLevelValues();
  if (file_->GetHeader().levelMode != 0) {
    // Every level is an index contour; the scale row says nothing about them.
    for (int l = 0; l < static_cast<int>(heights.GetCount()); ++l) levelKinds_[l] = 1;
  } else {
    // The same test as in MakeLevelLists, but for a single zoom level: at zoom level 2 both
    // intervals are multiplied by 4.
    const double stretch = std::ldexp(1.0, std::clamp(settings_.zoomLevel, 0, 31));
    const std::uint8_t scale = file_->GetHeader().scaleIndex;
    const double minor = qpcd::MinorInterval(scale), index = qpcd::IndexInterval(scale);
    for (int l = 0; l < static_cast<int>(heights.GetCount()); ++l) {
      const double h = heights[l];
      if (IsMultipleOf(h, stretch * index))
        levelKinds_[l] = 1;
      else if (IsMultipleOf(h, stretch * minor))
        levelKinds_[l] = 0;
    }
  }
  // Levels in neither class are left out and so are never read. The map is ordered, so the levels
  // are visited by rising index.
  levels_.clear();
  for (const auto& [level, kind] : levelKinds_) levels_.push_back(level);
  vertexCounter_ = 0;
  if (!settings_.layerPerBlock)
    controller_->CreateLayerLines(fmt::format(L"{}", settings_.layerName).c_str(),
                                  qge::ColoringMode::PerVertex, QRGB{0, 0, 0});
  return true;
}

bool QctrToQgeExporter::PreProcessBlock() {
  if (settings_.layerPerBlock) {
    // Block (2, 1) with the layer name Base gives Base\2-1.
    const std::wstring name =
        fmt::format(L"{}\\{}-{}", settings_.layerName, currentBlock_.x, currentBlock_.y);
    controller_->CreateLayerLines(name.c_str(), qge::ColoringMode::PerVertex, QRGB{0, 0, 0});
    // Line indices count from the first vertex of the layer, so they begin again with each new
    // one.
    vertexCounter_ = 0;
  }
  return true;
}

void QctrToQgeExporter::ProcessRoute(const qel::ArrayBuffer<qel::TPoint2d<double>>& points, int level) {
  const auto kind = levelKinds_.find(level);
  // Guards the lookup below: a level without a kind has no colour.
  if (kind == levelKinds_.end()) return;
  const double h = file_->GetLevelValues()[level];
  const QRGB c = kind->second ? settings_.indexColour : settings_.colour;
  const QRGBA colour{c.red, c.green, c.blue, 255};
  const std::int64_t n = points.GetCount();
  for (std::int64_t i = 0; i < n; ++i) {
    controller_->AddCoordColor({points[i].x, points[i].y, h}, colour);
    if (i + 1 < n) controller_->AddLine(vertexCounter_, vertexCounter_ + 1);
    ++vertexCounter_;
  }
}

bool QctrToQgeExporter::PostProcessBlock() {
  // The block's geometry goes out before its layer closes, so that a closed layer drops nothing.
  controller_->Flush();
  if (settings_.layerPerBlock && !controller_->CloseLayer()) return qel::Fail("The block's layer failed");
  return true;
}

bool QctrToQgeExporter::PostExecute() {
  // Closes the single layer opened in PreExecute; layers per block are already closed by
  // PostProcessBlock.
  if (!settings_.layerPerBlock && !controller_->CloseLayer()) return qel::Fail("The layer failed");
  return true;
}

}  // namespace qpcd
