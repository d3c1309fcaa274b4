// How the decoder pulls its input: pieces of at most 65,536 bytes, and not one request more
// once the N-th byte is out.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/Errors.h"
#include "support/Records.h"
#include "tests/harness/TestBytes.h"

namespace kestu {
namespace {

// A source that records every request and hands out at most `servedPerRead` bytes per call.
class CountingStream : public ReadStream {
 public:
  // With the default limit only the request size and the bytes left decide how much a call
  // delivers.
  CountingStream(std::string bytes, uint32_t servedPerRead = UINT32_MAX)
      : bytes_(std::move(bytes)), servedPerRead_(servedPerRead) {}

  uint32_t Read(void* buffer, uint32_t size) override {
    requests_.push_back(size);
    // Once all bytes are delivered the count is 0, which tells the reader that the input has
    // ended.
    size_t count = std::min<size_t>({size, servedPerRead_, bytes_.size() - delivered_});
    std::copy_n(bytes_.data() + delivered_, count, static_cast<char*>(buffer));
    delivered_ += count;
    // One count is kept per request, so the last one can be subtracted to find what had been
    // delivered before that request.
    served_.push_back(count);
    return static_cast<uint32_t>(count);
  }

  const std::vector<uint32_t>& Requests() const { return requests_; }
  size_t Delivered() const { return delivered_; }
  // Bytes handed out before the last request.
  size_t DeliveredBeforeLastRequest() const { return delivered_ - (served_.empty() ? 0 : served_.back()); }

 private:
  std::string bytes_;
  uint32_t servedPerRead_;
  size_t delivered_ = 0;
  std::vector<uint32_t> requests_;
  std::vector<size_t> served_;
};

// Half text, half noise: a record of several input pieces.
std::string Mixed(size_t length) {
  std::string bytes;
  // The fixed start value gives the same content on every run, so a failure can be repeated.
  uint32_t state = 16649305;
  while (bytes.size() < length) {
    // The text has 15 characters, so 900 bytes hold it 60 times; text and noise together add 1800
    // bytes a round.
    for (int i = 0; i < 900; ++i) bytes += "KestuClean.dll "[i % 15];
    for (int i = 0; i < 900; ++i) {
      // The low bits of such a generator repeat after short periods, so the byte is taken from
      // bits 23 to 30; that keeps the noise from compressing.
      state = state * 1103515245u + 12345u;
      bytes += static_cast<char>(state >> 23);
    }
  }
  bytes.resize(length);
  return bytes;
}

// Placed after a record, these bytes make reading too far visible: a further request would deliver
// more of them instead of meeting the end of the input.
const std::string kTrailingGarbage(300000, '\xA5');

TEST(RecordInput, PiecesAreAtMost64KiBAndNoneFollowsTheLastByte) {
  const std::string content = Mixed(600000);
  const std::string record = RecordOf(content);
  ASSERT_GT(record.size(), 4u * kRecordInputPiece) << "the record must span several pieces";

  CountingStream source(record + kTrailingGarbage);
  MemoryStream decoded;
  UnpackStream(source, decoded);
  EXPECT_EQ(content, std::string(decoded.begin(), decoded.end()));

  const std::vector<uint32_t>& requests = source.Requests();
  ASSERT_GE(requests.size(), 2u);
  EXPECT_EQ(4u, requests.front()) << "the size field comes first, on its own";
  // The decoder asks for a full piece each time, even when fewer bytes of the record remain.
  for (size_t i = 1; i < requests.size(); ++i) EXPECT_EQ(kRecordInputPiece, requests[i]) << "request " << i;
  // The last request was made while record bytes were still missing: none came after it.
  EXPECT_LT(source.DeliveredBeforeLastRequest(), record.size() - 4);
  // This is one request for the size field plus the stream length divided by the piece size,
  // rounded up: a stream of 300,000 bytes takes 5 pieces, so 6 requests.
  EXPECT_EQ(1 + (record.size() - 4 + kRecordInputPiece - 1) / kRecordInputPiece, requests.size());
}

TEST(RecordInput, ByteByByteSourceIsReadNoFurtherThanNeeded) {
  const std::string content = Mixed(20000);
  const std::string record = RecordOf(content);
  CountingStream source(record + kTrailingGarbage, 1);
  MemoryStream decoded;
  UnpackStream(source, decoded);
  EXPECT_EQ(content, std::string(decoded.begin(), decoded.end()));
  // The last four bytes of the record are zlib's checksum. With one byte per call, a decoder that
  // went on to read it would pass this limit.
  EXPECT_LE(source.Delivered(), record.size() - 4) << "not even the checksum is asked for";
}

TEST(RecordInput, SmallSizeStopsAfterThePieceThatHoldsIt) {
  const std::string content = Mixed(600000);
  // The record's own size field is cut off so that a smaller one can stand before the same stream.
  const std::string stream = RecordOf(content).substr(4);
  for (uint32_t size : {1u, 1000u, 40000u}) {
    SCOPED_TRACE(size);
    CountingStream source(SizeField(size) + stream);
    MemoryStream decoded;
    UnpackStream(source, decoded);
    EXPECT_EQ(content.substr(0, size), std::string(decoded.begin(), decoded.end()));
    // One piece of 65,536 bytes is enough even for 40,000 bytes of output, since deflate adds very
    // little to data it cannot shrink.
    EXPECT_EQ(2u, source.Requests().size()) << "the size field and one piece";
  }
}

TEST(RecordInput, NothingIsReadAfterAZeroOrInvalidSizeField) {
  // The last two values have the top bit set and are negative as signed 32-bit numbers.
  for (uint32_t size : {0u, 0x80000000u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(size);
    CountingStream source(SizeField(size) + kTrailingGarbage);
    // The target starts out filled, so that a size of zero is seen to empty it and not merely to
    // leave it alone.
    MemoryStream decoded = {1, 2, 3};
    if (size == 0) {
      UnpackStream(source, decoded);
      EXPECT_TRUE(decoded.empty());
    } else {
      EXPECT_THROW(UnpackStream(source, decoded), EReadError);
    }
    EXPECT_EQ(std::vector<uint32_t>{4}, source.Requests());
  }
}

TEST(RecordInput, SizeFieldMayArriveInParts) {
  const std::string content = Mixed(3000);
  // With three bytes per call, the first request for four bytes falls one short, and the decoder
  // must ask for the rest before it knows the size.
  CountingStream source(RecordOf(content), 3);
  MemoryStream decoded;
  UnpackStream(source, decoded);
  EXPECT_EQ(content, std::string(decoded.begin(), decoded.end()));
  EXPECT_EQ(4u, source.Requests()[0]);
  EXPECT_EQ(1u, source.Requests()[1]) << "the fourth byte of the size field";
}

}  // namespace
}  // namespace kestu
