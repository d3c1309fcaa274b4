// The window's pictures: decoded from the program's resources by the Windows Imaging
// Component (through COM, so that no imaging library is linked in).
#pragma once

#include "support/os/win32/ScopedWin.h"
#include "wizard/WindowModel.h"

namespace kestu {

// A picture as a 32-bit top-down DIB section of its own size; the first frame of an
// animated picture. Empty when the resource is missing or cannot be decoded.
ScopedBitmap LoadPicture(Picture picture);

}  // namespace kestu
