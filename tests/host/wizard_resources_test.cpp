// The artwork and manifest that setup.exe carries: the formats the window and Windows expect.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/harness/HostTestFiles.h"
#include "wizard/PicturePixels.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Going through std::string and then copying to uint8_t makes the values unsigned, so comparisons
// with 0x87 or 255 below work for bytes above 127, which a signed char would hold as negatives.
Bytes ReadSource(const std::string& relative) {
  const std::string bytes = kestu::ReadSourceFile(relative);
  return Bytes(bytes.begin(), bytes.end());
}

// Reads go through at(), so an offset beyond a short file throws instead of reading past the
// buffer. The low byte comes first: E5 01 gives 0x01E5 = 485, the width of the header picture.
uint32_t Le16(const Bytes& b, size_t at) { return b.at(at) | b.at(at + 1) << 8; }
// Le16 returns an unsigned value, so shifting the upper half by 16 cannot run into a sign bit.
uint32_t Le32(const Bytes& b, size_t at) { return Le16(b, at) | Le16(b, at + 2) << 16; }

TEST(WizardArtwork, WelcomeBitmapIsUncompressedBottomUp24Bit) {
  Bytes bmp = ReadSource("resources/artwork/welcome.bmp");
  // The size follows from the format: 54 bytes of headers plus 273 rows of 160 * 3 = 480 bytes is
  // 131094. It is asserted before the unchecked indexing below.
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
  // A 6-byte directory header and two 16-byte entries must be there before the loop may index them
  // without checks.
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
    // An icon's header height counts the colour rows and the mask rows together, so the 32-pixel
    // image stores 64. Comparing with the width byte also requires the image to be square.
    EXPECT_EQ(Le32(ico, image + 8), 2u * ico[entry]);  // colour and mask rows
  }
  EXPECT_EQ(sizes, (std::vector<int>{16, 32}));
}

// GIF's LZW: codes packed from the least significant bit, widening at each power of two.
Bytes DecodeLzw(const Bytes& data, int minCodeSize) {
  // With minCodeSize 8, clear is 256 and end is 257, so the first code the table learns is 258 and
  // reading starts at 9 bits.
  const int clear = 1 << minCodeSize, end = clear + 1;
  std::vector<Bytes> table;
  auto reset = [&] {
    // The two empty entries after the literals hold the places of clear and end. Without them
    // push_back would give every learned string a number two too low.
    table.assign(clear + 2, Bytes());
    for (int i = 0; i < clear; ++i) table[i] = {static_cast<uint8_t>(i)};
  };
  reset();
  Bytes out, previous;
  int width = minCodeSize + 1;
  // The accumulator cannot overflow: fewer than 12 bits are left over when the next 8 are added.
  uint32_t acc = 0;
  int bits = 0;
  for (uint8_t byte : data) {
    // The new byte goes above the bits still waiting. At width 9 the first byte yields no code;
    // the second makes 16 bits, one code is taken and 7 bits stay.
    acc |= static_cast<uint32_t>(byte) << bits;
    bits += 8;
    while (bits >= width) {
      const int code = acc & ((1u << width) - 1);
      acc >>= width;
      bits -= width;
      if (code == clear) {
        reset();
        width = minCodeSize + 1;
        // The first code after a clear has no predecessor, and the empty previous is what keeps it
        // from adding a table entry.
        previous.clear();
        continue;
      }
      if (code == end) return out;
      Bytes entry;
      if (code < static_cast<int>(table.size())) {
        entry = table[code];
      } else {
        // A code not yet in the table is the one this very step will add, so its string is the
        // previous one plus that string's first byte. After {5}, code 258 on a fresh 8-bit table
        // gives {5, 5}, which is then stored as 258. With no previous string at() throws.
        entry = previous;
        entry.push_back(previous.at(0));
      }
      out.insert(out.end(), entry.begin(), entry.end());
      // Codes have at most 12 bits, so a table of 4096 entries is full. Decoding then goes on with
      // the existing entries until a clear code arrives.
      if (!previous.empty() && table.size() < 4096) {
        Bytes added = previous;
        added.push_back(entry[0]);
        table.push_back(added);
        // The width grows as soon as the table fills the current range: when it reaches 512
        // entries, the next code is read with 10 bits instead of 9.
        if (table.size() == (1u << width) && width < 12) ++width;
      }
      previous = entry;
    }
  }
  // Data that ends without an end code returns what was decoded so far; the callers' checks on the
  // pixel count catch a short picture.
  return out;
}

TEST(WizardArtwork, HeaderIsFourIdenticalFramesWithAnUnusedTransparentIndex) {
  Bytes gif = ReadSource("resources/artwork/header.gif");
  // 13 bytes of signature and screen descriptor, then 256 * 3 = 768 bytes of global colour table.
  // The block walk starts right behind them, so its start depends on the table size checked below.
  ASSERT_GT(gif.size(), 13u + 768u);
  EXPECT_EQ(std::string(gif.begin(), gif.begin() + 6), "GIF89a");
  EXPECT_EQ(Le16(gif, 6), 485u);
  EXPECT_EQ(Le16(gif, 8), 63u);
  // The top bit says that a table is present, and the low three bits hold 7, meaning 2^(7+1)
  // entries.
  EXPECT_EQ(gif[10] & 0x87, 0x87);  // a global table of 256 colours
  size_t at = 13 + 768;
  int frames = 0;
  bool controlSeen = false;
  std::vector<Bytes> pixels;
  // 0x3B is the trailer that ends a GIF.
  while (at < gif.size() && gif[at] != 0x3B) {
    if (gif[at] == 0x21 && gif[at + 1] == 0xF9) {
      EXPECT_EQ(gif[at + 3] & 0x01, 1) << "transparency flag";
      EXPECT_EQ(Le16(gif, at + 4), 0u) << "delay";
      EXPECT_EQ(gif[at + 6], 255) << "transparent index";
      controlSeen = true;
      // A graphic control extension takes 8 bytes: introducer, label, length, four data bytes and
      // a terminator.
      at += 8;
    } else if (gif[at] == 0x2C) {
      ++frames;
      EXPECT_TRUE(controlSeen) << "frame " << frames << " has its graphic control extension";
      // Clearing the flag makes the next frame need an extension of its own, since one extension
      // applies to one frame.
      controlSeen = false;
      EXPECT_EQ(Le16(gif, at + 1), 0u);
      EXPECT_EQ(Le16(gif, at + 3), 0u);
      EXPECT_EQ(Le16(gif, at + 5), 485u);
      EXPECT_EQ(Le16(gif, at + 7), 63u);
      // This one is fatal because the jump below assumes a 768-byte local table; with another size
      // the walk would land inside unrelated data.
      ASSERT_EQ(gif[at + 9] & 0x87, 0x87) << "a local table of 256 colours";
      at += 10 + 768;
      const int minCodeSize = gif[at++];
      Bytes data;
      // The compressed data comes in blocks of up to 255 bytes, each led by its length, and a zero
      // length ends them. They are joined before decoding because a code may straddle two blocks.
      while (gif.at(at) != 0) {
        data.insert(data.end(), gif.begin() + at + 1, gif.begin() + at + 1 + gif[at]);
        at += 1 + gif[at];
      }
      ++at;
      pixels.push_back(DecodeLzw(data, minCodeSize));
    } else {
      // FAIL also leaves the test, which matters here: this branch does not advance the offset, so
      // the loop would otherwise never end. Other extensions, such as a comment or a loop count,
      // therefore fail the test too.
      FAIL() << "unexpected block " << int(gif[at]) << " at " << at;
    }
  }
  ASSERT_EQ(frames, 4);
  ASSERT_EQ(pixels[0].size(), 485u * 63u);
  for (const Bytes& frame : pixels) EXPECT_EQ(frame, pixels[0]);
  // Index 255 is the transparent one, so a single use of it would leave a hole in the picture.
  for (uint8_t index : pixels[0]) ASSERT_NE(index, 255);
  EXPECT_EQ(pixels[0][0], 0) << "white ground at the left";
}

// The first frame of a GIF of 256-colour local tables as 0x00RRGGBB pixels, and its size.
kestu::PixelImage GifFirstFrame(const Bytes& gif) {
  // Assumes a global table of 256 colours, which the frame test above checks for header.gif.
  size_t at = 13 + 768;
  while (gif.at(at) == 0x21) {  // extensions before the frame
    // Unlike the frame test, this skips extensions of every kind: two bytes of introducer and
    // label, then blocks up to the zero length.
    at += 2;
    while (gif.at(at) != 0) at += 1 + gif[at];
    ++at;
  }
  // A non-fatal check, since the fatal gtest macros cannot be used in a function that returns a
  // value.
  EXPECT_EQ(gif.at(at), 0x2C);
  kestu::PixelImage frame;
  frame.width = static_cast<int>(Le16(gif, at + 5));
  frame.height = static_cast<int>(Le16(gif, at + 7));
  const size_t table = at + 10;
  at = table + 768;
  const int minCodeSize = gif[at++];
  Bytes data;
  while (gif.at(at) != 0) {
    data.insert(data.end(), gif.begin() + at + 1, gif.begin() + at + 1 + gif[at]);
    at += 1 + gif[at];
  }
  for (uint8_t index : DecodeLzw(data, minCodeSize)) {
    // The index is at most 255, so the three colour bytes lie within the 768 bytes of the local
    // table.
    const uint8_t* rgb = &gif.at(table + 3u * index);
    frame.pixels.push_back(static_cast<uint32_t>(rgb[0]) << 16 | rgb[1] << 8 | rgb[2]);
  }
  return frame;
}

// What the resource compiler keeps of a bitmap file: everything after its 14-byte file header.
kestu::PixelImage ReadBitmapFile(const Bytes& file) {
  // The length is tested first because subtracting 14 from a smaller size_t would wrap to a huge
  // size.
  return file.size() < 14 ? kestu::PixelImage() : kestu::ReadPackedDib(file.data() + 14, file.size() - 14);
}

TEST(WizardArtwork, HeaderBitmapIsTheHeaderGifsFirstFrame) {
  const kestu::PixelImage gif = GifFirstFrame(ReadSource("resources/artwork/header.gif"));
  const Bytes file = ReadSource("resources/artwork/header.bmp");
  ASSERT_GT(file.size(), 54u);
  EXPECT_EQ(Le16(file, 28), 24u);  // bits per pixel
  EXPECT_EQ(Le32(file, 30), 0u);   // BI_RGB
  const kestu::PixelImage bmp = ReadBitmapFile(file);
  ASSERT_EQ(bmp.width, 485);
  ASSERT_EQ(bmp.height, 63);
  ASSERT_EQ(gif.pixels.size(), 485u * 63u);
  // Equality is of colours, not of indices, so it ties the GIF palette and both readers together.
  // It also needs the row padding skipped: 485 * 3 = 1455 bytes are stored as 1456.
  EXPECT_TRUE(bmp.pixels == gif.pixels);
  EXPECT_EQ(bmp.At(0, 0), 0xFFFFFFu) << "white at the left";
}

TEST(WizardArtwork, WelcomeBitmapReadsTopRowFirst) {
  const Bytes file = ReadSource("resources/artwork/welcome.bmp");
  const kestu::PixelImage picture = ReadBitmapFile(file);
  ASSERT_EQ(picture.width, 160);
  ASSERT_EQ(picture.height, 273);
  // Bottom-up rows of 480 bytes (160 * 3, already a multiple of 4), blue green red.
  for (int y : {0, 100, 272})
    for (int x : {0, 80, 159}) {
      // The top row is the last one stored: y = 0 starts at 54 + 272 * 480 = 130614, and y = 272
      // starts at 54.
      const size_t at = 54 + static_cast<size_t>(272 - y) * 480 + static_cast<size_t>(x) * 3;
      EXPECT_EQ(picture.At(x, y), static_cast<uint32_t>(file[at + 2]) << 16 | file[at + 1] << 8 | file[at])
          << x << "," << y;
    }
}

// A packed DIB of the given rows (top-down in the arguments), stored bottom-up unless told.
Bytes PackedDib(int width, int height, int bits, const Bytes& rows, const Bytes& colours = {}, bool topDown = false,
                uint32_t compression = 0) {
  Bytes dib(40, 0);
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) dib[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  put32(0, 40);
  put32(4, static_cast<uint32_t>(width));
  // A negative height marks top-down storage; -2 is stored as FFFFFFFE.
  put32(8, static_cast<uint32_t>(topDown ? -height : height));
  dib[12] = 1;
  dib[14] = static_cast<uint8_t>(bits);
  put32(16, compression);
  // Each colour takes four bytes, so a 16-byte palette is declared as 4 colours.
  put32(32, static_cast<uint32_t>(colours.size() / 4));
  dib.insert(dib.end(), colours.begin(), colours.end());
  // The row length is derived from the data, so callers must pass rows already padded to four
  // bytes and a height above zero.
  const size_t stride = rows.size() / static_cast<size_t>(height);
  for (int y = 0; y < height; ++y) {
    const int stored = topDown ? y : height - 1 - y;
    dib.insert(dib.end(), rows.begin() + static_cast<long>(stored * stride), rows.begin() + static_cast<long>((stored + 1) * stride));
  }
  return dib;
}

TEST(PicturePixels, ReadsEachStoredLayoutAndRefusesTheOthers) {
  // Two rows of two pixels: red green / blue white, each row padded to four bytes.
  const Bytes rows24 = {0, 0, 255, 0, 255, 0, 0, 0, 255, 0, 0, 255, 255, 255, 0, 0};
  // Pixels are stored blue, green, red: the bytes 0, 0, 255 become 0xFF0000.
  const std::vector<uint32_t> expected = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF};
  for (bool topDown : {false, true}) {
    const Bytes dib = PackedDib(2, 2, 24, rows24, {}, topDown);
    const kestu::PixelImage picture = kestu::ReadPackedDib(dib.data(), dib.size());
    EXPECT_EQ(picture.pixels, expected) << (topDown ? "top-down" : "bottom-up");
  }
  const Bytes rows32 = {0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 0, 255, 255, 255, 0};
  const Bytes dib32 = PackedDib(2, 2, 32, rows32);
  EXPECT_EQ(kestu::ReadPackedDib(dib32.data(), dib32.size()).pixels, expected);
  const Bytes palette = {0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 0, 255, 255, 255, 0};
  // Two indices and two padding bytes per row; the indices 0 to 3 name the palette entries in the
  // order of the expected pixels.
  const Bytes rows8 = {0, 1, 0, 0, 2, 3, 0, 0};
  const Bytes dib8 = PackedDib(2, 2, 8, rows8, palette);
  EXPECT_EQ(kestu::ReadPackedDib(dib8.data(), dib8.size()).pixels, expected);

  struct Refused {
    const char* what;
    Bytes dib;
  };
  Bytes cut = PackedDib(2, 2, 24, rows24);
  // The byte removed is only padding of the last stored row, so even a row whose pixels are
  // complete is refused when its padding is missing.
  cut.pop_back();
  // The bad index is 4 with a palette of four colours, the first one outside it, and the 20 bytes
  // are half of a 40-byte header.
  const Refused refused[] = {
      {"rows cut short", cut},
      {"compressed", PackedDib(2, 2, 24, rows24, {}, false, 1)},
      {"16 bits per pixel", PackedDib(2, 2, 16, {0, 0, 0, 0, 0, 0, 0, 0})},
      {"an index past the colour table", PackedDib(2, 2, 8, {0, 4, 0, 0, 2, 3, 0, 0}, palette)},
      {"no header", Bytes(20, 0)},
  };
  for (const Refused& r : refused) EXPECT_TRUE(kestu::ReadPackedDib(r.dib.data(), r.dib.size()).Empty()) << r.what;
}

// The caller must supply width * height pixels in rows from the top; nothing here checks the
// count.
kestu::PixelImage Image(int width, int height, std::vector<uint32_t> pixels) {
  kestu::PixelImage image;
  image.width = width;
  image.height = height;
  image.pixels = std::move(pixels);
  return image;
}

TEST(PicturePixels, ScalesSmoothlyKeepingEdgesAndFlatAreas) {
  const kestu::PixelImage ramp = Image(2, 1, {0x000000, 0xC8C8C8});
  EXPECT_EQ(kestu::ScaleSmoothly(ramp, 2, 1).pixels, ramp.pixels) << "the same size: unchanged";
  // Twice as wide: the outer pixels keep their colours, the inner ones lie between, rising.
  const kestu::PixelImage wide = kestu::ScaleSmoothly(ramp, 4, 2);
  ASSERT_EQ(wide.pixels.size(), 8u);
  for (int y = 0; y < 2; ++y) {
    EXPECT_EQ(wide.At(0, y), 0x000000u);
    EXPECT_EQ(wide.At(3, y), 0xC8C8C8u);
    // The expected values are those of sampling at pixel centres: target pixel 1 lies at (1 + 0.5)
    // * 2 / 4 - 0.5 = 0.25 in the source, and a quarter of 200 is 50, or 0x32. The outer pixels
    // fall outside the source centres and take the edge colour.
    EXPECT_EQ(wide.At(1, y), 0x323232u) << "a quarter of the way";
    EXPECT_EQ(wide.At(2, y), 0x969696u) << "three quarters of the way";
  }
  // A flat colour stays flat at 1.5 times and at half the size, each channel on its own.
  const kestu::PixelImage flat = Image(4, 4, std::vector<uint32_t>(16, 0x1E90FF));
  // The three channels differ, so a mix-up between them or a rounding loss in one of them would
  // show.
  for (int size : {6, 2, 1})
    for (uint32_t pixel : kestu::ScaleSmoothly(flat, size, size).pixels) ASSERT_EQ(pixel, 0x1E90FFu) << size;
  // An empty source and a zero target size both give an empty picture.
  EXPECT_TRUE(kestu::ScaleSmoothly(kestu::PixelImage(), 4, 4).Empty());
  EXPECT_TRUE(kestu::ScaleSmoothly(ramp, 0, 4).Empty());
}

TEST(WizardManifest, AsksForAdministratorRightsAndCommonControls6) {
  // The build fills in the version of VERSION (the built manifest: kestu-inspect's tests).
  Bytes manifest = ReadSource("resources/manifest.xml.in");
  const std::string xml(manifest.begin(), manifest.end());
  // The parts are matched as literal text, so reordering attributes or changing the spacing in the
  // template fails here even where the XML means the same.
  for (const char* part :
       {"manifestVersion=\"1.0\"",
        "type=\"win32\" processorArchitecture=\"*\" name=\"Muzhou.Kestu.Setup\" version=\"@KESTU_VERSION@\"",
        "name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\"", "publicKeyToken=\"6595b64144ccf1df\"",
        "language=\"*\"", "urn:schemas-microsoft-com:asm.v3", "level=\"requireAdministrator\" uiAccess=\"false\""})
    EXPECT_NE(xml.find(part), std::string::npos) << part;
}

}  // namespace
