#include "wizard/win32/Pictures.h"

#include <wincodec.h>

#include "support/os/win32/ScopedWin.h"

namespace kestu {

namespace {

const wchar_t* ResourceName(Picture picture) {
  switch (picture) {
    case Picture::Welcome:
      return L"WELCOMEBMP";
    case Picture::Header:
      return L"HEADERGIF";
    case Picture::None:
      break;
  }
  return nullptr;
}

}  // namespace

ScopedBitmap LoadPicture(Picture picture) {
  const wchar_t* name = ResourceName(picture);
  if (!name) return ScopedBitmap();
  HRSRC found = FindResourceW(nullptr, name, MAKEINTRESOURCEW(10));  // RT_RCDATA
  HGLOBAL loaded = found ? LoadResource(nullptr, found) : nullptr;
  auto* bytes = loaded ? static_cast<BYTE*>(LockResource(loaded)) : nullptr;
  if (!bytes) return ScopedBitmap();

  ComPtr<IWICImagingFactory> factory;
  ComPtr<IWICStream> stream;
  ComPtr<IWICBitmapDecoder> decoder;
  ComPtr<IWICBitmapFrameDecode> frame;
  ComPtr<IWICFormatConverter> converter;
  UINT width = 0, height = 0;
  if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                              factory.Out())) ||
      FAILED(factory->CreateStream(reinterpret_cast<IWICStream**>(stream.Out()))) ||
      FAILED(stream->InitializeFromMemory(bytes, SizeofResource(nullptr, found))) ||
      FAILED(factory->CreateDecoderFromStream(stream.Get(), nullptr, WICDecodeMetadataCacheOnDemand,
                                              reinterpret_cast<IWICBitmapDecoder**>(decoder.Out()))) ||
      FAILED(decoder->GetFrame(0, reinterpret_cast<IWICBitmapFrameDecode**>(frame.Out()))) ||
      FAILED(factory->CreateFormatConverter(reinterpret_cast<IWICFormatConverter**>(converter.Out()))) ||
      FAILED(converter->Initialize(frame.Get(), GUID_WICPixelFormat32bppBGR, WICBitmapDitherTypeNone, nullptr, 0,
                                   WICBitmapPaletteTypeCustom)) ||
      FAILED(converter->GetSize(&width, &height)))
    return ScopedBitmap();

  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = static_cast<LONG>(width);
  info.bmiHeader.biHeight = -static_cast<LONG>(height);  // top-down, as WIC hands out rows
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  ScopedBitmap bitmap(CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0));
  if (!bitmap.Valid()) return ScopedBitmap();
  const UINT stride = width * 4;
  if (FAILED(converter->CopyPixels(nullptr, stride, stride * height, static_cast<BYTE*>(bits))))
    return ScopedBitmap();
  return bitmap;
}

}  // namespace kestu
