// Fuzz target: UnpackStream over arbitrary bytes taken as one payload record.
//
// Every record either decodes to exactly its declared size N or is rejected with one of the
// record errors and its exact message, and that outcome, bytes included, is the one plain zlib
// gives when it inflates the record by the record rules (written out here, apart from the
// decoder). The same record is also decoded through a source that hands out small pieces, and
// once more with one allocation refused, and the outcomes must agree (see the comments at each
// check). Decodes are capped at kDecodeCap bytes through the decoder's memory hook, so a size
// field of 2 GB is refused as "Out of memory" instead of being reserved.
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "support/Errors.h"
#include "support/Records.h"
#include "tests/fuzz/FuzzCheck.h"

namespace kestu::fuzz {
namespace {

constexpr size_t kDecodeCap = 8u << 20;         // above the largest shipped file (2,478,080 bytes)
constexpr uint32_t kLargestDecodedSize = 0x7FFFFFFFu;
constexpr size_t kRoundTripLimit = 64u << 10;  // decoded files re-encoded and decoded again

// The program's allocator, refusing blocks above the cap and, when asked, one given allocation.
class CappedMemory : public RecordMemory {
 public:
  explicit CappedMemory(int refuseNumber = 0) : refuseNumber_(refuseNumber) {}
  void* Allocate(size_t size) override {
    ++allocations_;
    if (size > kDecodeCap || allocations_ == refuseNumber_) {
      refused_ = true;
      return nullptr;
    }
    return RecordMemory::Allocate(size);
  }
  bool Refused() const { return refused_; }

 private:
  int refuseNumber_;
  int allocations_ = 0;
  bool refused_ = false;
};

// A source that hands out at most `piece` bytes per read.
class PiecewiseReadStream : public ReadStream {
 public:
  PiecewiseReadStream(const uint8_t* data, size_t size, uint32_t piece) : whole_(data, size), piece_(piece) {}
  uint32_t Read(void* buffer, uint32_t size) override { return whole_.Read(buffer, size < piece_ ? size : piece_); }

 private:
  MemoryReadStream whole_;
  uint32_t piece_;
};

struct Outcome {
  bool decoded = false;
  std::string kind;  // error kind when not decoded
  Text message;
  MemoryStream bytes;

  bool operator==(const Outcome& o) const {
    return decoded == o.decoded && kind == o.kind && message == o.message && bytes == o.bytes;
  }
  std::string Describe() const { return decoded ? "decoded " + std::to_string(bytes.size()) + " bytes" : kind + " " + Show(message); }
};

// The record errors and their messages; nothing else may leave UnpackStream.
struct RecordError {
  const char* kind;
  const char16_t* message;
};
constexpr RecordError kRecordErrors[] = {
    {"EReadError", u"Stream read error"},
    {"EZDecompressionError", u"data error"},
    {"EOutOfMemory", u"Out of memory"},
};

bool IsDataError(const Outcome& o) { return !o.decoded && o.kind == "EZDecompressionError"; }

Outcome Decode(ReadStream& source, RecordMemory& memory) {
  Outcome outcome;
  // Filled beforehand: a failed decode must not leave a half-filled target behind either.
  outcome.bytes.assign(3, 0xAB);
  try {
    UnpackStream(source, outcome.bytes, memory);
    outcome.decoded = true;
    return outcome;
  } catch (const KestuError& error) {
    outcome.kind = error.Kind();
    outcome.message = error.Message();
  } catch (const std::exception& error) {
    Fail(std::string("UnpackStream raised a foreign exception: ") + error.what());
  } catch (...) {
    Fail("UnpackStream raised something that is not an exception");
  }
  bool known = false;
  for (const RecordError& e : kRecordErrors) known = known || (outcome.kind == e.kind && outcome.message == e.message);
  Check(known, "not a record error: " + outcome.Describe());
  Check(outcome.bytes == MemoryStream(3, 0xAB), "a failed decode changed its target");
  outcome.bytes.clear();
  return outcome;
}

// The record rules with plain zlib: the size field, then one inflater on the zlib format fed
// pieces of 65,536 bytes until N bytes are out. zlib's own verdict on each step decides.
Outcome InflateByTheRules(const uint8_t* data, size_t size) {
  Outcome outcome;
  const auto fail = [&outcome](const char* kind, const char16_t* message) {
    outcome.kind = kind;
    outcome.message = message;
    return outcome;
  };
  if (size < 4) return fail("EReadError", u"Stream read error");
  const uint32_t declared = data[0] | data[1] << 8 | data[2] << 16 | static_cast<uint32_t>(data[3]) << 24;
  if (declared > kLargestDecodedSize) return fail("EReadError", u"Stream read error");
  if (declared > kDecodeCap) return fail("EOutOfMemory", u"Out of memory");
  std::vector<uint8_t> output(declared);
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) Fail("inflateInit failed");
  stream.next_out = output.data();
  stream.avail_out = declared;
  size_t position = 4;
  int code = Z_OK;
  while (stream.avail_out > 0) {
    if (stream.avail_in == 0) {
      const size_t piece = std::min<size_t>(65536, size - position);
      if (piece == 0) break;
      stream.next_in = const_cast<Bytef*>(data + position);
      stream.avail_in = static_cast<uInt>(piece);
      position += piece;
    }
    code = inflate(&stream, Z_NO_FLUSH);
    if (code != Z_OK) break;
  }
  inflateEnd(&stream);
  if (code == Z_DATA_ERROR || code == Z_NEED_DICT) return fail("EZDecompressionError", u"data error");
  if (code != Z_OK && code != Z_STREAM_END) Fail("zlib returned " + std::to_string(code));
  if (stream.avail_out > 0) return fail("EReadError", u"Stream read error");
  outcome.decoded = true;
  outcome.bytes = std::move(output);
  return outcome;
}

void CheckWhole(const uint8_t* data, size_t size, const Outcome& whole) {
  if (size < 4) {
    Check(!whole.decoded && whole.kind == "EReadError", "a record shorter than its size field: " + whole.Describe());
    return;
  }
  const uint32_t declared = data[0] | data[1] << 8 | data[2] << 16 | static_cast<uint32_t>(data[3]) << 24;
  if (declared > kLargestDecodedSize) {
    Check(!whole.decoded && whole.kind == "EReadError", "a size field with its top bit set: " + whole.Describe());
  } else if (declared > kDecodeCap) {
    Check(!whole.decoded && whole.kind == "EOutOfMemory", "a size above the memory cap: " + whole.Describe());
  } else if (declared == 0) {
    // Nothing after the size field is read, whatever it is.
    Check(whole.decoded && whole.bytes.empty(), "a record of size 0: " + whole.Describe());
  }
  if (whole.decoded) Check(whole.bytes.size() == declared, "decoded size differs from the size field");
}

}  // namespace
}  // namespace kestu::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kestu;
  using namespace kestu::fuzz;

  MemoryReadStream wholeSource(data, size);
  CappedMemory wholeMemory;
  const Outcome whole = Decode(wholeSource, wholeMemory);
  CheckWhole(data, size, whole);

  // Plain zlib by the record rules: the same verdict, the same message, the same bytes.
  const Outcome reference = InflateByTheRules(data, size);
  Check(reference == whole, "plain zlib gave " + reference.Describe() + ", UnpackStream " + whole.Describe());

  // Small pieces: the decoder sees less input ahead of the N-th byte. It examines a prefix of
  // what the whole source let it examine, so it reaches the same outcome, except that a
  // damage the whole source revealed beyond the N-th byte (a bad checksum right after it, a
  // bad block header) may stay unseen.
  const uint32_t piece = 1 + (size == 0 ? 0 : data[size - 1] % 13);
  PiecewiseReadStream piecewiseSource(data, size, piece);
  CappedMemory piecewiseMemory;
  const Outcome piecewise = Decode(piecewiseSource, piecewiseMemory);
  Check(piecewise == whole || (IsDataError(whole) && piecewise.decoded),
        "pieces of " + std::to_string(piece) + " bytes gave " + piecewise.Describe() + ", the whole source " +
            whole.Describe());

  // One allocation refused (the output, zlib's state, the input piece or zlib's window): a
  // decode that met the refusal reports "Out of memory"; one that did not meet it is unaffected.
  const int refuseNumber = 1 + (size == 0 ? 0 : data[0] % 4);
  MemoryReadStream refusedSource(data, size);
  CappedMemory refusingMemory(refuseNumber);
  const Outcome refused = Decode(refusedSource, refusingMemory);
  if (refusingMemory.Refused())
    Check(!refused.decoded && refused.kind == "EOutOfMemory", "a refused allocation gave " + refused.Describe());
  else
    Check(refused == whole, "an unrefused decode differs from the first: " + refused.Describe());

  // A decoded file made into a record again decodes to the same bytes.
  if (whole.decoded && whole.bytes.size() <= kRoundTripLimit) {
    const std::vector<uint8_t> record = MakeRecord(whole.bytes.data(), whole.bytes.size());
    MemoryReadStream again(record.data(), record.size());
    MemoryStream bytes;
    UnpackStream(again, bytes);
    Check(bytes == whole.bytes, "a record made of the decoded file decodes to other bytes");
  }
  return 0;
}
