/*
 * Fills, chooses and reads the LAS public header, whose object is also its image in the file. The
 * constructors set names, version, scales and sizes, ChoosePointFormat settles the record format
 * once the fields are known, and LoadFromFile replaces the members with a file's bytes.
 */
#include "qelpcllib/service/dataloaderssavers/formats/las/lasheader.h"

#include <cmath>
#include <cstring>
#include <string>

#include <fmt/format.h>

#include "platform/platform.h"
#include "qellibrary/files/paths.h"
#include "qellibrary/log/log.h"
#include "qellibrary/names/pointattributes.h"

namespace qpcd {

namespace {

constexpr char kSystemIdentifier[] = "Veltrane";
constexpr double kDefaultScale = 0.01;

// Keeps the low byte of each character and cuts at 32; a name that long leaves no closing zero in
// the field.
void CopyName(char (&field)[32], const std::wstring& name) {
  for (std::size_t i = 0; i < name.size() && i < 32; ++i) field[i] = static_cast<char>(name[i] & 0xFF);
}

bool Present(const std::int32_t fieldIndex[38], std::wstring_view name) {
  const int k = qel::PointAttributeIndex(name);
  return k >= 0 && fieldIndex[k] != -1;
}

}  // namespace

LasHeader::LasHeader() {
  std::memcpy(systemIdentifier, kSystemIdentifier, sizeof kSystemIdentifier - 1);
  CopyName(generatingSoftware, qel::GetFileTitle(qel::platform::ExecutablePath()));
}

LasHeader::LasHeader(std::uint8_t minor, const double scaleFactors[3], const double offsets[3])
    : LasHeader() {
  versionMajor = 1;
  versionMinor = minor;
  for (int i = 0; i < 3; ++i) {
    // A scale of 0 would divide every coordinate by zero.
    scale[i] = std::isfinite(scaleFactors[i]) && scaleFactors[i] != 0.0 ? scaleFactors[i] : kDefaultScale;
    offset[i] = offsets[i];
  }
  headerSize = LasHeaderSizeFor(minor);
  // The two extra bytes are the zero padding in front of the records: a 227-byte header puts the
  // points at 229.
  offsetToPointData = static_cast<std::uint32_t>(headerSize) + 2;
}

void LasHeader::ChoosePointFormat(const std::int32_t fieldIndex[38]) {
  if (versionMajor == 1) {
    const bool gps = Present(fieldIndex, L"GPSTime");
    const bool wave = Present(fieldIndex, L"waveform_packet_size_in_bytes");
    const bool nir = Present(fieldIndex, L"NIR");
    const bool angle = Present(fieldIndex, L"scan_angle");
    switch (versionMinor) {
      case 0:
      case 1:
        pointDataRecordFormat = gps ? 1 : 0;
        break;
      case 2:
        pointDataRecordFormat = gps ? 3 : 2;
        break;
      case 3:
        // Waveforms win over GPS time, and nothing is lost by it: format 5 has room for both.
        pointDataRecordFormat = wave ? 5 : gps ? 3 : 2;
        break;
      case 4:
        // Only a scan_angle field leads to the extended formats; with NIR and no waveform it gives
        // 8. Without scan_angle, a NIR field has no place in the record.
        if (angle)
          pointDataRecordFormat = nir && wave ? 10 : nir ? 8 : wave ? 9 : 7;
        else
          pointDataRecordFormat = wave ? 5 : gps ? 3 : 2;
        globalEncoding |= 16;
        break;
      default:
        break;
    }
  }
  // Has to follow the choice above, since the length belongs to the chosen format.
  pointDataRecordLength = LasRecordLength(pointDataRecordFormat);
}

bool LasHeader::LoadFromFile(std::istream& stream) {
  auto readFirst = [&](std::size_t bytes) {
    // An earlier read past the end leaves the stream failed, and seeking would then fail as well.
    stream.clear();
    stream.seekg(0, std::ios::beg);
    stream.read(reinterpret_cast<char*>(this), static_cast<std::streamsize>(bytes));
    return !stream.fail();
  };
  // The version is known only after this part, which all supported versions share. A failed load
  // may leave the members partly overwritten.
  if (!readFirst(227)) return qel::Fail(qel::Site{358});
  if (!IsSignatureCorrect()) return qel::Fail(qel::Site{363});
  // A version that is not read has no numbered line of its own: the reason stands before the reader's line,
  // which names the failed load.
  if (versionMajor != 1 || versionMinor > 4)
    return qel::Fail(fmt::format("LAS version {}.{} is not supported: versions 1.0 to 1.4 are read",
                                 versionMajor, versionMinor));
  if (versionMinor <= 2) return true;
  // Versions 1.3 and 1.4 have longer headers, read again from the start so that all members come
  // from one pass.
  if (!readFirst(LasHeaderSizeFor(versionMinor)))
    return qel::Fail(fmt::format("the LAS {}.{} header of {} bytes runs past the end of the file",
                                 versionMajor, versionMinor, LasHeaderSizeFor(versionMinor)));
  return true;
}

bool LasHeader::IsSignatureCorrect() const {
  if (std::memcmp(fileSignature, "LASF", 4) == 0) return true;
  return qel::Fail(qel::Site{453});
}

}  // namespace qpcd
