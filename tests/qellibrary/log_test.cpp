/*
 * Runs the logging functions against real files and compares the text they leave, then checks the
 * helpers that turn function signatures, template arguments and source paths into stable names.
 * The LogTest fixture deletes the log files before each test, so counts of lines are absolute. The
 * name tests write no log, and the fatal reports are caught as exceptions while their message
 * boxes are captured.
 */
#include "qellibrary/log/log.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "qellibrary/coloring/color.h"
#include "qellibrary/geometry/point.h"
#include "support/support.h"

namespace qel {
namespace {

using ::testing::HasSubstr;

std::string ErrorLog() { return test::ReadFile(LogFilePaths()[0]); }

// Returns only text that ends in a line feed: "a\nb" gives one line, so a last line without its
// line feed shows up as a wrong count.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  return lines;
}

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const auto& path : LogFilePaths()) std::filesystem::remove(path);
  }
};

TEST_F(LogTest, PathsLieInThisProgramsDataFolder) {
  const auto& paths = LogFilePaths();
  const std::wstring folder = test::Wide(test::TempDir() / "data" / "Veltrane" / "qellibrary_tests");
  EXPECT_EQ(paths[0], folder + L"/LogErrors.txt");
  EXPECT_EQ(paths[1], folder + L"/LogDebug.txt");
  EXPECT_EQ(paths[2], folder + L"/LogProgress.txt");
  EXPECT_TRUE(std::filesystem::is_directory(folder));
}

TEST_F(LogTest, EachLineHasTheTimeThenTheTextAndOneLineFeed) {
  WriteLog("first");
  WriteLog("");
  WriteLog("two\nlines");
  WriteLog("debug", LogIndex::Debug);
  const std::regex prefix(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}: )");
  const auto lines = Lines(ErrorLog());
  // Three messages give four lines, as the line feed inside the last one is written as it stands
  // and only its first part gets a prefix.
  ASSERT_EQ(lines.size(), 4u);
  for (const auto& line : {lines[0], lines[1], lines[2]})
    EXPECT_TRUE(std::regex_search(line, prefix)) << line;
  // The prefix has 21 characters: 10 for the date, a blank, 8 for the time, then a colon and a
  // blank.
  EXPECT_EQ(lines[0].substr(21), "first");
  EXPECT_EQ(lines[1].size(), 21u) << "an empty message leaves the prefix alone";
  EXPECT_EQ(lines[2].substr(21), "two");
  EXPECT_EQ(lines[3], "lines");
  EXPECT_THAT(test::ReadFile(LogFilePaths()[1]), HasSubstr(": debug\n"));
}

TEST_F(LogTest, FailureLinesNameTheSourceFunctionAndLine) {
  // The Fail call must stay directly below this line, since the first log entry is expected to
  // name __LINE__ + 1. The two Site calls give their own numbers and may move.
  const std::uint32_t line = __LINE__ + 1;
  EXPECT_FALSE(Fail("Cannot open"));
  LogError(Site{559});
  LogError(Site{187, "qtrm::Select"});
  const auto lines = Lines(ErrorLog());
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].substr(21),
            fmt::format("tests/qellibrary/log_test.cpp "
                        "qel::LogTest_FailureLinesNameTheSourceFunctionAndLine_Test::TestBody "
                        "{} Cannot open",
                        line))
      << "the path from the tree's root and the function's qualified name, whatever folder built it";
  EXPECT_THAT(lines[1], ::testing::EndsWith("::TestBody 559 "))
      << "a site number stands for the line; no message ends in a blank";
  EXPECT_EQ(lines[2].substr(21), "tests/qellibrary/log_test.cpp qtrm::Select 187 ")
      << "a site that names its operation logs that name from the file where it is made";
  EXPECT_EQ(FormatErrorLocation("a.cpp", "f", 7), "a.cpp f 7 ");
}

TEST(LogNamesTest, FunctionsAreNamedByTheirQualifiedName) {
  SetExportNamespace("qtrm");
  // Return types, parameter lists, template bindings, lambdas and unnamed namespaces drop out, and
  // a function without a namespace gets the export namespace. A blank inside std::pair<int, int>
  // does not end the return type, and the first brackets of operator()(int, int) belong to the
  // name. Text that is no signature comes back unchanged.
  const std::pair<const char*, const char*> cases[] = {
      {"bool CloseTriMeshFile(int32_t)", "qtrm::CloseTriMeshFile"},
      {"CloseTriMeshFile(int32_t)::<lambda()>", "qtrm::CloseTriMeshFile"},
      {"qtrm::Open(int)::<lambda()>::<lambda(int)>", "qtrm::Open"},
      {"bool qel::ArrayBuffer<T>::Emplace(const T&) [with T = qel::TPoint3d<float>]",
       "qel::ArrayBuffer<T>::Emplace"},
      {"void qpcd::{anonymous}::Walk(int)", "qpcd::Walk"},
      {"std::vector<std::pair<int, int> > qel::Pairs(int)", "qel::Pairs"},
      {"const char* qel::Name()", "qel::Name"},
      {"qel::Thing::Thing(int)", "qel::Thing::Thing"},
      {"bool qel::Less::operator()(int, int) const", "qel::Less::operator()"},
      {"bool qel::operator<(const A&, const A&)", "qel::operator<"},
      {"void qel::Guarded(Body&&, std::source_location) [with Body = f(int)::<lambda()>]", "qel::Guarded"},
      {"not a signature", "not a signature"},
      // As clang spells them, in the fuzz build.
      {"bool qtrm::(anonymous namespace)::Walker::Step(int) [T = double]", "qtrm::Walker::Step"},
      {"auto qtrm::(anonymous namespace)::Walk(int)::(anonymous class)::operator()() const", "qtrm::Walk"},
      {"auto CloseTriMeshFile(int32_t)::(anonymous class)::operator()() const", "qtrm::CloseTriMeshFile"},
  };
  for (const auto& [signature, name] : cases) EXPECT_EQ(QualifiedFunctionName(signature), name) << signature;
  // Replaces qtrm, which would otherwise still be added to names in tests that run later in this
  // process.
  SetExportNamespace("");
  EXPECT_EQ(QualifiedFunctionName("int main()"), "main");
}

TEST(LogNamesTest, TemplateMembersAreNamedWithTheirArgumentsAsHostsLookThemUp) {
  // The match is to the character: struct stands before each class argument, two closing brackets
  // have a blank between them, and a built-in type such as wchar_t has no keyword.
  EXPECT_EQ(TemplateMemberName<QRGB>("qel::Raster", "SaveToTiff"),
            "qel::Raster<struct qel::QRGB>::SaveToTiff");
  EXPECT_EQ(TemplateMemberName<TPoint3d<float>>("qel::ArrayBuffer", "Emplace"),
            "qel::ArrayBuffer<struct qel::TPoint3d<float> >::Emplace");
  EXPECT_EQ(TemplateMemberName<TPoint3d<QRGB>>("qel::ArrayBuffer", "Emplace"),
            "qel::ArrayBuffer<struct qel::TPoint3d<struct qel::QRGB> >::Emplace");
  EXPECT_EQ(TemplateMemberName<wchar_t>("qpcd::DataLoader_Xml_GSI", "LoadHeaders"),
            "qpcd::DataLoader_Xml_GSI<wchar_t>::LoadHeaders");
  // The same name twice is one kept text.
  EXPECT_EQ(TemplateMemberName<QRGB>("qel::Raster", "SaveToTiff").data(),
            TemplateMemberName<QRGB>("qel::Raster", "SaveToTiff").data());
}

TEST(LogNamesTest, SourcePathsStartAtTheTreesRoot) {
  const std::string here = __FILE__;
  const std::string inTree = "tests/qellibrary/log_test.cpp";
  EXPECT_EQ(SourcePathInTree(here), inTree);
  EXPECT_EQ(SourcePathInTree("../../source/cpp/qellibrary/log/log.cpp"), "source/cpp/qellibrary/log/log.cpp");
  EXPECT_EQ(SourcePathInTree("./source/cpp/a.h"), "source/cpp/a.h");
  EXPECT_EQ(SourcePathInTree("source/cpp/a.h"), "source/cpp/a.h");
}

TEST_F(LogTest, LinesOfConcurrentWritersStayWhole) {
  std::vector<std::thread> writers;
  const std::string text(300, 'x');
  for (int t = 0; t < 8; ++t)
    writers.emplace_back([&] {
      for (int i = 0; i < 200; ++i) WriteLog(text);
    });
  // Joins before reading, and before text leaves scope, as the threads hold it by reference.
  for (auto& writer : writers) writer.join();
  const auto lines = Lines(ErrorLog());
  // 8 threads times 200 messages; entries that ran into each other would change this count or the
  // length of 321 checked below.
  ASSERT_EQ(lines.size(), 1600u);
  for (const auto& line : lines) ASSERT_EQ(line.size(), 21 + text.size());
}

TEST_F(LogTest, ALogDeletedBetweenCallsIsMadeAnew) {
  WriteLog("one");
  std::filesystem::remove(LogFilePaths()[0]);
  // A log that kept its file open could write this text into the removed file, where ReadFile
  // would not find it.
  WriteLog("two");
  EXPECT_EQ(Lines(ErrorLog()).size(), 1u);
}

TEST(FatalReportTest, NotImplementedShowsABoxAndThrowsTheSameText) {
  platform::testing::CaptureMessageBoxes boxes;
  try {
    ReportNotImplemented("qpcd::EachBlock::ProcessPoint", "eachblock.cpp", 12);
    // Reached only if the report returns instead of throwing.
    FAIL();
  } catch (const FatalError& error) {
    EXPECT_STREQ(
        error.what(),
        "Function \"qpcd::EachBlock::ProcessPoint\" in \r\neachblock.cpp at line 12\r\n is not implemented");
  }
  ASSERT_EQ(boxes.Boxes().size(), 1u);
  EXPECT_EQ(boxes.Boxes()[0].title, L"Not implemented");
}

TEST(FatalReportTest, WideReportKeepsTheLowByteInItsException) {
  platform::testing::CaptureMessageBoxes boxes;
  try {
    ReportFatal(L"Trying to pop zero range stack \u65E5");
    FAIL();
  } catch (const FatalError& error) {
    const std::string text = error.what();
    // rfind from position 0 can match only at the start. The character U+65E5 shrinks to its low
    // byte E5 in the exception, while the box keeps it whole.
    EXPECT_EQ(text.rfind("Trying to pop zero range stack \xE5\r\n\r\nFunction \"", 0), 0u);
  }
  ASSERT_EQ(boxes.Boxes().size(), 1u);
  EXPECT_EQ(boxes.Boxes()[0].title, L"Error");
  EXPECT_THAT(boxes.Boxes()[0].text, ::testing::StartsWith(L"Trying to pop zero range stack \u65E5"));
}

}  // namespace
}  // namespace qel
