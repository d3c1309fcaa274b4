// The payload catalogue: file names, destination folders, the tables themselves.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "engine/Catalogue.h"

namespace kestu {
namespace {

// Pins the payload catalogue to literal values. Two lookups are tried first on hand-picked
// entries: one turns an entry, a file name with its dot removed, into the file name, the other
// gives its destination folder. The tables are then checked as a whole for size, distinctness,
// spread over the folders and order. The tests share no state, so they can run in any order.
TEST(EngineCatalogue, FileNameSplitsOffTheLastThreeCharactersAsTheExtension) {
  const struct {
    const char16_t* entry;
    const char* fileName;
  } cases[] = {
      {u"Kestuexe", "Kestu.exe"},
      {u"CPUdll", "CPU.dll"},
      {u"whatsnewtxt", "whatsnew.txt"},
      {u"KestuCleanListdat", "KestuCleanList.dat"},
      {u"FileCheckgif", "FileCheck.gif"},
      {u"stylecss", "style.css"},  // no character changes case
      {u"Ipggif", "Ipg.gif"},      // the shortest entries have six characters
      {u"exe", ".exe"},            // nothing left for the stem
      {u"", "."},
  };
  for (const auto& c : cases) EXPECT_EQ(ToUtf8(PayloadFileName(c.entry)), c.fileName) << ToUtf8(c.entry);
}

// An entry that no group holds falls back to the install root, so a misspelt entry raises no
// error: "homehtm" and "Homehtm " with a trailing space both end in "\\".
TEST(EngineCatalogue, FolderIsDecidedByTheFirstGroupHoldingTheEntryExactly) {
  const struct {
    const char16_t* entry;
    const char* folder;
  } cases[] = {
      {u"KestuUpdateexe", "\\Update\\"},
      {u"KestuOldVersionini", "\\Update\\"},  // names of the rule that no entry carries
      {u"KestuOldFileListini", "\\Update\\"},
      {u"Homehtm", "\\WebPage\\"},
      {u"Toolshtm", "\\WebPage\\"},
      {u"stylecss", "\\WebPage\\css\\"},
      {u"Ipggif", "\\WebPage\\images\\"},
      {u"FileCheckgif", "\\WebPage\\images\\"},
      {u"Lisensetxt", "\\"},
      {u"whatsnewtxt", "\\"},
      {u"KestuConfigini", "\\"},
      {u"homehtm", "\\"},  // compared with case
      {u"Homehtm ", "\\"},
      {u"", "\\"},
  };
  for (const auto& c : cases) EXPECT_EQ(ToUtf8(PayloadFolder(c.entry)), c.folder) << ToUtf8(c.entry);
}

TEST(EngineCatalogue, CatalogueHoldsFortySixDistinctEntriesInTheirFolders) {
  std::map<std::string, int> perFolder;
  std::set<Text> distinct;
  for (TextView entry : PayloadNames) {
    EXPECT_GE(entry.size(), 6u) << ToUtf8(entry);
    // A repeated name would lower the size of this set while the folder counts still added up to
    // 46 (25 + 1 + 8 + 1 + 11), so a duplicate shows here.
    distinct.insert(Text(entry));
    ++perFolder[ToUtf8(PayloadFolder(entry))];
  }
  EXPECT_EQ(distinct.size(), 46u);
  EXPECT_EQ(perFolder, (std::map<std::string, int>{{"\\", 25},
                                                   {"\\Update\\", 1},
                                                   {"\\WebPage\\", 8},
                                                   {"\\WebPage\\css\\", 1},
                                                   {"\\WebPage\\images\\", 11}}));
}

// The indexes count from zero, so the third entry is [2]. The install tests lean on this order: a
// failure at Kestuexe, the fourth entry, is expected with the bar at 2 × 4 = 8.
TEST(EngineCatalogue, OrderPutsTheConfigurationThirdAndTheMainProgramFourth) {
  EXPECT_EQ(ToUtf8(PayloadNames.front()), "whatsnewtxt");
  EXPECT_EQ(ToUtf8(PayloadNames[2]), "KestuConfigini");
  EXPECT_EQ(ToUtf8(PayloadNames[3]), "Kestuexe");
  EXPECT_EQ(ToUtf8(PayloadNames[16]), "KestuShortCutexe");
  EXPECT_EQ(ToUtf8(PayloadNames[23]), "KestuUpdateexe");
  EXPECT_EQ(ToUtf8(PayloadNames.back()), "Toolshtm");
}

TEST(EngineCatalogue, SubfoldersComeInTheirOrderWithoutTheWebPageParent) {
  std::vector<std::string> subDirs;
  for (TextView subDir : SubDirs) subDirs.push_back(ToUtf8(subDir));
  EXPECT_EQ(subDirs, (std::vector<std::string>{"\\Update", "\\Backup", "\\ShortCuts", "\\WebPage\\css",
                                               "\\WebPage\\images"}));
}

}  // namespace
}  // namespace kestu
