// Payload records (unit UnitZipModule).
//
// A payload record is one file of the product, compressed:
//   offset 0  4 bytes  decoded size N, 32-bit little-endian, 0 .. 2,147,483,647
//   offset 4  rest     one zlib stream (RFC 1950: 2-byte header, deflate data, Adler-32)
// Records are made with zlib level 6, 15-bit window, memory level 8, default strategy, so
// compressing a decoded file again reproduces its record byte for byte. Nothing follows the
// stream; a record carries no name, time or attributes.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "support/Text.h"
#include "support/os/WindowsServices.h"

namespace kestu {

// A readable stream (the source of UnpackStream).
class ReadStream {
 public:
  virtual ~ReadStream() = default;
  // Reads up to `size` bytes; returns how many were read (0 at the end).
  virtual uint32_t Read(void* buffer, uint32_t size) = 0;
};

class MemoryReadStream : public ReadStream {
 public:
  MemoryReadStream(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint32_t Read(void* buffer, uint32_t size) override;

 private:
  const uint8_t* data_;
  size_t size_;
  size_t position_ = 0;
};

// A file opened through the port; reads raise EReadError when the system refuses.
class FileReadStream : public ReadStream {
 public:
  FileReadStream(WindowsServices& os, FileHandle file) : os_(os), file_(file) {}
  uint32_t Read(void* buffer, uint32_t size) override;

 private:
  WindowsServices& os_;
  FileHandle file_;
};

// The decoded bytes of one record (the memory stream).
using MemoryStream = std::vector<uint8_t>;

// Size of the input pieces the inflater pulls from the source.
constexpr uint32_t kRecordInputPiece = 65536;

// The largest size a record's 4-byte size field holds (its top bit set is no size).
constexpr uint32_t kLargestRecordSize = 0x7FFFFFFFu;

// Where one decode takes its memory: the N-byte buffer and zlib's state. The default is the
// program's allocator; Allocate returns null when memory is exhausted, which the decoder
// reports as EOutOfMemory "Out of memory".
class RecordMemory {
 public:
  virtual ~RecordMemory() = default;
  virtual void* Allocate(size_t size);
  virtual void Release(void* block);
};

// One block of a decode's memory, given back on every way out. Raises EOutOfMemory
// "Out of memory" when the memory cannot be had.
class RecordBlock {
 public:
  RecordBlock(RecordMemory& memory, size_t size);
  ~RecordBlock();
  RecordBlock(RecordBlock&& other) noexcept : memory_(other.memory_), data_(other.data_) { other.data_ = nullptr; }
  RecordBlock(const RecordBlock&) = delete;
  RecordBlock& operator=(const RecordBlock&) = delete;
  uint8_t* Data() const { return data_; }

 private:
  RecordMemory& memory_;
  uint8_t* data_;
};

// Memory for a run of decodes: a released block is kept and handed out again to the next
// request it fits (the smallest that fits), so the buffers of a run are sized to its largest
// record and its pages are touched once. A kept block that is too small for a request is
// given back when a larger one has to be made. Everything goes when the object does.
class ReusedRecordMemory : public RecordMemory {
 public:
  ReusedRecordMemory() = default;
  ~ReusedRecordMemory() override;
  ReusedRecordMemory(const ReusedRecordMemory&) = delete;
  ReusedRecordMemory& operator=(const ReusedRecordMemory&) = delete;
  void* Allocate(size_t size) override;
  void Release(void* block) override;

 private:
  struct Block {
    void* data;
    size_t size;
    bool inUse;
  };
  std::vector<Block> blocks_;
};

// Decodes the record at the source's position into `target` (replaced, exactly N bytes).
// Errors: EReadError "Stream read error", EOutOfMemory "Out of memory", EZDecompressionError.
// zlib inflates it from the source in pieces of kRecordInputPiece, so a decode holds the N-byte
// buffer, zlib's state and window, and one input piece: never the whole record.
void UnpackStream(ReadStream& source, MemoryStream& target);
void UnpackStream(ReadStream& source, MemoryStream& target, RecordMemory& memory);

// Decodes the record in the file `sourcePath` into the file `targetPath` (created or replaced,
// opened only after the whole record decoded). Adds EFOpenError, EFCreateError, EWriteError.
void UnpackFile(WindowsServices& os, const Text& targetPath, const Text& sourcePath);

// Decodes a record from an already open source into the file `targetPath`, as UnpackFile does
// after opening its source. The install run uses it to decode the very handle it wrote.
void UnpackToFile(WindowsServices& os, const Text& targetPath, ReadStream& source);
void UnpackToFile(WindowsServices& os, const Text& targetPath, ReadStream& source, RecordMemory& memory);

// What a caller is told around the target's creation: just before it (once the record decoded),
// and when the target could not be created, so that it is as it was. Either may be empty.
struct TargetCreation {
  std::function<void()> before;
  std::function<void()> refused;
};
void UnpackToFile(WindowsServices& os, const Text& targetPath, ReadStream& source, RecordMemory& memory,
                  const TargetCreation& creation);

// Reads up to `size` bytes of `source` into `buffer` in pieces of kRecordInputPiece, until
// `size` bytes are in or the source ends; returns how many were read. A refused read raises
// EReadError "Stream read error".
uint32_t ReadInPieces(ReadStream& source, uint8_t* buffer, uint32_t size);

// Makes a record of `data` (build step and tools).
std::vector<uint8_t> MakeRecord(const uint8_t* data, size_t size);

}  // namespace kestu
