#pragma once
// qpcd::QpcdMaker: makes a new point-cloud block file from a list of point files, out of core. It reads the
// inputs three times through the point loader: for their XY range (and merged field layout), for the mean
// point distance (and the heights), and to sort every point into its detail block through a block-sorted
// temporary file beside the output; then it writes the headers and the detail blocks, colours the points
// from a folder of georeferenced images when asked, and builds the zoom levels. A header whose bounds leave
// points out costs one more read of the coordinates, when the inputs are too large to be kept in memory.
//
//   qpcd::MakerParameters parameters;                 // defaults
//   qpcd::QpcdMaker maker;
//   maker.outputPath = L"/data/site.qpcd";
//   maker.inputFiles = {L"/data/a.las", L"/data/b.las"};
//   maker.progress = &progress;
//   maker.parameters = &parameters;
//   switch (maker.Execute()) { case qpcd::MakerResult::Made: ... }
//
// Memory stays within `memoryBudget` for the buffers of the sorting and writing steps (half each); the rest
// streams point by point. The temporary file never replaces an existing file and is gone when Execute
// returns, whatever the result. The output file is left as far as the work got.

#include <cfloat>
#include <cstdint>
#include <memory>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "qellibrary/geometry/point.h"
#include "qellibrary/log/log.h"
#include "qellibrary/rangestackcallback/rangestackcallback.h"
#include "qelpcllib/service/blocks/parameters.h"
#include "qelpcllib/service/dataloaderssavers/dataloader/dataloader.h"
#include "qelpcllib/service/functions/distinctpositions.h"
#include "qelpcllib/service/qpcdfile/qpcdfile.h"

namespace qpcd {

class MeanDistanceCalculator;

/// The record of the block-sorted temporary file, followed by the point's R bytes of fields.
struct IndexedColoredPoint {
  ColoredPoint point;
  std::uint16_t blockX = 0;
  std::uint16_t blockY = 0;
  std::uint32_t padding = 0;
};
static_assert(sizeof(IndexedColoredPoint) == 40 && offsetof(IndexedColoredPoint, blockX) == 32 &&
              offsetof(IndexedColoredPoint, blockY) == 34);

/// The sort order of the temporary file: by blockX, then blockY.
int CompareIndexedPoints(const IndexedColoredPoint& a, const IndexedColoredPoint& b);

/// The results of QpcdMaker::Execute.
enum class MakerResult : std::uint8_t {
  Made = 0,     ///< The file was made.
  Stopped = 1,  ///< Cancelled while the range was read, or no point to measure a distance from.
  Failed = 2,   ///< A step failed or was cancelled (logged).
};

/// Messages sent to the host through the progress record.
enum class MakerMessage : std::uint64_t {
  DiskFull = 0x40000,
  InputNotOpened = 0x80000,
  NoDetailBlocks = 0x100000,  ///< Also: the temporary file cannot be created.
  TempNotOpened = 0x200000,
  OutputNotCreated = 0x400000,  ///< Also: the temporary file is empty.
  NoInput = 0x800000,           ///< Also: the made file cannot be opened again.
  NoDistance = 0x40000000000,
};

/// The stage codes of the maker's steps, sent with every progress report of the step.
enum class MakerStage : std::uint64_t {
  Range = 0x10,     ///< The XY range of the inputs.
  Distance = 0x20,  ///< The mean point distance.
  Sorting = 0x40,   ///< The points sorted into their detail blocks through the temporary file.
  Writing = 0x80,   ///< The headers and the detail blocks written.
  Zooms = 0x100,    ///< The zoom levels built.
};

/// Bits of MakerParameters::options that the maker reads besides the header calculation's.
enum class MakeFlag : std::uint8_t {
  NoZooms = 0x01,
  NoGreaterZooms = 0x02,
  DistanceFromRange = 0x04,  ///< The point distance is one 128th of the longer side of the range.
};

/// Bits of QpcdMaker::coloringFlags.
enum class ColoringFlag : std::uint64_t {
  SubFolders = 0x01,
  NoDataColour = 0x02,  ///< Near-white pixels are no data, and neighbouring images fill in.
  NoColoring = 0x08,
};

/// Whether the matrices of `parameters` place the points read anywhere: both finite and, unless the host's
/// transform function replaces them, together keeping the plan, so that the points can span triangles. False,
/// logged with the reason, otherwise.
bool CheckMakerMatrices(const MakerParameters& parameters);

/// Whether the points of `range` lie where a mesh holds their plan positions to the 0.001 at which it tells
/// points apart (within 2^42 of the origin). An empty range holds no point and passes. False, logged with
/// the reason, otherwise.
bool CheckPlanCoordinates(const qel::TMinMax2d<double>& range);

class QpcdMaker : public QpcdFile {
 public:
  QpcdMaker() = default;

  std::wstring outputPath;
  std::vector<std::wstring> inputFiles;  ///< Their order is the file index and the priority index.
  std::uint64_t memoryBudget = 0x80000000ull;
  qel::RangeStackCallback* progress = nullptr;  ///< Not owned; null reports nowhere and never cancels.
  MakerParameters* parameters = nullptr;        ///< Not owned; null makes with the defaults.
  std::wstring imageFolder;                     ///< Georeferenced TIFF images to colour from; empty: none.
  std::uint64_t coloringFlags = 0;              ///< ColoringFlag bits.

  /// Runs every step; see MakerResult. On Made the maker stays open on the made file.
  MakerResult Execute();

  // ---- The steps, in their order (public for the tests)

  /// The XY range of all inputs and their merged field layout. Failed when no input has a point; Stopped
  /// when the host cancelled.
  MakerResult LoadRange(qel::TMinMax2d<double>& range);
  /// The range of the one input open in the loader, from all its points, and in `delivered` their number.
  /// False without a point or on a cancel (then `cancelled` is set).
  bool GetRangeFromInputFile(qel::TMinMax2d<double>& range, DataLoader& loader, bool& cancelled,
                             std::int64_t* delivered = nullptr);
  /// The mean point distance of all inputs, their heights and projected range, and the final field layout.
  /// `range` becomes the range the points span when some point lies outside it. Stopped when no distance
  /// grid can be set up.
  MakerResult CalculateDistance(qel::TMinMax2d<double>& range, double& distance);
  /// The main and second headers, level grids and block table for the range and distance.
  bool CalculateHeaders(const qel::TMinMax2d<double>& range, double distance, const qel::Matrix4d& view);
  /// The file title of the output with ".tmp", beside the output, under a name no file has yet.
  static std::wstring GetTempFileName(const std::wstring& outputPath);
  /// Sorts every point into its detail block through the temporary file; sets the detail block lengths and
  /// data positions, the histograms, offer ranges and mean level.
  bool MakeTempFile(const std::wstring& temporaryPath);
  /// Creates the output and writes its headers. Hides the base's SaveHeaders, which the walks and the last
  /// step call on the open file.
  bool SaveHeaders();
  /// Writes the detail blocks from the temporary file, their height ranges, the zoom data positions and the
  /// block table.
  bool MakeDetailData(const std::wstring& temporaryPath);
  /// Lays the zoom blocks out after the detail data, level by level.
  void SetZoomDataPositions();
  /// Colours the detail points from the images of the image folder.
  bool ColorFromImages();
  /// Level 1 from the detail points, then every level above.
  bool MakeZoomData();

 private:
  /// The point parts that the range pass reads, that the distance pass reads without caching, and that the
  /// caching and sorting read.
  static constexpr std::uint64_t kCoordinates = static_cast<std::uint64_t>(PointPart::Coordinates);
  static constexpr std::uint64_t kCoordinatesAndFields =
      kCoordinates | static_cast<std::uint64_t>(PointPart::Fields);
  static constexpr std::uint64_t kAllParts =
      kCoordinatesAndFields | static_cast<std::uint64_t>(PointPart::Colour);

  qel::RangeStackCallback& Progress() { return progress ? *progress : ownProgress_; }
  const MakerParameters& Parameters() const { return parameters ? *parameters : defaults_; }
  void ConfigureLoader(DataLoader& loader) const;
  bool HasOption(MakeFlag f) const { return (Parameters().options & static_cast<std::uint8_t>(f)) != 0; }
  /// The points of input i: those the range pass counted when it read them all, else what the open reader
  /// announces.
  std::uint64_t InputPointCount(std::size_t i, DataLoader& loader) const;
  /// The distance grid, the part of the range it covers and the points read, while the distance pass runs;
  /// and the range that the points read really span, which a header's bounds may understate.
  struct DistanceCount {
    DistanceCount(MeanDistanceCalculator& c, const qel::TMinMax2d<double>& over)
        : calculator(c), range(over) {}
    MeanDistanceCalculator& calculator;
    qel::TMinMax2d<double> range;
    std::uint64_t delivered = 0;
    qel::TMinMax2d<double> points{{DBL_MAX, DBL_MAX}, {-DBL_MAX, -DBL_MAX}};
    /// The plan positions of the points read, each counted once.
    DistinctPositions positions;
    /// Some point lies outside `range`: the grid over it would count those points into its border cells.
    bool Outside() const {
      return points.min.x < range.min.x || points.min.y < range.min.y || points.max.x > range.max.x ||
             points.max.y > range.max.y;
    }
  };
  /// The distance pass over input i: the heights, the range and the distance counts of its points, which it
  /// also caches while the cache lasts, and the input's field layout. `inverse` is null for an identity view.
  MakerResult ReadInputForDistance(std::size_t i, DataLoader& loader, DistanceCount& counting,
                                   const qel::Matrix4d* inverse, std::uint64_t& cacheBytes,
                                   qel::UserStruct& layout);
  /// Room in the cache for the announced points of input i, or no cache when they do not fit the budget.
  void ReserveCache(std::size_t i, std::uint64_t announced, std::uint64_t recordBytes,
                    std::uint64_t& cacheBytes, DistanceCount& counting);
  struct CachedInput;
  /// Room for more points of an input than it announced, as far as the budget allows; false when it is used.
  bool GrowCache(CachedInput& c, std::uint64_t perPoint, std::uint64_t& cacheBytes) const;
  /// Counts the cached points into the distance grid, which has not seen them yet, and gives the cache up:
  /// from here on the distance pass counts each point as it reads it.
  void DropCache(DistanceCount& counting);
  /// The mean point distance from the counts of the pass, by the rules for few points and the range option.
  /// False when the inputs had to be read again and that failed or was cancelled (logged).
  bool MeasureDistance(DistanceCount& counting, std::uint64_t total, double& distance);
  /// Lays the distance grid out again for `laidOutFor` points over the counting's range and counts every
  /// point into it: from the cache, else by one more read of every input's coordinates.
  MakerResult RecountOverPoints(DistanceCount& counting, std::uint64_t laidOutFor);
  struct SortingPass;
  /// The sorting pass over input i, from the cache when it holds the input.
  bool SortInput(std::size_t i, DataLoader& loader, SortingPass& pass);
  /// Sorts the points that `fetch` gives, with their fields in `source`, into the runs, and counts them into
  /// the blocks and histograms.
  template <typename Fetch>
  bool SortPoints(Fetch& fetch, const qel::UserStruct& source, std::int64_t count, std::size_t i,
                  SortingPass& pass);
  /// The offer ranges of the heights and fields and the mean level, from the histograms of the sorting pass.
  void SetOfferRanges(std::int64_t fieldBytes);
  /// Lays the detail blocks out one after another after the block table.
  void SetDetailDataPositions(std::int64_t fieldBytes);

  /// Logs a failure of a step where it happened and gives its result.
  static MakerResult Report(MakerResult result, std::string_view message = {},
                            std::source_location where = std::source_location::current()) {
    qel::LogError(message, where);
    return result;
  }
  static MakerResult Report(MakerResult result, qel::Site site, std::string_view message = {}) {
    qel::LogError(site, message);
    return result;
  }

  qel::RangeStackCallback ownProgress_;
  MakerParameters defaults_;
  /// The points of one input as the distance pass read them, so that the sorting pass need not decode the
  /// input again when all inputs fit a quarter of the budget.
  struct CachedInput {
    std::vector<ColoredPoint> points;
    std::vector<unsigned char> records;  ///< The reader's record of each point.
    qel::UserStruct layout;              ///< The reader's layout of those records.
    bool allSameColour = true;
    QRGB firstColour{};
    LasInfo lasInfo{};
  };
  std::vector<CachedInput> cache_;
  bool cached_ = false;
  /// The points that the range pass counted in each input when it read them all, -1 where it took the
  /// range from the header. A text reader only estimates its count, and a header may announce too few.
  std::vector<std::int64_t> rangeCounts_;
  /// The records of a sorting pass that ended in one run, and their sorted order: they stay in memory for
  /// the writing pass instead of going through the temporary file.
  qel::platform::PageBuffer heldRecords_;
  std::vector<std::uint32_t> heldOrder_;
};

/// Makes `outputPath` from one point file with the default parameters and deletes the input, whatever the
/// result: it is the caller's temporary file. True when the file was made.
bool MakeQpcdFileFromPointFile(const std::wstring& inputPath, const std::wstring& outputPath,
                               qel::RangeStackCallback& progress);

}  // namespace qpcd
