// The two decoders behind UnpackStream, named apart so that the tests can hold them to the
// same results. Nothing else calls them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "support/Records.h"

namespace kestu {
namespace record_decoding {

enum class Decoder {
  Zlib,        // zlib's inflater pulling pieces from the source: the reference behaviour
  WholeFirst,  // libdeflate (with zlib's rules) in one call when the record lies whole in memory, else zlib
};

// Decodes the zlib stream `input` into `output` with libdeflate in one call. True only for a
// complete success: exactly `size` bytes out, the whole input used, the checksum right. The
// library is built with zlib's rules for codes and symbols (incomplete codes, too many codes,
// symbols outside the alphabets, repeats past the last length are refused), so a stream it
// decodes completely is one zlib decodes to the same bytes; streams it refuses that zlib would
// take (a code of one codeword, an empty distance code) go to zlib.
// Otherwise `output` holds anything and the caller decodes with zlib from the start.
// The decompressor's memory comes from `memory`; when it cannot be had the answer is false.
bool DecodeWhole(const uint8_t* input, size_t inputSize, uint8_t* output, uint32_t size, RecordMemory& memory);

// UnpackStream with the given decoder.
void UnpackStreamWith(Decoder decoder, ReadStream& source, MemoryStream& target, RecordMemory& memory);

}  // namespace record_decoding
}  // namespace kestu
