#include "support/Records.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

#include "support/Errors.h"
#include "support/FileHelpers.h"
#include "support/os/OwnedHandles.h"

namespace kestu {

namespace {

constexpr uint32_t kSizeFieldBytes = 4;

[[noreturn]] void RaiseReadError() { throw EReadError(u"Stream read error"); }
[[noreturn]] void RaiseWriteError() { throw EWriteError(u"Stream write error"); }
[[noreturn]] void RaiseOutOfMemory() { throw EOutOfMemory(u"Out of memory"); }

// zlib's own short texts, by return code. A preset dictionary never belongs to a record, so
// a stream that asks for one is damaged data.
struct ZlibText {
  int code;
  const char16_t* text;
};
constexpr ZlibText kZlibTexts[] = {
    {Z_NEED_DICT, u"data error"},      {Z_ERRNO, u"file error"},
    {Z_STREAM_ERROR, u"stream error"}, {Z_DATA_ERROR, u"data error"},
    {Z_MEM_ERROR, u"insufficient memory"}, {Z_BUF_ERROR, u"buffer error"},
    {Z_VERSION_ERROR, u"incompatible version"},
};

// zlib takes its state from the decode's memory; exhaustion is remembered so that the
// Z_MEM_ERROR it causes is reported as the program's "Out of memory".
struct InflaterMemory {
  RecordMemory& memory;
  bool exhausted = false;
};

voidpf AllocateForZlib(voidpf opaque, uInt items, uInt size) {
  auto* owner = static_cast<InflaterMemory*>(opaque);
  if (size != 0 && items > std::numeric_limits<size_t>::max() / size) {
    owner->exhausted = true;
    return Z_NULL;
  }
  void* block = owner->memory.Allocate(static_cast<size_t>(items) * size);
  if (block == nullptr) owner->exhausted = true;
  return block;
}

void ReleaseForZlib(voidpf opaque, voidpf block) { static_cast<InflaterMemory*>(opaque)->memory.Release(block); }

// A zlib inflater on the zlib format (header and Adler-32 checked), ended on every way out.
class Inflater {
 public:
  explicit Inflater(RecordMemory& memory) : memory_{memory} {
    stream_.zalloc = AllocateForZlib;
    stream_.zfree = ReleaseForZlib;
    stream_.opaque = &memory_;
    Check(inflateInit(&stream_));
  }
  ~Inflater() { inflateEnd(&stream_); }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  z_stream& Stream() { return stream_; }

  // One inflate step; true when the zlib stream has ended.
  bool Step() {
    int code = inflate(&stream_, Z_NO_FLUSH);
    Check(code);
    return code == Z_STREAM_END;
  }

 private:
  void Check(int code) const {
    if (code == Z_OK || code == Z_STREAM_END) return;
    if (code == Z_MEM_ERROR && memory_.exhausted) RaiseOutOfMemory();
    for (const ZlibText& row : kZlibTexts)
      if (row.code == code) throw EZDecompressionError(row.text);
    throw EZDecompressionError(u"stream error");
  }

  InflaterMemory memory_;
  z_stream stream_{};
};

uint32_t ReadSizeField(ReadStream& source) {
  uint8_t field[kSizeFieldBytes];
  if (ReadInPieces(source, field, kSizeFieldBytes) != kSizeFieldBytes) RaiseReadError();
  return uint32_t{field[0]} | uint32_t{field[1]} << 8 | uint32_t{field[2]} << 16 | uint32_t{field[3]} << 24;
}

}  // namespace

void* RecordMemory::Allocate(size_t size) { return ::operator new(size == 0 ? 1 : size, std::nothrow); }

void RecordMemory::Release(void* block) { ::operator delete(block); }

ReusedRecordMemory::~ReusedRecordMemory() {
  for (const Block& block : blocks_) RecordMemory::Release(block.data);
}

void* ReusedRecordMemory::Allocate(size_t size) {
  Block* fit = nullptr;
  Block* tooSmall = nullptr;
  for (Block& block : blocks_) {
    if (block.inUse) continue;
    if (block.size >= size && (fit == nullptr || block.size < fit->size)) fit = &block;
    if (block.size < size && (tooSmall == nullptr || block.size > tooSmall->size)) tooSmall = &block;
  }
  if (fit != nullptr) {
    fit->inUse = true;
    return fit->data;
  }
  // The largest kept block that is too small gives way to the new one: the kept blocks never
  // outnumber the blocks in use at once.
  if (tooSmall != nullptr) {
    RecordMemory::Release(tooSmall->data);
    blocks_.erase(blocks_.begin() + (tooSmall - blocks_.data()));
  }
  void* data = RecordMemory::Allocate(size);
  if (data == nullptr) return nullptr;
  try {
    blocks_.push_back({data, size, true});
  } catch (const std::bad_alloc&) {
    RecordMemory::Release(data);
    return nullptr;
  }
  return data;
}

void ReusedRecordMemory::Release(void* data) {
  for (Block& block : blocks_)
    if (block.data == data) block.inUse = false;
}

RecordBlock::RecordBlock(RecordMemory& memory, size_t size)
    : memory_(memory), data_(static_cast<uint8_t*>(memory.Allocate(size))) {
  if (data_ == nullptr) RaiseOutOfMemory();
}

RecordBlock::~RecordBlock() {
  if (data_ != nullptr) memory_.Release(data_);
}

uint32_t MemoryReadStream::Read(void* buffer, uint32_t size) {
  size_t count = size_ - position_ < size ? size_ - position_ : size;
  if (count != 0) std::memcpy(buffer, data_ + position_, count);
  position_ += count;
  return static_cast<uint32_t>(count);
}

uint32_t FileReadStream::Read(void* buffer, uint32_t size) {
  uint32_t read = 0;
  if (!os_.ReadFile(file_, buffer, size, &read)) RaiseReadError();
  return read;
}

void UnpackStream(ReadStream& source, MemoryStream& target) {
  RecordMemory programMemory;
  UnpackStream(source, target, programMemory);
}

namespace {

// zlib's inflater over `source`, pulling pieces of kRecordInputPiece, until `size` bytes are in
// `output`.
void InflatePieces(ReadStream& source, uint8_t* output, uint32_t size, RecordMemory& memory) {
  Inflater inflater(memory);
  z_stream& stream = inflater.Stream();
  stream.next_out = output;
  stream.avail_out = size;
  if (size == 0) return;
  RecordBlock input(memory, kRecordInputPiece);
  // Input is pulled only while output is still missing: once the N-th byte is out, nothing
  // more is read and whatever follows stays unexamined.
  while (stream.avail_out > 0) {
    if (stream.avail_in == 0) {
      stream.avail_in = source.Read(input.Data(), kRecordInputPiece);
      stream.next_in = input.Data();
      if (stream.avail_in == 0) RaiseReadError();
    }
    if (inflater.Step() && stream.avail_out > 0) RaiseReadError();
  }
}

// Decodes one record into a block of exactly N bytes; `size` receives N.
RecordBlock DecodeRecord(ReadStream& source, RecordMemory& memory, uint32_t* size) {
  *size = ReadSizeField(source);
  if (*size > kLargestRecordSize) RaiseReadError();
  RecordBlock output(memory, *size);
  InflatePieces(source, output.Data(), *size, memory);
  return output;
}

void CopyOut(const RecordBlock& output, uint32_t size, MemoryStream& target) {
  try {
    target.assign(output.Data(), output.Data() + size);
  } catch (const std::bad_alloc&) {
    RaiseOutOfMemory();
  }
}

}  // namespace

void UnpackStream(ReadStream& source, MemoryStream& target, RecordMemory& memory) {
  uint32_t size = 0;
  RecordBlock output = DecodeRecord(source, memory, &size);
  CopyOut(output, size, target);
}

uint32_t ReadInPieces(ReadStream& source, uint8_t* buffer, uint32_t size) {
  uint32_t have = 0;
  while (have < size) {
    const uint32_t got = source.Read(buffer + have, std::min(kRecordInputPiece, size - have));
    if (got == 0) break;
    have += got;
  }
  return have;
}

void UnpackFile(WindowsServices& os, const Text& targetPath, const Text& sourcePath) {
  OwnedFile file(os, os.CreateFile(sourcePath, FileOpen::ReadExisting));
  if (!file.IsOpen()) {
    uint32_t errorCode = os.GetLastError();
    throw EFOpenError(FileErrorMessage(u"Cannot open file", os, sourcePath, errorCode));
  }
  FileReadStream source(os, file.Get());
  UnpackToFile(os, targetPath, source);
}

void UnpackToFile(WindowsServices& os, const Text& targetPath, ReadStream& source) {
  RecordMemory programMemory;
  UnpackToFile(os, targetPath, source, programMemory);
}

void UnpackToFile(WindowsServices& os, const Text& targetPath, ReadStream& source, RecordMemory& memory) {
  UnpackToFile(os, targetPath, source, memory, TargetCreation{});
}

void UnpackToFile(WindowsServices& os, const Text& targetPath, ReadStream& source, RecordMemory& memory,
                  const TargetCreation& creation) {
  // The decoded file goes to the target straight from the decoder's block: one copy of the
  // largest file in memory, not two.
  uint32_t size = 0;
  RecordBlock decoded = DecodeRecord(source, memory, &size);

  // The target is touched only now: a record that does not decode leaves it as it was.
  if (creation.before) creation.before();
  OwnedFile target(os, os.CreateFile(targetPath, FileOpen::CreateAlways));
  if (!target.IsOpen()) {
    uint32_t errorCode = os.GetLastError();
    const Text message = FileErrorMessage(u"Cannot create file", os, targetPath, errorCode);
    if (creation.refused) creation.refused();
    throw EFCreateError(message);
  }
  if (size == 0) return;
  uint32_t written = 0;
  if (!os.WriteFile(target.Get(), decoded.Data(), size, &written) || written != size) RaiseWriteError();
}

std::vector<uint8_t> MakeRecord(const uint8_t* data, size_t size) {
  if (size > kLargestRecordSize) throw std::length_error("a payload record holds at most 2,147,483,647 bytes");

  z_stream stream{};
  if (deflateInit2(&stream, 6, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::bad_alloc();
  const uLong bound = deflateBound(&stream, static_cast<uLong>(size));
  std::vector<uint8_t> record(kSizeFieldBytes + bound);
  for (uint32_t i = 0; i < kSizeFieldBytes; ++i) record[i] = static_cast<uint8_t>(size >> (8 * i));

  // The whole file in one piece, as the shipped records were made.
  stream.next_in = const_cast<Bytef*>(data);
  stream.avail_in = static_cast<uInt>(size);
  stream.next_out = record.data() + kSizeFieldBytes;
  stream.avail_out = static_cast<uInt>(bound);
  int code = deflate(&stream, Z_FINISH);
  const uLong produced = stream.total_out;
  deflateEnd(&stream);
  if (code != Z_STREAM_END) throw std::runtime_error("zlib could not compress the file in one piece");
  record.resize(kSizeFieldBytes + produced);
  return record;
}

}  // namespace kestu
