#pragma once
// The well-known point attributes: their field names, and the colour-ramp mode and interpolation flag that a
// user-struct field of that name gets by default.

#include <array>
#include <cstdint>
#include <string_view>

namespace qel {

inline constexpr int PointAttributeCount = 38;

/// Attribute names by attribute code. Compared exactly: letter case, underscores and parentheses count.
inline constexpr std::array<std::wstring_view, PointAttributeCount> PointAttributeNames{
    L"intensity",
    L"reflectance",
    L"fileIndex",
    L"NormalX",
    L"NormalY",
    L"NormalZ",
    L"Thickness",
    L"ThicknessFlag",
    L"return_number",
    L"number_of_returns",
    L"scan_direction",
    L"edge_of_flight_line",
    L"classification",
    L"user_data",
    L"synthetic",
    L"keyPoint",
    L"point_source_id",
    L"with_held",
    L"scan_angle_rank",
    L"GPSTime",
    L"classification_flags",
    L"scan_angle",
    L"overlap",
    L"scanner_channel",
    L"NIR",
    L"wave_packet_descriptor_index",
    L"byte_offset_to_waveform_data",
    L"waveform_packet_size_in_bytes",
    L"return_point_waveform_location",
    L"X(t)",
    L"Y(t)",
    L"Z(t)",
    L"scan_number",
    L"cartesianInvalidState",
    L"sphericalInvalidState",
    L"EntryX",
    L"EntryY",
    L"EntryZ",
};

/// Default colour-ramp mode by attribute code (0 Rainbow, 1 Monochrome, 2 LasClassification, 3 Test).
inline constexpr std::array<std::uint8_t, PointAttributeCount> PointAttributeColorModes{
    1, 0, 3, 0, 0, 0, 0, 3, 3, 3, 3, 3, 2, 0, 3, 3, 0, 3, 0,
    0, 3, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 3, 1, 1, 1};

/// Whether values of the attribute may be interpolated between points, by attribute code.
inline constexpr std::array<std::uint8_t, PointAttributeCount> PointAttributeFillable{
    1, 1, 0, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1,
    0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 0, 0, 0, 1, 1, 1};

/// The code of the attribute named exactly `name`, or -1.
constexpr int PointAttributeIndex(std::wstring_view name) {
  for (int i = 0; i < PointAttributeCount; ++i)
    if (PointAttributeNames[i] == name) return i;
  return -1;
}

}  // namespace qel
