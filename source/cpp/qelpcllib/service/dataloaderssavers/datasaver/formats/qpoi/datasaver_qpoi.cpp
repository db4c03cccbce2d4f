/*
 * Writes each point's memory image followed by its field record, behind a header and field
 * description that are rewritten at closing with the final bounds and count.
 */
#include "qelpcllib/service/dataloaderssavers/datasaver/formats/qpoi/datasaver_qpoi.h"

#include <algorithm>
#include <vector>

#include "qellibrary/log/log.h"

namespace qpcd {

bool DataSaver_Qpoi::SavePoint(const ColoredPoint& point) {
  stream.write(reinterpret_cast<const char*>(&point), sizeof point);
  const std::uint32_t bytes = userStruct.recordBytes;
  if (bytes > 0) {
    const qel::UserStructRecordRef fields = Fields();
    // A record shorter than announced would be read past its end, so it is replaced by zeros,
    // written in parts of at most 65536 bytes.
    if (IsSet(fields) && fields.description->recordBytes >= bytes) {
      stream.write(reinterpret_cast<const char*>(fields.record), bytes);
    } else {
      static const std::vector<char> zeros(1 << 16, 0);
      for (std::uint32_t left = bytes; left > 0;) {
        const std::uint32_t part = std::min<std::uint32_t>(left, static_cast<std::uint32_t>(zeros.size()));
        stream.write(zeros.data(), part);
        left -= part;
      }
    }
  }
  return !stream.fail();
}

bool DataSaver_Qpoi::SaveHeadersQpoi(std::uint64_t count) {
  MoveFilePointerToStart();
  header_ = QpoiHeader(minimum, maximum, count);
  if (!header_.SaveToFile(stream)) return qel::Fail(qel::Site{75});
  // The description must keep its size between both calls, or it would run into the first records.
  userStruct.Write(stream);
  stream.seekp(0, std::ios::end);
  return !stream.fail();
}

}  // namespace qpcd
