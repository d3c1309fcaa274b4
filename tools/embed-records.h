// The 46 payload records carried inside a host program (the assembly file that
// kestu-embed-records writes), in catalogue order.
#pragma once

#include <array>
#include <cstdint>

#include "engine/Catalogue.h"

extern "C" {
extern const uint8_t kestu_records_blob[];
extern const uint32_t kestu_records_table[];  // per entry: offset from the blob, size
}

namespace kestu {

struct EmbeddedRecord {
  TextView entry;
  const uint8_t* data;
  uint32_t size;
};

inline std::array<EmbeddedRecord, kPayloadCount> EmbeddedRecords() {
  std::array<EmbeddedRecord, kPayloadCount> records{};
  for (std::size_t i = 0; i < kPayloadCount; ++i)
    records[i] = {PayloadNames[i], kestu_records_blob + kestu_records_table[2 * i], kestu_records_table[2 * i + 1]};
  return records;
}

}  // namespace kestu
