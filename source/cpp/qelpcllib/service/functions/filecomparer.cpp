/*
 * Reads two files side by side in chunks, gathers neighbouring differing bytes into runs and
 * appends a description of each new kind of run to a text report. Compare drives the loop: each
 * differing byte goes to Comparison::Differs, and the first equal byte after it makes CloseRun
 * describe and write the run. Only the length that both files share is compared; a longer tail
 * shows up just in the line about sizes. The position keepers put the streams back on every return
 * path.
 */
#include "qelpcllib/service/functions/filecomparer.h"

#include <fmt/format.h>
#include <fmt/xchar.h>

#include <algorithm>
#include <limits>
#include <set>

#include "qellibrary/array/array.h"
#include "qellibrary/files/paths.h"
#include "qellibrary/log/log.h"
#include "qellibrary/text/text.h"
#include "qelpcllib/service/functions/hashbytes.h"

namespace qpcd::FileComparer {

namespace {

// Progress, and with it the check for a cancel, comes at runs 1, 50001, 100001 and so on.
constexpr std::uint64_t kProgressEveryRuns = 50000;

std::optional<std::int64_t> StreamSize(std::fstream& s) {
  // A stream with its fail bit set answers tellg with -1, so the state is cleared before asking
  // and again before seeking back.
  s.clear();
  const std::streampos here = s.tellg();
  s.seekg(0, std::ios::end);
  const std::streampos end = s.tellg();
  s.clear();
  s.seekg(here);
  if (end < 0) return std::nullopt;
  return static_cast<std::int64_t>(end);
}

/// Restores a stream's read and write positions when the comparison ends, whichever way it ends.
class PositionKeeper {
 public:
  explicit PositionKeeper(std::fstream& s) : stream_(s) {
    // Without this, a stream left in a failed state would report -1 and its position could not be
    // restored.
    stream_.clear();
    get_ = stream_.tellg();
    put_ = stream_.tellp();
  }
  ~PositionKeeper() {
    stream_.clear();
    // A position of -1 means that none could be taken, so there is nothing to go back to.
    if (get_ >= 0) stream_.seekg(get_);
    if (put_ >= 0) stream_.seekp(put_);
  }
  PositionKeeper(const PositionKeeper&) = delete;
  PositionKeeper& operator=(const PositionKeeper&) = delete;

 private:
  std::fstream& stream_;
  std::streampos get_, put_;
};

bool ReadChunk(std::fstream& s, std::int64_t position, char* into, std::int64_t bytes) {
  s.clear();
  s.seekg(position);
  s.read(into, static_cast<std::streamsize>(bytes));
  // A short read counts as a failure. The state is cleared afterwards so that it cannot block the
  // next seek.
  const bool ok = !s.fail() && s.gcount() == static_cast<std::streamsize>(bytes);
  s.clear();
  return ok;
}

class Comparison {
 public:
  Comparison(IDataFile& a, IDataFile& b, std::ostream& report, qel::RangeStackCallback& progress,
             std::int64_t common)
      : a_(a), b_(b), report_(report), progress_(progress), common_(common) {}

  /// Widens the open run, or opens one, with a differing byte.
  void Differs(std::int64_t position) {
    if (!open_) {
      open_ = true;
      // The extremes make the first byte set both ends of the run.
      min_ = std::numeric_limits<std::int64_t>::max();
      max_ = std::numeric_limits<std::int64_t>::min();
    }
    min_ = std::min(min_, position);
    max_ = std::max(max_, position);
  }
  bool Open() const { return open_; }
  /// Writes the run's description unless it was written before; false when the host cancels.
  bool CloseRun() {
    open_ = false;
    const std::wstring text = RunDescription();
    // The hash is taken over UTF-16 units because the width of wchar_t differs between platforms.
    const std::u16string units = qel::ToUtf16(text);
    const std::uint64_t h = HashBytes(units.data(), units.size() * sizeof(char16_t));
    if (written_.insert(h).second)
      report_ << qel::ToNarrow(fmt::format(L"Difference \u2116{}:\t{}\r\n", counter_, text));
    if ((counter_ - 1) % kProgressEveryRuns == 0 && !progress_.Report(min_, common_))
      return qel::Fail(qel::Site{118}, "Cancel");
    // The counter also moves for a run whose text was written before, so the numbers in the report
    // can have gaps.
    ++counter_;
    return true;
  }

 private:
  std::wstring Describe(std::int64_t p) {
    const std::wstring t1 = a_.GetOffsetDescription(p);
    const std::wstring t2 = b_.GetOffsetDescription(p);
    if (t1 == t2) return L"\r\n" + t1;
    return L"\r\n\tFile1:" + t1 + L"\r\n\tFile2:" + t2;
  }
  std::wstring RunDescription() {
    std::wstring lo = Describe(min_);
    const std::wstring hi = Describe(max_);
    // A run that stays within one described place gets a single description instead of a min and
    // max pair.
    if (lo == hi) return lo;
    return L"\r\n\tmin:" + lo + L"\r\n\tmax:" + hi;
  }

  IDataFile& a_;
  IDataFile& b_;
  std::ostream& report_;
  qel::RangeStackCallback& progress_;
  std::int64_t common_;
  bool open_ = false;
  std::int64_t min_ = 0, max_ = 0;
  std::uint64_t counter_ = 1;
  std::set<std::uint64_t> written_;
};

}  // namespace

bool Compare(IDataFile& file1, IDataFile& file2, const std::wstring& reportPath,
             qel::RangeStackCallback& progress) {
  // Binary mode keeps the CR LF pairs as they are written.
  std::fstream report = qel::OpenFile(reportPath, std::ios::out | std::ios::app | std::ios::binary);
  if (!report.is_open()) return qel::Fail(qel::Site{28});
  std::fstream& s1 = file1.GetStream();
  std::fstream& s2 = file2.GetStream();
  // The same file may be compared with itself: both keepers then hold the same positions.
  PositionKeeper keep1(s1);
  PositionKeeper keep2(s2);
  report << qel::ToNarrow(
      fmt::format(L"Compare \"{}\" and \"{}\"\r\n", file1.GetFileName(), file2.GetFileName()));
  const std::optional<std::int64_t> size1 = StreamSize(s1);
  const std::optional<std::int64_t> size2 = StreamSize(s2);
  if (!size1 || !size2) return qel::Fail("the file sizes cannot be taken");
  if (*size1 != *size2)
    report << qel::ToNarrow(
        fmt::format(L"File sizes are different: file1 {} bytes, file2 {} bytes, difference {} bytes\r\n",
                    *size1, *size2, *size2 - *size1));
  const std::int64_t common = std::min(*size1, *size2);
  qel::Array<char> buffer1, buffer2;
  if (!buffer1.Create(kChunkBytes) || !buffer2.Create(kChunkBytes))
    return qel::Fail("no memory for the buffers");

  Comparison comparison(file1, file2, report, progress, common);
  for (std::int64_t at = 0; at < common; at += kChunkBytes) {
    // The last chunk is shorter: 5,000,000 common bytes are read as 2,097,152 twice and then
    // 805,696.
    const std::int64_t n = std::min(kChunkBytes, common - at);
    if (!ReadChunk(s1, at, buffer1.Data(), n) || !ReadChunk(s2, at, buffer2.Data(), n))
      return qel::Fail("the files cannot be read");
    for (std::int64_t j = 0; j < n; ++j) {
      // If bytes 10 to 12 differ, byte 13 closes the run with min 10 and max 12. An open run
      // carries over into the next chunk, so chunk borders do not split it.
      if (buffer1[j] != buffer2[j]) {
        comparison.Differs(at + j);
      } else if (comparison.Open() && !comparison.CloseRun()) {
        return false;
      }
    }
  }
  // A run that reaches the last common byte has no equal byte after it to close it.
  if (comparison.Open() && !comparison.CloseRun()) return false;
  // Flushed first, so that a write error still held in the buffer shows in the test below.
  report.flush();
  if (report.fail()) return qel::Fail("the report cannot be written");
  if (!progress.Report(common, common)) return qel::Fail(qel::Site{196}, "Cancel");
  return true;
}

}  // namespace qpcd::FileComparer
