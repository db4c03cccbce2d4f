#include "qelpcllib/service/dataloaderssavers/formats/qpoi/structures_qpoi.h"

#include <cfloat>
#include <cstring>

#include "qellibrary/log/log.h"

namespace qpcd {

QpoiHeader::QpoiHeader() {
  for (int i = 0; i < 3; ++i) {
    minimum[i] = DBL_MAX;
    maximum[i] = -DBL_MAX;
  }
}

QpoiHeader::QpoiHeader(const double min[3], const double max[3], std::uint64_t pointCount)
    : count(pointCount) {
  for (int i = 0; i < 3; ++i) {
    minimum[i] = min[i];
    maximum[i] = max[i];
  }
}

bool QpoiHeader::LoadFromFile(std::istream& stream) {
  if (!stream) return qel::Fail(qel::Site{101});
  stream.read(reinterpret_cast<char*>(this), sizeof *this);
  // The signature and the version are judged on what could be read; a header cut short then fails where
  // the gap is passed over.
  if (std::memcmp(signature, "qpoi", 5) != 0) return qel::Fail(qel::Site{108});
  if (version > 0) return qel::Fail(qel::Site{113});
  if (stream.fail()) return qel::Fail(qel::Site{120});
  if (gap < 0) return qel::Fail("A negative gap after the qpoi header");
  stream.seekg(gap, std::ios::cur);
  if (stream.fail()) return qel::Fail(qel::Site{120});
  return true;
}

bool QpoiHeader::SaveToFile(std::ostream& stream) const {
  if (!stream) return qel::Fail(qel::Site{131});
  stream.write(reinterpret_cast<const char*>(this), sizeof *this);
  stream.seekp(gap, std::ios::cur);
  if (stream.fail()) return qel::Fail(qel::Site{140});
  return true;
}

}  // namespace qpcd
