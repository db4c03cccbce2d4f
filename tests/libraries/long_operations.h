#pragma once
// Every long operation of the five libraries as one table, on small files made in one folder: what a run
// does, which files it may leave, and how to check after a failed run that it harmed nothing. The cancel and
// the failing-write loops walk the same table.

#include <gtest/gtest.h>
#include <qel/QelBigRaster.h>
#include <qel/QelContours.h>
#include <qel/QelGeometryExporter.h>
#include <qel/QelPointCloud.h>
#include <qel/QelTriMesh.h>
#include <qel/QelTriPolygon.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace qel::test {

/// The progress callback type that every library shares.
using Progress = std::uint32_t (*)(std::uint64_t code, std::int64_t id, std::uint32_t current,
                                   std::uint32_t total, double fraction, double rangeStart, double rangeSize);

struct LongOperation {
  std::string name = {};
  /// Brings what the operation works on into the state that every run starts from (an edit that the
  /// previous run made is undone); outside the run, answering every report.
  std::function<void()> prepare = {};
  std::function<bool(Progress)> run = {};
  /// The files, in the folder, that a run writes or changes; a failed run may leave them.
  std::vector<std::filesystem::path> outputs = {};
  /// After a failed run: what the operation works on is sound (an edited mesh reopens with all its points).
  std::function<void()> check = {};
  /// Whether an output left by a run that failed while writing looks finished though it is not whole; unset
  /// where the format cannot tell (delimited text, and LAS and block files that no library here reads).
  std::function<bool()> leftLooksFinished = {};
  bool cancels = true;  ///< False: the operation goes on whatever the callback answers.
  /// A fault that a failed write still shows and that is not mended yet; the failing-write loop passes the
  /// operation by while it is set.
  std::string unmendedWriteFault = {};
};

/// The bytes of every file below a folder, by path.
using FolderBytes = std::map<std::filesystem::path, std::string>;
FolderBytes ReadFolder(const std::filesystem::path& folder);

/// The end of the error log, to show with a failure.
std::string RecentLogLines();

/// The runs of an operation that `total` reports or writes divide: every one of a short run, 12 spread over
/// a long one, the first and the last always among them.
std::vector<std::uint64_t> SpreadPoints(std::uint64_t total);

/// The five libraries loaded as a host loads them, with small files of each kind in one folder, opened and
/// selected, and the table of their long operations.
class LongOperations : public ::testing::Test {
 protected:
  LongOperations();
  ~LongOperations() override;
  void SetUp() override;
  void TearDown() override;

  /// Runs `operation` as the host would, answering every report; true when it succeeded.
  static bool Run(const LongOperation& operation);
  /// The checks after a run that failed: no file beyond its outputs, every other file byte for byte as
  /// `before`, and its own check.
  void ExpectHarmless(const LongOperation& operation, const FolderBytes& before) const;

  std::vector<LongOperation> Table();
  /// Selects nothing in the current mesh, contour file and tri-polygon file: a polygon far from their data.
  void SelectNothing();

  std::filesystem::path folder;

 private:
  struct Libraries;
  std::unique_ptr<Libraries> libraries_;
  std::int32_t meshId_ = -1;
  std::int32_t triPolygonId_ = -1;
  std::uint32_t contourId_ = 0;

  void MakeMesh();
  /// A mesh made from a point-cloud block file that the host's point-cloud library holds as current.
  void MakeCloudMesh();
  void MakeOthers();
  /// Writes the tri-polygon file afresh, opens, selects and selects the whole of it.
  void WriteTriPolygon();
  std::int32_t OpenMesh();
  std::int64_t MeshPoints() const;
  std::int64_t meshPoints_ = 0;
  std::int32_t cloudMeshId_ = -1;
  std::int64_t cloudMeshPoints_ = 0;
};

/// Reports seen in the current run, the report that cancels it (0: none), and the last report of the run
/// that said a part was not yet done.
extern std::uint32_t reports;
extern std::uint32_t cancelAt;
extern std::uint32_t lastOpenReport;
std::uint32_t CountingProgress(std::uint64_t, std::int64_t, std::uint32_t, std::uint32_t, double, double,
                               double);

}  // namespace qel::test
