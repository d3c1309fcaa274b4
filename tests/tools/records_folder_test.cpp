// The records folder that setup-sim and kestu-bench install from: all 46 records in catalogue
// order, and a clear refusal naming the folder and the missing entry.

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "engine/Catalogue.h"
#include "tests/harness/HostTestFiles.h"
#include "tools/payload/RecordsFolder.h"

namespace kestu {
namespace {

namespace fs = std::filesystem;

class RecordsFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each record holds its own name, so that a record read for the wrong entry shows.
    for (TextView entry : PayloadNames) Write(ToUtf8(entry), "record of " + ToUtf8(entry));
  }

  void Write(const std::string& name, const std::string& bytes) {
    std::ofstream(folder_ + "/" + name, std::ios::binary) << bytes;
  }
  static std::string Bytes(const PayloadRecord& record) { return std::string(record.bytes.begin(), record.bytes.end()); }

  const HostTempFolder temporary_{"kestu-records-folder"};
  const std::string& folder_ = temporary_.Path();
};

TEST_F(RecordsFolderTest, ReadsTheFortySixRecordsInCatalogueOrder) {
  Write("Homehtm", "");  // an empty file is a record too (it fails later, when decoded)
  Write("payload.rc", "not a record");
  const std::vector<PayloadRecord> records = ReadRecordsFolder(folder_);
  ASSERT_EQ(records.size(), 46u);
  EXPECT_EQ(records[0].entry, u"whatsnewtxt");
  EXPECT_EQ(Bytes(records[0]), "record of whatsnewtxt");
  EXPECT_EQ(records[3].entry, u"Kestuexe");
  EXPECT_EQ(Bytes(records[3]), "record of Kestuexe");
  EXPECT_EQ(records[26].entry, u"Homehtm");
  EXPECT_TRUE(records[26].bytes.empty());
  EXPECT_EQ(records[45].entry, u"Toolshtm");
  EXPECT_EQ(Bytes(records[45]), "record of Toolshtm");
}

TEST_F(RecordsFolderTest, AFolderWithoutARecordIsRefusedNamingTheFirstMissingEntry) {
  struct Case {
    std::vector<std::string> removed;
    std::string named;
  };
  const Case cases[] = {
      {{"Kestuexe"}, "Kestuexe"},
      {{"Toolshtm"}, "Toolshtm"},
      {{"Toolshtm", "whatsnewtxt"}, "whatsnewtxt"},  // the first of the catalogue's order
  };
  for (const Case& c : cases) {
    SetUp();
    for (const std::string& name : c.removed) fs::remove(folder_ + "/" + name);
    try {
      ReadRecordsFolder(folder_);
      ADD_FAILURE() << "a folder without " << c.named << " was read";
    } catch (const RecordsFolderError& error) {
      EXPECT_EQ(std::string(error.what()), "the records folder '" + folder_ + "' has no record " + c.named);
    }
  }
}

TEST_F(RecordsFolderTest, AMissingFolderIsRefusedWithItsName) {
  const std::string missing = folder_ + "/nowhere";
  try {
    ReadRecordsFolder(missing);
    ADD_FAILURE() << "a missing folder was read";
  } catch (const RecordsFolderError& error) {
    EXPECT_EQ(std::string(error.what()),
              "no records folder '" + missing + "' (the i686 build makes it; --records DIR names another)");
  }
}

TEST(RecordsFolderDefault, IsThisBuildsI686Records) {
  EXPECT_EQ(fs::path(DefaultRecordsFolder()).filename(), "i686");
  EXPECT_EQ(fs::path(DefaultRecordsFolder()).parent_path().filename(), "records");
}

}  // namespace
}  // namespace kestu
