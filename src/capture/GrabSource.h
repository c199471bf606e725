#pragma once
// Where the capture view's pictures come from: the X server's screen, a Wayland compositor's
// output (through the ScreenCast portal or wlr-screencopy), or a picture in memory in tests and
// benchmarks.
//
// Coordinates are device pixels of the source: the root window on X11, the chosen monitor's
// stream on Wayland. The size of the source may change between two grabs (a RandR change, a new
// stream size); every grab uses the size in force at that moment.

#include "capture/CaptureRect.h"
#include "image/Dib.h"
#include "base/Result.h"

// Whether a grab of `rect` can be handed out: a positive size whose 32-bit picture fits.
inline bool GrabSizeAllowed(const CaptureRect& rect) {
    return rect.Width() > 0 && rect.Height() > 0 && DibSizeAllowed(rect.Width(), rect.Height(), 32);
}

// What a grab gives before the source's first picture has come: the caller tries again at its
// next tick and decides itself how long it waits before it calls the screen silent.
inline Error NoPictureYet() {
    return Error{"No picture from the screen yet", ErrorKind::NotReady};
}

class GrabSource {
  public:
    virtual ~GrabSource() = default;
    // The screen pixels under `rect`, top row first. Parts of the rectangle outside the screen
    // are black. On success the bitmap is never null; it and its pixels stay valid until the
    // next Grab or the end of the source. An Error says why nothing can be grabbed (an empty
    // rectangle, a lost connection).
    //
    // A grab never holds its caller up for longer than one period of a recording: a source fed
    // by the compositor at its own pace hands over the newest picture it has, and before the
    // first one has come it fails at once with ErrorKind::NotReady, which the caller may simply
    // try again later.
    virtual Result<const ScreenBitmap*> Grab(const CaptureRect& rect) = 0;

    // The current size of the whole source in device pixels; false when it is not known.
    virtual bool ScreenSize(int& width, int& height) const {
        (void)width;
        (void)height;
        return false;
    }

    struct LockKeys {
        bool caps = false;
        bool num = false;
        bool scroll = false;
    };
    // The keyboard's Caps, Num and Scroll Lock lights; false where the source cannot tell.
    virtual bool ReadLockKeys(LockKeys& keys) {
        (void)keys;
        return false;
    }
};
