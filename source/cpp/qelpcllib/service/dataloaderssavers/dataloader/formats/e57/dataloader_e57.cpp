/*
 * Reads the scans of an E57 file as one run of points, in file order, passing over scans without
 * records. Records are pulled in blocks into one buffer per prototype field; LoadPoint decodes one
 * row, applies the scan's pose and, when the row was the block's last, fetches the next block or
 * sets up the next scan at once. The end is therefore known as soon as the last row has been used.
 * SetUpScan has to precede the first read of a scan, because it sizes the buffers and ties them to
 * the destination's fields.
 */
#include "qelpcllib/service/dataloaderssavers/dataloader/formats/e57/dataloader_e57.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>

#include "platform/platform.h"
#include "qellibrary/log/log.h"
#include "qellibrary/text/text.h"
#include "qelpcllib/service/dataloaderssavers/keywords.h"

namespace qpcd {

namespace {

using e57::Element;
using e57::ElementType;

constexpr std::array<std::string_view, 3> kCartesian{"cartesianX", "cartesianY", "cartesianZ"};
constexpr std::array<std::string_view, 3> kSpherical{"sphericalRange", "sphericalAzimuth",
                                                     "sphericalElevation"};
constexpr std::array<std::string_view, 3> kColours{"colorRed", "colorGreen", "colorBlue"};

// Coordinates and colours arrive in the point itself; every other field is an additional one.
bool IsCoreName(std::string_view name) {
  for (const auto* names : {&kCartesian, &kSpherical, &kColours})
    if (std::find(names->begin(), names->end(), name) != names->end()) return true;
  return false;
}

// The field name of an element name: everything up to its last ':' left out.
std::wstring FieldName(std::string_view elementName) {
  const auto colon = elementName.rfind(':');
  return qel::ToWide(colon == std::string_view::npos ? elementName : elementName.substr(colon + 1));
}

// The leaves of a prototype in stream order, depth first.
void CollectLeaves(const Element& element, std::vector<const Element*>& out) {
  // The order matters: SetUpScan pairs these leaves with the reader's fields by position, and a
  // different order would give a colour channel the limits of another field.
  if (element.type == ElementType::Structure || element.type == ElementType::Vector) {
    for (const Element& child : element.children) CollectLeaves(child, out);
    return;
  }
  out.push_back(&element);
}

std::vector<const Element*> PrototypeLeaves(const Element& scan) {
  std::vector<const Element*> leaves;
  const Element* points = scan.Find("points");
  const Element* prototype = points ? points->Find("prototype") : nullptr;
  if (prototype) CollectLeaves(*prototype, leaves);
  return leaves;
}

// The value range a leaf declares, in the units its values arrive in.
std::pair<double, double> DeclaredLimits(const Element& leaf) {
  switch (leaf.type) {
    case ElementType::Integer:
      return {static_cast<double>(leaf.minimum), static_cast<double>(leaf.maximum)};
    case ElementType::ScaledInteger: {
      // A negative scale turns the range round: 0 to 100 with scale -0.01 and offset 0 gives 0 and
      // -1, hence the sorting below.
      const double a = static_cast<double>(leaf.minimum) * leaf.scale + leaf.offset;
      const double b = static_cast<double>(leaf.maximum) * leaf.scale + leaf.offset;
      return {std::min(a, b), std::max(a, b)};
    }
    default:
      return {leaf.realMinimum, leaf.realMaximum};
  }
}

// Colour ranges of 0 to 256..65535, and 0 to 1 for a floating channel, are spread onto 0..255; any other
// range is clamped, since its values are bytes already or have no known scale.
double ColourFactor(const Element& scan, const Element& leaf, std::size_t channel) {
  auto [low, high] = DeclaredLimits(leaf);
  // The scan's own colour limits replace the leaf's range, but only as a numeric pair; a lone
  // minimum or maximum is ignored.
  if (const Element* limits = scan.Find("colorLimits")) {
    const std::string name(kColours[channel]);  // "colorRedMinimum" and so on
    const Element* minimum = limits->Find(name + "Minimum");
    const Element* maximum = limits->Find(name + "Maximum");
    if (minimum && maximum && minimum->IsNumeric() && maximum->IsNumeric()) {
      low = minimum->Number();
      high = maximum->Number();
    }
  }
  // A result of 0 tells ColourByte to clamp without scaling. A range of 0 to 65535 gives 1/257, so
  // 32768 becomes 127.502 and is rounded to 128; a range of 0 to 255 gives 0 and its values pass
  // as they are.
  if (low != 0.0) return 0.0;
  if (high >= 256.0 && high <= 65535.0) return 255.0 / high;
  if (high == 1.0 && leaf.type == ElementType::Float) return 255.0;
  return 0.0;
}

std::uint8_t ColourByte(double value, double factor) {
  // Scaled values are rounded, unscaled ones are cut by the cast at the end: 127.6 without a
  // factor becomes 127.
  if (factor > 0.0) value = std::round(value * factor);
  if (!(value > 0.0)) return 0;  // NaN too
  if (value >= 255.0) return 255;
  return static_cast<std::uint8_t>(value);
}

// The rotation of a quaternion (w, x, y, z), normalised first: q p q^-1 is the same for every multiple of q.
std::array<double, 9> RotationMatrix(double w, double x, double y, double z) {
  const double norm = std::sqrt(w * w + x * x + y * y + z * z);
  // A zero or non-finite quaternion has no direction to normalise and counts as no rotation.
  if (!(norm > 0.0) || !std::isfinite(norm)) return {1, 0, 0, 0, 1, 0, 0, 0, 1};
  w /= norm, x /= norm, y /= norm, z /= norm;
  // Stored row by row, as Decode multiplies it. With w = z = 0.7071 and x = y = 0, a quarter turn
  // about z, the first row is (0, -1, 0) and the second (1, 0, 0), so the point (1, 0, 0) moves to
  // (0, 1, 0).
  return {1 - 2 * (y * y + z * z), 2 * (x * y - w * z),     2 * (x * z + w * y),
          2 * (x * y + w * z),     1 - 2 * (x * x + z * z), 2 * (y * z - w * x),
          2 * (x * z - w * y),     2 * (y * z + w * x),     1 - 2 * (x * x + y * y)};
}

// Where a scan that cannot be set up or read is logged: a prototype field that is not a number where the
// buffers are bound to the fields, anything else where the scan is stepped through.
qel::Site ScanSite(const std::exception& e) {
  // The case is recognised by the exact message text; should that wording change, the error is
  // still logged, but under the other site.
  if (std::string_view(e.what()) == "prototype contains illegal type")
    return qel::Site{718, "qpcd::DataLoader_E57::PrepareBuffers"};
  return qel::Site{514, "qpcd::DataLoader_E57::ScanNext"};
}

double ChildNumber(const Element* parent, std::string_view name, double fallback) {
  // A missing parent is allowed, so a pose without a translation yields the fallback 0 for each
  // axis.
  const Element* child = parent ? parent->Find(name) : nullptr;
  return child && child->IsNumeric() ? child->Number() : fallback;
}

}  // namespace

DataLoader_E57::DataLoader_E57(qel::UserStruct* destination) : DataLoader_Base(destination) {}

DataLoader_E57::~DataLoader_E57() = default;

bool DataLoader_E57::OpenFileImplement(const std::wstring& filePath) {
  reader_.reset();
  file_.reset();
  // Stays true until LoadHeaders has found a scan with records, so a failed opening reads as
  // finished.
  ended_ = true;
  try {
    file_ = std::make_unique<e57::FileReader>(qel::platform::NativePath(filePath));
  } catch (const std::exception& e) {
    return qel::Fail(qel::Site{397}, e.what());
  }
  return true;
}

bool DataLoader_E57::CloseFileImplement() {
  reader_.reset();
  file_.reset();
  scans_.clear();
  ended_ = true;
  return DataLoader_Base::CloseFileImplement();
}

bool DataLoader_E57::LoadHeaders() {
  if (!file_) return qel::Fail("No file is open");
  const Element* data3D = file_->Root().Find("data3D");
  // Without a vector of scans, or without any scan in it, the file is refused: the opening names the
  // failure.
  if (!data3D || data3D->type != ElementType::Vector || data3D->children.empty()) return false;
  scans_.clear();
  for (const Element& scan : data3D->children) {
    if (scan.type != ElementType::Structure || !scan.Find("points"))
      return qel::Fail("A scan without points in " + qel::platform::NativePath(path));
    // These point into the element tree that file_ owns and must not be used once file_ is reset.
    scans_.push_back(&scan);
  }
  blockCount_ = blockIndex_ = 0;
  const std::size_t first = NextScanWithRecords(0);
  ended_ = first >= scans_.size();
  // A file whose scans are all empty opens successfully, with a count of 0 and the end already
  // reached.
  if (ended_) return true;
  try {
    SetUpScan(first);
  } catch (const std::exception& e) {
    ended_ = true;
    return qel::Fail(ScanSite(e), e.what());
  }
  // A failed first block has logged its cause.
  if (!Advance() && HasReadError()) return false;
  // Also reached when the declared records yield no row at all: Advance has then set ended_, and
  // the file opens as an empty one.
  return true;
}

void DataLoader_E57::SetUpScan(std::size_t index) {
  scanIndex_ = index;
  const Element& scan = *scans_[index];
  reader_.reset();
  reader_.emplace(file_->OpenPoints(*scan.Find("points")));
  const std::vector<const Element*> leaves = PrototypeLeaves(scan);
  const auto& fields = reader_->Fields();  // throws above for a field that is not numeric
  // Below, leaves[f] supplies the declared limits for fields[f], which is only right while both
  // lists have the same length and order.
  if (leaves.size() != fields.size())
    throw e57::Error("the prototype of scan " + std::to_string(index) + " is not understood");

  ScanLayout layout;
  leafNames_.clear();
  std::array<int, 3> cartesian{-1, -1, -1}, spherical{-1, -1, -1};
  int cartesianState = -1, sphericalState = -1;
  for (std::size_t f = 0; f < fields.size(); ++f) {
    const std::string& name = fields[f].name;
    const int b = static_cast<int>(f);
    for (std::size_t k = 0; k < 3; ++k) {
      if (name == kCartesian[k]) cartesian[k] = b;
      if (name == kSpherical[k]) spherical[k] = b;
      if (name == kColours[k]) layout.colour[k] = {b, ColourFactor(scan, *leaves[f], k)};
    }
    if (name == "cartesianInvalidState") cartesianState = b;
    if (name == "sphericalInvalidState") sphericalState = b;
    // An empty name marks a coordinate or colour, which MapFields passes over.
    leafNames_.push_back(IsCoreName(name) ? std::wstring() : FieldName(name));
  }
  const auto complete = [](const std::array<int, 3>& slots) {
    return std::all_of(slots.begin(), slots.end(), [](int s) { return s >= 0; });
  };
  // A full Cartesian triple wins over a full spherical one, and an incomplete triple is never
  // used. The invalid state is taken from the same system as the coordinates, since the other one
  // says nothing about them.
  if (complete(cartesian)) {
    layout.coordinates = cartesian;
    layout.invalidState = cartesianState;
  } else if (complete(spherical)) {
    layout.coordinates = spherical;
    layout.spherical = true;
    layout.invalidState = sphericalState;
  } else {
    throw e57::Error("scan " + std::to_string(index) + " has neither Cartesian nor spherical coordinates");
  }

  if (const Element* pose = scan.Find("pose")) {
    layout.hasPose = true;
    if (const Element* rotation = pose->Find("rotation"))
      layout.rotation = RotationMatrix(ChildNumber(rotation, "w", 1.0), ChildNumber(rotation, "x", 0.0),
                                       ChildNumber(rotation, "y", 0.0), ChildNumber(rotation, "z", 0.0));
    const Element* translation = pose->Find("translation");
    layout.translation = {ChildNumber(translation, "x", 0.0), ChildNumber(translation, "y", 0.0),
                          ChildNumber(translation, "z", 0.0)};
  }
  layout_ = std::move(layout);

  // Buffers no larger than the scan, since the maker opens each file several times.
  const std::size_t capacity =
      static_cast<std::size_t>(std::min<std::uint64_t>(reader_->RecordCount(), kBlockRecords));
  capacity_ = std::max<std::size_t>(capacity, 1);
  buffers_.resize(fields.size());
  columns_.assign(fields.size(), {});
  for (std::size_t f = 0; f < fields.size(); ++f) {
    Buffer& buffer = buffers_[f];
    // Integers get a buffer of their own because a double cannot hold every value beyond 2^53
    // exactly.
    buffer.integer = fields[f].type == ElementType::Integer;
    if (buffer.integer) {
      buffer.integers.resize(capacity);
      buffer.reals.clear();
      // Taken after the resize, which may move the storage; Read fills the buffer through this
      // pointer.
      columns_[f].integers = buffer.integers.data();
    } else {
      buffer.reals.resize(capacity);
      buffer.integers.clear();
      columns_[f].reals = buffer.reals.data();
    }
  }
  blockCount_ = blockIndex_ = 0;
  // During opening the destination's fields are not defined yet, so SetAddFieldIndices repeats
  // this for the first scan. For later scans this call is the one that counts.
  MapFields();
}

void DataLoader_E57::MapFields() {
  layout_.fieldBuffers.clear();
  scanNumberField_ = -1;
  if (!destination || destination->count <= 0) return;
  layout_.fieldBuffers.assign(static_cast<std::size_t>(destination->count), -1);
  for (std::size_t b = 0; b < leafNames_.size(); ++b) {
    if (leafNames_[b].empty()) continue;
    const int field = destination->FindField(leafNames_[b]);
    // The first leaf of a name keeps the field: "a:level" and "b:level" both become "level", and
    // the second is not read into it.
    if (field >= 0 && layout_.fieldBuffers[static_cast<std::size_t>(field)] < 0)
      layout_.fieldBuffers[static_cast<std::size_t>(field)] = static_cast<int>(b);
  }
  if (scans_.size() >= 2) scanNumberField_ = destination->FindField(std::wstring(E57ScanNumberName));
}

void DataLoader_E57::SetAddFieldIndices() {
  if (!destination) return;
  destination->Clear(true);
  std::vector<std::pair<std::wstring, qel::DataType>> fields;
  // Fields are collected over all scans because the record layout is fixed before the first point
  // is delivered. A field that is integer in one scan and floating or scaled in another becomes
  // Double for both.
  for (const Element* scan : scans_) {
    for (const Element* leaf : PrototypeLeaves(*scan)) {
      // A scan with a field that is not numeric fails when it is reached.
      if (!leaf->IsNumeric() || IsCoreName(leaf->name)) continue;
      const std::wstring name = FieldName(leaf->name);
      const qel::DataType type =
          leaf->type == ElementType::Integer ? qel::DataType::Int64 : qel::DataType::Double;
      const auto known =
          std::find_if(fields.begin(), fields.end(), [&](const auto& f) { return f.first == name; });
      if (known == fields.end())
        fields.emplace_back(name, type);
      else if (known->second != type)
        known->second = qel::DataType::Double;  // floating in any scan
    }
  }
  for (const auto& [name, type] : fields) destination->AppendField(qel::AddField(name, type));
  if (scans_.size() >= 2) destination->AppendField(qel::AddField(E57ScanNumberName, qel::DataType::Int16));
  if (!destination->Build()) qel::LogError("Cannot lay out the fields of " + qel::platform::NativePath(path));
  // Without a scan to read there is no layout to map.
  if (!ended_) MapFields();
}

std::int64_t DataLoader_E57::GetPointCountImplement() {
  if (!file_) return kUnknownPointCount;
  std::uint64_t total = 0;
  for (const Element* scan : scans_) {
    const std::uint64_t records = scan->Find("points")->count;
    // Comparing with the remaining room avoids a sum that could wrap. Records marked invalid are
    // included in the total, so fewer points than this may be delivered.
    if (records > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) - total)
      return kUnknownPointCount;
    total += records;
  }
  return static_cast<std::int64_t>(total);
}

std::size_t DataLoader_E57::NextScanWithRecords(std::size_t from) const {
  while (from < scans_.size() && scans_[from]->Find("points")->count == 0) ++from;
  return from;
}

// The base test would report the end at once, since this reader never opens the base class's
// stream.
bool DataLoader_E57::IsEof() { return ended_ || !file_; }

bool DataLoader_E57::Advance() {
  if (ended_ || !reader_) return false;
  try {
    // A loop, because a newly set up scan starts with an empty block and may itself deliver
    // nothing; it ends with a row ready at blockIndex_, at the last scan's end or on an error.
    while (blockIndex_ >= blockCount_) {
      blockIndex_ = 0;
      blockCount_ = reader_.value().Read(columns_, capacity_);
      if (blockCount_ > 0) break;
      // The scan is used up: on to the next one that has records. Scans without any are never looked at.
      const std::size_t next = NextScanWithRecords(scanIndex_ + 1);
      if (next >= scans_.size()) {
        ended_ = true;
        reader_.reset();
        return false;
      }
      SetUpScan(next);
    }
  } catch (const std::exception& e) {
    qel::LogError(ScanSite(e), e.what());
    MarkReadError();
    ended_ = true;
    reader_.reset();
    return false;
  }
  return true;
}

void DataLoader_E57::Decode(ColoredPoint& point, std::size_t i) const {
  const ScanLayout& s = layout_;
  double x = buffers_[static_cast<std::size_t>(s.coordinates[0])].Real(i);
  double y = buffers_[static_cast<std::size_t>(s.coordinates[1])].Real(i);
  double z = buffers_[static_cast<std::size_t>(s.coordinates[2])].Real(i);
  if (s.spherical) {
    const double range = x, azimuth = y, elevation = z;
    // Angles are in radians, with elevation measured up from the XY plane: range 10, azimuth 0 and
    // elevation pi/2 give (0, 0, 10) up to rounding.
    x = range * std::cos(elevation) * std::cos(azimuth);
    y = range * std::cos(elevation) * std::sin(azimuth);
    z = range * std::sin(elevation);
  }
  if (s.hasPose) {
    const auto& r = s.rotation;
    // Rotation comes first, then translation. The results go to separate variables because each
    // row needs the unrotated x, y and z.
    const double px = r[0] * x + r[1] * y + r[2] * z + s.translation[0];
    const double py = r[3] * x + r[4] * y + r[5] * z + s.translation[1];
    const double pz = r[6] * x + r[7] * y + r[8] * z + s.translation[2];
    x = px, y = py, z = pz;
  }
  point.x = x;
  point.y = y;
  point.z = z;
  std::uint8_t* bytes[3] = {&point.red, &point.green, &point.blue};
  for (std::size_t k = 0; k < 3; ++k) {
    const Channel& channel = s.colour[k];
    // Without a colour the point is grey, whatever the previous scan or file left.
    *bytes[k] = channel.buffer < 0
                    ? 128
                    : ColourByte(buffers_[static_cast<std::size_t>(channel.buffer)].Real(i), channel.factor);
  }

  if (!Wants(fieldMask, PointPart::Fields) || !destination || destination->count <= 0) return;
  unsigned char* record = destination->currentRecord.Data();
  // Fields can be appended after opening, as the front end does with "fileIndex", so the map may
  // be shorter than the field list.
  const std::size_t mapped = std::min(s.fieldBuffers.size(), static_cast<std::size_t>(destination->count));
  for (std::size_t f = 0; f < mapped; ++f) {
    const int field = static_cast<int>(f);
    if (field == scanNumberField_ || !IsWritableField(field)) continue;
    const int b = s.fieldBuffers[f];
    // The destination's type decides, not the buffer's: an integer leaf whose field was widened to
    // Double goes through Real. A field this scan lacks is set to 0, or the record would keep the
    // value of an earlier scan.
    if (qel::IsIntegerType(destination->headers[field].dataType)) {
      destination->SetInt64(b < 0 ? 0 : buffers_[static_cast<std::size_t>(b)].Integer(i), field, record,
                            false);
    } else {
      destination->SetValue(b < 0 ? 0.0 : buffers_[static_cast<std::size_t>(b)].Real(i), field, record,
                            false);
    }
  }
  // The number is the scan's position in the file from 0, with empty scans counted: if the second
  // of three is empty, points of the third carry 2.
  if (IsWritableField(scanNumberField_))
    destination->SetInt64(static_cast<std::int64_t>(scanIndex_), scanNumberField_, record, false);
}

bool DataLoader_E57::LoadPoint(ColoredPoint& point) {
  if (!file_ || ended_ || blockIndex_ >= blockCount_) return false;
  const std::size_t i = blockIndex_++;
  bool skipped = false;
  // Rows with a state of 2 or more are dropped, while 0 and 1 are delivered.
  if (layout_.invalidState >= 0)
    skipped = buffers_[static_cast<std::size_t>(layout_.invalidState)].Real(i) >= 2.0;
  if (!skipped) Decode(point, i);
  // Has to follow Decode, since it may overwrite the buffers and switch layout_ and scanIndex_ to
  // the next scan. If it meets an error, the row just decoded is still delivered and the error
  // shows through HasReadError.
  Advance();
  return !skipped;
}

}  // namespace qpcd
