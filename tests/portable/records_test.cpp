// Payload records: decoding from files on the machine, every failure with its kind and
// message, and the edges of the format (size field against content, stream end, checksum).
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <functional>
#include <iterator>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "support/Errors.h"
#include "support/Records.h"
#include "support/os/sim/SimWindows.h"
#include "tests/harness/DeflateCases.h"
#include "tests/harness/TestBytes.h"
#include "tests/harness/TestFiles.h"
#include "tests/harness/TestMachine.h"

namespace kestu {
namespace {

std::string AsString(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }


// The zlib stream of a record, without the size field.
std::string StreamOf(const std::string& content) { return RecordOf(content).substr(4); }

// Compresses with the given window bits (negative: raw deflate, 16 + bits: gzip), optionally
// with a preset dictionary.
std::string Deflate(const std::string& content, int windowBits, const std::string& dictionary = "") {
  z_stream stream{};
  EXPECT_EQ(Z_OK, deflateInit2(&stream, 6, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY));
  if (!dictionary.empty())
    deflateSetDictionary(&stream, reinterpret_cast<const Bytef*>(dictionary.data()), static_cast<uInt>(dictionary.size()));
  std::string out(deflateBound(&stream, static_cast<uLong>(content.size())) + 32, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data()));
  stream.avail_in = static_cast<uInt>(content.size());
  stream.next_out = reinterpret_cast<Bytef*>(&out[0]);
  stream.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(Z_STREAM_END, deflate(&stream, Z_FINISH));
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// Text of some length that compresses well.
std::string Sample(size_t length) {
  std::string text;
  for (size_t i = 0; text.size() < length; ++i) text += "Kestu record line " + std::to_string(i * 7919 % 1000) + "\r\n";
  text.resize(length);
  return text;
}

// Bytes that do not compress (a fixed linear congruential sequence).
std::string Noise(size_t length) {
  std::string bytes(length, '\0');
  uint32_t state = 2473;
  for (char& c : bytes) {
    state = state * 1103515245u + 12345u;
    c = static_cast<char>(state >> 23);
  }
  return bytes;
}

// Memory that runs out beyond a budget of blocks held at once: shows how exhaustion is
// reported.
class LimitedMemory : public RecordMemory {
 public:
  explicit LimitedMemory(size_t budget) : left_(budget) {}
  void* Allocate(size_t size) override {
    if (size > left_) return nullptr;
    void* block = RecordMemory::Allocate(size);
    if (block != nullptr) {
      left_ -= size;
      sizes_.push_back({block, size});
    }
    return block;
  }
  void Release(void* block) override {
    for (auto held = sizes_.begin(); held != sizes_.end(); ++held) {
      if (held->first != block) continue;
      left_ += held->second;
      sizes_.erase(held);
      break;
    }
    RecordMemory::Release(block);
  }

 private:
  size_t left_;
  std::vector<std::pair<void*, size_t>> sizes_;
};

class RecordsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    machine_ = TestMachine::Create();
    root_ = machine_->Scratch();
  }
  void TearDown() override { machine_->ReleaseFiles(); }
  WindowsServices& Os() { return machine_->Os(); }

  Text Write(const Text& path, const std::string& bytes) {
    EXPECT_TRUE(WriteBytes(Os(), path, bytes)) << ToUtf8(path);
    return path;
  }
  Text Put(const Text& name, const std::string& bytes) { return Write(root_ + u"\\" + name, bytes); }
  std::string Contents(const Text& path) {
    bool ok = false;
    std::string bytes = ReadBytes(Os(), path, &ok);
    EXPECT_TRUE(ok) << ToUtf8(path);
    return bytes;
  }
  bool Exists(const Text& path) { return Os().GetFileAttributes(path) != kInvalidFileAttributes; }
  Text FileError(const char16_t* what, const Text& path, uint32_t code) {
    return Text(what) + u" \"" + Os().GetFullPathName(path) + u"\". " + Os().SystemErrorText(code);
  }

  std::unique_ptr<TestMachine> machine_;
  Text root_;
};

// Runs `call` and checks that it raises the error kind with exactly this message.
void ExpectError(const char* kind, const Text& message, const std::function<void()>& call) {
  try {
    call();
    ADD_FAILURE() << "no error; expected " << kind << ": " << ToUtf8(message);
  } catch (const KestuError& error) {
    EXPECT_STREQ(kind, error.Kind());
    EXPECT_EQ(ToUtf8(message), error.what());
  }
}

// One condition of the failure table: arranges it in a fresh folder and returns the call that
// must fail, with the message it must carry.
struct FailureCase {
  std::function<void()> call;
  Text message;
};
struct FailureRow {
  const char* condition;
  const char* kind;
  bool simulatedOnly;  // faults only the simulated machine can stage
  std::function<FailureCase(const Text& dir)> arrange;
};

// Decodes a record held in memory with limited memory.
std::function<void()> UnpackWithMemory(const std::string& record, size_t budget) {
  return [record, budget] {
    MemoryReadStream source(reinterpret_cast<const uint8_t*>(record.data()), record.size());
    MemoryStream target;
    LimitedMemory memory(budget);
    UnpackStream(source, target, memory);
  };
}

TEST_F(RecordsTest, EachFailureRaisesItsKindAndMessage) {
  WindowsServices& os = Os();
  const std::string content = Sample(5000);
  const std::string record = RecordOf(content);
  const std::string stream = record.substr(4);
  auto unpack = [&os](const Text& target, const Text& source) {
    return [&os, target, source] { UnpackFile(os, target, source); };
  };
  // A record in `dir`, decoded to dir\out.txt.
  auto decoding = [&](const Text& dir, const std::string& bytes, const Text& message) {
    return FailureCase{unpack(dir + u"\\out.txt", Write(dir + u"\\in.rec", bytes)), message};
  };
  std::string damagedChecksum = stream;
  damagedChecksum.back() = static_cast<char>(damagedChecksum.back() ^ 0x01);

  const FailureRow rows[] = {
      {"source missing", "EFOpenError", false,
       [&](const Text& dir) {
         return FailureCase{unpack(dir + u"\\out.txt", dir + u"\\missing.rec"),
                            FileError(u"Cannot open file", dir + u"\\missing.rec", kErrorFileNotFound)};
       }},
      {"source in use by another program", "EFOpenError", false,
       [&](const Text& dir) {
         Text source = Write(dir + u"\\held.rec", record);
         machine_->HoldOpen(source);
         return FailureCase{unpack(dir + u"\\out.txt", source),
                            FileError(u"Cannot open file", source, kErrorSharingViolation)};
       }},
      {"source shorter than the size field", "EReadError", false,
       [&](const Text& dir) { return decoding(dir, std::string("\x88\x13\x00", 3), u"Stream read error"); }},
      {"size field with its top bit set", "EReadError", false,
       [&](const Text& dir) { return decoding(dir, SizeField(0x80000000u) + stream, u"Stream read error"); }},
      {"header is not a zlib header", "EZDecompressionError", false,
       [&](const Text& dir) { return decoding(dir, SizeField(5000) + "\x78\x9D" + stream.substr(2), u"data error"); }},
      {"bad deflate data (a final block of the reserved type)", "EZDecompressionError", false,
       [&](const Text& dir) { return decoding(dir, SizeField(5000) + "\x78\x9C\x07" + stream.substr(3), u"data error"); }},
      {"checksum mismatch", "EZDecompressionError", false,
       [&](const Text& dir) { return decoding(dir, SizeField(5000) + damagedChecksum, u"data error"); }},
      {"stream ends before N bytes", "EReadError", false,
       [&](const Text& dir) { return decoding(dir, SizeField(5001) + stream, u"Stream read error"); }},
      {"source runs out inside the stream", "EReadError", false,
       [&](const Text& dir) { return decoding(dir, record.substr(0, record.size() / 2), u"Stream read error"); }},
      {"target folder missing", "EFCreateError", false,
       [&](const Text& dir) {
         Text target = dir + u"\\NoSuchFolder\\out.txt";
         return FailureCase{unpack(target, Write(dir + u"\\in.rec", record)),
                            FileError(u"Cannot create file", target, kErrorPathNotFound)};
       }},
      {"target in use by another program", "EFCreateError", false,
       [&](const Text& dir) {
         Text target = Write(dir + u"\\busy.txt", "old");
         machine_->HoldOpen(target);
         return FailureCase{unpack(target, Write(dir + u"\\in.rec", record)),
                            FileError(u"Cannot create file", target, kErrorSharingViolation)};
       }},
      {"target read-only", "EFCreateError", false,
       [&](const Text& dir) {
         Text target = Write(dir + u"\\locked.txt", "old");
         EXPECT_TRUE(os.SetFileAttributes(target, kFileAttributeReadOnly));
         return FailureCase{unpack(target, Write(dir + u"\\in.rec", record)),
                            FileError(u"Cannot create file", target, kErrorAccessDenied)};
       }},
      {"disk full while writing", "EWriteError", true,
       [&](const Text& dir) {
         FailureCase failure = decoding(dir, record, u"Stream write error");
         machine_->Sim()->SetFreeSpace(1000);
         return failure;
       }},
      {"no memory for the N-byte buffer", "EOutOfMemory", false,
       [&](const Text&) { return FailureCase{UnpackWithMemory(record, 4999), u"Out of memory"}; }},
      {"no memory for zlib's state", "EOutOfMemory", false,
       [&](const Text&) { return FailureCase{UnpackWithMemory(record, 5000 + 100), u"Out of memory"}; }},
      // The buffer, the inflater's state and the input piece fit; the 32 KiB window that
      // inflate asks for when it stops inside the stream (here after N = 4,000) does not.
      {"no memory for zlib's window while inflating", "EOutOfMemory", false,
       [&](const Text&) {
         return FailureCase{UnpackWithMemory(SizeField(4000) + stream, 4000 + 16 * 1024 + kRecordInputPiece),
                            u"Out of memory"};
       }},
  };

  for (const FailureRow& row : rows) {
    SCOPED_TRACE(row.condition);
    if (row.simulatedOnly && machine_->Sim() == nullptr) continue;
    FailureCase failure = row.arrange(machine_->Scratch());
    ExpectError(row.kind, failure.message, failure.call);
    machine_->ReleaseFiles();
    if (machine_->Sim() != nullptr) machine_->Sim()->ClearFreeSpaceLimit();
  }
}

TEST_F(RecordsTest, DecodesIntoANewOrAnExistingTarget) {
  const std::string content = Sample(70000);
  Text source = Put(u"Kestu.exe", RecordOf(content));
  UnpackFile(Os(), root_ + u"\\new.txt", source);
  EXPECT_EQ(content, Contents(root_ + u"\\new.txt"));

  // A longer file in the way is replaced, not overwritten in part.
  Put(u"old.txt", Sample(200000));
  UnpackFile(Os(), root_ + u"\\old.txt", source);
  EXPECT_EQ(content, Contents(root_ + u"\\old.txt"));
  EXPECT_EQ(RecordOf(content), Contents(source)) << "the source stays as it was";
}

TEST_F(RecordsTest, SizeZeroGivesAnEmptyFileWhateverFollows) {
  for (const std::string& after : {std::string(), std::string("garbage that is no zlib stream"), StreamOf("abc")}) {
    Text source = Put(u"empty.rec", SizeField(0) + after);
    Put(u"target.txt", "old content");
    UnpackFile(Os(), root_ + u"\\target.txt", source);
    EXPECT_TRUE(Exists(root_ + u"\\target.txt"));
    EXPECT_EQ("", Contents(root_ + u"\\target.txt"));
  }
}

TEST_F(RecordsTest, SmallerSizeGivesTheFirstBytes) {
  const std::string content = Sample(100000);
  for (uint32_t size : {1u, 3u, 4096u, 65536u, 99999u}) {
    SCOPED_TRACE(size);
    // The checksum is damaged too: it lies beyond the N-th byte and is never examined.
    std::string stream = StreamOf(content);
    stream.back() = static_cast<char>(stream.back() ^ 0xFF);
    Text source = Put(u"part.rec", SizeField(size) + stream);
    UnpackFile(Os(), root_ + u"\\part.txt", source);
    EXPECT_EQ(content.substr(0, size), Contents(root_ + u"\\part.txt"));
  }
}

TEST_F(RecordsTest, FailedDecodeLeavesTheTargetAsItWas) {
  const std::string content = Sample(3000);
  const Text target = Put(u"keep.txt", "the installed file");
  const std::string damaged[] = {
      SizeField(3001) + StreamOf(content),                          // larger than the content
      SizeField(3000) + StreamOf(content).substr(0, 40),            // cut off
      SizeField(3000) + "\x78\x9C\x07" + StreamOf(content).substr(3),  // bad data
  };
  for (const std::string& record : damaged) {
    Text source = Put(u"bad.rec", record);
    EXPECT_THROW(UnpackFile(Os(), target, source), KestuError);
    EXPECT_EQ("the installed file", Contents(target));
  }
  // Nor is a missing target made.
  Text source = Put(u"bad.rec", damaged[0]);
  EXPECT_THROW(UnpackFile(Os(), root_ + u"\\never.txt", source), EReadError);
  EXPECT_FALSE(Exists(root_ + u"\\never.txt"));
}

TEST_F(RecordsTest, CutOffRecords) {
  const std::string content = Noise(3000) + Sample(3000);
  const std::string record = RecordOf(content);
  // Anywhere inside the deflate data: the source runs out first.
  for (size_t keep : {size_t{4}, size_t{5}, size_t{6}, record.size() / 3, record.size() - 12}) {
    SCOPED_TRACE(keep);
    Text source = Put(u"cut.rec", record.substr(0, keep));
    ExpectError("EReadError", u"Stream read error", [&] { UnpackFile(Os(), root_ + u"\\cut.txt", source); });
  }
  // Without its checksum the record still gives all N bytes: the end of the stream is not demanded.
  Text source = Put(u"nochecksum.rec", record.substr(0, record.size() - 4));
  UnpackFile(Os(), root_ + u"\\whole.txt", source);
  EXPECT_EQ(content, Contents(root_ + u"\\whole.txt"));
}

TEST_F(RecordsTest, OnlyZlibStreamsAreAccepted) {
  const std::string content = Sample(2000);
  const struct {
    const char* form;
    std::string stream;
  } forms[] = {
      {"raw deflate", Deflate(content, -15)},
      {"gzip", Deflate(content, 16 + 15)},
      {"zlib with a preset dictionary", Deflate(content, 15, "Kestu record line")},
      {"stored bytes", content},
  };
  for (const auto& form : forms) {
    SCOPED_TRACE(form.form);
    Text source = Put(u"form.rec", SizeField(2000) + form.stream);
    ExpectError("EZDecompressionError", u"data error", [&] { UnpackFile(Os(), root_ + u"\\form.txt", source); });
    EXPECT_FALSE(Exists(root_ + u"\\form.txt"));
  }
  // The same content as a zlib stream at another level or window is a valid record too.
  Text source = Put(u"zlib9.rec", SizeField(2000) + Deflate(content, 9));
  UnpackFile(Os(), root_ + u"\\zlib9.txt", source);
  EXPECT_EQ(content, Contents(root_ + u"\\zlib9.txt"));
}

TEST_F(RecordsTest, ChecksumIsVerifiedWhenItFollowsTheLastByte) {
  const std::string content = Sample(10000);
  std::string stream = StreamOf(content);
  stream[stream.size() - 2] = static_cast<char>(stream[stream.size() - 2] ^ 0x10);
  Text source = Put(u"adler.rec", SizeField(10000) + stream);
  ExpectError("EZDecompressionError", u"data error", [&] { UnpackFile(Os(), root_ + u"\\adler.txt", source); });
  EXPECT_FALSE(Exists(root_ + u"\\adler.txt"));
}

TEST_F(RecordsTest, MissingSourceNamesItsFullPath) {
  const Text saved = Os().GetCurrentDirectory();
  ASSERT_TRUE(Os().SetCurrentDirectory(root_));
  ExpectError("EFOpenError", u"Cannot open file \"" + root_ + u"\\nowhere.rec\". " + Os().SystemErrorText(kErrorFileNotFound),
              [&] { UnpackFile(Os(), u"made.txt", u"nowhere.rec"); });
  EXPECT_TRUE(Os().SetCurrentDirectory(saved));
  EXPECT_FALSE(Exists(root_ + u"\\made.txt"));
}

TEST_F(RecordsTest, TargetFolderIsCheckedOnlyAfterDecoding) {
  const Text target = root_ + u"\\Missing\\out.txt";
  // A damaged record fails as damaged although its target could not be made either.
  Text damaged = Put(u"damaged.rec", SizeField(100) + "\x78\x9C\x07\x00");
  ExpectError("EZDecompressionError", u"data error", [&] { UnpackFile(Os(), target, damaged); });
  Text good = Put(u"good.rec", RecordOf(Sample(100)));
  ExpectError("EFCreateError", FileError(u"Cannot create file", target, kErrorPathNotFound),
              [&] { UnpackFile(Os(), target, good); });
}

TEST_F(RecordsTest, DiskFullLeavesThePartlyWrittenTarget) {
  if (machine_->Sim() == nullptr) GTEST_SKIP() << "a full disk is staged on the simulated machine only";
  const std::string content = Noise(5000);
  Text source = Put(u"big.rec", RecordOf(content));
  machine_->Sim()->SetFreeSpace(1200);
  ExpectError("EWriteError", u"Stream write error", [&] { UnpackFile(Os(), root_ + u"\\big.bin", source); });
  machine_->Sim()->ClearFreeSpaceLimit();
  ASSERT_TRUE(Exists(root_ + u"\\big.bin"));
  EXPECT_EQ(content.substr(0, 1200), Contents(root_ + u"\\big.bin"));
}

TEST_F(RecordsTest, FailingReadIsAReadError) {
  SimWindows* sim = machine_->Sim();
  if (sim == nullptr) GTEST_SKIP() << "a failing ReadFile is staged on the simulated machine only";
  Text source = Put(u"read.rec", RecordOf(Sample(500)));
  FileHandle file = Os().CreateFile(source, FileOpen::ReadExisting);
  ASSERT_NE(kInvalidFile, file);
  sim->ResetOperationCount();
  sim->SetFaultPlan(1, kErrorNotReady);
  FileReadStream stream(Os(), file);
  ExpectError("EReadError", u"Stream read error", [&] { UnpackToFile(Os(), root_ + u"\\read.txt", stream); });
  EXPECT_TRUE(sim->FaultFired());
  Os().CloseHandle(file);
  EXPECT_FALSE(Exists(root_ + u"\\read.txt"));
}

TEST_F(RecordsTest, HandlesAreClosedOnEveryPath) {
  const Text target = root_ + u"\\out.txt";
  const struct {
    const char* outcome;
    std::string record;
  } cases[] = {
      {"decoded", RecordOf(Sample(300))},
      {"damaged", SizeField(300) + "\x78\x9C\x07\x00"},
      {"cut off", RecordOf(Sample(300)).substr(0, 10)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.outcome);
    Text source = Put(u"in.rec", c.record);
    try {
      UnpackFile(Os(), target, source);
    } catch (const KestuError&) {
    }
    // Without sharing, these succeed only when the decoder let go of both files.
    EXPECT_TRUE(Os().DeleteFile(source));
    if (Exists(target)) {
      EXPECT_TRUE(Os().DeleteFile(target));
    }
  }
}

TEST_F(RecordsTest, UnpackToFileReadsFromTheStreamsPosition) {
  const std::string content = Sample(4000);
  Text path = Put(u"kept.tmp", "PREFIX" + RecordOf(content));
  FileHandle file = Os().CreateFile(path, FileOpen::ReadExisting);
  ASSERT_NE(kInvalidFile, file);
  ASSERT_TRUE(Os().SetFilePointer(file, 6));
  FileReadStream stream(Os(), file);
  UnpackToFile(Os(), root_ + u"\\kept.txt", stream);
  Os().CloseHandle(file);
  EXPECT_EQ(content, Contents(root_ + u"\\kept.txt"));
}

TEST(RecordFormat, RecordsAreSizeFieldAndLevelSixZlib) {
  const std::string content = Sample(50000);
  const std::string record = RecordOf(content);
  EXPECT_EQ(SizeField(50000), record.substr(0, 4));
  EXPECT_EQ("\x78\x9C", record.substr(4, 2));
  EXPECT_EQ(Deflate(content, 15), record.substr(4)) << "zlib's standard compression at level 6";

  MemoryReadStream source(reinterpret_cast<const uint8_t*>(record.data()), record.size());
  MemoryStream decoded = {1, 2, 3};
  UnpackStream(source, decoded);
  EXPECT_EQ(content, AsString(decoded));
}

TEST(RecordFormat, DecodeNeedsBufferStateInputPieceAndWindow) {
  // What the failure table takes away one by one is enough when all of it is there.
  const std::string content = Sample(5000);
  const std::string record = SizeField(4000) + StreamOf(content);
  MemoryReadStream source(reinterpret_cast<const uint8_t*>(record.data()), record.size());
  MemoryStream decoded;
  LimitedMemory memory(4000 + 16 * 1024 + kRecordInputPiece + 32 * 1024);
  UnpackStream(source, decoded, memory);
  EXPECT_EQ(content.substr(0, 4000), AsString(decoded));
}

TEST(RecordFormat, IncompressibleFilesAreStoredAndGrow) {
  // A 2,473-byte picture that does not shrink: one stored block, 15 bytes of framing in all.
  const std::string picture = Noise(2473);
  const std::string record = RecordOf(picture);
  EXPECT_EQ(2488u, record.size());
  MemoryReadStream source(reinterpret_cast<const uint8_t*>(record.data()), record.size());
  MemoryStream decoded;
  UnpackStream(source, decoded);
  EXPECT_EQ(picture, AsString(decoded));

  EXPECT_EQ(SizeField(0) + std::string("\x78\x9C\x03\x00\x00\x00\x00\x01", 8), RecordOf(""));
}

// What one decode ended with: the bytes, or the error's kind and message.
struct DecodeOutcome {
  std::string bytes;
  std::string kind;
  std::string message;
  bool operator==(const DecodeOutcome& other) const {
    return bytes == other.bytes && kind == other.kind && message == other.message;
  }
};

DecodeOutcome Outcome(const std::function<void(MemoryStream&)>& decode) {
  DecodeOutcome outcome;
  MemoryStream target = {9, 9, 9};
  try {
    decode(target);
    outcome.bytes = AsString(target);
  } catch (const KestuError& error) {
    outcome.kind = error.Kind();
    outcome.message = error.what();
  }
  return outcome;
}

std::ostream& operator<<(std::ostream& out, const DecodeOutcome& outcome) {
  if (!outcome.kind.empty()) return out << outcome.kind << ": " << outcome.message;
  return out << outcome.bytes.size() << " bytes";
}

// Records whole and damaged in every way the format allows, with what zlib's piece by piece
// decode gives for each (written out here, not taken from the decoder).
struct DecoderCase {
  const char* record;
  std::string bytes;
  DecodeOutcome expected;
};

std::vector<DecoderCase> DecoderCases() {
  const std::string text = Sample(5000);
  const std::string large = Sample(150000) + Noise(70000) + Sample(30000);
  const std::string stream = StreamOf(text);
  std::string badChecksum = stream;
  badChecksum.back() = static_cast<char>(badChecksum.back() ^ 0x01);
  const DecodeOutcome readError{"", "EReadError", "Stream read error"};
  const DecodeOutcome dataError{"", "EZDecompressionError", "data error"};
  const DecodeOutcome decoded{text, "", ""};
  return {
      {"whole record", RecordOf(text), decoded},
      {"whole record over several input pieces", RecordOf(large), {large, "", ""}},
      {"incompressible file in stored blocks", RecordOf(Noise(2473)), {Noise(2473), "", ""}},
      {"zlib level 9", SizeField(5000) + Deflate(text, 9), decoded},
      {"size zero with garbage after it", SizeField(0) + "no stream", {"", "", ""}},
      {"size smaller than the content", SizeField(4000) + stream, {text.substr(0, 4000), "", ""}},
      {"size smaller, checksum damaged", SizeField(4000) + badChecksum, {text.substr(0, 4000), "", ""}},
      {"size larger than the content", SizeField(5001) + stream, readError},
      {"bytes after the stream", RecordOf(text) + "trailing", decoded},
      {"checksum damaged", SizeField(5000) + badChecksum, dataError},
      {"checksum missing", RecordOf(text).substr(0, RecordOf(text).size() - 4), decoded},
      {"cut off inside the deflate data", RecordOf(text).substr(0, 40), readError},
      {"size field cut off", std::string("\x88\x13", 2), readError},
      {"size field with its top bit set", SizeField(0x80000000u) + stream, readError},
      {"header is not a zlib header", SizeField(5000) + "\x78\x9D" + stream.substr(2), dataError},
      {"reserved block type", SizeField(5000) + "\x78\x9C\x07" + stream.substr(3), dataError},
      {"raw deflate", SizeField(5000) + Deflate(text, -15), dataError},
      {"gzip", SizeField(5000) + Deflate(text, 16 + 15), dataError},
      {"preset dictionary", SizeField(5000) + Deflate(text, 15, "Kestu record line"), dataError},
  };
}

DecodeOutcome Decode(const std::string& record) {
  return Outcome([&](MemoryStream& target) {
    MemoryReadStream source(reinterpret_cast<const uint8_t*>(record.data()), record.size());
    UnpackStream(source, target);
  });
}

TEST(RecordDecoders, UnpackStreamGivesZlibsOutcome) {
  for (const DecoderCase& c : DecoderCases()) {
    SCOPED_TRACE(c.record);
    EXPECT_EQ(c.expected, Decode(c.bytes));
  }
}

// Codes that some inflaters take and zlib does not (or the other way round): each record gets
// zlib's verdict, "data error" where zlib finds the code or its use wrong. The records are made by hand
// (tests/harness/DeflateCases.h); what zlib says of each is written out here.
TEST(RecordDecoders, HandMadeCodesGetZlibsVerdict) {
  const DecodeOutcome dataError{"", "EZDecompressionError", "data error"};
  const DecodeOutcome fourAs{"AAAA", "", ""};
  const struct {
    const char* record;
    DecodeOutcome expected;
  } verdicts[] = {
      {"distance from an empty distance code", dataError},
      {"empty distance code, no match", fourAs},
      {"32 distance codes declared", dataError},
      {"31 distance codes declared", dataError},
      {"288 literal/length codes declared", dataError},
      {"287 literal/length codes declared", dataError},
      {"one distance codeword, the stream uses '1'", dataError},
      {"one distance codeword, the stream uses '0'", fourAs},
      {"one literal/length codeword, the stream uses '1'", dataError},
      {"one literal/length codeword, the stream uses '0'", fourAs},
      {"literal/length symbol 286 in a fixed block", dataError},
      {"literal/length symbol 287 in a fixed block", dataError},
      {"distance symbol 30 in a fixed block", dataError},
      {"distance symbol 31 in a fixed block", dataError},
      {"distance symbol 29 in a fixed block", {std::string(24772, 'A'), "", ""}},
      {"code-length code of one codeword", dataError},
      {"incomplete code-length code of two codewords", dataError},
      {"over-subscribed code-length code", dataError},
      {"incomplete literal/length code", dataError},
      {"over-subscribed literal/length code", dataError},
      {"incomplete distance code of two codewords", dataError},
      {"over-subscribed distance code", dataError},
      {"no end-of-block code", dataError},
      {"code lengths with repeats", fourAs},
      {"a length repeat past the last length", dataError},
  };
  const std::vector<deflate_bits::HandMadeRecord> records = deflate_bits::HandMadeRecords();
  ASSERT_EQ(std::size(verdicts), records.size());
  for (size_t i = 0; i < records.size(); ++i) {
    SCOPED_TRACE(records[i].name);
    ASSERT_STREQ(verdicts[i].record, records[i].name);
    const std::string& record = records[i].record;
    EXPECT_EQ(verdicts[i].expected, Decode(record));
    if (!verdicts[i].expected.kind.empty()) continue;
    // A record zlib takes: one byte more declared than it holds is a stream that ends early.
    const uint32_t size = static_cast<uint32_t>(verdicts[i].expected.bytes.size());
    EXPECT_EQ((DecodeOutcome{"", "EReadError", "Stream read error"}),
              Decode(SizeField(size + 1) + record.substr(4)));
  }
}

TEST(RecordDecoders, SourcesThatGiveSmallPiecesGetTheSameOutcomes) {
  // A source that hands out a few bytes a read is decoded with the same outcomes.
  class PieceStream : public ReadStream {
   public:
    explicit PieceStream(const std::string& bytes) : inner_(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()) {}
    uint32_t Read(void* buffer, uint32_t size) override { return inner_.Read(buffer, size < 7 ? size : 7); }

   private:
    MemoryReadStream inner_;
  };
  for (const DecoderCase& c : DecoderCases()) {
    SCOPED_TRACE(c.record);
    EXPECT_EQ(c.expected, Outcome([&](MemoryStream& target) {
                PieceStream source(c.bytes);
                UnpackStream(source, target);
              }));
  }
}

TEST(RecordDecoders, ReusedMemoryHandsBackTheSmallestBlockThatFits) {
  ReusedRecordMemory memory;
  void* large = memory.Allocate(100000);
  void* small = memory.Allocate(1000);
  ASSERT_NE(nullptr, large);
  ASSERT_NE(nullptr, small);
  memory.Release(large);
  memory.Release(small);
  EXPECT_EQ(small, memory.Allocate(500)) << "the smallest block that fits";
  EXPECT_EQ(large, memory.Allocate(2000));
  memory.Release(small);
  memory.Release(large);

  // Decoding again and again in the same memory gives the same bytes each time.
  const std::string text = Sample(80000);
  const std::string record = RecordOf(text);
  for (int round = 0; round < 3; ++round) {
    MemoryReadStream source(reinterpret_cast<const uint8_t*>(record.data()), record.size());
    MemoryStream decoded;
    UnpackStream(source, decoded, memory);
    EXPECT_EQ(text, AsString(decoded));
  }
}

TEST(RecordDecoders, ReadInPiecesStopsAtTheSizeOrTheEnd) {
  const std::string bytes = Noise(3 * kRecordInputPiece + 10);
  class CountingStream : public MemoryReadStream {
   public:
    using MemoryReadStream::MemoryReadStream;
    uint32_t Read(void* buffer, uint32_t size) override {
      ++reads;
      largest = size > largest ? size : largest;
      return MemoryReadStream::Read(buffer, size);
    }
    int reads = 0;
    uint32_t largest = 0;
  };
  std::vector<uint8_t> buffer(bytes.size() + 100);
  CountingStream exact(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  EXPECT_EQ(bytes.size(), ReadInPieces(exact, buffer.data(), static_cast<uint32_t>(bytes.size())));
  EXPECT_EQ(4, exact.reads) << "no read after the last byte asked for";
  EXPECT_EQ(kRecordInputPiece, exact.largest);
  EXPECT_EQ(bytes, std::string(buffer.begin(), buffer.begin() + bytes.size()));

  CountingStream shorter(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  EXPECT_EQ(bytes.size(), ReadInPieces(shorter, buffer.data(), static_cast<uint32_t>(buffer.size())));
  EXPECT_EQ(5, shorter.reads) << "the end is the read that gives nothing";
}

}  // namespace
}  // namespace kestu
