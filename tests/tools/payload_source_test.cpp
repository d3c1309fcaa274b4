// Building from the product's real files: which files of a folder become the 46 records.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/harness/HostTestFiles.h"
#include "tools/payload/PayloadSource.h"

namespace kestu {
namespace {

// The installed tree, in install order, as the product's documentation lists it.
const std::vector<std::string> kInstalledFiles = {
    "whatsnew.txt",         "KestuVersion.ini",    "KestuConfig.ini",     "Kestu.exe",
    "CPU.dll",              "KestuCheck.dll",      "KestuClean.dll",      "Resources.dll",
    "Zip.dll",              "KestuNet.dll",        "KestuLibrary.dll",    "BugReport.exe",
    "KestuCmd.exe",         "KestuTaskMgr.exe",    "KestuClean.exe",      "KestuCleanList.dat",
    "KestuShortCut.exe",    "KestuRegClean.exe",   "KestuSplitter.exe",   "KestuActiveX.dat",
    "IEManager.exe",        "KestuStartRun.exe",   "ServicesManager.exe", "Update/KestuUpdate.exe",
    "Uninstall.exe",        "Lisense.txt",         "WebPage/Home.htm",    "WebPage/css/style.css",
    "WebPage/images/top.gif",         "WebPage/images/middle.gif",      "WebPage/images/bottom.gif",
    "WebPage/images/lefttop.gif",     "WebPage/images/line.gif",        "WebPage/images/leftbottom.gif",
    "WebPage/images/rightbottom.gif", "WebPage/images/righttop.gif",    "WebPage/images/effort.gif",
    "WebPage/images/Ipg.gif",         "WebPage/images/FileCheck.gif",   "WebPage/Check.htm",
    "WebPage/Opt.htm",      "WebPage/SafeOpt.htm", "WebPage/Clean.htm",   "WebPage/Bea.htm",
    "WebPage/Repair.htm",   "WebPage/Tools.htm",
};

std::vector<FoundFile> Complete() {
  std::vector<FoundFile> found;
  for (const std::string& path : kInstalledFiles) found.push_back({path, 1000 + found.size()});
  return found;
}

std::vector<FoundFile> Without(std::vector<FoundFile> found, const std::vector<std::string>& names) {
  found.erase(std::remove_if(found.begin(), found.end(),
                             [&](const FoundFile& f) { return std::count(names.begin(), names.end(), f.relative) > 0; }),
              found.end());
  return found;
}

std::string ErrorOf(const std::vector<FoundFile>& found) {
  try {
    MatchPayloadSource(found);
  } catch (const PayloadSourceError& error) {
    return error.what();
  }
  return "(no error)";
}

TEST(PayloadSource, TheInstalledTreeGivesEachEntryItsFileInInstallOrder) {
  ASSERT_EQ(kInstalledFiles.size(), 46u);
  const PayloadSourcePlan plan = MatchPayloadSource(Complete());
  EXPECT_EQ(std::vector<std::string>(plan.files.begin(), plan.files.end()), kInstalledFiles);
  EXPECT_TRUE(plan.extras.empty());
}

TEST(PayloadSource, NamesMatchIgnoringCaseAndKeepTheirFoundSpelling) {
  std::vector<FoundFile> found = Complete();
  found[3].relative = "KESTU.EXE";
  found[27].relative = "webpage/CSS/Style.Css";
  found[23].relative = "update/kestuupdate.exe";
  const PayloadSourcePlan plan = MatchPayloadSource(found);
  EXPECT_EQ(plan.files[3], "KESTU.EXE");
  EXPECT_EQ(plan.files[27], "webpage/CSS/Style.Css");
  EXPECT_EQ(plan.files[23], "update/kestuupdate.exe");
  EXPECT_TRUE(plan.extras.empty());
}

TEST(PayloadSource, EveryMissingFileIsNamedInOneError) {
  const std::string error = ErrorOf(Without(Complete(), {"Kestu.exe", "WebPage/images/Ipg.gif", "Update/KestuUpdate.exe"}));
  EXPECT_EQ(error,
            "missing 3 of the 46 files:\n"
            "  Kestu.exe\n"
            "  Update/KestuUpdate.exe\n"
            "  WebPage/images/Ipg.gif");
  EXPECT_EQ(ErrorOf({}).substr(0, 27), "missing 46 of the 46 files:");
}

TEST(PayloadSource, AFileOutsideItsFolderIsMissingThereAndAnExtraWhereItIs) {
  // A flat folder: the web pages at the top instead of under WebPage.
  std::vector<FoundFile> found = Without(Complete(), {"WebPage/css/style.css"});
  found.push_back({"style.css", 2100});
  EXPECT_EQ(ErrorOf(found), "missing 1 of the 46 files:\n  WebPage/css/style.css");
}

TEST(PayloadSource, ExtraFilesAreListedAndNotCarried) {
  std::vector<FoundFile> found = Complete();
  found.push_back({"readme.txt", 10});
  found.push_back({"WebPage/old/Home.htm", 10});
  found.push_back({"Kestu.exe.bak", 10});
  const PayloadSourcePlan plan = MatchPayloadSource(found);
  EXPECT_EQ(plan.extras, (std::vector<std::string>{"Kestu.exe.bak", "WebPage/old/Home.htm", "readme.txt"}));
  EXPECT_EQ(std::count(plan.files.begin(), plan.files.end(), "readme.txt"), 0);
}

TEST(PayloadSource, AFileTooLargeForTheSizeFieldIsRefusedByName) {
  std::vector<FoundFile> found = Complete();
  found[3].size = 2147483647;  // the largest size field
  EXPECT_NO_THROW(MatchPayloadSource(found));
  found[3].size = 2147483648;
  found[5].size = 5000000000;
  EXPECT_EQ(ErrorOf(found),
            "too large for a payload record (at most 2147483647 bytes):\n"
            "  Kestu.exe (2147483648 bytes)\n"
            "  KestuCheck.dll (5000000000 bytes)");
}

TEST(PayloadSource, TwoFilesForOneNameAndOtherFaultsAreReportedTogether) {
  std::vector<FoundFile> found = Without(Complete(), {"Zip.dll"});
  found.push_back({"kestu.EXE", 5});
  found[0].size = 3000000000;
  EXPECT_EQ(ErrorOf(found),
            "missing 1 of the 46 files:\n"
            "  Zip.dll\n"
            "too large for a payload record (at most 2147483647 bytes):\n"
            "  whatsnew.txt (3000000000 bytes)\n"
            "more than one file for one name (Windows ignores case):\n"
            "  Kestu.exe (Kestu.exe, kestu.EXE)");
}

// An empty program or library cannot run: refused by name. An empty text, page or style sheet
// may be meant: carried, and told.
TEST(PayloadSource, EmptyProgramsAreRefusedAndEmptyTextsAreTold) {
  const struct {
    std::vector<std::string> empty;
    std::string error;  // "" when the folder is taken
    std::vector<std::string> told;
  } cases[] = {
      {{"Kestu.exe"}, "empty programs or libraries (0 bytes):\n  Kestu.exe", {}},
      {{"CPU.dll", "Update/KestuUpdate.exe"},
       "empty programs or libraries (0 bytes):\n  CPU.dll\n  Update/KestuUpdate.exe", {}},
      {{"Lisense.txt"}, "", {"Lisense.txt"}},
      {{"KestuConfig.ini", "WebPage/Home.htm", "WebPage/css/style.css"},
       "",
       {"KestuConfig.ini", "WebPage/Home.htm", "WebPage/css/style.css"}},
      {{"whatsnew.txt", "Zip.dll"}, "empty programs or libraries (0 bytes):\n  Zip.dll", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.empty.front());
    std::vector<FoundFile> found = Complete();
    for (FoundFile& file : found)
      if (std::count(c.empty.begin(), c.empty.end(), file.relative)) file.size = 0;
    if (!c.error.empty()) {
      EXPECT_EQ(ErrorOf(found), c.error);
      continue;
    }
    const PayloadSourcePlan plan = MatchPayloadSource(found);
    std::vector<std::string> told = plan.emptyFiles;
    std::sort(told.begin(), told.end());
    EXPECT_EQ(told, c.told);
    for (const std::string& name : c.told) EXPECT_EQ(std::count(plan.files.begin(), plan.files.end(), name), 1);
  }
  EXPECT_TRUE(MatchPayloadSource(Complete()).emptyFiles.empty());
}

class PayloadFolderListing : public ::testing::Test {
 protected:
  void Write(const std::string& relative, const std::string& bytes) {
    std::filesystem::create_directories(std::filesystem::path(dir_ + "/" + relative).parent_path());
    std::ofstream(dir_ + "/" + relative, std::ios::binary) << bytes;
  }
  const HostTempFolder temporary_{"kestu-payload-source"};
  const std::string& dir_ = temporary_.Path();
};

TEST_F(PayloadFolderListing, ListsRegularFilesWithSizesAndFolderNames) {
  Write("Kestu.exe", "MZ123");
  Write("WebPage/css/style.css", "body{}");
  std::filesystem::create_directories(dir_ + "/Backup");  // an empty folder is no file
  std::filesystem::create_symlink(dir_ + "/Kestu.exe", dir_ + "/Link.exe");
  const std::vector<FoundFile> found = ListFolder(dir_);
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0].relative, "Kestu.exe");
  EXPECT_EQ(found[0].size, 5u);
  EXPECT_EQ(found[1].relative, "Link.exe");
  EXPECT_EQ(found[2].relative, "WebPage/css/style.css");
  EXPECT_EQ(found[2].size, 6u);
}

std::string ListingError(const std::string& folder) {
  try {
    ListFolder(folder);
  } catch (const PayloadSourceError& error) {
    return error.what();
  }
  return "(no error)";
}

// A link is followed only while it stays inside the folder; one that leaves it, loops or leads
// nowhere is named with its target, and nothing is listed.
TEST_F(PayloadFolderListing, LinksThatLeaveTheFolderLoopOrLeadNowhereAreRefusedByName) {
  const HostTempFolder outside("kestu-payload-outside");
  std::ofstream(outside / "secret.txt") << "not the product's";
  const std::string head = "the payload folder " + dir_ + " cannot be used as it is:\n";
  const struct {
    const char* what;
    std::string link, target;  // the link, relative to the folder, and where it points
    std::string error;
  } cases[] = {
      {"a system file as the main program", "Kestu.exe", "/etc/passwd",
       "links that lead out of the payload folder (not followed):\n  Kestu.exe -> /etc/passwd"},
      {"a folder outside", "WebPage/images", outside.Path(),
       "links that lead out of the payload folder (not followed):\n  WebPage/images -> " + outside.Path()},
      {"a relative way out", "Update", "../" + std::filesystem::path(outside.Path()).filename().string(),
       "links that lead out of the payload folder (not followed):\n  Update -> ../" +
           std::filesystem::path(outside.Path()).filename().string()},
      {"a folder that holds the link", "WebPage/loop", "..",
       "links that lead back into a folder they lie in (a loop):\n  WebPage/loop -> .."},
      {"the folder itself", "WebPage/top", dir_,
       "links that lead back into a folder they lie in (a loop):\n  WebPage/top -> " + dir_},
      {"a link to itself", "Zip.dll", "Zip.dll",
       "links that lead back into a folder they lie in (a loop):\n  Zip.dll -> Zip.dll"},
      {"nothing", "CPU.dll", "CPU-old.dll", "links that lead to nothing:\n  CPU.dll -> CPU-old.dll"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(dir_);
    Write("WebPage/Home.htm", "<html/>");
    std::filesystem::create_directories(std::filesystem::path(dir_ + "/" + c.link).parent_path());
    std::filesystem::create_symlink(c.target, dir_ + "/" + c.link);
    EXPECT_EQ(ListingError(dir_), head + c.error);
  }
}

TEST_F(PayloadFolderListing, ALinkToAFolderInsideIsWalkedUnderItsOwnName) {
  Write("versions/2/KestuUpdate.exe", "MZ");
  std::filesystem::create_symlink("versions/2", dir_ + "/Update");
  const std::vector<FoundFile> found = ListFolder(dir_);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].relative, "Update/KestuUpdate.exe");
  EXPECT_EQ(found[1].relative, "versions/2/KestuUpdate.exe");
}

TEST_F(PayloadFolderListing, AFolderThatIsNotThereIsAClearError) {
  try {
    ListFolder(dir_ + "/absent");
    FAIL() << "no error";
  } catch (const PayloadSourceError& error) {
    EXPECT_EQ(std::string(error.what()), "the payload folder " + dir_ + "/absent is not a folder that can be read");
  }
}

}  // namespace
}  // namespace kestu
