/*
 * Writes points as an E57 file: an XML document describing one scan, and a binary section holding
 * the point columns. BuildDocument lays out the document and, alongside it, columns_, which fixes
 * the order of the values in each record. SavePoint fills one slot of the column buffers and Flush
 * hands a full block to points_. SaveFinalHeaders finishes the binary section and enters its
 * offset, count and bounds in document_, which CloseFileImplement then writes through file_.
 * Library exceptions are caught at each step and become logged failures.
 */
#include "qelpcllib/service/dataloaderssavers/datasaver/formats/e57/datasaver_e57.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <random>
#include <string_view>

#include "platform/platform.h"
#include "qellibrary/files/paths.h"
#include "qellibrary/log/log.h"
#include "qellibrary/text/text.h"

namespace qpcd {

namespace {

using e57::Element;
using e57::ElementType;

// Every file carries the same root guid; readers only ask that there is one.
constexpr const char* kFileGuid = "3F2504E0-4F89-11D3-9A0C-0305E82C3300";
constexpr const char* kDescription = "This file is created by Veltrane software";

// The per-point fields the format defines; any other name needs a prefix.
constexpr std::array<std::string_view, 20> kStandardFields{"cartesianX",
                                                           "cartesianY",
                                                           "cartesianZ",
                                                           "sphericalRange",
                                                           "sphericalAzimuth",
                                                           "sphericalElevation",
                                                           "rowIndex",
                                                           "columnIndex",
                                                           "returnIndex",
                                                           "returnCount",
                                                           "timeStamp",
                                                           "intensity",
                                                           "colorRed",
                                                           "colorGreen",
                                                           "colorBlue",
                                                           "cartesianInvalidState",
                                                           "sphericalInvalidState",
                                                           "isIntensityInvalid",
                                                           "isColorInvalid",
                                                           "isTimeStampInvalid"};

constexpr std::array<const char*, 3> kCoordinates{"cartesianX", "cartesianY", "cartesianZ"};
constexpr std::array<const char*, 3> kColours{"colorRed", "colorGreen", "colorBlue"};
// Three coordinates and three colours take columns 0 to 5, so field f of userStruct lies in column
// 6 + f. SavePoint relies on this when it turns a column index back into a field index.
constexpr std::size_t kFixedColumns = 6;

std::string NewGuid() {
  std::random_device device;
  std::mt19937_64 random((static_cast<std::uint64_t>(device()) << 32) ^ device());
  const std::uint64_t high = (random() & 0xFFFFFFFFFFFF0FFFull) | 0x4000ull;             // version 4
  const std::uint64_t low = (random() & 0x3FFFFFFFFFFFFFFFull) | 0x8000000000000000ull;  // variant 1
  // Cuts the two 64-bit halves into the usual groups of 8, 4, 4, 4 and 12 hex digits; the doubled
  // braces print as single ones around the result.
  return fmt::format("{{{:08x}-{:04x}-{:04x}-{:04x}-{:012x}}}", high >> 32, (high >> 16) & 0xFFFF,
                     high & 0xFFFF, low >> 48, low & 0xFFFFFFFFFFFFull);
}

Element DoubleFloat(const char* name, double value) { return Element::MakeFloat(name, value, false); }

// The rotation is the unit quaternion and the translation is zero, so a reader that applies the
// pose gets the stored coordinates unchanged.
Element IdentityPose() {
  Element pose = Element::MakeStructure("pose");
  Element rotation = Element::MakeStructure("rotation");
  rotation.Add(DoubleFloat("w", 1.0));
  for (const char* axis : {"x", "y", "z"}) rotation.Add(DoubleFloat(axis, 0.0));
  Element translation = Element::MakeStructure("translation");
  for (const char* axis : {"x", "y", "z"}) translation.Add(DoubleFloat(axis, 0.0));
  pose.Add(std::move(rotation));
  pose.Add(std::move(translation));
  return pose;
}

}  // namespace

DataSaver_E57::DataSaver_E57(const qel::UserStruct& fields, const qel::UserStructRecordRef* const* fieldsRef)
    : DataSaver_Base(fields, fieldsRef) {}

// An abandoned writer releases its file through its members; what was written stays unfinished.
DataSaver_E57::~DataSaver_E57() = default;

bool DataSaver_E57::CreateFileImplement(const std::wstring& filePath) {
  points_.reset();
  file_.reset();
  pointsFinished_ = failed_ = false;
  try {
    file_ = std::make_unique<e57::FileWriter>(qel::platform::NativePath(filePath));
  } catch (const std::exception& e) {
    return qel::Fail(qel::Site{72}, e.what());
  }
  return true;
}

// Valid only after BuildDocument has succeeded, which puts exactly one scan into data3D. The
// reference leads into document_ and ends when that is rebuilt.
e57::Element& DataSaver_E57::Scan() { return document_.root.Find("data3D")->children.front(); }

// Adds one field to the prototype and the matching entry to columns_. Both must grow together and
// in the same order, since the values are later matched to the prototype by position.
bool DataSaver_E57::AddFieldChild(int f, e57::Element& prototype) {
  const qel::AddField& header = userStruct.headers[f];
  const std::string name = qel::ToNarrow(header.Name());
  // A colon would be read as a namespace prefix, and the only prefix declared in the document is
  // the one added below.
  if (!e57::IsValidName(name) || name.find(':') != std::string::npos)
    return qel::Fail("The field name \"" + name + "\" is no E57 element name");
  const bool standard =
      std::find(kStandardFields.begin(), kStandardFields.end(), name) != kStandardFields.end();
  const std::string element = standard ? name : std::string(kExtensionPrefix) + ":" + name;
  // The coordinates and colours are already in the prototype, so a user field named "colorRed" is
  // refused here just like a second field of the same name.
  if (prototype.Find(element)) return qel::Fail("Two fields are named \"" + name + "\"");
  // A missing value is written as 0, so the limits must hold 0 whatever the points had.
  Column column;
  if (qel::IsIntegerType(header.dataType)) {
    const auto range = userStruct.GetRangeAs<std::int64_t>(f, qel::AbsoluteRange);
    // Values from 5 to 9 give the limits 0 to 9, and values from -7 to -2 give -7 to 0. SavePoint
    // refuses integers outside these limits, so the range in userStruct must already cover the
    // points to come.
    column = {true, std::min<std::int64_t>(range.min, 0), std::max<std::int64_t>(range.max, 0), {}, {}};
    prototype.Add(Element::MakeInteger(element, column.minimum, column.minimum, column.maximum));
  } else {
    const auto range = userStruct.GetRange(f, qel::AbsoluteRange);
    Element child = Element::MakeFloat(element, 0.0,
                                       header.dataType != static_cast<std::uint32_t>(qel::DataType::Double));
    child.realMinimum = std::min(range.min, 0.0);
    child.realMaximum = std::max(range.max, 0.0);
    // Written as a negated comparison so that a NaN limit, which compares false with everything,
    // also ends as the range 0 to 0.
    if (!(child.realMinimum <= child.realMaximum)) child.realMinimum = child.realMaximum = 0.0;
    child.real = child.realMinimum;
    prototype.Add(std::move(child));
  }
  columns_.push_back(std::move(column));
  return true;
}

bool DataSaver_E57::MakePoints(e57::Element& points, std::vector<e57::FieldCodec>& fields) {
  points.type = ElementType::CompressedVector;
  points.name = "points";
  Element prototype = Element::MakeStructure("prototype");
  for (const char* name : kCoordinates) prototype.Add(DoubleFloat(name, 0.0));
  for (const char* name : kColours) prototype.Add(Element::MakeInteger(name, 0, 0, 255));
  // Assigned anew, not appended to, because this runs twice for a file: once from CheckSettings
  // and once from SaveInitialHeaders. The first three entries stay real columns for the
  // coordinates.
  columns_.assign(kFixedColumns, {});
  for (std::size_t k = 3; k < kFixedColumns; ++k) columns_[k] = {true, 0, 255, {}, {}};
  for (int f = 0; f < userStruct.count && f < userStruct.headers.GetCount(); ++f)
    if (!AddFieldChild(f, prototype)) return false;
  // Turns the finished prototype into one codec per field; a prototype the library rejects becomes
  // a logged refusal here.
  try {
    fields = e57::PrototypeFields(prototype);
  } catch (const std::exception& e) {
    return qel::Fail(e.what());
  }
  points.Add(std::move(prototype));
  points.Add(Element::MakeVector("codecs", true));
  return true;
}

bool DataSaver_E57::BuildDocument(std::vector<e57::FieldCodec>& fields) {
  Element scan = Element::MakeStructure("vectorChild");
  scan.Add(Element::MakeString("guid", NewGuid()));
  // The empty element is added first and filled in place, so the points end up inside the scan
  // without a further copy or move.
  if (!MakePoints(scan.Add(Element{}), fields)) return false;
  scan.Add(IdentityPose());
  // A control character, which XML cannot carry, would fail the file only at its close.
  std::string title = qel::ToNarrow(qel::GetFileTitle(path));
  std::replace_if(
      title.begin(), title.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; }, ' ');
  scan.Add(Element::MakeString("name", std::move(title)));
  scan.Add(Element::MakeString("description", kDescription));

  document_ = {};
  document_.prefixes = {{kExtensionPrefix, kExtensionNamespace}};
  Element& root = document_.root;
  root = Element::MakeStructure("e57Root");
  root.Add(Element::MakeString("formatName", "ASTM E57 3D Imaging Data File"));
  root.Add(Element::MakeString("guid", kFileGuid));
  root.Add(Element::MakeInteger("versionMajor", 1));
  root.Add(Element::MakeInteger("versionMinor", 0));
  root.Add(Element::MakeVector("data3D", true)).Add(std::move(scan));
  root.Add(Element::MakeVector("images2D", true));
  return true;
}

// Builds the whole document as a trial, so that a bad field name or a duplicate is found before
// the file at the path is touched. The codecs are thrown away; SaveInitialHeaders builds
// everything again.
bool DataSaver_E57::CheckSettings() {
  std::vector<e57::FieldCodec> fields;
  return BuildDocument(fields);
}

bool DataSaver_E57::SaveInitialHeaders() {
  if (!file_) return qel::Fail("No file is open");
  std::vector<e57::FieldCodec> fields;
  if (!BuildDocument(fields)) return false;
  // The buffers get their full size before sources_ takes their addresses. Resizing them or
  // changing columns_ afterwards would leave those pointers dangling.
  for (Column& column : columns_) {
    if (column.integer)
      column.integers.resize(kBlockRecords);
    else
      column.reals.resize(kBlockRecords);
  }
  // Exactly one of the two pointers is set per column, which tells the block writer whether to
  // read integers or reals.
  sources_.assign(columns_.size(), {});
  for (std::size_t c = 0; c < columns_.size(); ++c)
    sources_[c] = columns_[c].integer ? e57::ConstColumn{columns_[c].integers.data(), nullptr}
                                      : e57::ConstColumn{nullptr, columns_[c].reals.data()};
  try {
    points_ = file_->StartPoints(std::move(fields));
  } catch (const std::exception& e) {
    return qel::Fail(qel::Site{499, "qpcd::DataSaver_E57::PrepareBuffers"}, e.what());
  }
  pending_ = 0;
  return true;
}

// The values go into slot pending_, which advances only at the end, so the next point overwrites
// whatever a refused one left there.
bool DataSaver_E57::SavePoint(const ColoredPoint& point) {
  if (!points_ || failed_ || pointsFinished_) return false;
  const std::size_t i = pending_;
  const qel::UserStructRecordRef fields = Fields();
  // Checked before anything is stored, so that a refused point leaves the block as it was.
  for (std::size_t c = kFixedColumns; c < columns_.size(); ++c) {
    Column& column = columns_[c];
    const int f = static_cast<int>(c - kFixedColumns);
    if (column.integer) {
      // Without a record FieldValue gives 0, which passes the check because the limits of an added
      // field include 0.
      const std::int64_t value = FieldValue<std::int64_t>(fields, f);
      if (value < column.minimum || value > column.maximum)
        return qel::Fail(qel::Site{298, "qpcd::DataSaver_E57::FlushNext"},
                         fmt::format("The value {} of field {} lies outside its range", value, f));
      column.integers[i] = value;
    } else {
      column.reals[i] = FieldValue<double>(fields, f);
    }
  }
  columns_[0].reals[i] = point.x;
  columns_[1].reals[i] = point.y;
  columns_[2].reals[i] = point.z;
  columns_[3].integers[i] = point.red;
  columns_[4].integers[i] = point.green;
  columns_[5].integers[i] = point.blue;
  ++pending_;
  // The point that fills the block also writes it, so a write failure is reported at that point
  // although it concerns the whole block.
  return pending_ < kBlockRecords || Flush();
}

bool DataSaver_E57::Flush() {
  if (pending_ == 0) return true;
  try {
    points_->Write(sources_, pending_);
  } catch (const std::exception& e) {
    // After a failed write the state of the binary section is unknown, so failed_ makes SavePoint
    // and SaveFinalHeaders refuse from here on.
    failed_ = true;
    return qel::Fail(qel::Site{298, "qpcd::DataSaver_E57::FlushNext"}, e.what());
  }
  pending_ = 0;
  return true;
}

bool DataSaver_E57::SaveFinalHeaders() {
  if (!points_ || failed_) return qel::Fail("The points could not be written");
  // A repeated call must not finish the section again or add a second cartesianBounds to the scan.
  if (pointsFinished_) return true;
  // Writes the last, partly filled block: with 10 points left over, only the first 10 slots of
  // each column are passed on.
  if (!Flush()) return false;
  try {
    points_->Finish();
  } catch (const std::exception& e) {
    // Completing the points is the last flush of the block writer.
    failed_ = true;
    return qel::Fail(qel::Site{298, "qpcd::DataSaver_E57::FlushNext"}, e.what());
  }
  pointsFinished_ = true;
  Element& scan = Scan();
  Element& points = *scan.Find("points");
  // The offset and count are taken once the section is finished; they reach the file with the XML
  // document at the close.
  points.fileOffset = points_->FileOffset();
  points.count = points_->RecordCount();
  Element bounds = Element::MakeStructure("cartesianBounds");
  constexpr std::array<const char*, 3> kAxes{"x", "y", "z"};
  for (std::size_t k = 0; k < 3; ++k) {
    bounds.Add(DoubleFloat((std::string(kAxes[k]) + "Minimum").c_str(), minimum[k]));
    bounds.Add(DoubleFloat((std::string(kAxes[k]) + "Maximum").c_str(), maximum[k]));
  }
  scan.Add(std::move(bounds));
  return true;
}

// Writes the XML document only if the points were finished; otherwise it lets go of the file and
// reports it as not completed. With no file open there is nothing to do and it succeeds.
bool DataSaver_E57::CloseFileImplement() {
  if (!file_) return true;
  bool done = false;
  if (pointsFinished_) {
    try {
      file_->Finish(document_);
      done = true;
    } catch (const std::exception& e) {
      points_.reset();
      file_.reset();
      return qel::Fail(qel::Site{96}, e.what());
    }
  }
  // The point writer was obtained from file_, so it is released first.
  points_.reset();
  file_.reset();
  return done || qel::Fail("The file was not completed");
}

}  // namespace qpcd
