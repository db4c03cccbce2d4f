#pragma once
// The signatures that the libraries' own kinds of file begin with, each defined once: every format checks
// and writes its own from here, and the output guard knows an open file of those kinds by the same bytes.
// Block files and overviews carry none.

#include <array>
#include <string_view>

namespace qel {

inline constexpr char kTriMeshSignature[4] = {'q', 't', 'm', '\0'};
inline constexpr char kRouteSignature[5] = {'q', 'w', 'f', 'r', '\0'};
inline constexpr char kContourSignature[5] = {'q', 'c', 't', 'r', '\0'};
/// Three bytes, no terminating zero.
inline constexpr char kPyramidSignature[3] = {'Q', 'B', 'R'};
/// The 26 characters of the tri-polygon signature; the file stores them with one terminating zero byte.
inline constexpr char kTriPolygonSignature[] = "QEL Triangle Polygons File";

/// Every signature above, each with the bytes that a file of its kind begins with.
inline constexpr std::array<std::string_view, 5> kLibrarySignatures = {
    std::string_view(kTriMeshSignature, sizeof kTriMeshSignature),
    std::string_view(kRouteSignature, sizeof kRouteSignature),
    std::string_view(kContourSignature, sizeof kContourSignature),
    std::string_view(kPyramidSignature, sizeof kPyramidSignature),
    std::string_view(kTriPolygonSignature, sizeof kTriPolygonSignature)};
/// The bytes to read from a file's start to tell its kind.
inline constexpr std::size_t kLongestSignature = sizeof kTriPolygonSignature;

}  // namespace qel
