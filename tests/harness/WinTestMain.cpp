// The Windows test program's entry: COM is initialised on the main thread before any test,
// as the setup program does at start, so shell link objects can be made.
#include <gtest/gtest.h>

#include "support/os/win32/WinApi.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  const HRESULT com = ::CoInitialize(nullptr);
  const int result = RUN_ALL_TESTS();
  if (SUCCEEDED(com)) ::CoUninitialize();
  return result;
}
