// Owners for Windows handles and COM references: each releases what it holds exactly once.
#pragma once

#include <utility>

#include "support/os/win32/WinApi.h"

namespace kestu {

// Owns one handle of the kind Traits describes (its empty value and how it is closed).
template <typename Traits>
class ScopedWin {
 public:
  using Handle = typename Traits::Handle;

  ScopedWin() = default;
  explicit ScopedWin(Handle handle) : handle_(handle) {}
  ScopedWin(ScopedWin&& other) noexcept : handle_(other.Release()) {}
  ScopedWin& operator=(ScopedWin&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  ScopedWin(const ScopedWin&) = delete;
  ScopedWin& operator=(const ScopedWin&) = delete;
  ~ScopedWin() { Reset(Traits::Empty()); }

  Handle Get() const { return handle_; }
  bool Valid() const { return handle_ != Traits::Empty(); }
  Handle Release() { return std::exchange(handle_, Traits::Empty()); }
  void Reset(Handle handle) {
    if (Valid()) Traits::Close(handle_);
    handle_ = handle;
  }

 private:
  Handle handle_ = Traits::Empty();
};

struct FileHandleTraits {
  using Handle = HANDLE;
  static Handle Empty() { return INVALID_HANDLE_VALUE; }
  static void Close(Handle handle) { ::CloseHandle(handle); }
};

// Kernel objects whose empty value is null (mutexes, threads, events), unlike file handles.
struct KernelHandleTraits {
  using Handle = HANDLE;
  static Handle Empty() { return nullptr; }
  static void Close(Handle handle) { ::CloseHandle(handle); }
};

struct FindHandleTraits {
  using Handle = HANDLE;
  static Handle Empty() { return INVALID_HANDLE_VALUE; }
  static void Close(Handle handle) { ::FindClose(handle); }
};

struct KeyHandleTraits {
  using Handle = HKEY;
  static Handle Empty() { return nullptr; }
  static void Close(Handle handle) { ::RegCloseKey(handle); }
};

// Memory the shell hands out through the COM task allocator (item identifier lists).
struct IdListTraits {
  using Handle = LPITEMIDLIST;
  static Handle Empty() { return nullptr; }
  static void Close(Handle handle) { ::CoTaskMemFree(handle); }
};

// GDI objects the program creates (brushes, fonts, bitmaps).
template <typename Object>
struct GdiObjectTraits {
  using Handle = Object;
  static Handle Empty() { return nullptr; }
  static void Close(Handle handle) { ::DeleteObject(handle); }
};

// A string allocated for COM calls (SysAllocString).
struct BstrTraits {
  using Handle = BSTR;
  static Handle Empty() { return nullptr; }
  static void Close(Handle handle) { ::SysFreeString(handle); }
};

using ScopedFile = ScopedWin<FileHandleTraits>;
using ScopedHandle = ScopedWin<KernelHandleTraits>;
using ScopedFind = ScopedWin<FindHandleTraits>;
using ScopedKey = ScopedWin<KeyHandleTraits>;
using ScopedIdList = ScopedWin<IdListTraits>;
using ScopedBstr = ScopedWin<BstrTraits>;
using ScopedBrush = ScopedWin<GdiObjectTraits<HBRUSH>>;
using ScopedFont = ScopedWin<GdiObjectTraits<HFONT>>;
using ScopedBitmap = ScopedWin<GdiObjectTraits<HBITMAP>>;

// A memory device context from CreateCompatibleDC.
struct CompatibleDcTraits {
  using Handle = HDC;
  static Handle Empty() { return nullptr; }
  static void Close(Handle handle) { ::DeleteDC(handle); }
};

using ScopedCompatibleDC = ScopedWin<CompatibleDcTraits>;

// A window's (or, for null, the screen's) device context, handed back to that window.
class ScopedGetDC {
 public:
  explicit ScopedGetDC(HWND window) : window_(window), dc_(::GetDC(window)) {}
  ~ScopedGetDC() {
    if (dc_) ::ReleaseDC(window_, dc_);
  }
  ScopedGetDC(const ScopedGetDC&) = delete;
  ScopedGetDC& operator=(const ScopedGetDC&) = delete;

  HDC Get() const { return dc_; }

 private:
  HWND window_;
  HDC dc_;
};

// Selects an object into a device context and puts the one it displaced back.
class ScopedSelectObject {
 public:
  ScopedSelectObject(HDC dc, HGDIOBJ object) : dc_(dc), previous_(::SelectObject(dc, object)) {}
  ~ScopedSelectObject() {
    if (previous_ && previous_ != HGDI_ERROR) ::SelectObject(dc_, previous_);
  }
  ScopedSelectObject(const ScopedSelectObject&) = delete;
  ScopedSelectObject& operator=(const ScopedSelectObject&) = delete;

 private:
  HDC dc_;
  HGDIOBJ previous_;
};

// One VARIANT: empty when made, cleared (with what it holds) when destroyed.
class ScopedVariant {
 public:
  ScopedVariant() { value_.vt = VT_EMPTY; }
  ~ScopedVariant() { ::VariantClear(&value_); }
  ScopedVariant(const ScopedVariant&) = delete;
  ScopedVariant& operator=(const ScopedVariant&) = delete;

  // Takes ownership of the string.
  void SetText(ScopedBstr text) {
    ::VariantClear(&value_);
    value_.vt = VT_BSTR;
    value_.bstrVal = text.Release();
  }
  void SetInt(LONG number) {
    ::VariantClear(&value_);
    value_.vt = VT_I4;
    value_.lVal = number;
  }
  VARIANT& Get() { return value_; }

 private:
  VARIANT value_{};
};

// One COM reference.
template <typename Interface>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(ComPtr&& other) noexcept : pointer_(std::exchange(other.pointer_, nullptr)) {}
  ComPtr& operator=(ComPtr&& other) noexcept {
    if (this != &other) {
      Reset();
      pointer_ = std::exchange(other.pointer_, nullptr);
    }
    return *this;
  }
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  ~ComPtr() { Reset(); }

  Interface* Get() const { return pointer_; }
  Interface* operator->() const { return pointer_; }
  explicit operator bool() const { return pointer_ != nullptr; }
  // For the out-parameter of CoCreateInstance and QueryInterface.
  void** Out() {
    Reset();
    return reinterpret_cast<void**>(&pointer_);
  }
  void Reset() {
    if (pointer_) std::exchange(pointer_, nullptr)->Release();
  }

 private:
  Interface* pointer_ = nullptr;
};

}  // namespace kestu
