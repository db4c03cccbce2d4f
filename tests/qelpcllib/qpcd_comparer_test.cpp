/*
 * Checks the file comparison through the text report it writes. Two images are saved to disk,
 * opened and compared, and the report is read back and searched for phrases. Neighbouring
 * differing bytes must form one numbered entry, even across a chunk border, and equal files must
 * yield none.
 */
#include "qelpcllib/service/functions/filecomparer.h"

#include <gtest/gtest.h>

#include "qelpcllib/service/qpcdfile/qpcdfile.h"
#include "qpcd_fixture.h"

namespace qpcd {
namespace {

using test::Assemble;
using test::Bytes;
using test::StandardFile;
using test::WriteFile;

/// Number of occurrences of `part` in `text`.
std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

struct Pair {
  QpcdFile a, b;
  std::filesystem::path report = qel::test::TempDir() / "report.txt";
  Pair(const Bytes& x, const Bytes& y) {
    // A comparison appends to its report, so one left by an earlier pair has to go first or its
    // entries would be counted too.
    std::filesystem::remove(report);
    EXPECT_TRUE(a.Open(qel::test::Wide(WriteFile(x, "a.qpcd"))));
    EXPECT_TRUE(b.Open(qel::test::Wide(WriteFile(y, "b.qpcd"))));
  }
  std::string Run() {
    qel::RangeStackCallback progress;
    EXPECT_TRUE(FileComparer::Compare(a, b, qel::test::Wide(report), progress));
    return qel::test::ReadFile(report);
  }
};

TEST(FileComparerTest, IdenticalFilesReportNothingAndKeepTheirStreams) {
  Bytes big = Assemble(StandardFile());
  // Beyond one 2 MiB chunk, so that the walk crosses a chunk border.
  big.data.resize(FileComparer::kChunkBytes * 2 + 100, '\0');
  const auto path = WriteFile(big, "self.qpcd");
  QpcdFile file;
  ASSERT_TRUE(file.Open(qel::test::Wide(path)));
  // One object plays both sides, so both share a stream; position 1234, neither start nor end,
  // shows that it is put back.
  file.GetStream().seekg(1234);
  const auto report = qel::test::TempDir() / "self.txt";
  qel::RangeStackCallback progress;
  ASSERT_TRUE(FileComparer::Compare(file, file, qel::test::Wide(report), progress));
  const std::string text = qel::test::ReadFile(report);
  EXPECT_EQ(Count(text, "\r\n"), 1u) << text;
  EXPECT_EQ(Count(text, "Difference"), 0u);
  EXPECT_EQ(file.GetStream().tellg(), 1234);
}

TEST(FileComparerTest, RunsAreDescribedOnceAndSizesSigned) {
  const Bytes x = Assemble(StandardFile());
  Bytes y = x;
  // Between 1.0 and 2.0 just bytes 46 and 47 of the file change, and byte 84 lies apart from them,
  // so two runs are expected.
  y.Put<double>(40, 2.0);  // mainHeader.distCoeff
  y.Put<std::uint8_t>(84, 0x25);
  y.data.resize(y.data.size() - 4);  // file 2 is shorter
  Pair p(x, y);
  const std::string text = p.Run();
  EXPECT_NE(text.find("difference -4 bytes"), std::string::npos) << text;
  // The literal is split because a hex escape takes in every hex digit that follows, and would
  // swallow the 1.
  EXPECT_NE(text.find("Difference \xE2\x84\x96"
                      "1:\t"),
            std::string::npos);
  EXPECT_NE(text.find("\tFile1:\tmainHeader.distCoeff=1\r\n\tFile2:\tmainHeader.distCoeff=2"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("Difference \xE2\x84\x96"
                      "2:"),
            std::string::npos);
  // A second comparison appends to the same report.
  p.Run();
  EXPECT_EQ(Count(qel::test::ReadFile(p.report), "Compare \""), 2u);
}

TEST(FileComparerTest, ARunAcrossTheChunkBorderIsOneRun) {
  Bytes x = Assemble(StandardFile());
  x.data.resize(FileComparer::kChunkBytes + 10, '\0');
  Bytes y = x;
  y.data[FileComparer::kChunkBytes - 1] = 1;
  y.data[FileComparer::kChunkBytes] = 1;
  Pair p(x, y);
  const std::string text = p.Run();
  EXPECT_EQ(Count(text, "Difference"), 1u) << text;
}

}  // namespace
}  // namespace qpcd
