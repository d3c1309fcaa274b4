// The window's pictures: bitmaps among the program's resources, ready to draw (no imaging
// component is loaded to decode them), scaled smoothly to the screen's resolution.
#pragma once

#include "support/os/win32/ScopedWin.h"
#include "wizard/WindowModel.h"

namespace kestu {

// A picture as a 32-bit top-down DIB section of its size at dpi (its own size at 96 dpi,
// scaled by dpi / 96 otherwise, as the layout is). Empty when the resource is missing or
// cannot be read.
ScopedBitmap LoadPicture(Picture picture, int dpi);

}  // namespace kestu
