#include "qeltrimesh/service/waterflow/routerecords.h"

#include <cstring>

#include "qellibrary/log/log.h"

namespace qtrm {

bool QwfrFileHeader::LoadFromFile(std::istream& stream) {
  stream.read(reinterpret_cast<char*>(this), sizeof *this);
  if (!stream) return qel::Fail();
  // The signature is compared as a zero-terminated text: "qwfr" followed by anything else is refused.
  if (std::memcmp(signature, "qwfr", 5) != 0) return qel::Fail();
  if (version >= 2) return qel::Fail();
  if (version == 0) return qel::Fail();
  return true;
}

}  // namespace qtrm
