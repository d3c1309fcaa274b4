// OLE on the calling thread as a single-threaded apartment, for as long as the holder lives:
// the shell link object, the imaging component and the newer folder dialog need it (the
// dialog, in a multithreaded apartment, opens nothing and says nothing on Vista and 7).
#pragma once

#include "support/os/win32/WinApi.h"

namespace kestu {

class OleApartment {
 public:
  OleApartment() : result_(::OleInitialize(nullptr)) {}
  ~OleApartment() {
    if (SUCCEEDED(result_)) ::OleUninitialize();
  }
  OleApartment(const OleApartment&) = delete;
  OleApartment& operator=(const OleApartment&) = delete;

  // S_OK, S_FALSE when the thread had it already, or why not (RPC_E_CHANGED_MODE: the thread
  // is in a multithreaded apartment).
  HRESULT Result() const { return result_; }

 private:
  HRESULT result_;
};

}  // namespace kestu
