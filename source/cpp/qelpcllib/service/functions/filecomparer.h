#pragma once
// Byte-by-byte comparison of two block-organised files with a report of where they differ: one line per run
// of differing bytes, described in the files' own terms (the part, header field, block or block section of
// its first and last byte), each description written once.
//
//   qel::RangeStackCallback progress(callback);
//   qpcd::FileComparer::Compare(fileA, fileB, L"/tmp/report.txt", progress);
//
// The report is UTF-8 with CR LF line ends, appended to what the file holds. The files' streams are read in
// 2 MiB chunks from positions the comparer keeps itself (describing a byte may move a stream), and both
// streams are back at their positions when Compare returns.

#include <string>

#include "qellibrary/rangestackcallback/rangestackcallback.h"
#include "qelpcllib/service/qpcdfile/datafile.h"

namespace qpcd {

namespace FileComparer {

/// Bytes compared per read.
inline constexpr std::int64_t kChunkBytes = 2097152;

/// True when the comparison ran to its end; false (logged) when the report cannot be written, a file
/// cannot be read, memory is short, or the host cancels.
bool Compare(IDataFile& file1, IDataFile& file2, const std::wstring& reportPath,
             qel::RangeStackCallback& progress);

}  // namespace FileComparer

}  // namespace qpcd
