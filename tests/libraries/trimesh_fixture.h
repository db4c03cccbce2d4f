#pragma once
// A small mesh file written byte by byte, as the host tests open it.

#include <filesystem>
#include <string>

#include "qelpcllib/qpcd_fixture.h"

namespace qel::test {

/// A version-5 mesh of 3 x 3 blocks of 10 m with one triangle in blocks (0, 0) and (2, 1); `samePosition`
/// puts the second block's data position on the first's.
qpcd::test::Bytes MeshBytes(bool samePosition);

/// The mesh of MeshBytes as "<name>.qtm" with its overview companion "<name>.qpcz" in the test folder.
std::filesystem::path WriteMesh(const std::string& name, bool samePosition = false);

}  // namespace qel::test
