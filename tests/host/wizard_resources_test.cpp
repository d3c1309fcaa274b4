// The artwork and manifest that setup.exe carries: the formats the window and Windows expect.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/harness/HostTestFiles.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes ReadSource(const std::string& relative) {
  const std::string bytes = kestu::ReadSourceFile(relative);
  // The chars become unsigned bytes, so values from 0x80 up do not turn negative in the shifts and
  // comparisons below.
  return Bytes(bytes.begin(), bytes.end());
}

// at() throws on a file that is too short instead of reading past its end. The shift binds tighter
// than the or: bytes E5 01 give 0x01E5, which is 485.
uint32_t Le16(const Bytes& b, size_t at) { return b.at(at) | b.at(at + 1) << 8; }
uint32_t Le32(const Bytes& b, size_t at) { return Le16(b, at) | Le16(b, at + 2) << 16; }

TEST(WizardArtwork, WelcomeBitmapIsUncompressedBottomUp24Bit) {
  Bytes bmp = ReadSource("resources/artwork/welcome.bmp");
  // 54 header bytes plus 273 rows of 160 * 3 = 480 bytes. 480 is a multiple of 4, so the rows need
  // no padding.
  ASSERT_EQ(bmp.size(), 131094u);
  EXPECT_EQ(bmp[0], 'B');
  EXPECT_EQ(bmp[1], 'M');
  EXPECT_EQ(Le32(bmp, 2), 131094u);                  // file size
  EXPECT_EQ(Le32(bmp, 10), 54u);                     // pixels right after the two headers
  EXPECT_EQ(Le32(bmp, 18), 160u);                    // width
  EXPECT_EQ(static_cast<int32_t>(Le32(bmp, 22)), 273);  // positive height: bottom-up
  EXPECT_EQ(Le16(bmp, 28), 24u);                     // bits per pixel
  EXPECT_EQ(Le32(bmp, 30), 0u);                      // BI_RGB
}

TEST(WizardArtwork, IconHasA16And32PixelImageOf256Colours) {
  Bytes ico = ReadSource("resources/artwork/setup.ico");
  // A 6-byte header and two directory entries of 16 bytes, which the loop below reads at 6 and 22.
  ASSERT_GE(ico.size(), 6u + 2 * 16);
  EXPECT_EQ(Le16(ico, 2), 1u);  // icon
  ASSERT_EQ(Le16(ico, 4), 2u);
  std::vector<int> sizes;
  for (size_t entry = 6; entry < 6 + 2 * 16; entry += 16) {
    sizes.push_back(ico[entry]);
    EXPECT_EQ(ico[entry + 2], 0) << "colour count 0 means 256";
    EXPECT_EQ(Le16(ico, entry + 6), 8u);  // bits per pixel
    const size_t image = Le32(ico, entry + 12);
    EXPECT_EQ(Le32(ico, image), 40u);                 // BITMAPINFOHEADER
    // An icon's stored height counts both the colour and the mask rows: 32 for the 16-pixel image,
    // 64 for the 32-pixel one.
    EXPECT_EQ(Le32(ico, image + 8), 2u * ico[entry]);  // colour and mask rows
  }
  EXPECT_EQ(sizes, (std::vector<int>{16, 32}));
}

// GIF's LZW: codes packed from the least significant bit, widening at each power of two.
Bytes DecodeLzw(const Bytes& data, int minCodeSize) {
  const int clear = 1 << minCodeSize, end = clear + 1;
  std::vector<Bytes> table;
  auto reset = [&] {
    // The two extra slots stand for the clear and end codes, so the first learned sequence gets
    // code clear + 2, which is 258 for 8-bit data.
    table.assign(clear + 2, Bytes());
    for (int i = 0; i < clear; ++i) table[i] = {static_cast<uint8_t>(i)};
  };
  reset();
  Bytes out, previous;
  int width = minCodeSize + 1;
  uint32_t acc = 0;
  int bits = 0;
  for (uint8_t byte : data) {
    // New bits go above those left over. Fewer than 12 are ever left, so acc holds at most 19
    // bits.
    acc |= static_cast<uint32_t>(byte) << bits;
    bits += 8;
    while (bits >= width) {
      const int code = acc & ((1u << width) - 1);
      acc >>= width;
      bits -= width;
      if (code == clear) {
        reset();
        width = minCodeSize + 1;
        // An empty previous marks the first code after a clear, which adds nothing to the table.
        previous.clear();
        continue;
      }
      if (code == end) return out;
      Bytes entry;
      if (code < static_cast<int>(table.size())) {
        entry = table[code];
      } else {
        // The code names the entry about to be added, which has to be the previous sequence plus
        // its own first byte. After a single 7, code 258 in a fresh 8-bit table gives 7 7.
        entry = previous;
        entry.push_back(previous.at(0));
      }
      out.insert(out.end(), entry.begin(), entry.end());
      if (!previous.empty() && table.size() < 4096) {
        Bytes added = previous;
        added.push_back(entry[0]);
        table.push_back(added);
        // With 8-bit data the width goes from 9 to 10 once the table holds 512 entries. It stays
        // at 12, and a table of 4096 entries stops growing until the next clear.
        if (table.size() == (1u << width) && width < 12) ++width;
      }
      previous = entry;
    }
  }
  return out;
}

TEST(WizardArtwork, HeaderIsFourIdenticalFramesWithAnUnusedTransparentIndex) {
  Bytes gif = ReadSource("resources/artwork/header.gif");
  ASSERT_GT(gif.size(), 13u + 768u);
  EXPECT_EQ(std::string(gif.begin(), gif.begin() + 6), "GIF89a");
  EXPECT_EQ(Le16(gif, 6), 485u);
  EXPECT_EQ(Le16(gif, 8), 63u);
  // The top bit says the table is present; the low three bits, 7, give 2^(7+1) colours of 3 bytes,
  // hence the 768 skipped next.
  EXPECT_EQ(gif[10] & 0x87, 0x87);  // a global table of 256 colours
  size_t at = 13 + 768;
  int frames = 0;
  bool controlSeen = false;
  std::vector<Bytes> pixels;
  while (at < gif.size() && gif[at] != 0x3B) {
    if (gif[at] == 0x21 && gif[at + 1] == 0xF9) {
      EXPECT_EQ(gif[at + 3] & 0x01, 1) << "transparency flag";
      EXPECT_EQ(Le16(gif, at + 4), 0u) << "delay";
      EXPECT_EQ(gif[at + 6], 255) << "transparent index";
      controlSeen = true;
      // Introducer, label, size byte, four data bytes and the terminator.
      at += 8;
    } else if (gif[at] == 0x2C) {
      ++frames;
      EXPECT_TRUE(controlSeen) << "frame " << frames << " has its graphic control extension";
      // Cleared for each frame, so one control block cannot serve two frames.
      controlSeen = false;
      EXPECT_EQ(Le16(gif, at + 1), 0u);
      EXPECT_EQ(Le16(gif, at + 3), 0u);
      EXPECT_EQ(Le16(gif, at + 5), 485u);
      EXPECT_EQ(Le16(gif, at + 7), 63u);
      // Fatal, because the fixed step of 768 below would land in the wrong place with any other
      // table size.
      ASSERT_EQ(gif[at + 9] & 0x87, 0x87) << "a local table of 256 colours";
      at += 10 + 768;
      const int minCodeSize = gif[at++];
      Bytes data;
      // Data comes in blocks led by a length byte and ended by a zero length. They are joined
      // before decoding because a code may run across a block border.
      while (gif.at(at) != 0) {
        data.insert(data.end(), gif.begin() + at + 1, gif.begin() + at + 1 + gif[at]);
        at += 1 + gif[at];
      }
      ++at;
      pixels.push_back(DecodeLzw(data, minCodeSize));
    } else {
      FAIL() << "unexpected block " << int(gif[at]) << " at " << at;
    }
  }
  ASSERT_EQ(frames, 4);
  ASSERT_EQ(pixels[0].size(), 485u * 63u);
  for (const Bytes& frame : pixels) EXPECT_EQ(frame, pixels[0]);
  // Fatal, so a bad picture gives one failure instead of one for each pixel.
  for (uint8_t index : pixels[0]) ASSERT_NE(index, 255);
  EXPECT_EQ(pixels[0][0], 0) << "white ground at the left";
}

TEST(WizardManifest, AsksForAdministratorRightsAndCommonControls6) {
  // The build fills in the version of VERSION (the built manifest: kestu-inspect's tests).
  Bytes manifest = ReadSource("resources/manifest.xml.in");
  const std::string xml(manifest.begin(), manifest.end());
  // Plain text searches, so spacing and attribute order in the template matter, and the version
  // placeholder has to be still unfilled.
  for (const char* part :
       {"manifestVersion=\"1.0\"",
        "type=\"win32\" processorArchitecture=\"*\" name=\"Muzhou.Kestu.Setup\" version=\"@KESTU_VERSION@\"",
        "name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\"", "publicKeyToken=\"6595b64144ccf1df\"",
        "language=\"*\"", "urn:schemas-microsoft-com:asm.v3", "level=\"requireAdministrator\" uiAccess=\"false\""})
    EXPECT_NE(xml.find(part), std::string::npos) << part;
}

}  // namespace
