/*
 * Walks the tuple list of a parsed XML grid, where the place of a tuple in the list, not its text,
 * decides its cell. LoadHeaders reads the corners, grid limits and start cell and sets the cursor;
 * LoadPoint then takes one line per call and advances position_ and gridIndex_ together. tuples_
 * is a view that owns no text, so document_ must stay loaded while points are read. Until
 * LoadHeaders first succeeds, ended_ keeps IsEof true.
 */
#include "qelpcllib/service/dataloaderssavers/dataloader/formats/xml_gsi/dataloader_xml_gsi.h"

#include <cmath>
#include <cstdint>

#include "qellibrary/log/log.h"
#include "qelpcllib/service/dataloaderssavers/formats/txt/textnumbers.h"
#include "qelpcllib/service/dataloaderssavers/keywords.h"

namespace qpcd {

namespace {

constexpr double kNoData = -9999.0;
constexpr double kCharactersPerTuple = 15.0;

/// The element at the end of a path of element names below `node`.
rapidxml::xml_node<char>* Path(rapidxml::xml_node<char>* node, std::initializer_list<GsiElement> path) {
  for (GsiElement e : path) node = XmlDocument::Child(node, GsiDemElementNames[e]);
  return node;
}

/// Two numbers separated by one character, as the grid elements hold them.
template <typename T, typename Parse>
bool TwoNumbers(rapidxml::xml_node<char>* node, T (&out)[2], Parse parse) {
  if (!node) return false;
  const std::string_view text = XmlDocument::Text(node);
  const auto a = parse(text, 0);
  if (!a.found) return false;
  // Exactly one character is skipped between the numbers: in "35.5 139" the first ends at 4 and
  // the second is parsed from 5. The output is written when both are found, so a failure leaves it
  // as it was.
  const auto b = parse(text, a.end + 1);
  if (!b.found) return false;
  out[0] = static_cast<T>(a.value);
  out[1] = static_cast<T>(b.value);
  return true;
}

/// Where a file that cannot be read as an elevation model is logged: under the reader of its encoding, as
/// hosts look such names up.
qel::Site LoadSite(GsiEncoding encoding) {
  return qel::Site{418, encoding == GsiEncoding::Utf8
                            ? qel::TemplateMemberName<wchar_t>("qpcd::DataLoader_Xml_GSI", "LoadHeaders")
                            : qel::TemplateMemberName<char>("qpcd::DataLoader_Xml_GSI", "LoadHeaders")};
}

constexpr bool IsLineEnd(char c) { return c == GsiSeparators[1] || c == GsiSeparators[2]; }

}  // namespace

bool DataLoader_Xml_GSI::DefineFields() {
  destination->Clear(true);
  destination->Build();
  return true;
}

bool DataLoader_Xml_GSI::LoadHeaders() {
  std::string error;
  MoveFilePointerToStart();
  if (!document_.Load(stream, error)) return qel::Fail(LoadSite(encoding_), error);
  if (!llToXy_) return qel::Fail("No latitude/longitude conversion is set");
  rapidxml::xml_node<char>* coverage = Path(document_.Root(), {GsiDem, GsiCoverage});
  rapidxml::xml_node<char>* envelope = Path(coverage, {GsiBoundedBy, GsiEnvelope});
  rapidxml::xml_node<char>* grid = Path(coverage, {GsiGridDomain, GsiGrid, GsiLimits, GsiGridEnvelope});
  rapidxml::xml_node<char>* tupleList = Path(coverage, {GsiRangeSet, GsiDataBlock, GsiTupleList});
  rapidxml::xml_node<char>* start = Path(coverage, {GsiCoverageFunction, GsiGridFunction, GsiStartPoint});
  std::int64_t low[2], high[2], first[2];
  if (!TwoNumbers(XmlDocument::Child(envelope, GsiDemElementNames[GsiLowerCorner]), lower_, ParseReal) ||
      !TwoNumbers(XmlDocument::Child(envelope, GsiDemElementNames[GsiUpperCorner]), upper_, ParseReal) ||
      !TwoNumbers(XmlDocument::Child(grid, GsiDemElementNames[GsiLow]), low, ParseInteger) ||
      !TwoNumbers(XmlDocument::Child(grid, GsiDemElementNames[GsiHigh]), high, ParseInteger) || !tupleList ||
      !TwoNumbers(start, first, ParseInteger))
    return qel::Fail(LoadSite(encoding_), "An element of the elevation model is missing");
  // Grid indices are 32-bit in the format; anything larger is damage and would overflow the cell index.
  for (const std::int64_t v : {low[0], low[1], high[0], high[1], first[0], first[1]})
    if (v < INT32_MIN || v > INT32_MAX) return qel::Fail("An elevation grid index out of range");
  // The grid indices are column, row.
  columns_ = high[0] - low[0] + 1;
  // The limits are inclusive: low 0,0 and high 224,149 give 225 columns and 150 rows.
  rows_ = high[1] - low[1] + 1;
  if (rows_ <= 0 || columns_ <= 0 || rows_ > INT32_MAX || columns_ > INT32_MAX)
    return qel::Fail("An elevation grid without rows or columns");
  tuples_ = XmlDocument::Text(tupleList);
  estimate_ = static_cast<std::int64_t>(std::ceil(static_cast<double>(tuples_.size()) / kCharactersPerTuple));
  position_ = 0;
  comma_ = tuples_.find(GsiSeparators[0]);
  ended_ = false;
  // With 225 columns a start of 3,2 gives 225 * 2 + 3 = 453. Both factors fit 32 bits, so the
  // 64-bit product cannot overflow.
  gridIndex_ = columns_ * first[1] + first[0];
  return true;
}

bool DataLoader_Xml_GSI::IsSurfaceType(std::string_view type) const {
  const auto& names = encoding_ == GsiEncoding::Utf8 ? GsiSurfaceTypeNamesUtf8 : GsiSurfaceTypeNamesShiftJis;
  for (std::string_view name : names)
    if (type == name) return true;
  return false;
}

bool DataLoader_Xml_GSI::IsEof() { return ended_ || position_ >= tuples_.size(); }

bool DataLoader_Xml_GSI::LoadPoint(ColoredPoint& point) {
  if (IsEof()) return false;
  while (position_ < tuples_.size() && IsLineEnd(tuples_[position_])) ++position_;
  // Lines without a comma must not each search the rest of the list: that made a damaged list quadratic.
  if (comma_ != std::string_view::npos && comma_ < position_)
    comma_ = tuples_.find(GsiSeparators[0], position_);
  const std::size_t comma = comma_;
  // Without a further comma no later line can hold a tuple, so reading ends here, trailing line
  // ends included.
  if (comma == std::string_view::npos) {
    ended_ = true;
    return false;
  }
  std::size_t lineEnd = position_;
  while (lineEnd < tuples_.size() && !IsLineEnd(tuples_[lineEnd])) ++lineEnd;
  bool valid = false;
  double height = 0.0;
  // A comma beyond lineEnd belongs to a later line, so this one is refused. The height is cut out
  // up to lineEnd so that parsing cannot run on into the next tuple.
  if (comma < lineEnd) {
    valid = IsSurfaceType(tuples_.substr(position_, comma - position_));
    const ParsedNumber<double> h = ParseReal(tuples_.substr(comma + 1, lineEnd - comma - 1), 0);
    height = h.value;
    valid = valid && h.found && height != kNoData;
  }
  position_ = lineEnd;
  if (valid) {
    // Index 453 with 225 columns gives row 2 and column 453 - 450 = 3. Unlike integer division,
    // floor also keeps the column at 0 or above for a negative index: -1 gives row -1, column 224.
    const double row = std::floor(static_cast<double>(gridIndex_) / static_cast<double>(columns_));
    const double column = static_cast<double>(gridIndex_) - static_cast<double>(columns_) * row;
    // With 150 rows between latitudes 35 and 36.5, row 2 lies at 36.5 - 2 / 150 * 1.5 = 36.48.
    point.x = upper_[0] - (row / static_cast<double>(rows_)) * (upper_[0] - lower_[0]);
    point.y = lower_[1] + (column / static_cast<double>(columns_)) * (upper_[1] - lower_[1]);
    point.z = height;
    // The function gets the address of x alone, so latitude must already be in x and longitude in
    // y before the call.
    llToXy_(&point.x);
    point.SetColor(128, 128, 128);
  }
  // Refused tuples use up a cell too; otherwise the later heights would move to the wrong cells.
  ++gridIndex_;
  return valid;
}

}  // namespace qpcd
