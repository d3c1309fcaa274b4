// Hand-made deflate data: a bit writer and dynamic and fixed Huffman blocks built from code
// lengths given symbol by symbol, so that tests and fuzz seeds can hold codes no compressor
// writes (incomplete, over-subscribed, too many symbols, symbols outside the alphabet).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace kestu::deflate_bits {

// Deflate's bit order: values least significant bit first, Huffman codes most significant first.
class BitWriter {
 public:
  void Bits(uint32_t value, int count) {
    for (int i = 0; i < count; ++i) Bit((value >> i) & 1u);
  }
  void Code(uint32_t code, int length) {
    for (int i = length - 1; i >= 0; --i) Bit((code >> i) & 1u);
  }
  void Bit(uint32_t bit) {
    if (used_ == 0) bytes_ += '\0';
    if (bit != 0) bytes_.back() = static_cast<char>(bytes_.back() | (1 << used_));
    used_ = (used_ + 1) % 8;
  }
  // The bytes so far; a partial last byte is padded with zero bits.
  const std::string& Bytes() const { return bytes_; }

 private:
  std::string bytes_;
  int used_ = 0;
};

// Canonical codes of deflate for the given lengths (0: no code). Codes of an over-subscribed set
// are computed all the same; only a decoder decides what they mean.
inline std::vector<uint32_t> CanonicalCodes(const std::vector<int>& lengths) {
  int count[16] = {};
  for (int length : lengths) ++count[length];
  count[0] = 0;
  uint32_t next[16] = {};
  uint32_t code = 0;
  for (int bits = 1; bits < 16; ++bits) {
    code = (code + static_cast<uint32_t>(count[bits - 1])) << 1;
    next[bits] = code;
  }
  std::vector<uint32_t> codes(lengths.size(), 0);
  for (size_t symbol = 0; symbol < lengths.size(); ++symbol)
    if (lengths[symbol] != 0) codes[symbol] = next[lengths[symbol]]++;
  return codes;
}

// The order in which a dynamic block lists the code-length code's lengths.
constexpr int kCodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// One Huffman block's codes: the literal/length and distance code lengths as written in the
// block header (their counts are the header's counts), and for a dynamic block the code-length
// code. An empty `codeLengthCode` gets a complete one over the length values that occur.
struct BlockCodes {
  std::vector<int> literalLengths;
  std::vector<int> distanceLengths;
  std::vector<int> codeLengthCode;  // 19 lengths by symbol
};

// Writes a block header and the codes of a dynamic block: every length as its own code-length
// symbol, no repeats.
class HuffmanBlock {
 public:
  HuffmanBlock(BitWriter& out, bool final, BlockCodes codes) : out_(out), codes_(std::move(codes)) {
    out_.Bits(final ? 1 : 0, 1);
    out_.Bits(2, 2);
    std::vector<int> all = codes_.literalLengths;
    all.insert(all.end(), codes_.distanceLengths.begin(), codes_.distanceLengths.end());
    std::vector<int> codeLengthCode = codes_.codeLengthCode;
    if (codeLengthCode.empty()) codeLengthCode = CompleteCodeOver(all);
    out_.Bits(static_cast<uint32_t>(codes_.literalLengths.size() - 257), 5);
    out_.Bits(static_cast<uint32_t>(codes_.distanceLengths.size() - 1), 5);
    out_.Bits(19 - 4, 4);
    for (int symbol : kCodeLengthOrder) out_.Bits(static_cast<uint32_t>(codeLengthCode[symbol]), 3);
    const std::vector<uint32_t> lengthCodes = CanonicalCodes(codeLengthCode);
    for (int length : all) WriteCode(lengthCodes, codeLengthCode, length);
    literalCodes_ = CanonicalCodes(codes_.literalLengths);
    distanceCodes_ = CanonicalCodes(codes_.distanceLengths);
  }

  // The fixed codes of a block of type 1 (288 literal/length and 32 distance symbols).
  static BlockCodes FixedCodes() {
    BlockCodes codes;
    for (int symbol = 0; symbol < 288; ++symbol)
      codes.literalLengths.push_back(symbol < 144 ? 8 : symbol < 256 ? 9 : symbol < 280 ? 7 : 8);
    codes.distanceLengths.assign(32, 5);
    return codes;
  }
  // A block of type 1: only its three header bits are written.
  static HuffmanBlock Fixed(BitWriter& out, bool final) { return HuffmanBlock(out, final); }

  void Literal(int symbol) { WriteCode(literalCodes_, codes_.literalLengths, symbol); }
  void EndOfBlock() { Literal(256); }
  // A length symbol and its extra bits, then a distance symbol and its extra bits.
  void Match(int lengthSymbol, uint32_t lengthExtra, int lengthExtraBits, int distanceSymbol, uint32_t distanceExtra,
             int distanceExtraBits) {
    Literal(lengthSymbol);
    out_.Bits(lengthExtra, lengthExtraBits);
    WriteCode(distanceCodes_, codes_.distanceLengths, distanceSymbol);
    out_.Bits(distanceExtra, distanceExtraBits);
  }
  // Raw bits where a code is expected (a codeword the code does not have).
  void RawCode(uint32_t code, int length) { out_.Code(code, length); }
  void RawBits(uint32_t value, int count) { out_.Bits(value, count); }

 private:
  HuffmanBlock(BitWriter& out, bool final) : out_(out), codes_(FixedCodes()) {
    out_.Bits(final ? 1 : 0, 1);
    out_.Bits(1, 2);
    literalCodes_ = CanonicalCodes(codes_.literalLengths);
    distanceCodes_ = CanonicalCodes(codes_.distanceLengths);
  }

  // Lengths 2..7 over the length values in `lengths`: a complete code of at least two symbols.
  static std::vector<int> CompleteCodeOver(const std::vector<int>& lengths) {
    std::vector<int> symbols;
    for (int value = 0; value < 16; ++value)
      for (int length : lengths)
        if (length == value) {
          symbols.push_back(value);
          break;
        }
    for (int filler = 0; symbols.size() < 2; ++filler)
      if (symbols.empty() || symbols[0] != filler) symbols.push_back(filler);
    // k symbols in 2^b codewords: 2^b - k of them one bit shorter.
    int bits = 1;
    while ((1u << bits) < symbols.size()) ++bits;
    const size_t shorter = (1u << bits) - symbols.size();
    std::vector<int> code(19, 0);
    for (size_t i = 0; i < symbols.size(); ++i) code[symbols[i]] = i < shorter ? bits - 1 : bits;
    return code;
  }

  // A symbol past the code's lengths has no codeword: nothing is written for it.
  void WriteCode(const std::vector<uint32_t>& codes, const std::vector<int>& lengths, int symbol) {
    if (symbol < 0 || static_cast<size_t>(symbol) >= lengths.size()) return;
    out_.Code(codes[static_cast<size_t>(symbol)], lengths[static_cast<size_t>(symbol)]);
  }

  BitWriter& out_;
  BlockCodes codes_;
  std::vector<uint32_t> literalCodes_;
  std::vector<uint32_t> distanceCodes_;
};

// Lengths for `count` symbols, all 0 but the ones given as {symbol, length}.
inline std::vector<int> Lengths(int count, std::initializer_list<std::pair<int, int>> given) {
  std::vector<int> lengths(static_cast<size_t>(count), 0);
  for (const auto& [symbol, length] : given) lengths[static_cast<size_t>(symbol)] = length;
  return lengths;
}

// A zlib stream around `deflateData`: the header 78 9C, the data, the Adler-32 of `content`.
inline std::string ZlibAround(const std::string& deflateData, const std::string& content) {
  uint32_t a = 1, b = 0;
  for (unsigned char c : content) {
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  const uint32_t adler = b << 16 | a;
  std::string trailer;
  for (int shift = 24; shift >= 0; shift -= 8) trailer += static_cast<char>((adler >> shift) & 0xFF);
  return std::string("\x78\x9C", 2) + deflateData + trailer;
}

}  // namespace kestu::deflate_bits
