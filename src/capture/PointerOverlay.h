#pragma once
// The mouse pointer drawn into grabbed frames. X servers leave the pointer out of the pixels
// they hand back; the XFixes extension gives its picture and position, which are blended over
// the grab here.

#include <cstdint>
#include <memory>
#include <vector>

#include "capture/CaptureRect.h"
#include "capture/GrabSource.h"
#include "image/Dib.h"

struct xcb_connection_t;

// A pointer picture placed on the screen. Each pixel is a 32-bit word A R G B (alpha in the top
// byte) with the colours already multiplied by alpha, as XFixes sends it; rows follow each other
// without padding.
struct PointerImage {
    int left = 0; // screen position of the picture's top-left pixel (the pointer less its hot spot)
    int top = 0;
    int width = 0;
    int height = 0;
    const std::uint32_t* argb = nullptr;
};

// Blends `pointer` over a 32-bit picture of the screen area `area`, whose rows (top first,
// `stride` bytes apart) hold pixels as the bytes B G R X:
//
//   out = pointer + screen x (255 - alpha) / 255, for each of blue, green and red
//
// Parts of the pointer outside the area are left out.
void BlendPointer(std::uint8_t* pixels, std::size_t stride, const CaptureRect& area,
                  const PointerImage& pointer);

// The pointer of an X server, read through XFixes at every grab, on a connection of its own.
class XfixesPointer {
  public:
    // Connects to `display` (null: the DISPLAY variable). Null when no X server answers or it
    // has no XFixes extension of version 2 or later (the first with the pointer's picture).
    static std::unique_ptr<XfixesPointer> Open(const char* display);

    // Draws the pointer into `grab`, a 32-bit picture of `area`. When the pointer lies in the
    // area, the pixels are copied into `buffer` first and `grab` then shows `buffer`; the
    // pixels the grab showed before are not changed.
    void DrawInto(ScreenBitmap& grab, const CaptureRect& area, std::vector<std::uint8_t>& buffer);

  private:
    XfixesPointer() = default;
    struct Disconnect {
        void operator()(xcb_connection_t* c) const;
    };
    std::unique_ptr<xcb_connection_t, Disconnect> connection_;
};

// A grab source whose 32-bit grabs get the X server's pointer drawn in; grabs of other depths
// are handed on as they are.
class PointerOverlaySource : public GrabSource {
  public:
    PointerOverlaySource(std::unique_ptr<GrabSource> screen, std::unique_ptr<XfixesPointer> pointer)
        : screen_(std::move(screen)), pointer_(std::move(pointer)) {}

    Result<const ScreenBitmap*> Grab(const CaptureRect& rect) override;
    bool ScreenSize(int& width, int& height) const override { return screen_->ScreenSize(width, height); }
    bool ReadLockKeys(LockKeys& keys) override { return screen_->ReadLockKeys(keys); }

  private:
    std::unique_ptr<GrabSource> screen_;
    std::unique_ptr<XfixesPointer> pointer_;
    ScreenBitmap grab_;
    std::vector<std::uint8_t> buffer_;
};

// `screen` with the pointer drawn in where XFixes is available, `screen` itself elsewhere.
std::unique_ptr<GrabSource> WithX11Pointer(std::unique_ptr<GrabSource> screen);
