#include "wizard/win32/Pictures.h"

#include <cstring>

#include "wizard/PicturePixels.h"

namespace kestu {

namespace {

const wchar_t* ResourceName(Picture picture) {
  switch (picture) {
    case Picture::Welcome:
      return L"WELCOMEBMP";
    case Picture::Header:
      return L"HEADERBMP";
    case Picture::None:
      break;
  }
  return nullptr;
}

}  // namespace

ScopedBitmap LoadPicture(Picture picture, int dpi) {
  const wchar_t* name = ResourceName(picture);
  if (!name) return ScopedBitmap();
  HRSRC found = FindResourceW(nullptr, name, MAKEINTRESOURCEW(2));  // RT_BITMAP: a packed DIB
  HGLOBAL loaded = found ? LoadResource(nullptr, found) : nullptr;
  const auto* bytes = loaded ? static_cast<const uint8_t*>(LockResource(loaded)) : nullptr;
  if (!bytes) return ScopedBitmap();
  PixelImage pixels = ReadPackedDib(bytes, SizeofResource(nullptr, found));
  if (pixels.Empty()) return ScopedBitmap();
  if (dpi != 96) pixels = ScaleSmoothly(pixels, MulDiv(pixels.width, dpi, 96), MulDiv(pixels.height, dpi, 96));

  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = pixels.width;
  info.bmiHeader.biHeight = -pixels.height;  // top-down, as the pixels are
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  ScopedBitmap bitmap(CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0));
  if (!bitmap.Valid() || !bits) return ScopedBitmap();
  std::memcpy(bits, pixels.pixels.data(), pixels.pixels.size() * sizeof(uint32_t));
  return bitmap;
}

}  // namespace kestu
