#pragma once
// Writer of E57 point files: one scan whose records carry x, y, z as doubles, the colour bytes as integers
// 0 to 255 and every field of the user struct as an Integer (integer types) or Float ("Float" single,
// "Double" double precision) with the field's Absolute range, widened to include 0, as limits. Names that
// the format does not define are written under the prefix "ext", which the reader leaves out again.
//
// The scan has an identity pose, its own fresh guid, the output's file title as name and, written at close,
// the XYZ bounds of the points. Points are gathered kBlockRecords at a time and then encoded.

#include <cstdint>
#include <memory>
#include <vector>

#include "e57/file.h"
#include "qelpcllib/service/dataloaderssavers/datasaver/datasaver_base.h"

namespace qpcd {

class DataSaver_E57 : public DataSaver_Base {
 public:
  static constexpr std::size_t kBlockRecords = 65536;
  /// The prefix of field names that the format does not define, and the namespace it stands for.
  static constexpr const char* kExtensionPrefix = "ext";
  static constexpr const char* kExtensionNamespace = "urn:e57-extension:point-fields";

  DataSaver_E57(const qel::UserStruct& fields, const qel::UserStructRecordRef* const* fieldsRef);
  ~DataSaver_E57() override;

  /// False, and nothing stored, when an integer field's value lies outside its limits; false for every
  /// point after a block could not be written.
  bool SavePoint(const ColoredPoint& point) override;
  bool CreateFileImplement(const std::wstring& path) override;
  /// Writes the XML and the header; false when the points were not finished by SaveFinalHeaders.
  bool CloseFileImplement() override;
  /// The structure and the prototype, built as SaveInitialHeaders builds them, before the file is made.
  bool CheckSettings() override;
  /// Builds the structure and the prototype; false for a field name that is no element name (such as
  /// "X(t)") or that repeats another.
  bool SaveInitialHeaders() override;
  /// Writes the last block and the bounds.
  bool SaveFinalHeaders() override;

 private:
  struct Column {
    bool integer = false;
    std::int64_t minimum = 0;
    std::int64_t maximum = 0;
    std::vector<std::int64_t> integers;
    std::vector<double> reals;
  };

  bool Flush();
  e57::Element& Scan();
  /// The whole structure but the bounds; `fields` receives the record layout.
  bool BuildDocument(std::vector<e57::FieldCodec>& fields);
  /// The "points" element with its prototype, and the columns that gather its records.
  bool MakePoints(e57::Element& points, std::vector<e57::FieldCodec>& fields);
  /// The prototype child of user-struct field f; false for a name the format cannot carry.
  bool AddFieldChild(int f, e57::Element& prototype);

  std::unique_ptr<e57::FileWriter> file_;
  std::unique_ptr<e57::CompressedVectorWriter> points_;
  e57::Document document_;
  std::vector<Column> columns_;  ///< x, y, z, red, green, blue, then one per field.
  std::vector<e57::ConstColumn> sources_;
  std::size_t pending_ = 0;
  bool failed_ = false;
  bool pointsFinished_ = false;
};

}  // namespace qpcd
