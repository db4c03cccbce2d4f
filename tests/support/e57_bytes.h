#pragma once
// E57 files for tests, laid down byte by byte: the XML of a file of one scan, whose prototype and stated
// record count a test chooses.

#include <cstdint>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace qel::test {

/// The XML section of an E57 file of one scan whose points, `recordCount` of them as stated, have the
/// prototype's fields (`prototype`, XML elements) and lie in a compressed vector at file offset 48;
/// `rootAttributes` go into the root element, after its namespace.
inline std::string OneScanE57Xml(std::string_view prototype, std::uint64_t recordCount,
                                 std::string_view rootAttributes = {}) {
  return fmt::format(R"(<?xml version="1.0" encoding="UTF-8"?>
<e57Root type="Structure" xmlns="http://www.astm.org/COMMIT/E57/2010-e57-v1.0"{}>
  <formatName type="String">ASTM E57 3D Imaging Data File</formatName>
  <guid type="String">file-0</guid>
  <versionMajor type="Integer">1</versionMajor>
  <versionMinor type="Integer">0</versionMinor>
  <data3D type="Vector" allowHeterogeneousChildren="1">
    <vectorChild type="Structure">
      <guid type="String">scan-0</guid>
      <points type="CompressedVector" fileOffset="48" recordCount="{}">
        <prototype type="Structure">{}</prototype>
        <codecs type="Vector" allowHeterogeneousChildren="1"/>
      </points>
    </vectorChild>
  </data3D>
  <images2D type="Vector" allowHeterogeneousChildren="1"/>
</e57Root>
)",
                     rootAttributes, recordCount, prototype);
}

}  // namespace qel::test
