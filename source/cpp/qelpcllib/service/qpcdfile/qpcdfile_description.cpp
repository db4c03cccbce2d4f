// The byte descriptions of a point-cloud block file: which part, header field, block header field or block
// data section holds a byte, with its value where it has one. Comparison reports print them for the first
// and last byte of every run of differing bytes.

#include <fmt/format.h>
#include <fmt/xchar.h>

#include <sstream>

#include "qellibrary/names/filepartnames.h"
#include "qellibrary/names/names.h"
#include "qellibrary/text/text.h"
#include "qelpcllib/service/qpcdfile/qpcdfile.h"

namespace qpcd {

namespace {

// Turns a byte offset of the file into the text that names what lies there. GetOffsetDescription
// adds up the part sizes until one part holds the offset, then hands over to the describer for
// that part. Header texts are built from the header images and tables held in memory. A byte of
// block data is only located: FindDataPart searches the block table for the section that covers
// it, and the text gives level, block and section but no value.
struct FlagName {
  std::uint32_t bit;
  const wchar_t* name;
};
// The last two names carry no "|", as stored descriptions have always shown them.
constexpr FlagName kFlagNames[] = {{0x1, L"DetailProcess|"},    {0x2, L"ZoomProcess|"},
                                   {0x4, L"V2header|"},         {0x8, L"HasUserStruct|"},
                                   {0x10, L"HeightsChecked|"},  {0x20, L"ZoomsUpdated|"},
                                   {0x40, L"NoColors|"},        {0x80, L"LengthsChecked|"},
                                   {0x100, L"CorrectOffsets|"}, {0x200, L"NoZooms|"},
                                   {0x400, L"NoGreaterZooms|"}, {0x800, L"MeanLevelCalculated|"},
                                   {0x1000, L"NoDetail"},       {0x2000, L"HasActiveOnlyHeightRange"}};

// A name may fill all 256 units without a terminating NUL, so the size test comes before the read,
// and a full array is taken whole.
std::wstring NameUpToNul(const std::array<char16_t, 256>& name) {
  std::size_t n = 0;
  while (n < name.size() && name[n] != 0) ++n;
  return qel::FromUtf16(std::u16string_view(name.data(), n));
}

/// A double as a text stream writes it by default (six significant digits), without the locale.
std::wstring StreamDouble(double v) {
  std::wostringstream s;
  // A new stream takes the global locale, which may write a decimal comma or group digits. It is
  // replaced before the first output, so the same value gives the same text on every machine.
  s.imbue(std::locale::classic());
  s << v;
  return s.str();
}

// Indices 16 to 31 have no name and give an empty string, so a byte of such an entry prints as
// "pointCount.=" and its value.
std::wstring PointCountName(std::uint64_t index) {
  if (index < 16) return std::wstring(qel::PointKindNames[index]);
  if (index == PointCountInactive) return L"Inactive";
  if (index == PointCountAll) return L"All";
  return {};
}

}  // namespace

/// The text of a main- or second-header field at file offset o.
static std::wstring HeaderFieldText(const HeaderArea& h, std::uint64_t o) {
  const MainHeader& m = h.main;
  const SecondHeader& s = h.second;
  // The tests run in ascending order, and each limit is the last byte of its field counted from
  // the start of the file. A limit relies on the ones before it having returned, so a moved or
  // changed field shifts every later limit. Second-header fields add 88 to their offset in the
  // struct: the name takes 512 bytes and ends at 88 + 512 - 1 = 599.
  if (o <= 3) return fmt::format(L"zoomsCount={}", m.zoomsCount);
  if (o <= 39) return L"reserved";
  if (o <= 47) return fmt::format(L"distCoeff={}", m.distCoeff);
  if (o <= 51) return fmt::format(L"blockPixelSize={}", m.blockPixelSize);
  if (o <= 55) return L"filler1";
  if (o <= 59) return fmt::format(L"blockLength={}", m.blockLength);
  if (o <= 63) return L"filler2";
  if (o <= 79) return fmt::format(L"blockCountMin={}x{}", m.blockCountMin[0], m.blockCountMin[1]);
  if (o == 80) return fmt::format(L"version={}", m.version);
  if (o <= 83) return L"reserved2";
  if (o <= 87) {
    std::wstring text = L"flags=";
    for (const FlagName& f : kFlagNames)
      if (m.flags & f.bit) text += f.name;
    return text;
  }
  if (o <= 599) return fmt::format(L"name={}", NameUpToNul(s.name));
  if (o <= 631)
    return fmt::format(L"heightRanges abs={}~{} offer={}~{}", s.absoluteHeights.min, s.absoluteHeights.max,
                       s.offerHeights.min, s.offerHeights.max);
  if (o <= 903) {
    // The counts start at 88 + 544 = 632 with eight bytes each. Offset 888 gives (888 - 632) / 8 =
    // 32, the inactive count.
    const std::uint64_t i = (o - 632) / 8;
    return fmt::format(L"pointCount.{}={}", PointCountName(i), s.pointCount[i]);
  }
  if (o <= 21383) return L"hist";
  if (o <= 21511) {
    std::wstring text = L"matrix=";
    // The elements are written with six significant digits, unlike the other doubles here, so two
    // matrices that differ only beyond those digits print the same text.
    for (double v : s.matrix.e) text += StreamDouble(v) + L" ";
    return text;
  }
  if (o <= 21543)
    return fmt::format(L"projectedRange: minX={}, minY={}, maxX={}, maxY={}", s.projectedRange.min.x,
                       s.projectedRange.min.y, s.projectedRange.max.x, s.projectedRange.max.y);
  if (o <= 21615) return L"reserved";
  if (o <= 21631) return L"timeStamps";
  if (o <= 21639) return fmt::format(L"meanLevel={}", s.meanLevel);
  return L"not found";
}

/// The text of the block-header field at r bytes into the block headers.
static std::wstring BlockHeaderFieldText(const BlockHeaderTable& table, std::uint64_t r) {
  // Headers are 32 bytes each: r = 100 is header 3, byte 4, which belongs to its dataPos.
  const std::uint64_t index = r / sizeof(BlockHeader);
  const std::uint64_t f = r % sizeof(BlockHeader);
  // Headers lie level after level, column after column: find the one by division, not by a walk.
  std::uint64_t first = 0;
  for (int l = 0; l < table.Levels(); ++l) {
    const qel::TPoint2d<int> s = table.Size(l);
    const std::uint64_t cells = static_cast<std::uint64_t>(s.x) * static_cast<std::uint64_t>(s.y);
    // This also skips a level without cells, so s.y is above zero wherever the divisions below are
    // reached.
    if (index >= first + cells) {
      first += cells;
      continue;
    }
    const std::uint64_t i = index - first;
    // Within a column y runs fastest, so the column is the quotient by the grid height. In a 3 x 4
    // grid, i = 6 gives x = 1, y = 2.
    const BlockIndex b{static_cast<int>(i / static_cast<std::uint64_t>(s.y)),
                       static_cast<int>(i % static_cast<std::uint64_t>(s.y))};
    const BlockHeader& h = table.At(l, b);
    const std::wstring prefix = fmt::format(L"[{}][{}][{}].", l, b.x, b.y);
    if (f <= 7) return fmt::format(L"{}dataPos={}", prefix, static_cast<std::uint64_t>(h.dataPos));
    if (f <= 11) return fmt::format(L"{}ID={}", prefix, h.ID);
    // The two ends of the active-only range lie on either side of the length field, at bytes 12 to
    // 15 and 20 to 23. Bytes 16 to 19 fall through to the length, and both ends are printed
    // whichever one was hit.
    if (f <= 15 || (f >= 20 && f <= 23))
      return fmt::format(L"{}heightRangeActiveOnly: {}~{}", prefix, double(h.filler1), double(h.filler2));
    if (f <= 19) return fmt::format(L"{}length={}", prefix, h.length);
    return fmt::format(L"{}heightRangeAbs: {}~{}", prefix, double(h.heightRangeMin),
                       double(h.heightRangeMax));
  }
  return L"not found";
}

// Searches level by level and block by block, so the cost grows with the number of blocks. The
// output arguments are written only on a hit and keep their values when the result is false.
bool QpcdFile::FindDataPart(std::uint64_t offset, int& level, BlockIndex& block, BlockPart& part) const {
  for (int l = 0; l < std::min(header_.main.zoomsCount, blocks_.Levels()); ++l) {
    bool found = false;
    blocks_.ForEachInLevel(l, [&](BlockIndex b, const BlockHeader& h) {
      // The callback returns nothing, so after a hit the remaining calls leave here. Blocks
      // without data are skipped because their dataPos has no meaning.
      if (found || h.length <= 0) return;
      const BlockLayout layout = LayoutOf(l, b);
      const std::uint64_t d = static_cast<std::uint64_t>(h.dataPos);
      auto holds = [&](const ByteSpan& span, BlockPart which) {
        if (span.Size() <= 0) return false;
        // Spans are relative to dataPos and exclude their end. With dataPos 1000 and 4096 cells
        // per zoom block, colours cover bytes 1000 to 17383 and heights start at 17384.
        if (offset < d + static_cast<std::uint64_t>(span.begin) ||
            offset >= d + static_cast<std::uint64_t>(span.end))
          return false;
        found = true;
        level = l;
        block = b;
        part = which;
        return true;
      };
      if (l == 0) {
        // The chain is used for its short circuit: the first section that holds the offset fills
        // the results and the others are not tried.
        holds(layout.points, BlockPart::DetailData) || holds(layout.records, BlockPart::DetailUserStruct);
      } else {
        holds(layout.colors, BlockPart::ZoomColors) || holds(layout.heights, BlockPart::ZoomHeights) ||
            holds(layout.cellRecords, BlockPart::ZoomUserStruct);
      }
    });
    if (found) return true;
  }
  return false;
}

std::wstring QpcdFile::GetOffsetDescription(std::int64_t signedOffset) {
  // A negative offset becomes a huge unsigned one, which lies past the parts and ends as not
  // found.
  const std::uint64_t offset = static_cast<std::uint64_t>(signedOffset);
  // The part offsets are computed once per call; part 7 is only asked for when the offset lies past the data.
  std::array<std::uint64_t, 9> bounds{};
  // 8 is one past the last part searched and stands for no match.
  std::uint32_t part = 8;
  for (std::uint32_t p = 0; p < 8; ++p) {
    // A negative size counts as an absent part, so the bounds never run backwards.
    const std::int64_t size = std::max<std::int64_t>(0, GetPartSize(p));
    bounds[p + 1] = bounds[p] + static_cast<std::uint64_t>(size);
    if (size > 0 && offset >= bounds[p] && offset < bounds[p + 1]) {
      part = p;
      break;
    }
    if (p == 6 && offset < bounds[7]) break;
  }
  if (part == 8) return fmt::format(L"\"{}\" part is not found", GetFileName());

  const std::uint64_t r = offset - bounds[part];
  std::wstring text = L"\t" + std::wstring(FilePartNamesLas[part]);
  switch (static_cast<FilePart>(part)) {
    case FilePart::MainHeader:
    case FilePart::SecondHeader:
      // The field limits count from the start of the file, so both headers pass the absolute
      // offset; the other parts use r, the offset within the part.
      return text + L"." + HeaderFieldText(header_, offset);
    case FilePart::UserStructHeaders:
      return text + L"." + userStruct_.DescribeHeaderByte(r);
    case FilePart::ZoomHeaders: {
      // One zoom header holds two 8-byte numbers. r = 40 gives level 2, and both sizes are printed
      // whichever one was hit.
      const std::uint64_t l = r / 16;
      return text + fmt::format(L".[{}] X={}, Y={}", l, zoomSizes_[static_cast<std::int64_t>(l)].x,
                                zoomSizes_[static_cast<std::int64_t>(l)].y);
    }
    case FilePart::BlockHeaders:
      return text + BlockHeaderFieldText(blocks_, r);
    case FilePart::Data: {
      int level = 0;
      BlockIndex block;
      BlockPart section = BlockPart::DetailData;
      // Bytes of the data part that no block's sections cover, such as gaps between blocks, end
      // here.
      if (!FindDataPart(offset, level, block, section)) return text + L"Not found";
      return text + fmt::format(L"[{}][{}][{}].{}", level, block.x, block.y,
                                BlockPartNames[static_cast<int>(section)]);
    }
    // The LAS information and the XML properties get the part name alone.
    default:
      return text;
  }
}

}  // namespace qpcd
