#pragma once
// qtrm::TriMeshFile: one trimesh block file held open for reading and writing, with its headers, its
// level-0 block headers and the companion point-cloud file that holds the overview levels. All block reads
// and writes go through it. Every data-file question about a level other than 0 is answered by the companion.
//
//   qtrm::TriMeshFile file;
//   if (!file.Load(path)) return false;             // headers, companion, version upgrade
//   qtrm::TriMeshWithBlock block;
//   if (!file.LoadBlock_Parts({x, y}, qtrm::kAllParts, block.data, &block.mesh)) return false;
//
// Failures are logged with their site number and answered false; nothing is rolled back. One thread uses an
// object at a time. References handed out (header, user struct, ramps, zoom sizes, stream) are valid until
// Close.

#include <array>
#include <cstdint>
#include <fstream>
#include <map>
#include <optional>
#include <source_location>
#include <string>
#include <unordered_map>

#include "platform/platform.h"
#include "qellibrary/array/array.h"
#include "qellibrary/array/array2demul.h"
#include "qellibrary/coloring/coloringparameters.h"
#include "qellibrary/coloring/colorramp.h"
#include "qellibrary/files/statedspans.h"
#include "qellibrary/geometry/trimesh.h"
#include "qellibrary/rangestackcallback/rangestackcallback.h"
#include "qellibrary/userstruct/userstruct.h"
#include "qelpcllib/service/blocks/blockrecords.h"
#include "qelpcllib/service/qpcdfile/datafile.h"
#include "qelpcllib/service/qpcdfile/qpcdfile.h"
#include "qeltrimesh/service/common/blockdata.h"
#include "qeltrimesh/service/trimeshfile/trimeshformat.h"

namespace qtrm {

/// Bits of the parts mask of block reads and writes.
enum class BlockPart : std::uint8_t {
  Points = 1,
  Edges = 2,
  EdgeUserData = 4,
  RemovedPoints = 8,
};
constexpr std::uint8_t operator|(BlockPart a, BlockPart b) {
  return static_cast<std::uint8_t>(static_cast<std::uint8_t>(a) | static_cast<std::uint8_t>(b));
}
constexpr std::uint8_t operator|(std::uint8_t a, BlockPart b) {
  return static_cast<std::uint8_t>(a | static_cast<std::uint8_t>(b));
}
constexpr bool HasPart(std::uint8_t parts, BlockPart part) {
  return (parts & static_cast<std::uint8_t>(part)) != 0;
}
/// Points, edges and triangle records: what a triangulation is built from.
inline constexpr std::uint8_t kTriangleParts = BlockPart::Points | BlockPart::Edges | BlockPart::EdgeUserData;
inline constexpr std::uint8_t kAllParts = kTriangleParts | BlockPart::RemovedPoints;

/// The grids of an overview block that UpdateFirstZoomBlock fills and writes: heights, colours and point
/// fields.
inline constexpr std::uint8_t kOverviewCellParts = static_cast<std::uint8_t>(qpcd::BlockPartBit::Heights) |
                                                   static_cast<std::uint8_t>(qpcd::BlockPartBit::Colors) |
                                                   static_cast<std::uint8_t>(qpcd::BlockPartBit::CellRecords);

/// Point record to its user-struct bytes, for writers whose points lie elsewhere than their records.
using PointUserData = std::unordered_map<const TriMeshPoint*, const unsigned char*>;

/// The figures handed to the host: 144 bytes, padding zero.
struct TriMeshConstants {
  std::uint64_t pointCount = 0;
  std::uint32_t blockCount = 0;
  std::int32_t gridX = 0;
  std::int32_t gridY = 0;
  std::uint8_t padding1[4] = {};
  double range[6] =
      {};  ///< minX, minY, minZ, maxX, maxY, maxZ; projected XY when the matrix is not the identity.
  double blockMeters = 0;
  std::uint8_t version = 0;
  std::uint8_t padding2[7] = {};
  double meanHeight = 0;
  double offerHeightRange[2] = {};
  std::uint64_t triangleCount = 0;
  std::uint32_t levelCount = 0;
  std::uint8_t padding3[4] = {};
  std::uint64_t timeStamps[2] = {};
};
static_assert(sizeof(TriMeshConstants) == 144 && offsetof(TriMeshConstants, range) == 24 &&
              offsetof(TriMeshConstants, version) == 80 && offsetof(TriMeshConstants, meanHeight) == 88 &&
              offsetof(TriMeshConstants, triangleCount) == 112 &&
              offsetof(TriMeshConstants, levelCount) == 120 && offsetof(TriMeshConstants, timeStamps) == 128);

/// The largest counts of any present block; 0 without blocks, so they can size arrays.
struct BlockMaxima {
  std::int32_t pointCount = -1;
  std::int32_t triangleCount = -1;
  std::int32_t removedPointCount = -1;
};

class TriMeshFile : public qpcd::IDataFile {
 public:
  TriMeshFile();
  ~TriMeshFile() override;
  TriMeshFile(const TriMeshFile&) = delete;
  TriMeshFile& operator=(const TriMeshFile&) = delete;

  // ---- Opening, headers, closing

  /// Opens an existing file read-write with its companion, and upgrades a version-5 file in place. False
  /// (logged) for a file that cannot be opened, damaged headers, a missing or foreign companion.
  bool Load(const std::wstring& path);
  /// Creates or truncates a file for making and stamps its creation time; the header is not reset.
  bool Create(const std::wstring& path);
  /// Fills the header of a created file, sizes the block grid from the first zoom size and writes all
  /// headers. A full disk is told through `progress`.
  bool MakeHeaders(double blockMeters, double miniBlockMeters, std::int32_t miniBlocksInBlockSide,
                   const qel::Array<qel::TPoint2d<int>>& zoomSizes, const qel::UserStruct& userStruct,
                   const double (&range)[6], const double (&projectedRange)[4], const double (&offset)[2],
                   const double (&offerHeightRange)[2], double meanHeight, const double (&matrix)[16],
                   std::uint8_t aroundMiniBlockCount, std::uint8_t useMiniblockMask, double maxEdgeLength,
                   qel::RangeStackCallback* progress = nullptr);
  /// Closes the file and the companion and resets the object.
  void Close();
  bool LoadHeaders();
  /// Writes header, user-struct header, zoom headers and block headers, and recomputes the data start. The
  /// append position of new blocks is not moved back. A full disk is told through `progress`.
  bool SaveHeaders(qel::RangeStackCallback* progress = nullptr);
  /// Writes one block header at its place in the table.
  bool SaveBlockHeader(const qel::TPoint2d<int>& xy);
  bool UpdateVersion();
  void CalculateBlockMaxima();

  // ---- Blocks

  /// Reads the parts of a present block; the triangulation is built into `mesh` when it is given and the
  /// parts hold points, edges and triangle records. A block whose triangles are not rings of three edges with
  /// one first edge each is refused; a twin that does not point back is read as none.
  bool LoadBlock_Parts(const qel::TPoint2d<int>& xy, std::uint8_t parts, TriMeshBlockData& block,
                       qel::TriMesh* mesh);

  /// Appends a block of a file being made: the mesh's vertices (flagged 0xC0) then `extraPoints` (points of
  /// the block that no triangle uses, stored as they are), then the triangles. The header is written by the
  /// next SaveHeaders.
  bool AddBlock(const qel::TPoint2d<int>& xy, qel::TriMesh& mesh, qel::RangeStackCallback* progress,
                const PointUserData* userData, const PointArray* extraPoints = nullptr);
  /// Rewrites a whole present block at its home when it fits there without touching another block's data,
  /// else after the last block; then updates its overview cell, trims the file, saves the headers and checks
  /// the placement. `extraPoints` as for AddBlock.
  bool UpdateBlock(const qel::TPoint2d<int>& xy, const PointArray& removed, qpcd::BlockZoom* cells,
                   qel::TriMesh& mesh, qel::RangeStackCallback* progress, const PointUserData* userData,
                   const PointArray* extraPoints = nullptr);
  /// Rewrites chosen parts of a present block in place. False when a requested part's array does not match
  /// the header's count. The caller saves the headers.
  bool UpdateBlock_Parts(const qel::TPoint2d<int>& xy, std::uint8_t parts, TriMeshBlockData& block,
                         qel::RangeStackCallback* progress);
  /// Bytes from the block's home (or position) to the next block's; for the last block its stored size.
  std::int64_t GetBlockSpace(const qel::TPoint2d<int>& xy, bool withHomes);

  /// Recomputes the block's cells of the first overview level in the companion from its triangulation.
  /// `cells`, when given, is made with kOverviewCellParts for the companion's cells; null: a record of its
  /// own. A full disk is told through `progress`.
  bool UpdateFirstZoomBlock(const qel::TPoint2d<int>& xy, qel::TriMesh& mesh, qpcd::BlockZoom* cells,
                            const PointUserData* userData, qel::RangeStackCallback* progress = nullptr);

  // ---- Checks and reports

  /// False when a present block starts inside the headers or inside the data of the block before it, two
  /// present blocks share a position, or the last block's data runs past the end of the file.
  bool IsDataCorrect() const { return PlacementIsCorrect({}); }
  /// Writes the placement and the free areas to "Debug/<title>/FragmentationInfo.txt" in the data folder.
  void ReportFragmentationInfo() const;

  // ---- Queries and accessors

  bool SetColorRamp(int index, const qel::ColorRamp& ramp);
  bool UpdateColorRamp(const qpcd::BlockConversionParameters& parameters);
  TriMeshConstants& CalculateStatistics(TriMeshConstants& out) const;
  /// The box of all present blocks taken through the inverse of the matrix; empty without blocks.
  void GetInverseTransformedRange(double (&out)[6]) const;
  /// Kind 0 the range's heights, 1 the offered heights, else empty.
  qel::TMinMax<double> GetHeightRange(int kind) const;

  bool IsOpen() const { return open_; }
  const TriMeshHeader& Header() const { return header_; }
  /// False for a file whose making began (its creation time is set) but never came to its end, whose time
  /// the maker stores last: its blocks are a part of the surface at most.
  bool MakingFinished() const { return header_.timeStamps[0] == 0 || header_.timeStamps[1] != 0; }
  TriMeshHeader& Header() { return header_; }
  const BlockMaxima& Maxima() const { return maxima_; }
  const qel::Array2dEmul<TriMeshBlockHeader>& BlockHeaders() const { return blocks_; }
  const TriMeshBlockHeader& BlockHeader(const qel::TPoint2d<int>& xy) const { return blocks_(xy.x, xy.y); }
  TriMeshBlockHeader& BlockHeader(const qel::TPoint2d<int>& xy) { return blocks_(xy.x, xy.y); }
  qel::TPoint2d<int> Grid() const { return blocks_.size; }
  bool InGrid(const qel::TPoint2d<int>& xy) const {
    return xy.x >= 0 && xy.y >= 0 && xy.x < blocks_.size.x && xy.y < blocks_.size.y;
  }
  bool IsPresent(const qel::TPoint2d<int>& xy) const { return InGrid(xy) && BlockHeader(xy).IsPresent(); }
  /// The header with its counts cut to what the block's bytes hold, between its position and the next
  /// block's data or the end of the file: the stated counts for a sound block. Figures and array sizes
  /// follow these, so that a damaged count sizes and counts nothing beyond the file's bytes.
  TriMeshBlockHeader HeldCounts(const TriMeshBlockHeader& header) const;
  qel::TPoint2d<double> GetLocalOrigin(const qel::TPoint2d<int>& xy) const;
  qpcd::QpcdFile& Companion() { return companion_; }
  const qpcd::QpcdFile& Companion() const { return companion_; }
  std::int64_t RecordSize() const { return TriMeshPointBytes + userStruct_.recordBytes; }
  std::int64_t StoredSize(const qel::TPoint2d<int>& xy) const {
    return BlockHeader(xy).StoredSize(RecordSize());
  }
  /// Start of the block data: the size of all headers.
  std::int64_t HeadersSize() const;
  std::uint64_t FileSize() const { return fileSize_; }

  // ---- qpcd::IDataFile

  bool BlockExists(int level, const qpcd::BlockIndex& block) const override;
  double GetDistCoeff() const override { return header_.miniBlockMeters; }
  qel::TMinMax2d<int> GetMiniBlockRange() const override;
  int GetBlockPixelSize() const override { return static_cast<int>(header_.miniBlocksInBlockSide); }
  int GetZoomsCount() const override { return static_cast<int>(zoomSizes_.GetCount()); }
  const qel::Array<qel::TPoint2d<int>>& GetZoomSizes() const override { return zoomSizes_; }
  int GetBlockLength(int level, const qpcd::BlockIndex& block) const override;
  qel::TMinMax2d<double> GetBlockRange(int level, const qpcd::BlockIndex& block) const override;
  qpcd::Box3dRange GetBlockRange3d(int level, const qpcd::BlockIndex& block) const override;
  int GetBlockID(int level, const qpcd::BlockIndex& block) const override;
  const qel::Matrix4d& GetMatrix() const override { return header_.matrix; }
  qel::TPoint2d<double> GetBlockOrigin(int, const qpcd::BlockIndex& block) const override {
    return GetLocalOrigin(block);
  }
  double GetBlockMeters(int) const override { return header_.blockMeters; }
  bool HasUserStruct() const override { return userStruct_.recordBytes > 0; }
  const qel::UserStruct& GetUserStruct() const override { return userStruct_; }
  /// -1 heights, -2 the fixed ramp, a field's own ramp; any other index answers the height ramp.
  const qel::ColorRamp& GetColorRamp(int field) const override;
  bool ShowsMarkedPoints() const override { return false; }
  /// Absolute: resolved once at the open, so that it names this file whatever the current folder is later.
  const std::wstring& GetFileName() const override { return path_; }
  /// What the file was when it was opened; it stays this file's while it is open, by whatever name.
  const std::optional<qel::platform::FileIdentity>& GetFileIdentity() const { return identity_; }
  qpcd::Box3dRange GetXYZRange() const override;
  qpcd::BlockIndex GetBlockIndex(int level, const qel::TPoint2d<double>& position) const override;
  /// The finest level's block of `position` into `block`; false, `block` untouched, when the position is not
  /// finite or its column or row is beyond the range of a block index.
  bool FindBlockIndex(const qel::TPoint2d<double>& position, qpcd::BlockIndex& block) const;
  const qel::TPoint2d<double>& GetOffset() const override { return offsetPoint_; }
  int GetLevelScale(int level) const override;
  std::wstring GetOffsetDescription(std::int64_t offset) override;
  std::fstream& GetStream() override { return stream_; }

  static constexpr std::int64_t TriMeshPointBytes = sizeof(TriMeshPoint);

 private:
  /// A position in block units from the grid's origin: column and row before they are rounded down.
  qel::TPoint2d<double> BlockCoordinates(const qel::TPoint2d<double>& position) const;
  void BuildPositionMap(bool withHomes);
  bool WriteBlockPoints(const VertexIndexMap& vertices, qel::RangeStackCallback* progress, bool mark,
                        const PointUserData* userData, const PointArray* extraPoints);
  bool WriteTriangles(qel::TriMesh& mesh, const VertexIndexMap& vertices);
  bool HasFreeSpace(std::uint64_t bytes, qel::RangeStackCallback* progress) const;
  /// Logs why a write of `bytes` to `path` (the mesh or its overview) failed, right after it did, and tells
  /// the host of a full disk.
  static void TellWriteFailed(const std::wstring& path, std::uint64_t bytes,
                              qel::RangeStackCallback* progress,
                              std::source_location where = std::source_location::current());
  bool HasFreeSpaceAt(std::uint64_t position, std::uint64_t bytes, qel::RangeStackCallback* progress);
  std::uint64_t ChooseRewritePosition(const qel::TPoint2d<int>& xy, std::int64_t needed, std::uint64_t& last);
  /// The end of the last block's data as the file holds it (HeldEnd).
  std::uint64_t DataEnd() const;
  void RaiseMaxima(const TriMeshBlockHeader& header);
  /// Where the data of a block stored at `position` can end: at the next block's data or the end of the file.
  std::uint64_t RoomEnd(std::uint64_t position) const;
  /// The end of a block's data, cut to RoomEnd: at most the end of the file.
  std::uint64_t HeldEnd(const TriMeshBlockHeader& header) const;
  /// Blocks that run past RoomEnd by their linear index (x * rows + y), each with its HeldEnd.
  using HeldEnds = std::map<std::int64_t, std::uint64_t>;
  HeldEnds DamagedBlocks() const;
  /// IsDataCorrect with the blocks of `damaged` taken to end at their held ends: a rewrite must not reach
  /// into the bytes of a block that was damaged before it.
  bool PlacementIsCorrect(const HeldEnds& damaged) const;
  std::wstring DescribeHeaderField(std::int64_t offset) const;
  std::wstring DescribeBlockHeader(std::int64_t offset) const;
  std::wstring DescribeData(std::int64_t offset) const;
  /// Writes a block's first-level overview cells with their height range and sample count.
  bool SaveOverviewBlock(const qel::TPoint2d<int>& xy, qpcd::BlockZoom& cells,
                         const qel::TMinMax<float>& heights, std::int32_t hits,
                         qel::RangeStackCallback* progress);

  TriMeshHeader header_;
  qel::UserStruct userStruct_;
  std::int32_t userStructHeaderSize_ = 0;
  qel::Array2dEmul<TriMeshBlockHeader> blocks_;
  std::uint64_t dataStart_ = 0;       ///< Where the block data begins.
  std::uint64_t appendPosition_ = 0;  ///< Where AddBlock puts the next block.
  std::uint32_t nextBlockId_ = 0;
  std::fstream stream_;
  std::wstring path_;
  std::optional<qel::platform::FileIdentity> identity_;
  bool open_ = false;
  qel::ColorRamp heightRamp_;
  qel::ColorRamp fixedRamp_;
  qel::Array<qel::TPoint2d<int>> zoomSizes_;
  qpcd::QpcdFile companion_;
  BlockMaxima maxima_;
  std::uint64_t fileSize_ = 0;
  /// Where each stored block's data can end; rebuilt when a block was written.
  mutable qel::BlockRooms rooms_;
  mutable bool roomsKnown_ = false;
  qel::TPoint2d<double> offsetPoint_;
  /// Home (or position) to block, ordered by offset.
  std::map<std::uint64_t, qel::TPoint2d<int>> positionMap_;
  /// The buffers of the block being written, kept for the next block until the file closes.
  VertexIndexMap vertexNumbers_;
  std::vector<unsigned char> pointBytes_;
  std::vector<TriMeshTriangleInFile> triangleRecords_;
};

/// The companion's path: beside the file, its title with ".qpcz".
std::wstring CompanionPath(const std::wstring& path);
/// The overview file that the mesh at `path` opens with: the companion beside `path`, else, for a symbolic
/// link, the companion beside the mesh that it names, where a make through the link puts it.
std::wstring OverviewPath(const std::wstring& path);

}  // namespace qtrm
