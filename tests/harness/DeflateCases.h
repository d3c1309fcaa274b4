// Hand-made payload records whose codes are legal for some inflaters and not for others:
// incomplete, over-subscribed and over-long codes, symbols outside deflate's alphabets, a block
// without an end. Each carries a size field equal to what its stream spells out, and the
// Adler-32 of those bytes, so that a code is the only thing wrong with it. The records tests
// hold the decoder to zlib's verdict on each; the fuzz seeds are made from them.
#pragma once

#include <string>
#include <vector>

#include "tests/harness/DeflateBits.h"

namespace kestu::deflate_bits {

struct HandMadeRecord {
  const char* name;
  std::string record;
};

inline std::string SizeFieldOf(size_t size) {
  std::string field;
  for (int i = 0; i < 4; ++i) field += static_cast<char>((size >> (8 * i)) & 0xFF);
  return field;
}

inline std::string RecordAround(const std::string& deflateData, const std::string& content) {
  return SizeFieldOf(content.size()) + ZlibAround(deflateData, content);
}

constexpr int kA = 'A';

// Literal 'A', end of block and length 3 (symbol 257): a complete code of 1, 2 and 2 bits.
inline std::vector<int> LiteralAEndLength3(int count = 258) {
  return Lengths(count, {{kA, 1}, {256, 2}, {257, 2}});
}

// "AAAA" as 'A' and a match of length 3 at distance 1, coded with the given codes; the distance
// is written by `distance` (a codeword of the distance code, or raw bits).
template <typename WriteDistance>
std::string FourAsByAMatch(const BlockCodes& codes, WriteDistance distance) {
  BitWriter out;
  HuffmanBlock block(out, true, codes);
  block.Literal(kA);
  block.Literal(257);
  distance(block);
  block.EndOfBlock();
  return out.Bytes();
}

// 'A' then matches of 258 at distance 1 in a fixed block until at least `reach` bytes are out,
// then a match of 3 at distance symbol `distanceSymbol` with zero extra bits.
inline HandMadeRecord FixedBlockFarDistance(const char* name, int distanceSymbol, size_t reach) {
  BitWriter out;
  HuffmanBlock block = HuffmanBlock::Fixed(out, true);
  block.Literal(kA);
  size_t produced = 1;
  while (produced < reach) {
    block.Match(285, 0, 0, 0, 0, 0);
    produced += 258;
  }
  block.Match(257, 0, 0, distanceSymbol, 0, 13);
  block.EndOfBlock();
  return {name, RecordAround(out.Bytes(), std::string(produced + 3, 'A'))};
}

// "AAAA" in a dynamic block whose code lengths use the repeat codes: runs of zeros (code 18)
// up to 'A' and the end of block, both of 1 bit. The distance code's one length is written
// plainly, or by a repeat of the previous length 3 times, which runs two lengths past the end.
inline std::string RepeatedLengths(bool pastTheEnd) {
  BitWriter out;
  out.Bits(1, 1);
  out.Bits(2, 2);
  out.Bits(0, 5);       // 257 literal/length codes
  out.Bits(0, 5);       // 1 distance code
  out.Bits(19 - 4, 4);  // 19 code-length code lengths
  const std::vector<int> lengthCode = Lengths(19, {{1, 1}, {16, 2}, {18, 2}});
  for (int symbol : kCodeLengthOrder) out.Bits(static_cast<uint32_t>(lengthCode[symbol]), 3);
  const std::vector<uint32_t> lengthCodes = CanonicalCodes(lengthCode);
  const auto put = [&](int symbol) { out.Code(lengthCodes[symbol], lengthCode[symbol]); };
  const auto zeros = [&](int count) {
    put(18);
    out.Bits(static_cast<uint32_t>(count - 11), 7);
  };
  zeros(kA);  // 0 .. 64
  put(1);     // 'A'
  zeros(138);
  zeros(255 - kA - 138);
  put(1);  // end of block
  if (pastTheEnd) {
    put(16);
    out.Bits(0, 2);
  } else {
    put(1);
  }
  const std::vector<int> literalLengths = Lengths(257, {{kA, 1}, {256, 1}});
  const std::vector<uint32_t> literalCodes = CanonicalCodes(literalLengths);
  for (int i = 0; i < 4; ++i) out.Code(literalCodes[kA], 1);
  out.Code(literalCodes[256], 1);
  return out.Bytes();
}

inline std::vector<HandMadeRecord> HandMadeRecords() {
  const std::string fourAs = "AAAA";
  const auto twoDistances = [](int count) { return Lengths(count, {{0, 1}, {1, 1}}); };
  std::vector<HandMadeRecord> records;
  const auto add = [&](const char* name, const std::string& data, const std::string& content) {
    records.push_back({name, RecordAround(data, content)});
  };

  // The distance of a match read from a code with no codewords at all.
  add("distance from an empty distance code",
      FourAsByAMatch({LiteralAEndLength3(), Lengths(1, {}), {}}, [](HuffmanBlock& b) { b.RawCode(0, 1); }), fourAs);
  // An empty distance code in a block without matches is fine.
  {
    BitWriter out;
    HuffmanBlock block(out, true, {Lengths(257, {{kA, 1}, {256, 1}}), Lengths(1, {}), {}});
    for (int i = 0; i < 4; ++i) block.Literal(kA);
    block.EndOfBlock();
    add("empty distance code, no match", out.Bytes(), fourAs);
  }
  // More distance or literal/length codes declared than deflate has symbols for (30, 286).
  add("32 distance codes declared",
      FourAsByAMatch({LiteralAEndLength3(), twoDistances(32), {}}, [](HuffmanBlock& b) { b.RawCode(0, 1); }), fourAs);
  add("31 distance codes declared",
      FourAsByAMatch({LiteralAEndLength3(), twoDistances(31), {}}, [](HuffmanBlock& b) { b.RawCode(0, 1); }), fourAs);
  add("288 literal/length codes declared",
      FourAsByAMatch({LiteralAEndLength3(288), twoDistances(2), {}}, [](HuffmanBlock& b) { b.RawCode(0, 1); }),
      fourAs);
  add("287 literal/length codes declared",
      FourAsByAMatch({LiteralAEndLength3(287), twoDistances(2), {}}, [](HuffmanBlock& b) { b.RawCode(0, 1); }),
      fourAs);
  // A distance code of one codeword: '0' is its symbol, '1' is no codeword.
  add("one distance codeword, the stream uses '1'",
      FourAsByAMatch({LiteralAEndLength3(), Lengths(1, {{0, 1}}), {}}, [](HuffmanBlock& b) { b.RawCode(1, 1); }),
      fourAs);
  add("one distance codeword, the stream uses '0'",
      FourAsByAMatch({LiteralAEndLength3(), Lengths(1, {{0, 1}}), {}}, [](HuffmanBlock& b) { b.RawCode(0, 1); }),
      fourAs);
  // A literal/length code of one codeword (the end of block), after a fixed block of "AAAA".
  for (const uint32_t codeword : {1u, 0u}) {
    BitWriter out;
    HuffmanBlock fixed = HuffmanBlock::Fixed(out, false);
    for (int i = 0; i < 4; ++i) fixed.Literal(kA);
    fixed.EndOfBlock();
    HuffmanBlock block(out, true, {Lengths(257, {{256, 1}}), Lengths(1, {{0, 1}}), {}});
    block.RawCode(codeword, 1);
    add(codeword == 1 ? "one literal/length codeword, the stream uses '1'"
                      : "one literal/length codeword, the stream uses '0'",
        out.Bytes(), fourAs);
  }
  // Literal/length symbols 286 and 287 exist only in the fixed code, and mean nothing.
  for (const int symbol : {286, 287}) {
    BitWriter out;
    HuffmanBlock block = HuffmanBlock::Fixed(out, true);
    block.Literal(kA);
    block.Match(symbol, 0, 0, 0, 0, 0);
    block.EndOfBlock();
    add(symbol == 286 ? "literal/length symbol 286 in a fixed block" : "literal/length symbol 287 in a fixed block",
        out.Bytes(), std::string(259, 'A'));
  }
  // Distance symbols 30 and 31 likewise, after enough output for the distance they might mean.
  records.push_back(FixedBlockFarDistance("distance symbol 30 in a fixed block", 30, 24578));
  records.push_back(FixedBlockFarDistance("distance symbol 31 in a fixed block", 31, 24578));
  // The same far match with distance symbol 29 (24,577 and more) is deflate's own.
  records.push_back(FixedBlockFarDistance("distance symbol 29 in a fixed block", 29, 24578));
  // Code-length codes: one codeword (every length is 1), two codewords that leave room, and
  // three codewords of one bit.
  add("code-length code of one codeword",
      FourAsByAMatch({std::vector<int>(257, 1), std::vector<int>(1, 1), Lengths(19, {{1, 1}})}, [](HuffmanBlock&) {}),
      fourAs);
  add("incomplete code-length code of two codewords",
      FourAsByAMatch({LiteralAEndLength3(), twoDistances(2), Lengths(19, {{0, 1}, {1, 2}, {2, 3}})},
                     [](HuffmanBlock& b) { b.RawCode(0, 1); }),
      fourAs);
  add("over-subscribed code-length code",
      FourAsByAMatch({LiteralAEndLength3(), twoDistances(2), Lengths(19, {{0, 1}, {1, 1}, {2, 1}})},
                     [](HuffmanBlock& b) { b.RawCode(0, 1); }),
      fourAs);
  // Literal/length and distance codes that leave room or overflow.
  add("incomplete literal/length code",
      FourAsByAMatch({Lengths(258, {{kA, 1}, {256, 2}, {257, 3}}), twoDistances(2), {}},
                     [](HuffmanBlock& b) { b.RawCode(0, 1); }),
      fourAs);
  add("over-subscribed literal/length code",
      FourAsByAMatch({Lengths(258, {{kA, 1}, {256, 1}, {257, 1}}), twoDistances(2), {}},
                     [](HuffmanBlock& b) { b.RawCode(0, 1); }),
      fourAs);
  add("incomplete distance code of two codewords",
      FourAsByAMatch({LiteralAEndLength3(), Lengths(2, {{0, 1}, {1, 2}}), {}}, [](HuffmanBlock& b) { b.RawCode(0, 1); }),
      fourAs);
  add("over-subscribed distance code",
      FourAsByAMatch({LiteralAEndLength3(), Lengths(3, {{0, 1}, {1, 1}, {2, 1}}), {}},
                     [](HuffmanBlock& b) { b.RawCode(0, 1); }),
      fourAs);
  // A literal/length code without the end of block: the block cannot end.
  add("no end-of-block code",
      FourAsByAMatch({Lengths(258, {{kA, 1}, {257, 1}}), twoDistances(2), {}}, [](HuffmanBlock& b) { b.RawCode(0, 1); }),
      fourAs);
  add("code lengths with repeats", RepeatedLengths(false), fourAs);
  add("a length repeat past the last length", RepeatedLengths(true), fourAs);
  return records;
}

}  // namespace kestu::deflate_bits
