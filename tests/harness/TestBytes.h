// Byte images the tests build or look for: UTF-16LE texts as Windows stores them, and payload
// records of given contents.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/Records.h"
#include "support/Text.h"

namespace kestu {

// UTF-16LE code units, without a terminating NUL (add u'\0' to the text for one).
// Written here, apart from the program's own conversion, so that the expected bytes stand alone.
inline std::string Utf16Le(TextView text) {
  std::string bytes;
  bytes.reserve(text.size() * 2);
  for (char16_t c : text) {
    bytes += static_cast<char>(c & 0xFF);
    bytes += static_cast<char>(c >> 8);
  }
  return bytes;
}

// The code units of UTF-16LE bytes (an odd last byte is dropped), NULs included.
inline Text Utf16LeText(const void* data, size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  Text text;
  for (size_t i = 0; i + 1 < size; i += 2) text += static_cast<char16_t>(bytes[i] | bytes[i + 1] << 8);
  return text;
}

inline std::vector<uint8_t> Utf16LeBytes(TextView text) {
  const std::string bytes = Utf16Le(text);
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// A UTF-16LE text file: the byte-order mark, then the text.
inline std::string Utf16LeFile(TextView text) { return std::string("\xFF\xFE", 2) + Utf16Le(text); }

// A record's 4-byte little-endian size field.
inline std::string SizeField(uint32_t size) {
  std::string field(4, '\0');
  for (int i = 0; i < 4; ++i) field[static_cast<size_t>(i)] = static_cast<char>(size >> (8 * i));
  return field;
}

// The payload record of `content`, as bytes and as a string.
inline std::vector<uint8_t> RecordBytesOf(const std::string& content) {
  return MakeRecord(reinterpret_cast<const uint8_t*>(content.data()), content.size());
}
inline std::string RecordOf(const std::string& content) {
  const std::vector<uint8_t> record = RecordBytesOf(content);
  return std::string(record.begin(), record.end());
}

}  // namespace kestu
