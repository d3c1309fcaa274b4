// Small stand-ins for the 46 payload records on a simulated machine, in place of the build's
// sample payload. Host tests only.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "engine/Catalogue.h"
#include "support/os/sim/SimWindows.h"
#include "tests/harness/HostTestFiles.h"
#include "tests/harness/TestBytes.h"

namespace kestu {

// The product's default configuration file, as the payload carries it.
inline std::string DefaultConfigFile() { return ReadSourceFile("resources/payload/KestuConfig.ini"); }

// The stand-in content of an entry: its name and a few lines; entry 3 is the real default file,
// which the carry-over meets.
inline std::string StandInContent(TextView entry) {
  if (entry == u"KestuConfigini") return DefaultConfigFile();
  std::string content;
  for (int line = 0; line < 8; ++line) content += "stand-in of " + ToUtf8(entry) + " line " + std::to_string(line) + "\r\n";
  return content;
}

// One record among the machine's module resources, as setup.exe's resource table holds it:
// type "MY" + entry and name entry (the machine ignores their case).
inline void AddPayloadRecord(SimWindows& sim, TextView entry, std::vector<uint8_t> record) {
  sim.AddModuleResource(u"MY" + Text(entry), Text(entry), std::move(record));
}

// A payload of stand-ins, made once: each entry's content and its record.
class StandInPayload {
 public:
  explicit StandInPayload(const std::function<std::string(TextView)>& content = StandInContent) {
    for (TextView entry : PayloadNames) {
      contents_.push_back(content(entry));
      records_.push_back(RecordBytesOf(contents_.back()));
    }
  }
  void AddTo(SimWindows& sim) const {
    for (size_t i = 0; i < PayloadNames.size(); ++i) AddPayloadRecord(sim, PayloadNames[i], records_[i]);
  }
  // The content of entry `index` of PayloadNames.
  const std::string& Content(size_t index) const { return contents_[index]; }

 private:
  std::vector<std::string> contents_;
  std::vector<std::vector<uint8_t>> records_;
};

// The records of every entry but `missing`, each of `content(entry)`.
inline void AddStandInRecords(SimWindows& sim, const std::function<std::string(TextView)>& content = StandInContent,
                              TextView missing = {}) {
  for (TextView entry : PayloadNames)
    if (entry != missing) AddPayloadRecord(sim, entry, RecordBytesOf(content(entry)));
}

}  // namespace kestu
