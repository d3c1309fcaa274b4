// The 46 payload records of a records folder (one file per entry, named by the entry, as
// `kestu-record make-all` writes them), for host programs that install the sample payload
// (setup-sim, kestu-bench). Read at run time, so that a new payload needs no rebuild of them.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/Text.h"

namespace kestu {

// A records folder that lacks an entry or cannot be read; the message names the folder and the entry.
class RecordsFolderError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct PayloadRecord {
  Text entry;
  std::vector<uint8_t> bytes;
};

// The folder of this build's i686 records (build/records/i686), compiled in.
std::string DefaultRecordsFolder();

// All 46 records in catalogue order; throws RecordsFolderError at the first one missing.
std::vector<PayloadRecord> ReadRecordsFolder(const std::string& folder);

}  // namespace kestu
