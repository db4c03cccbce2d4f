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
  if (!stream) return qel::Fail();
  stream.read(reinterpret_cast<char*>(this), sizeof *this);
  if (stream.fail()) return qel::Fail("The qpoi header is cut short");
  if (std::memcmp(signature, "qpoi", 5) != 0) return qel::Fail();
  if (version > 0) return qel::Fail();
  if (gap < 0) return qel::Fail("A negative gap after the qpoi header");
  stream.seekg(gap, std::ios::cur);
  if (stream.fail()) return qel::Fail();
  return true;
}

bool QpoiHeader::SaveToFile(std::ostream& stream) const {
  if (!stream) return qel::Fail();
  stream.write(reinterpret_cast<const char*>(this), sizeof *this);
  stream.seekp(gap, std::ios::cur);
  if (stream.fail()) return qel::Fail();
  return true;
}

}  // namespace qpcd
