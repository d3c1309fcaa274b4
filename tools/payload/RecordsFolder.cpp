/*
 * Loads the payload records into memory, one file per catalogue entry, for programs that choose
 * their folder at run time.
 */
#include "tools/payload/RecordsFolder.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include "engine/Catalogue.h"

#ifndef KESTU_DEFAULT_RECORDS_DIR
// Used when the build defines no folder of its own; being relative, it depends on the directory
// the program is started in.
#define KESTU_DEFAULT_RECORDS_DIR "build/records/i686"
#endif

namespace kestu {

std::string DefaultRecordsFolder() { return KESTU_DEFAULT_RECORDS_DIR; }

std::vector<PayloadRecord> ReadRecordsFolder(const std::string& folder) {
  namespace fs = std::filesystem;
  if (!fs::is_directory(folder))
    throw RecordsFolderError("no records folder '" + folder + "' (the i686 build makes it; --records DIR names another)");
  std::vector<PayloadRecord> records;
  records.reserve(PayloadNames.size());
  // Going through PayloadNames keeps records[i] the record of PayloadNames[i]. Other files in the
  // folder are not looked at.
  for (TextView entry : PayloadNames) {
    const std::string path = folder + "/" + ToUtf8(entry);
    std::ifstream in(path, std::ios::binary);
    if (!in) throw RecordsFolderError("the records folder '" + folder + "' has no record " + ToUtf8(entry));
    // Reading through stream buffer iterators skips no white space, and an empty file gives an
    // empty record.
    records.push_back({Text(entry), std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>())});
    if (in.bad()) throw RecordsFolderError("the record " + ToUtf8(entry) + " of '" + folder + "' cannot be read");
  }
  return records;
}

}  // namespace kestu
