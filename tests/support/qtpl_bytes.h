#pragma once
// Tri-polygon files for tests, written byte by byte from the stored layout, independently of the library's
// own records.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace qel::test {

/// A point as stored: position, colour in file order (blue, green, red), flags.
struct FilePoint {
  double x = 0, y = 0, z = 0;
  std::uint8_t b = 0, g = 0, r = 0;  ///< File order.
  std::uint8_t flags = 0;
};
/// A triangle as stored: indices, default-colour flag, own colour in file order, flags (bit 0 hidden).
struct FileTriangle {
  std::int32_t a = 0, b = 0, c = 0;
  std::uint8_t useDefault = 0;
  std::uint8_t blue = 0, green = 0, red = 0;  ///< File order.
  std::uint8_t flags = 0;
};

/// The file's bytes: signature, version, counts, tables, then `trailing`.
inline std::string QtplBytes(const std::vector<FilePoint>& points, const std::vector<FileTriangle>& triangles,
                             std::int32_t version = 0, const std::string& trailing = {}) {
  std::string out = "QEL Triangle Polygons File";
  out.push_back('\0');
  const auto put = [&out]<typename T>(T value) {
    char bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    out.append(bytes, sizeof(T));
  };
  put(version);
  put(static_cast<std::uint32_t>(points.size()));
  put(static_cast<std::uint32_t>(triangles.size()));
  for (const FilePoint& p : points) {
    put(p.x), put(p.y), put(p.z);
    put(p.b), put(p.g), put(p.r), put(p.flags);
  }
  for (const FileTriangle& t : triangles) {
    put(t.a), put(t.b), put(t.c), put(t.useDefault);
    put(t.blue), put(t.green), put(t.red), put(t.flags);
  }
  return out + trailing;
}

}  // namespace qel::test
