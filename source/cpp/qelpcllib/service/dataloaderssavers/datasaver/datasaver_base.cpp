/*
 * Runs the steps common to the point writers around the virtual operations of a format. MakeFile
 * prepares and checks the settings, creates the file and writes the first headers; SaveNextPoint
 * keeps the count and range that the final headers need; CloseFile writes those headers before
 * closing.
 */
#include "qelpcllib/service/dataloaderssavers/datasaver/datasaver_base.h"

#include <algorithm>
#include <cfloat>

#include "platform/platform.h"
#include "qellibrary/files/paths.h"
#include "qellibrary/files/replacingfile.h"
#include "qellibrary/log/log.h"

namespace qpcd {

namespace {
constexpr std::uint64_t kDiskFullBytes = 1048576;
constexpr std::size_t kStreamBufferBytes = std::size_t{256} * 1024;
}  // namespace

DataSaver_Base::~DataSaver_Base() {
  // Virtual dispatch no longer reaches a derived class here, so this closes only the base stream;
  // a writer with a file of its own must release it itself.
  if (isOpen) CloseFileImplement();
}

SaveResult DataSaver_Base::MakeFile(const std::wstring& filePath) {
  path = filePath;
  // Inverted limits let the first point set both ends: after x = 5 alone, minimum[0] and
  // maximum[0] are both 5.
  std::fill_n(minimum, 3, DBL_MAX);
  std::fill_n(maximum, 3, -DBL_MAX);
  PrepareFields();
  if (!CheckSettings()) {
    qel::LogError(qel::Site{83});
    return SaveResult::Error;
  }
  if (!CreateFileImplement(filePath)) {
    qel::LogError(qel::Site{74});
    return SaveResult::Error;
  }
  if (SaveInitialHeaders()) {
    isOpen = true;
    return SaveResult::Success;
  }
  // The cause of a failed write is inferred from the space left, not from the stream.
  if (IsDiskFull()) return SaveResult::DiskFull;
  qel::LogError(qel::Site{83});
  return SaveResult::Error;
}

SaveResult DataSaver_Base::SaveNextPoint(const ColoredPoint& point) {
  if (SavePoint(point)) {
    ++savedCount;
    const double xyz[3] = {point.x, point.y, point.z};
    for (int i = 0; i < 3; ++i) {
      minimum[i] = std::min(minimum[i], xyz[i]);
      maximum[i] = std::max(maximum[i], xyz[i]);
    }
    return SaveResult::Success;
  }
  if (IsDiskFull()) return SaveResult::DiskFull;
  qel::LogError(qel::Site{119});
  return SaveResult::Error;
}

bool DataSaver_Base::CloseFile() {
  if (!isOpen) return true;
  if (!SaveFinalHeaders()) return qel::Fail(qel::Site{98});
  if (!CloseFileImplement()) return qel::Fail(qel::Site{103});
  isOpen = false;
  return true;
}

bool DataSaver_Base::MoveFilePointerToStart() {
  stream.seekp(0, std::ios::beg);
  if (stream.fail()) return qel::Fail(qel::Site{162});
  return true;
}

bool DataSaver_Base::CreateFileImplement(const std::wstring& filePath) {
  if (stream.is_open()) stream.close();
  stream.clear();
  if (!streamBuffer_) streamBuffer_ = std::make_unique<char[]>(kStreamBufferBytes);
  // Set before open, because common library implementations ignore a buffer given to a file that
  // is already open.
  stream.rdbuf()->pubsetbuf(streamBuffer_.get(), kStreamBufferBytes);
  stream.open(qel::platform::NativePath(filePath), std::ios::out | std::ios::binary | std::ios::trunc);
  if (!stream.is_open()) {
    qel::LogNotCreated(filePath);
    return qel::Fail(qel::Site{136});
  }
  return true;
}

bool DataSaver_Base::CloseFileImplement() {
  if (stream.is_open()) stream.close();
  // The fail state is sticky, so an earlier failed write is reported here as well as a failed
  // close.
  return !stream.fail();
}

bool DataSaver_Base::IsDiskFull() const {
  const auto free = qel::FreeDiskSpaceFor(path);
  return free && *free <= kDiskFullBytes;
}

}  // namespace qpcd
