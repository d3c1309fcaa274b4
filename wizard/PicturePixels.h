// The window's pictures as pixels: read from a packed device-independent bitmap (a BITMAP
// resource as the resource compiler stores it) and scaled smoothly to the window's resolution.
// Nothing here draws; the Win32 window makes bitmaps of the result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kestu {

// Top-down rows of 0x00RRGGBB pixels.
struct PixelImage {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels;

  bool Empty() const { return pixels.empty(); }
  uint32_t At(int x, int y) const { return pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)]; }
};

// A packed DIB: BITMAPINFOHEADER, the colour table of an 8-bit picture, then the rows, bottom-up
// (positive height) or top-down; uncompressed 8, 24 or 32 bits per pixel. Empty for anything
// else or for bytes that end short.
PixelImage ReadPackedDib(const uint8_t* bytes, size_t size);

// The picture resampled to width x height with a bilinear filter over pixel centres; the
// edges keep their colours. The same size gives the picture unchanged.
PixelImage ScaleSmoothly(const PixelImage& picture, int width, int height);

}  // namespace kestu
