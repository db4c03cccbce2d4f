/*
 * Picks a reader by file format and passes its points on one at a time, after moving them into the
 * target frame, checking them and adding them to running statistics. A run goes OpenFile,
 * LoadNextPoint until it returns false, then CloseFile. The reader is given the address of the
 * loader's userStruct, so the fields and the current record are shared between the two. For XML
 * the start of the file is read first, because the root element decides which reader is made.
 */
#include "qelpcllib/service/dataloaderssavers/dataloader/dataloader.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/platform.h"
#include "qellibrary/log/log.h"
#include "qelpcllib/service/dataloaderssavers/dataloader/formats/e57/dataloader_e57.h"
#include "qelpcllib/service/dataloaderssavers/dataloader/formats/las/dataloader_las.h"
#include "qelpcllib/service/dataloaderssavers/dataloader/formats/poi/dataloader_poi.h"
#include "qelpcllib/service/dataloaderssavers/dataloader/formats/qpcd/dataloader_qpcd.h"
#include "qelpcllib/service/dataloaderssavers/dataloader/formats/qpoi/dataloader_qpoi.h"
#include "qelpcllib/service/dataloaderssavers/dataloader/formats/txt/dataloader_txt.h"
#include "qelpcllib/service/dataloaderssavers/dataloader/formats/xml_gsi/dataloader_xml_gsi.h"
#include "qelpcllib/service/dataloaderssavers/dataloader/formats/xml_landxml/dataloader_xml_landxml.h"

namespace qpcd {

namespace {

constexpr int kXmlTokensLooked = 10;
constexpr std::wstring_view kFileIndexName = L"fileIndex";

/// Calls `f` with each of the first ten whitespace-separated tokens until it returns true. Only the start of
/// the file is looked at, so that a file without white space cannot make a token of its whole size.
template <typename F>
void ForFirstTokens(const std::wstring& path, F&& f) {
  constexpr std::size_t kLookedAt = std::size_t{64} * 1024;
  std::ifstream file(qel::platform::NativePath(path), std::ios::in | std::ios::binary);
  if (!file.is_open()) return;
  std::string start(kLookedAt, '\0');
  file.read(start.data(), static_cast<std::streamsize>(start.size()));
  // A file shorter than the buffer ends the read early; gcount still gives the bytes that arrived,
  // and without this cut the zero bytes of the buffer would enter the tokens.
  start.resize(static_cast<std::size_t>(std::max<std::streamsize>(file.gcount(), 0)));
  std::istringstream tokens(start);
  std::string token;
  for (int i = 0; i < kXmlTokensLooked && tokens >> token; ++i)
    if (f(token)) return;
}

}  // namespace

// The reader was given the addresses of userStruct and lasInfo, so it goes first, while these
// members still exist.
DataLoader::~DataLoader() { reader_.reset(); }

// isOpen_ is set last: after a failed reader open reader_ is already in place, but GetPointCount
// and CloseFile still refuse. The file index field can only be added once the reader has opened
// the file, since it is appended to the reader's fields.
bool DataLoader::OpenFile(const std::wstring& path, std::uint64_t fieldMask) {
  if (!InitializeLoader(path)) return qel::Fail(qel::Site{178});
  if (!reader_->OpenFile(path, fieldMask)) return qel::Fail(qel::Site{183});
  if (addFileIndexField) AddFileIndexField();
  isOpen_ = true;
  return true;
}

bool DataLoader::InitializeLoader(const std::wstring& path) {
  format = GetPointFileFormat(path);
  std::unique_ptr<DataLoader_Base> made;
  switch (format) {
    case FormatPoi:
      made = std::make_unique<DataLoader_Poi>(&userStruct);
      break;
    case FormatDat:
      made = std::make_unique<DataLoader_Dat_Kalv2>(&userStruct);
      break;
    case FormatLas:
      made = std::make_unique<DataLoader_Las>(&userStruct, &lasInfo, false);
      break;
    case FormatDbr2:
    case FormatElas:
      made = std::make_unique<DataLoader_Las>(&userStruct, &lasInfo, true);
      break;
    case FormatText:
      made = std::make_unique<DataLoader_Txt>(&userStruct, textColumns, txtReaderSettings);
      break;
    case FormatXml:
      switch (DetectXmlRoot(path)) {
        case 1: {
          const std::string encoding = DetectXmlEncoding(path);
          if (encoding == "UTF-8")
            made = std::make_unique<DataLoader_Xml_GSI>(&userStruct, GsiEncoding::Utf8, llToXyFunction);
          else if (encoding == "Shift_JIS")
            made = std::make_unique<DataLoader_Xml_GSI>(&userStruct, GsiEncoding::ShiftJis, llToXyFunction);
          else
            // The numbered lines carry no text: the reason stands before them.
            return qel::Fail("the XML encoding \"" + encoding + "\" is not read: UTF-8 and Shift_JIS are") ||
                   qel::Fail(qel::Site{384});
          break;
        }
        case 2:
          made = std::make_unique<DataLoader_Xml_LandXml>(&userStruct);
          break;
        default:
          return qel::Fail("the XML file begins with neither a LandXML nor a Dataset element") ||
                 qel::Fail(qel::Site{390});
      }
      break;
    case FormatQpoi:
      made = std::make_unique<DataLoader_Qpoi>(&userStruct, activePointQualifier);
      break;
    case FormatDbr:
      made = std::make_unique<DataLoader_Dbr>(&userStruct);
      break;
    case FormatQpcd:
      made = std::make_unique<DataLoader_Qpcd>(&userStruct, activePointQualifier);
      break;
    case FormatE57:
      made = std::make_unique<DataLoader_E57>(&userStruct);
      break;
    default:
      return qel::Fail(qel::Site{407});
  }
  // The former reader is replaced only here, after a new one was made; an unread format or XML
  // root returns earlier and leaves it in place.
  reader_ = std::move(made);
  isOpen_ = false;
  fileIndexField = -1;
  allSameColour = true;
  return true;
}

// False stands for the end, a reader failure, a refusing transformFunction or a bad coordinate;
// IsEof and HasReadError tell what the reader itself met. A refused point is not counted and
// touches neither the field ranges nor the colour test.
bool DataLoader::LoadNextPoint(ColoredPoint& point) {
  if (!reader_ || !reader_->LoadPoint(point)) return false;
  // transformFunction takes precedence: when it is set, the matrix is not applied and readRange is
  // not updated.
  if (transformFunction) {
    if (!transformFunction(&point.x)) return false;
  } else if (applyMatrix) {
    // readRange holds plan coordinates as read, so it is widened before the matrix changes them.
    // Non-finite values are kept out here because they are refused only further down.
    if (std::isfinite(point.x) && std::isfinite(point.y)) readRange.Update({point.x, point.y});
    qel::TPoint3d<double> p{point.x, point.y, point.z};
    matrix.TransformPoint(p);
    point.x = p.x;
    point.y = p.y;
    point.z = p.z;
  }
  if (!KeepsFlagByte(format)) point.flags = kActiveWithoutKind;
  // Tested after the transformation, so that a NaN it produces is caught as well as one from the
  // file.
  if (std::isnan(point.x) || std::isnan(point.y) || std::isnan(point.z)) return qel::Fail(qel::Site{265});
  // An infinite coordinate would break the range and the block grid as surely as a NaN.
  if (!std::isfinite(point.x) || !std::isfinite(point.y) || !std::isfinite(point.z))
    return qel::Fail("A point with an infinite coordinate");
  // Without the fields bit the record is not filled, so there is nothing to widen the ranges with.
  if (Wants(reader_->GetFieldMask(), PointPart::Fields) && userStruct.count > 0) {
    // The index is limited before the cast, so that 3000000000 becomes 2147483647 and not a
    // negative number. It must be in the record before the ranges are updated, or its own range
    // would miss it.
    if (fileIndexField >= 0 && fileIndexField < userStruct.count &&
        userStruct.headers[fileIndexField].isConstant == 0)
      userStruct.SetInt32(static_cast<std::int32_t>(std::min<std::uint32_t>(fileIndexValue, 0x7FFFFFFF)),
                          fileIndexField, userStruct.currentRecord.Data(), false);
    userStruct.UpdateRangesFromCurrentRecord();
  }
  const QRGB colour{point.red, point.green, point.blue};
  // The first point only sets the reference colour. Once a later point differs, allSameColour
  // stays false until InitializeLoader sets it again.
  if (loadedCount == 0)
    firstColour = colour;
  else if (allSameColour && !(colour == firstColour))
    allSameColour = false;
  ++loadedCount;
  return true;
}

// Without a reader this is true, so a loop that waits for the end also stops when nothing was
// opened.
bool DataLoader::IsEof() const { return !reader_ || reader_->IsEof(); }

bool DataLoader::HasReadError() const { return reader_ && reader_->HasReadError(); }

std::uint64_t DataLoader::GetPointCount() const {
  if (!isOpen_ || !reader_) {
    qel::LogError(qel::Site{297});
    return 0;
  }
  return static_cast<std::uint64_t>(reader_->GetPointCount());
}

bool DataLoader::CloseFile() {
  // If the reader fails to close, it is kept and isOpen_ stays true.
  if (!isOpen_ || !reader_) return qel::Fail(qel::Site{201});
  if (!reader_->CloseFileImplement()) return qel::Fail(qel::Site{206});
  reader_.reset();
  isOpen_ = false;
  return true;
}

void DataLoader::AddFileIndexField() {
  // The reader's fields by name, then "fileIndex" unless the file already has it.
  qel::UserStruct merged;
  for (int i = 0; i < userStruct.count && i < userStruct.headers.GetCount(); ++i)
    merged.AppendField(userStruct.headers[i]);
  merged.AppendField(qel::AddField(kFileIndexName, qel::DataType::Uint8));
  // On failure userStruct is untouched and fileIndexField keeps the -1 from InitializeLoader, so
  // LoadNextPoint writes no index.
  if (!merged.Build()) return;
  merged.ResetRanges();
  qel::UserStruct::CopyRangesFrom(userStruct, merged);
  // Assigned in place: the reader was given the address of userStruct, which must stay the same.
  userStruct = merged;
  // Looked up by name, as the field need not be the last: a file with the fields a, fileIndex, b
  // gives 1.
  fileIndexField = userStruct.FindField(std::wstring(kFileIndexName));
}

// Returns 1 for Dataset, 2 for LandXML and 0 for neither. Tokens must match whole: in <?xml
// version="1.0" encoding="UTF-8"?> <LandXML xmlns=... the fourth token matches and gives 2.
std::int32_t DataLoader::DetectXmlRoot(const std::wstring& path) {
  std::int32_t root = 0;
  ForFirstTokens(path, [&](const std::string& token) {
    if (token == "<Dataset") root = 1;
    if (token == "<LandXML") root = 2;
    return root != 0;
  });
  return root;
}

// An empty result means no encoding was found among the tokens looked at; InitializeLoader then
// refuses a Dataset file.
std::string DataLoader::DetectXmlEncoding(const std::wstring& path) {
  std::string encoding;
  bool found = false;
  ForFirstTokens(path, [&](const std::string& token) {
    const std::size_t quote = token.find('"');
    if (quote == std::string::npos || token.compare(0, quote, "encoding=") != 0 || quote != 9) return false;
    const std::size_t end = token.find('"', quote + 1);
    // For encoding="UTF-8"?> the quotes are at 9 and 15, so 5 characters from 10 on are taken:
    // UTF-8. Without a closing quote the rest of the token is taken.
    encoding = token.substr(quote + 1, end == std::string::npos ? std::string::npos : end - quote - 1);
    found = true;
    return true;
  });
  return found ? encoding : std::string();
}

}  // namespace qpcd
