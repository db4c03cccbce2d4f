/*
 * Resolves attribute names to table indices at compile time, so that writing a record needs no
 * text search. The constants are attribute numbers, not field indices: a saver uses them to look
 * up the field's index in its own array, where -1 stands for a missing field.
 */
#pragma once
// Codes of the point attributes that LAS records carry: indices of qel::PointAttributeNames, fixed when the
// library is compiled so that no record looks a name up.

#include "qellibrary/names/pointattributes.h"

namespace qpcd::las {

// The lookup goes by name, so a spelling here has to change together with the attribute table.
inline constexpr int kIntensity = qel::PointAttributeIndex(L"intensity");
inline constexpr int kReturnNumber = qel::PointAttributeIndex(L"return_number");
inline constexpr int kNumberOfReturns = qel::PointAttributeIndex(L"number_of_returns");
inline constexpr int kScanDirection = qel::PointAttributeIndex(L"scan_direction");
inline constexpr int kEdgeOfFlightLine = qel::PointAttributeIndex(L"edge_of_flight_line");
inline constexpr int kClassification = qel::PointAttributeIndex(L"classification");
inline constexpr int kUserData = qel::PointAttributeIndex(L"user_data");
inline constexpr int kSynthetic = qel::PointAttributeIndex(L"synthetic");
inline constexpr int kKeyPoint = qel::PointAttributeIndex(L"keyPoint");
inline constexpr int kPointSourceId = qel::PointAttributeIndex(L"point_source_id");
inline constexpr int kWithHeld = qel::PointAttributeIndex(L"with_held");
// The one-byte angle of formats 0 to 5; kScanAngle below is the two-byte angle of formats 6 to 10,
// and a field for one does not fill the other.
inline constexpr int kScanAngleRank = qel::PointAttributeIndex(L"scan_angle_rank");
inline constexpr int kGpsTime = qel::PointAttributeIndex(L"GPSTime");
inline constexpr int kScanAngle = qel::PointAttributeIndex(L"scan_angle");
inline constexpr int kOverlap = qel::PointAttributeIndex(L"overlap");
inline constexpr int kScannerChannel = qel::PointAttributeIndex(L"scanner_channel");
inline constexpr int kNir = qel::PointAttributeIndex(L"NIR");
// From here to kZt the attributes make up the wave packet block, in the order in which it is
// stored.
inline constexpr int kWavePacketIndex = qel::PointAttributeIndex(L"wave_packet_descriptor_index");
inline constexpr int kWaveformOffset = qel::PointAttributeIndex(L"byte_offset_to_waveform_data");
inline constexpr int kWaveformSize = qel::PointAttributeIndex(L"waveform_packet_size_in_bytes");
inline constexpr int kWaveformLocation = qel::PointAttributeIndex(L"return_point_waveform_location");
inline constexpr int kXt = qel::PointAttributeIndex(L"X(t)");
inline constexpr int kYt = qel::PointAttributeIndex(L"Y(t)");
inline constexpr int kZt = qel::PointAttributeIndex(L"Z(t)");
inline constexpr int kEntryX = qel::PointAttributeIndex(L"EntryX");
inline constexpr int kEntryY = qel::PointAttributeIndex(L"EntryY");
inline constexpr int kEntryZ = qel::PointAttributeIndex(L"EntryZ");
// A negative index would read in front of the savers' index arrays, so a listed name that the
// table lacks stops the build instead.
static_assert(kIntensity >= 0 && kReturnNumber >= 0 && kNir >= 0 && kZt >= 0 && kEntryZ >= 0 &&
              kGpsTime >= 0);

}  // namespace qpcd::las
