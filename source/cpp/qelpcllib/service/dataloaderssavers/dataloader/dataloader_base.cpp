/*
 * Holds what the formats share in reading a point file: a fixed opening sequence, a buffered
 * binary stream, and the state that separates the end of a file from an error. Opening runs the
 * format's hooks in the order file, headers, fields, indices, count, and stops at the first
 * failure, so a later hook can build on the parsed headers. The default hooks work on the stream;
 * a format that reads by other means has to replace the end test along with them.
 */
#include "qelpcllib/service/dataloaderssavers/dataloader/dataloader_base.h"

#include "platform/platform.h"
#include "qellibrary/log/log.h"

namespace qpcd {

namespace {
// Small records are read one by one; a large stream buffer keeps that to one system call per quarter MiB.
constexpr std::size_t kStreamBufferBytes = std::size_t{256} * 1024;
}  // namespace

DataLoader_Base::~DataLoader_Base() {
  if (stream.is_open()) stream.close();
}

bool DataLoader_Base::OpenFile(const std::wstring& filePath, std::uint64_t mask) {
  fieldMask = mask;
  pointCount = kUnknownPointCount;
  path = filePath;
  readError_ = false;
  if (!OpenFileImplement(filePath)) return qel::Fail(qel::Site{65});
  if (!LoadHeaders()) return qel::Fail(qel::Site{70});
  if (!DefineFields()) return qel::Fail(qel::Site{75});
  SetAddFieldIndices();
  pointCount = GetPointCountImplement();
  // A format that answers -1 still counts as known, so GetPointCount then returns -1 without
  // logging.
  pointCountKnown = true;
  return true;
}

std::int64_t DataLoader_Base::GetPointCount() const {
  if (!pointCountKnown) {
    qel::LogError(qel::Site{48});
    return kUnknownPointCount;
  }
  return pointCount;
}

bool DataLoader_Base::MoveFilePointerToStart() {
  // seekg does nothing on a stream whose fail flag is set, so the flags go first.
  stream.clear();
  stream.seekg(0, std::ios::beg);
  if (stream.fail()) return qel::Fail(qel::Site{138});
  return true;
}

bool DataLoader_Base::HasReadError() const { return readError_ || stream.bad(); }

bool DataLoader_Base::GetRangeFromHeader(qel::TMinMax2d<double>&) { return false; }

bool DataLoader_Base::IsEof() {
  // A failed stream delivers nothing more, whether it met the end or an error.
  return readError_ || !stream.is_open() || stream.eof() || stream.fail();
}

bool DataLoader_Base::OpenFileImplement(const std::wstring& filePath) {
  if (stream.is_open()) stream.close();
  stream.clear();
  if (!streamBuffer_) streamBuffer_ = std::make_unique<char[]>(kStreamBufferBytes);
  // The buffer must be given before the file is opened to take effect.
  stream.rdbuf()->pubsetbuf(streamBuffer_.get(), kStreamBufferBytes);
  stream.open(qel::platform::NativePath(filePath), std::ios::in | std::ios::binary);
  if (!stream.is_open()) return qel::Fail(qel::Site{113});
  return true;
}

bool DataLoader_Base::CloseFileImplement() {
  if (stream.is_open()) stream.close();
  pointCountKnown = false;
  return true;
}

std::optional<std::uint64_t> DataLoader_Base::StreamSize() {
  if (!stream.is_open()) return std::nullopt;
  const bool wasEof = stream.eof();
  // Telling and seeking need a stream without a fail flag. The end flag is put back at the bottom,
  // so asking for the size does not revive a reading that had met its end.
  stream.clear();
  const std::streamoff here = stream.tellg();
  stream.seekg(0, std::ios::end);
  const std::streamoff end = stream.tellg();
  stream.seekg(here, std::ios::beg);
  if (stream.fail() || end < 0 || here < 0) return std::nullopt;
  if (wasEof) stream.setstate(std::ios::eofbit);
  return static_cast<std::uint64_t>(end);
}

void DataLoader_Base::SetReadError(std::source_location where) {
  // Only the first error is logged; later calls leave the flag set and stay silent.
  if (!readError_) qel::LogError("Read error in " + qel::platform::NativePath(path), where);
  readError_ = true;
}

}  // namespace qpcd
