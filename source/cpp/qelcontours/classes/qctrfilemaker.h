#pragma once
// qpcd::QctrFileMaker: writes a contour file from routes that the host computed. Initialize starts the file
// with its level heights, AddRoute collects the routes unchanged in a temporary file beside the target, and
// Finalize writes the contour file; the routes are neither thinned nor joined.
//
//   qpcd::QctrFileMaker maker;
//   maker.Initialize(L"/data/site.qctr", parameters, {10, 11, 12}, nullptr);
//   maker.AddRoute(points, 1, true);
//   maker.Finalize(nullptr);   // false (logged) when the level spacing matches no interval

#include <cstdint>
#include <string>
#include <vector>

#include "qellibrary/array/array.h"
#include "qellibrary/geometry/point.h"
#include "qellibrary/rangestackcallback/rangestackcallback.h"
#include "qelpcllib/service/contours/filterablecollection.h"

namespace qpcd {

class QctrFileMaker {
 public:
  /// The scale index that no row of the interval table matches.
  static constexpr std::uint8_t kNoScale = 9;

  QctrFileMaker() = default;
  virtual ~QctrFileMaker() = default;
  QctrFileMaker(const QctrFileMaker&) = delete;
  QctrFileMaker& operator=(const QctrFileMaker&) = delete;

  /// Starts a file at `path`. An empty `levels` keeps the previous levels. Routes collected for an earlier
  /// file are discarded with their temporary file, which takes a free name beside `path` (never a file that
  /// is there already). False (logged) when `path` names a folder or the temporary file cannot be made;
  /// otherwise `progress` (may be null), used during this call only, is told that the whole is done.
  bool Initialize(const std::wstring& path, const qpcd::FilterParameters& parameters,
                  const std::vector<double>& levels, qel::RangeStackCallback* progress);
  /// Adds a route at level index `level`. No points: skipped with true. False (logged) when no file is
  /// being made (before Initialize, after Finalize), for a level index without a level, or when the
  /// temporary file cannot be written.
  bool AddRoute(const std::vector<qel::TPoint2d<double>>& points, std::uint32_t level, bool closed);
  /// Writes the contour file (see QctrFile::Make: the file that was at the path stays unless the new one is
  /// whole). False (logged) when the levels match no scale, when no file is being made or no route with
  /// points was added, on cancel or a write failure. Whatever the outcome, the routes and their temporary
  /// file are discarded, and a new file needs Initialize.
  bool Finalize(qel::RangeStackCallback* progress);

  /// The scale index whose minor interval equals the smallest difference of neighbouring levels (as given,
  /// not sorted); 2 for a single level; kNoScale (logged when there are no levels) otherwise.
  static std::uint8_t CalculateContourDistancePair(const qel::Array<double>& levels);

  const qpcd::FilterableCollection& GetRoutes() const { return routes_; }

 private:
  /// Ends the file being made: its routes and their temporary file go.
  void Discard();

  qpcd::FilterableCollection routes_;
  bool started_ = false;  ///< Between a successful Initialize and the next Finalize.
  std::wstring path_;
  qel::Array<double> levels_;
  std::int64_t startTime_ = 0;
};

}  // namespace qpcd
