#pragma once
// Reader of E57 point files. Delivers the points of every scan under "data3D", scan after scan and record
// after record: Cartesian or spherical coordinates moved by the scan's pose, colours reduced to bytes, and
// the scan's other numeric fields as additional fields ("Int64" for Integer, "Double" for the others).
// With several scans the last field, "scan_number", tells each point's scan.
//
// Records are decoded block by block into buffers of at most kBlockRecords per field, so memory does not
// grow with the file. Records whose invalid state is 2 or more are skipped (LoadPoint false before the end);
// state 1, only the direction known, is delivered. A damaged scan ends the reading as a read error.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "e57/file.h"
#include "qelpcllib/service/dataloaderssavers/dataloader/dataloader_base.h"

namespace qpcd {

class DataLoader_E57 : public DataLoader_Base {
 public:
  /// Records decoded at a time per field.
  static constexpr std::size_t kBlockRecords = 65536;

  explicit DataLoader_E57(qel::UserStruct* destination);
  ~DataLoader_E57() override;

  bool LoadPoint(ColoredPoint& point) override;
  bool IsEof() override;
  /// Defines one field per distinct non-coordinate, non-colour name over all scans (the name's prefix left
  /// out), then "scan_number" when there are several scans.
  void SetAddFieldIndices() override;
  bool OpenFileImplement(const std::wstring& path) override;
  bool CloseFileImplement() override;
  /// Finds the scans and stands before the first record; false when there is no "data3D" vector or the
  /// first scan cannot be read. A file without scans, or with empty ones only, opens and gives no point.
  bool LoadHeaders() override;
  /// Records of all scans, skipped ones included.
  std::int64_t GetPointCountImplement() override;

 private:
  /// One decoded field of the current block: Integer fields as integers, the others as doubles.
  struct Buffer {
    bool integer = false;
    std::vector<std::int64_t> integers;
    std::vector<double> reals;
    double Real(std::size_t i) const { return integer ? static_cast<double>(integers[i]) : reals[i]; }
    /// The value as an integer, a floating one truncated and saturated.
    std::int64_t Integer(std::size_t i) const {
      if (integer) return integers[i];
      const double v = reals[i];
      if (!(v == v)) return 0;
      if (v <= -9223372036854775808.0) return INT64_MIN;
      if (v >= 9223372036854775808.0) return INT64_MAX;
      return static_cast<std::int64_t>(v);
    }
  };
  /// How a colour channel's stored value becomes a byte.
  struct Channel {
    int buffer = -1;
    double factor = 0.0;  ///< 255 / maximum when the range is scaled onto 0..255; 0 to clamp.
  };
  /// Where the current scan keeps what each point needs.
  struct ScanLayout {
    std::array<int, 3> coordinates{-1, -1, -1};
    bool spherical = false;
    int invalidState = -1;
    std::array<Channel, 3> colour;
    bool hasPose = false;
    std::array<double, 9> rotation{1, 0, 0, 0, 1, 0, 0, 0, 1};  ///< Row-major.
    std::array<double, 3> translation{0, 0, 0};
    std::vector<int> fieldBuffers;  ///< Per destination field: the buffer that feeds it, -1 for 0.
  };

  /// Sets up scan `index` (layout, reader, buffers); throws e57::Error on a scan that cannot be read.
  void SetUpScan(std::size_t index);
  /// The first scan from `from` on that has records; the scan count when there is none.
  std::size_t NextScanWithRecords(std::size_t from) const;
  /// Maps the destination's fields to the current scan's buffers by name.
  void MapFields();
  /// Makes the next record available, moving to later scans as needed; false at the end or on an error,
  /// which ends the reading.
  bool Advance();
  void Decode(ColoredPoint& point, std::size_t i) const;

  std::unique_ptr<e57::FileReader> file_;
  std::vector<const e57::Element*> scans_;
  std::size_t scanIndex_ = 0;
  std::optional<e57::CompressedVectorReader> reader_;
  std::vector<Buffer> buffers_;
  std::vector<e57::Column> columns_;
  std::vector<std::wstring> leafNames_;  ///< Field names of the current scan's buffers, prefixes left out.
  ScanLayout layout_;
  std::size_t capacity_ = 1;  ///< Records per block of the current scan.
  std::size_t blockCount_ = 0;
  std::size_t blockIndex_ = 0;
  int scanNumberField_ = -1;
  bool ended_ = true;
};

}  // namespace qpcd
