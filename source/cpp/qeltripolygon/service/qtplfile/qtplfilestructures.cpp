#include "qeltripolygon/service/qtplfile/qtplfilestructures.h"

#include "qellibrary/log/log.h"

namespace qtrp {

bool QtplFileHeader::Load(std::istream& stream) {
  record_ = Record{};
  stream.read(reinterpret_cast<char*>(&record_), sizeof(record_));
  if (stream.fail()) return qel::Fail("The file is shorter than a tri-polygon header");
  // The signature is a zero-terminated string: compare up to and including its first zero byte.
  for (std::size_t i = 0; i < sizeof(kQtplSignature); ++i) {
    if (record_.signature[i] != kQtplSignature[i]) return qel::Fail(qel::Site{60});
  }
  if (GetVersion() > 0) return qel::Fail(qel::Site{65});
  return true;
}

bool QtplFileHeader::Save(std::ostream& stream) const {
  stream.write(reinterpret_cast<const char*>(&record_), sizeof(record_));
  return !stream.fail();
}

}  // namespace qtrp
