#include "qeltrimesh/service/waterflow/routerecords.h"

#include <cstring>

#include "qellibrary/log/log.h"

namespace qtrm {

bool QwfrFileHeader::LoadFromFile(std::istream& stream) {
  stream.read(reinterpret_cast<char*>(this), sizeof *this);
  // The signature is compared as a zero-terminated text: "qwfr" followed by anything else is refused.
  if (std::memcmp(signature, qel::kRouteSignature, sizeof signature) != 0) return qel::Fail(qel::Site{77});
  if (version >= 2) return qel::Fail(qel::Site{82});
  if (version == 0) return qel::Fail(qel::Site{87});
  // A header cut short is refused by the caller's line alone.
  return static_cast<bool>(stream);
}

}  // namespace qtrm
