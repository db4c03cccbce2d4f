#include "qeltrimesh/processing/crosssection/crosssectioncalculator.h"

#include <cmath>
#include <cstring>

#include "qellibrary/geometry/betweensearcher.h"
#include "qellibrary/log/log.h"

namespace qtrm {

namespace {

/// A position read from a packed record by value.
qel::TPoint3d<double> PositionOf(const TriMeshPoint* record) {
  const double x = record->x, y = record->y, z = record->z;
  return {x, y, z};
}

/// Puts the walk's progress record back however Calculate ends.
class ProgressSwap {
 public:
  ProgressSwap(qel::RangeStackCallback& walk, const qel::RangeStackCallback& host)
      : walk_(walk), saved_(walk) {
    walk_ = host;
    walk_.SetStage(8192);
  }
  ~ProgressSwap() { walk_ = saved_; }
  ProgressSwap(const ProgressSwap&) = delete;
  ProgressSwap& operator=(const ProgressSwap&) = delete;

 private:
  qel::RangeStackCallback& walk_;
  qel::RangeStackCallback saved_;
};

}  // namespace

CrossSectionCalculator::CrossSectionCalculator(TriMeshFile& file, qpcd::SelectionFlagChecker& checker,
                                               qel::RangeStackCallback& progress)
    : TriMeshEachBlock_Combined(CrossSectionSelection::sectionBlocks, file, progress, kAllParts,
                                {{0, 0}, {1, 1}}, false),
      checker_(checker) {}

bool CrossSectionCalculator::Calculate(const double (&line)[4], qel::RangeStackCallback& hostProgress,
                                       CrossSectionCollector& collector) {
  collector_ = &collector;
  TriMeshConstants figures;
  file.CalculateStatistics(figures);
  const double* r = figures.range;
  const double h = figures.meanHeight;
  const double d = std::sqrt((r[3] - r[0]) * (r[3] - r[0]) + (r[4] - r[1]) * (r[4] - r[1]) +
                             (r[5] - r[2]) * (r[5] - r[2]));
  sectionQuad_ = qel::Quad3d({line[0], line[1], h - d}, {line[2], line[3], h - d}, {line[2], line[3], h + d},
                             {line[0], line[1], h + d});
  storedQuad_ = sectionQuad_;
  for (qel::TPoint3d<double>& corner : storedQuad_.corners) file.GetMatrix().TransformPoint(corner);

  ProgressSwap swap(progress, hostProgress);
  bool walked = true;
  blockMap_.clear();
  if (!sectionBlocks.SelectAll(file, 0, qpcd::SelectValue::Inside) ||
      !sectionBlocks.SelectCrossed(sectionQuad_, file)) {
    walked = qel::Fail("the blocks of the section cannot be chosen");
  } else {
    sectionBlocks.MatchBlockGrid(checker_);
    const int levels[2] = {0, 1};
    sectionBlocks.SelectedBlocksToBlockMap(levels, file, qpcd::BlockOrder::ById, blockMap_, {0, 0});
  }
  collector.SetLine({line[0], line[1], h}, {line[2], line[3], h}, file.GetMatrix(), file.GetUserStruct());
  collector.SetSortByStation(0);
  if (walked && !blockMap_.empty()) walked = ExecuteBlockMap(blockMap_);
  const bool stored = collector.Finish();
  collector_ = nullptr;
  if (!walked) return qel::Fail("the section walk failed");
  if (!stored) return qel::Fail("no memory for the section's points");
  return true;
}

bool CrossSectionCalculator::ProcessBlock() { return ForEachTriangle(); }

void CrossSectionCalculator::ProcessTriangle() {
  const std::array<qel::TPoint3d<double>, 3> triangle{PositionOf(vertices[0]), PositionOf(vertices[1]),
                                                      PositionOf(vertices[2])};
  std::array<qel::TPoint3d<double>, 2> cut;
  if (qel::IntersectQuadWithTriangle(storedQuad_, triangle, cut) != 1) return;
  AddEnd(cut[0]);
  AddEnd(cut[1]);
}

void CrossSectionCalculator::AddEnd(const qel::TPoint3d<double>& at) {
  TriMeshFlaggedColor color;
  std::uint8_t channels[3][3];
  for (int k = 0; k < 3; ++k) {
    channels[0][k] = vertices[k]->color.red;
    channels[1][k] = vertices[k]->color.green;
    channels[2][k] = vertices[k]->color.blue;
  }
  std::uint8_t* out[3] = {&color.color.red, &color.color.green, &color.color.blue};
  for (int c = 0; c < 3; ++c) {
    qel::TBetweenSearcher<double> searcher;
    searcher.Set({vertices[0]->x, vertices[0]->y, double(channels[c][0])},
                 {vertices[1]->x, vertices[1]->y, double(channels[c][1])},
                 {vertices[2]->x, vertices[2]->y, double(channels[c][2])});
    *out[c] = static_cast<std::uint8_t>(searcher.Evaluate(at.x, at.y));
  }
  const std::uint8_t flags[3] = {vertices[0]->flags, vertices[1]->flags, vertices[2]->flags};
  CombinePointFlags(color.flags, 3, flags);

  const qel::UserStruct& fields = *userStruct;
  const unsigned char* user = nullptr;
  if (fields.recordBytes > 0) {
    if (userRecord_.GetCount() < fields.recordBytes && !userRecord_.Create(fields.recordBytes)) return;
    std::memset(userRecord_.Data(), 0, fields.recordBytes);
    for (int f = 0; f < fields.count; ++f) {
      const qel::AddField& field = fields.headers[f];
      qel::TBetweenSearcher<double> searcher;
      qel::TPoint3d<double> corners[3];
      for (int k = 0; k < 3; ++k) {
        const auto* record = reinterpret_cast<const unsigned char*>(vertices[k]) + sizeof(TriMeshPoint);
        corners[k] = {vertices[k]->x, vertices[k]->y, fields.GetValue(f, record, false)};
      }
      searcher.Set(corners[0], corners[1], corners[2]);
      if (!field.fillable) searcher.valid = 0;
      fields.SetValue(searcher.Evaluate(at.x, at.y), f, userRecord_.Data(), false);
    }
    user = userRecord_.Data();
  }
  TriMeshPoint point;
  point.x = at.x;
  point.y = at.y;
  point.z = at.z;
  collector_->AddPoint(color, point, user, false);
}

}  // namespace qtrm
