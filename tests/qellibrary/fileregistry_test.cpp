#include "qellibrary/dllentry/fileregistry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qel {
namespace {

/// An open file that writes its life into a shared journal.
struct Journalled {
  Journalled(std::string name, std::vector<std::string>& journal) : name(std::move(name)), journal(journal) {}
  ~Journalled() { journal.push_back("close " + name); }
  void PrepareForUnload() { journal.push_back("unload " + name); }
  std::string name;
  std::vector<std::string>& journal;
};

using Registry = FileRegistry<Journalled>;

TEST(FileRegistry, GivesIdsOnlyToOpenedFilesAndMakesTheFirstCurrent) {
  std::vector<std::string> journal;
  Registry files;
  EXPECT_EQ(files.Add(nullptr), Registry::kNoId);  // a failed open uses no id
  EXPECT_EQ(files.Add(std::make_unique<Journalled>("a", journal)), 0);
  EXPECT_EQ(files.Add(nullptr), -1);
  EXPECT_EQ(files.Add(std::make_unique<Journalled>("b", journal)), 1);
  EXPECT_EQ(files.Current()->name, "a");
  EXPECT_EQ(files.CurrentId(), 0);
  EXPECT_EQ(files.Selected(), nullptr);  // current by opening, not chosen by the host

  ASSERT_TRUE(files.Select(1));
  EXPECT_EQ(files.Selected()->name, "b");
  EXPECT_FALSE(files.Select(7));
  EXPECT_EQ(files.CurrentId(), 1);  // a failed select changes nothing

  EXPECT_TRUE(files.Close(0));  // another file closes: the current one stays
  EXPECT_EQ(files.CurrentId(), 1);
  EXPECT_TRUE(files.Close(1));
  EXPECT_EQ(files.Current(), nullptr);
  EXPECT_EQ(files.Selected(), nullptr);
  EXPECT_EQ(files.CurrentId(), Registry::kNoId);
  EXPECT_FALSE(files.Close(1));
  EXPECT_EQ(files.Add(std::make_unique<Journalled>("c", journal)), 2);  // ids are never given twice
  EXPECT_EQ(files.CurrentId(), 2);
  EXPECT_EQ(journal, (std::vector<std::string>{"close a", "close b"}));
}

TEST(FileRegistry, ReopenPutsAClosedIdBackAsANewFile) {
  std::vector<std::string> journal;
  Registry files;
  files.Add(std::make_unique<Journalled>("old", journal));
  files.Add(std::make_unique<Journalled>("other", journal));
  ASSERT_TRUE(files.Select(0));
  ASSERT_TRUE(files.Close(0));
  ASSERT_TRUE(files.Reopen(0, std::make_unique<Journalled>("new", journal)));
  EXPECT_EQ(files.Find(0)->name, "new");
  EXPECT_EQ(files.CurrentId(), 0);       // current again, as no file was
  EXPECT_EQ(files.Selected(), nullptr);  // but not chosen by the host
  ASSERT_TRUE(files.Select(1));
  ASSERT_TRUE(files.Close(0));
  ASSERT_TRUE(files.Reopen(0, std::make_unique<Journalled>("newer", journal)));
  EXPECT_EQ(files.Selected()->name, "other");  // another file stays current
  // Only ids given before and closed now: open ones, new ones and -1 are refused, and the entry dropped.
  EXPECT_FALSE(files.Reopen(1, std::make_unique<Journalled>("open", journal)));
  EXPECT_FALSE(files.Reopen(2, std::make_unique<Journalled>("ungiven", journal)));
  EXPECT_FALSE(files.Reopen(Registry::kNoId, std::make_unique<Journalled>("none", journal)));
  EXPECT_FALSE(files.Reopen(0, nullptr));
  EXPECT_EQ(files.NextId(), 2);
  EXPECT_EQ(files.Add(std::make_unique<Journalled>("next", journal)), 2);
  EXPECT_EQ(journal, (std::vector<std::string>{"close old", "close new", "close open", "close ungiven",
                                               "close none"}));
}

TEST(FileRegistry, VisitsAndClosesInIdOrderAndTellsEntriesOfTheUnload) {
  std::vector<std::string> journal;
  {
    FileRegistry<Journalled, std::uint32_t> files;
    for (const char* name : {"a", "b", "c", "d"}) files.Add(std::make_unique<Journalled>(name, journal));
    EXPECT_EQ(decltype(files)::kNoId, 0xFFFFFFFFu);
    files.CloseIf([](std::uint32_t id, const Journalled&) { return id % 2 == 1; });
    std::string seen;
    files.ForEach([&](std::uint32_t id, const Journalled& file) { seen += std::to_string(id) + file.name; });
    EXPECT_EQ(seen, "0a2c");
    EXPECT_EQ(files.IdOf(files.Find(2)), 2u);
  }
  EXPECT_EQ(journal,
            (std::vector<std::string>{"close b", "close d", "unload a", "unload c", "close a", "close c"}));
}

}  // namespace
}  // namespace qel
