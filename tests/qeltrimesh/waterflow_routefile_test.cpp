// The water-flow route file: what the recogniser writes, the first open that appends the rebuilt routes,
// files of several block sets, damaged files and closing. Files are checked by an own byte-level reading.

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "qellibrary/rangestackcallback/rangestackcallback.h"
#include "qeltrimesh/service/waterflow/progressranges.h"
#include "qeltrimesh/service/waterflow/routefile.h"
#include "support/support.h"

namespace qtrm {
namespace {

// The tests write route files with QwfrFile, open them again and compare both the bytes on disk
// and the object's containers with expected values. SampleResult supplies a block, WriteRouteFile
// turns blocks into a closed file, and Parser walks the raw bytes without using QwfrFile's own
// reading. A file is one header of 288 bytes followed by sets, each holding end points, regions,
// routes, triangles and lines in that order. Opening a recognised file with a single set rebuilds
// its routes and appends them, so tests that need the recognised bytes read them before the first
// Open.
constexpr double kX = 500000.0, kY = 4000000.0;

/// A small block result at survey coordinates: two end points, a region with a closed and an open border
/// and one without borders, three routes of which one has a single coordinate, one triangle, one line.
WfrBlockResult SampleResult(double shift = 0) {
  // Only the end points, the region keys and the last coordinate of the first route move with
  // `shift`; the borders and the other route coordinates stay, so two blocks made with different
  // shifts still share route positions.
  WfrBlockResult r;
  r.endPoints = {{kX + shift, kY, 10}, {kX + 5 + shift, kY + 5, 11}};
  r.regions.push_back(
      {{kX + shift, kY, 10},
       {{true, {{kX, kY, 1}, {kX + 1, kY, 2}, {kX, kY + 1, 3}}}, {false, {{kX, kY, 1}, {kX + 2, kY, 2}}}}});
  r.regions.push_back({{kX + 5 + shift, kY + 5, 11}, {}});
  // Weights rise towards the end point here, 1, 4, 9, the opposite of the order that a rebuild
  // leaves. The 9 is the largest weight of all three routes and is therefore what the header must
  // report.
  r.routes.push_back(
      {{kX + shift, kY, 10}, {{{kX + 3, kY, 13}, 1}, {{kX + 2, kY, 12}, 4}, {{kX + shift, kY, 10}, 9}}});
  r.routes.push_back({{kX + shift, kY, 10}, {{{kX + 2, kY + 1, 12}, 2}, {{kX + 2, kY, 12}, 3}}});
  r.routes.push_back({{kX + 5 + shift, kY + 5, 11}, {{{kX + 5, kY + 6, 12}, 7}}});
  // The few non-zero fields give the read-back something to recognise: the tests look for region
  // key 42 and red 200 after an open.
  WfrTriangle t;
  t.vertices[1][0] = 1.5f;
  t.normal[2] = 127;
  t.regionKey = 42;
  r.triangles = {t};
  WfrLine line;
  line.ends[1].red = 200;
  r.lines = {line};
  return r;
}

// Each block becomes a set of its own, in vector order. The steps use EXPECT because a function
// that returns a value cannot contain gtest's ASSERT macros, so a failed step is reported and the
// path is still returned.
std::filesystem::path WriteRouteFile(const std::string& name, const std::vector<WfrBlockResult>& blocks) {
  const auto path = qel::test::TempDir() / name;
  QwfrFile file;
  EXPECT_TRUE(file.Create(qel::test::Wide(path), 1000));
  for (const WfrBlockResult& block : blocks) EXPECT_TRUE(file.SaveBlock(block, nullptr));
  // The 2000 given here comes back as the header's finish time, next to the 1000 given to Create
  // as creation time; the header's maximum weight comes from the routes of the saved blocks.
  EXPECT_TRUE(file.SetMaxRouteWeight(2000));
  EXPECT_TRUE(file.Close());
  return path;
}

void WriteBytes(const std::filesystem::path& path, const std::string& bytes) {
  // Truncation matters because the damaged-file test writes one path again and again with contents
  // of different length; a leftover tail would change what is being tested.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

/// Reads a route file independently, record by record, and fails on anything left over or missing.
class Parser {
 public:
  explicit Parser(std::string bytes) : bytes_(std::move(bytes)) {}
  template <typename T>
  T Get() {
    T value{};
    // A read past the end records a failure, moves to the end and returns a zeroed value. A count
    // read that way is 0, so the loops that depend on it stop at once.
    if (at_ + sizeof(T) > bytes_.size()) {
      ADD_FAILURE() << "file ends at " << at_;
      at_ = bytes_.size();
      return value;
    }
    // Copying instead of casting the pointer keeps the read valid at odd offsets, which occur
    // after the one-byte flag of each border.
    std::memcpy(&value, bytes_.data() + at_, sizeof(T));
    at_ += sizeof(T);
    return value;
  }
  // Skip does not check the range. If it passes the end, AtEnd stays false and the next Get
  // reports the failure.
  void Skip(std::size_t n) { at_ += n; }
  bool AtEnd() const { return at_ == bytes_.size(); }
  std::size_t At() const { return at_; }

  struct Set {
    std::vector<WfrEndCoord> ends;
    std::vector<std::uint32_t> polylineCounts;
    std::vector<std::vector<WfrRouteCoord>> routes;
    std::vector<std::uint64_t> routeKeys;
    std::uint32_t triangles = 0, lines = 0;
  };
  // Reads a route count, then for each route its coordinate count, key and coordinates. The
  // section appended by the first open has the same layout, so the same method reads it after
  // ReadSet.
  std::vector<std::vector<WfrRouteCoord>> Routes(std::vector<std::uint64_t>* keys = nullptr) {
    std::vector<std::vector<WfrRouteCoord>> routes(Get<std::uint32_t>());
    for (auto& route : routes) {
      route.resize(Get<std::uint32_t>());
      const auto key = Get<std::uint64_t>();
      if (keys) keys->push_back(key);
      for (auto& c : route) c = Get<WfrRouteCoord>();
    }
    return routes;
  }
  // The order of the reads is the file layout itself: no section stores an offset, so one wrong
  // size shifts everything after it and shows up as a failed Get or as bytes left at the end.
  Set ReadSet() {
    Set set;
    set.ends.resize(Get<std::uint32_t>());
    for (auto& e : set.ends) e = Get<WfrEndCoord>();
    const auto regions = Get<std::uint32_t>();
    for (std::uint32_t r = 0; r < regions; ++r) {
      set.polylineCounts.push_back(Get<std::uint32_t>());
      Get<std::uint64_t>();
      for (std::uint32_t k = 0; k < set.polylineCounts.back(); ++k) {
        const auto points = Get<std::uint32_t>();
        // This byte is the closed flag of the border. It is consumed but not kept; the reopen test
        // checks the flags through the object.
        Get<std::uint8_t>();
        Skip(points * 24);
      }
    }
    set.routes = Routes(&set.routeKeys);
    set.triangles = Get<std::uint32_t>();
    Skip(set.triangles * sizeof(WfrTriangle));
    set.lines = Get<std::uint32_t>();
    Skip(set.lines * sizeof(WfrLine));
    return set;
  }

 private:
  std::string bytes_;
  std::size_t at_ = 0;
};

// Drops the keys so that the object's routes take the same shape as the parsed ones and SameRoutes
// can compare the two.
std::vector<std::vector<WfrRouteCoord>> Routes(const WfrFlowRoutes& routes) {
  std::vector<std::vector<WfrRouteCoord>> out;
  for (const WfrFlowRoute& route : routes) out.emplace_back(route.second.begin(), route.second.end());
  return out;
}

bool SameRoutes(const std::vector<std::vector<WfrRouteCoord>>& a,
                const std::vector<std::vector<WfrRouteCoord>>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t r = 0; r < a.size(); ++r) {
    if (a[r].size() != b[r].size()) return false;
    // The comparison covers whole records byte by byte, so every field of a coordinate counts.
    // Empty routes are passed over because data() may then be null, which memcmp does not accept
    // even for length 0.
    if (!a[r].empty() && std::memcmp(a[r].data(), b[r].data(), a[r].size() * sizeof(WfrRouteCoord)) != 0)
      return false;
  }
  return true;
}

TEST(WaterflowRouteFile, RecognisedFileHoldsEverySectionToItsLastByte) {
  const auto path = WriteRouteFile("written.qwfr", {SampleResult()});
  Parser in(qel::test::ReadFile(path));
  const auto header = in.Get<QwfrFileHeader>();
  // Five bytes are compared, so the zero that ends the signature is checked too.
  EXPECT_EQ(std::memcmp(header.signature, "qwfr", 5), 0);
  EXPECT_EQ(header.version, 1);
  EXPECT_EQ(header.flowRouteMarker, 0u);
  EXPECT_EQ(header.maxRouteWeight, 9);
  EXPECT_EQ(header.GetTime(QwfrFileHeader::kCreationTime), 1000);
  EXPECT_EQ(header.GetTime(QwfrFileHeader::kFinishTime), 2000);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(header.reserved), 256), std::string(256, '\0'));
  const auto set = in.ReadSet();
  EXPECT_TRUE(in.AtEnd()) << in.At();
  ASSERT_EQ(set.ends.size(), 2u);
  EXPECT_EQ(set.ends[1].key, qel::HashPoint3d({kX + 5, kY + 5, 11}));
  EXPECT_EQ(set.polylineCounts, (std::vector<std::uint32_t>{2, 0}));
  ASSERT_EQ(set.routes.size(), 3u);
  EXPECT_EQ(set.routeKeys[0], qel::HashPoint3d({kX, kY, 10}));
  EXPECT_EQ(set.routes[0][1].weight, 4);
  EXPECT_EQ(set.routes[2].size(), 1u);
  EXPECT_EQ(set.triangles, 1u);
  EXPECT_EQ(set.lines, 1u);
}

TEST(WaterflowRouteFile, FirstOpenAppendsTheRebuiltRoutesAndLaterOpensChangeNothing) {
  const auto path = WriteRouteFile("reopen.qwfr", {SampleResult()});
  const std::string recognised = qel::test::ReadFile(path);

  QwfrFile first;
  ASSERT_TRUE(first.Open(qel::test::Wide(path)));
  const std::string rebuilt = qel::test::ReadFile(path);
  // The rebuilt section has to begin exactly where the recognised file ended.
  EXPECT_EQ(first.flowRoutesEnd, recognised.size());
  // Only the marker and what follows the recognised bytes changed.
  ASSERT_GT(rebuilt.size(), recognised.size());
  std::string marked = recognised;
  const std::uint32_t marker = QwfrFileHeader::kFlowRoutesRebuilt;
  // The marker is the four bytes at offset 8. Patching it into the old bytes gives the only prefix
  // that the opened file may have.
  std::memcpy(marked.data() + 8, &marker, 4);
  EXPECT_EQ(rebuilt.substr(0, recognised.size()), marked);
  Parser in(rebuilt);
  in.Get<QwfrFileHeader>();
  in.ReadSet();
  const auto stored = in.Routes();
  EXPECT_TRUE(in.AtEnd());
  EXPECT_TRUE(SameRoutes(stored, Routes(first.blockData.flowRoutes)));
  EXPECT_EQ(first.blockData.endCoords.GetCount(), 2);
  EXPECT_EQ(first.blockData.borderRoutes[0].second[0].second.GetCount(), 3);
  EXPECT_TRUE(first.blockData.borderRoutes[0].second[0].first);
  EXPECT_FALSE(first.blockData.borderRoutes[0].second[1].first);
  EXPECT_EQ(first.blockData.borderRoutes[1].second.GetCount(), 0);
  EXPECT_EQ(first.blockData.triangles[0].regionKey, 42u);
  EXPECT_EQ(first.blockData.lines[0].ends[1].red, 200);
  EXPECT_GT(first.meanSegmentLength, 0.0);
  ASSERT_TRUE(first.Close());

  QwfrFile second;
  ASSERT_TRUE(second.Open(qel::test::Wide(path)));
  // The marker is set by now, so this open must take the stored routes and must not append a
  // second section.
  EXPECT_EQ(qel::test::ReadFile(path), rebuilt);
  EXPECT_TRUE(SameRoutes(Routes(second.blockData.flowRoutes), stored));
  // `first` is already closed here, so this line also relies on Close leaving meanSegmentLength as
  // it was.
  EXPECT_EQ(second.meanSegmentLength, first.meanSegmentLength);
}

TEST(WaterflowRouteFile, EmptyFileGrowsByAnEmptyRouteSection) {
  QwfrFileHeader header;
  const auto path = qel::test::TempDir() / "empty.qwfr";
  // The 20 zero bytes are five counts of four bytes, one for each section of a set. The open adds
  // a sixth count, also 0, for the rebuilt routes, which gives the 24 bytes expected below.
  WriteBytes(path,
             std::string(reinterpret_cast<const char*>(&header), sizeof header) + std::string(20, '\0'));
  QwfrFile file;
  ASSERT_TRUE(file.Open(qel::test::Wide(path)));
  EXPECT_EQ(file.meanSegmentLength, 0.0);
  const std::string bytes = qel::test::ReadFile(path);
  EXPECT_EQ(bytes.size(), 288u + 24u);
  EXPECT_EQ(bytes.substr(288), std::string(24, '\0'));
  EXPECT_EQ(static_cast<unsigned char>(bytes[8]), QwfrFileHeader::kFlowRoutesRebuilt);
}

TEST(WaterflowRouteFile, EverySetOfASeveralBlockFileIsReadAndTheFileKept) {
  const auto path = WriteRouteFile("two.qwfr", {SampleResult(0), SampleResult(100)});
  // Bytes that form no whole set are left out.
  const std::string written = qel::test::ReadFile(path) + std::string("\x05\0\0\0\x01", 5);
  WriteBytes(path, written);
  std::vector<std::vector<WfrRouteCoord>> previous;
  // Nothing is stored for a file of several sets, so each open rebuilds the routes in memory; the
  // second pass shows that the result is repeatable.
  for (int open = 0; open < 2; ++open) {
    QwfrFile file;
    ASSERT_TRUE(file.Open(qel::test::Wide(path)));
    EXPECT_EQ(qel::test::ReadFile(path), written);
    EXPECT_EQ(file.blockData.endCoords.GetCount(), 4);
    // Index 2 is the first end point of the second block, which shows that sets are joined in file
    // order.
    EXPECT_EQ(file.blockData.endCoords[2].x, kX + 100);
    EXPECT_EQ(file.blockData.borderRoutes.GetCount(), 4);
    EXPECT_EQ(file.blockData.flowRoutes.GetCount(), 6);
    EXPECT_EQ(file.blockData.triangles.GetCount(), 2);
    EXPECT_EQ(file.blockData.lines.GetCount(), 2);
    for (const WfrFlowRoute& route : file.blockData.flowRoutes) {
      for (std::int64_t i = 1; i < route.second.GetCount(); ++i) {
        // The sample stores rising weights such as 1, 4, 9, so this can hold only if the rebuild
        // has run.
        EXPECT_GE(route.second[i - 1].weight, route.second[i].weight);
      }
    }
    if (open == 1) {
      EXPECT_TRUE(SameRoutes(Routes(file.blockData.flowRoutes), previous));
    }
    previous = Routes(file.blockData.flowRoutes);
  }
}

TEST(WaterflowRouteFile, DamagedFilesAreRefused) {
  const auto path = WriteRouteFile("whole.qwfr", {SampleResult()});
  const std::string whole = qel::test::ReadFile(path);
  const auto damaged = qel::test::TempDir() / "damaged.qwfr";
  const auto opens = [&](const std::string& bytes) {
    WriteBytes(damaged, bytes);
    QwfrFile file;
    return file.Open(qel::test::Wide(damaged));
  };
  // The untouched bytes must open first; otherwise the refusals below would prove nothing about
  // the damage.
  ASSERT_TRUE(opens(whole));

  struct Patch {
    const char* what;
    std::size_t offset;
    std::string bytes;
  };
  const std::vector<Patch> patches = {
      {"signature not ended by a zero byte", 4, "x"},
      {"wrong signature", 0, "qwfs"},
      {"version 0", 5, std::string(1, '\0')},
      {"version 2", 5, "\x02"},
      {"end count beyond the file", 288, "\xff\xff\xff\x7f"},
      {"end count of 2^31 or more", 288, std::string("\x00\x00\x00\x80", 4)},
  };
  for (const Patch& patch : patches) {
    std::string bytes = whole;
    // Each patch replaces as many bytes as it brings, so the file keeps its length and only the
    // value at the offset differs. Offset 288 is the end count, the first field after the header.
    bytes.replace(patch.offset, patch.bytes.size(), patch.bytes);
    EXPECT_FALSE(opens(bytes)) << patch.what;
  }
  // A file cut anywhere inside its only set is refused, whatever the count that meets the cut.
  for (std::size_t size = 0; size < whole.size(); ++size) EXPECT_FALSE(opens(whole.substr(0, size))) << size;

  QwfrFile missing;
  EXPECT_FALSE(missing.Open(qel::test::Wide(qel::test::TempDir() / "none.qwfr")));
}

TEST(WaterflowRouteFile, CloseEmptiesTheObjectAndEveryDrawRecord) {
  QwfrFile never;
  EXPECT_TRUE(never.Close());

  const auto path = WriteRouteFile("close.qwfr", {SampleResult()});
  QwfrFile file;
  ASSERT_TRUE(file.Open(qel::test::Wide(path)));
  ASSERT_TRUE(file.routeBuffers.Create(2));
  // The record points into endCoords, whose storage Close gives up. The loop below therefore
  // demands a null pointer in every record, not just in this one.
  file.viewBuffers[3] = {7, 12, 2.0f, 1, file.blockData.endCoords.Data()};
  ASSERT_TRUE(file.pointVertices.Add({1, 2, 3}));
  ASSERT_TRUE(file.Close());
  EXPECT_TRUE(file.fileName.empty());
  EXPECT_EQ(file.blockData.flowRoutes.GetCount(), 0);
  EXPECT_EQ(file.blockData.endCoords.GetCount(), 0);
  EXPECT_EQ(file.maxRouteWeight, INT_MIN);
  EXPECT_EQ(file.routeBuffers.GetCount(), 0);
  for (const auto& record : file.viewBuffers) {
    EXPECT_EQ(record.bufferId, QwfrFile::IdAndSize::kNoBuffer);
    EXPECT_EQ(record.data, nullptr);
  }
  EXPECT_EQ(file.pointVertices.GetCount(), 0);
  EXPECT_FALSE(file.stream.is_open());

  // The object opens again after Close, and moves with its open stream into a registry's node.
  ASSERT_TRUE(file.Open(qel::test::Wide(path)));
  EXPECT_EQ(file.blockData.flowRoutes.GetCount(), 3);
  QwfrFile moved(std::move(file));
  EXPECT_TRUE(moved.stream.is_open());
  EXPECT_EQ(moved.blockData.flowRoutes.GetCount(), 3);
  EXPECT_EQ(moved.fileName, qel::test::Wide(path));
  EXPECT_TRUE(moved.Close());
}

// Returning 0 asks for a cancel and 1 lets the work go on.
std::uint32_t CancelAtTwo(std::uint64_t, std::int64_t, std::uint32_t current, std::uint32_t, double, double,
                          double) {
  return current == 2 ? 0 : 1;
}

TEST(WaterflowRouteFile, ConversionStopsAtACancelAndWritesNothing) {
  const auto path = qel::test::TempDir() / "cancel.qwfr";
  QwfrFile file;
  ASSERT_TRUE(file.Create(qel::test::Wide(path), 5));
  qel::RangeStackCallback progress(&CancelAtTwo);
  EXPECT_FALSE(file.SaveBlock(SampleResult(), &progress));
  // The cancel takes effect after end points and regions are converted and before any route is
  // kept. The converted part stays in the object, while the file keeps only the 288 header bytes.
  EXPECT_EQ(file.blockData.endCoords.GetCount(), 2);
  EXPECT_EQ(file.blockData.borderRoutes.GetCount(), 2);
  EXPECT_EQ(file.blockData.flowRoutes.GetCount(), 0);
  EXPECT_EQ(file.blockData.triangles.GetCount(), 0);
  EXPECT_EQ(file.blockData.lines.GetCount(), 0);
  ASSERT_TRUE(file.Close());
  EXPECT_EQ(std::filesystem::file_size(path), 288u);
}

TEST(WaterflowRouteFile, RunWithoutRouteCoordinatesKeepsTheLowestMaximumWeight) {
  WfrBlockResult empty;
  const auto path = WriteRouteFile("noroutes.qwfr", {empty});
  Parser in(qel::test::ReadFile(path));
  EXPECT_EQ(in.Get<QwfrFileHeader>().maxRouteWeight, INT_MIN);
  // A block without content still writes a set, made of its five zero counts and nothing else.
  for (int count = 0; count < 5; ++count) EXPECT_EQ(in.Get<std::uint32_t>(), 0u);
  EXPECT_TRUE(in.AtEnd());
}

TEST(WaterflowRouteFile, RefusedArrayFailsTheConversion) {
  const auto path = qel::test::TempDir() / "refused.qwfr";
  QwfrFile file;
  ASSERT_TRUE(file.Create(qel::test::Wide(path), 5));
  WfrBlockResult big = SampleResult();
  big.triangles.resize(100000);
  qel::platform::testing::CaptureMessageBoxes boxes;
  // 1 << 20 is 1048576 bytes, about 10 for each of the 100000 triangles and less than one
  // WfrTriangle takes, so the array must be refused.
  qel::platform::testing::PretendAvailableMemory(1 << 20);
  // The result is kept in a variable so that the memory limit is lifted before any expectation is
  // evaluated.
  const bool saved = file.SaveBlock(big, nullptr);
  qel::platform::testing::PretendAvailableMemory(std::nullopt);
  EXPECT_FALSE(saved);
  EXPECT_FALSE(boxes.Boxes().empty());
  ASSERT_TRUE(file.Close());
  EXPECT_EQ(std::filesystem::file_size(path), 288u);
}

TEST(WaterflowProgress, StagesTakeTheirFixedSharesUnnormalised) {
  const auto& ranges = WfrProgressRanges;
  ASSERT_EQ(ranges.size(), 13u);
  // Each start is the sum of the weights before it, rounded to six decimals, hence the tolerance
  // of 5e-7 below.
  const double starts[13] = {0,        0.005581, 0.012484, 0.037889, 0.046079, 0.053029, 0.162847,
                             0.471281, 0.96854,  0.981386, 0.990404, 0.996323, 0.998829};
  for (std::size_t i = 0; i < 13; ++i) {
    EXPECT_NEAR(ranges[i].min, starts[i], 5e-7) << i;
    // `max` holds the width of a stage, not its end: 0.471281 + 0.497259 gives 0.96854, the next
    // start. The widths add up to 0.999543 and are not stretched to 1.
    EXPECT_EQ(ranges[i].max, WfrProgressWeights[i]) << i;
  }
  EXPECT_NEAR(ranges[12].min + ranges[12].max, 0.999543, 1e-12);
  EXPECT_EQ(WfrProgressRange(WfrStage::FindLowestSecond).max, 0.497259);
}

}  // namespace
}  // namespace qtrm
