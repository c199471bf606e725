#pragma once
// Where the capture view's pictures come from: the X server's screen in the program, a picture
// in memory in tests and benchmarks.

#include "capture/CaptureRect.h"
#include "image/Dib.h"

class GrabSource {
  public:
    virtual ~GrabSource() = default;
    // The screen pixels under `rect`, top row first. Parts of the rectangle outside the screen
    // are black. The bitmap and its pixels stay valid until the next Grab or the end of the
    // source; null when nothing can be grabbed (an empty rectangle, a lost connection).
    virtual const ScreenBitmap* Grab(const CaptureRect& rect) = 0;
};
