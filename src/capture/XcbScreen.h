#pragma once
// The X server's screen as a GrabSource: pixels of the root window read through xcb, into a
// MIT-SHM segment shared with the server when it offers one (no copy through the socket), with
// a plain GetImage otherwise.
//
// Depth 24 and 32 give 32-bit B G R X pixels, depth 16 5-6-5 words, depth 15 5-5-5 words, depth
// 8 colour indices with the default colour map. Parts of the rectangle outside the screen are
// black.
//
// The screen's size is followed as it changes: RandR (and the root window's ConfigureNotify)
// tell of every new size, and a grab that the server refuses because the size changed before
// the news arrived is tried again with the size asked afresh. A failed shared-memory read falls
// back to GetImage for that grab; shared memory is tried again later, as the failure may have
// been the server's passing refusal rather than memory it cannot reach.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "capture/GrabSource.h"

struct xcb_connection_t;

class XcbScreen : public GrabSource {
  public:
    // Connects to `display` (null: the DISPLAY variable). An Error when no X server answers or
    // its screen has a depth that cannot be grabbed. Without `sharedMemory` every grab goes
    // through the connection.
    static Result<std::unique_ptr<XcbScreen>> Open(const char* display, bool sharedMemory = true);
    ~XcbScreen() override;
    XcbScreen(const XcbScreen&) = delete;
    XcbScreen& operator=(const XcbScreen&) = delete;

    // A request to the X server answered at once: it waits for nothing but the server itself.
    Result<const ScreenBitmap*> Grab(const CaptureRect& rect) override;
    bool ScreenSize(int& width, int& height) const override;

    int Width() const { return width_; }
    int Height() const { return height_; }
    int Depth() const { return depth_; }
    bool UsesSharedMemory() const { return shmId_ >= 0; }

    // The keyboard's Caps, Num and Scroll Lock lights; false when the server does not answer.
    bool ReadLockKeys(LockKeys& keys) override;

  private:
    XcbScreen() = default;
    bool EnsureSharedMemory(std::size_t bytes);
    void ReleaseSharedMemory();
    // Reads the part x, y, w, h (all on the screen); returns its pixels and row length.
    const std::uint8_t* ReadArea(int x, int y, int w, int h, std::size_t& stride);
    bool ReadColormap();
    // Takes the size changes the server has announced since the last grab.
    void FollowSizeChanges();
    // Asks the server for the root window's size; true when it changed.
    bool RefreshSize();
    // Null when the server refuses the area (it may have shrunk) or does not answer.
    const ScreenBitmap* GrabOnce(const CaptureRect& rect);
    std::size_t RowBytes(int width) const;

    struct Disconnect {
        void operator()(xcb_connection_t* c) const;
    };
    std::unique_ptr<xcb_connection_t, Disconnect> connection_;
    std::uint32_t root_ = 0;
    std::uint32_t colormap_ = 0;
    int width_ = 0;
    int height_ = 0;
    int depth_ = 0;
    int bitsPerPixel_ = 0;
    int scanlinePad_ = 32;

    std::uint8_t randrEvent_ = 0; // first event code of RandR; 0 without it

    bool shmAvailable_ = false;
    // Grabs left before shared memory is tried again after a failed shared read.
    int shmPause_ = 0;
    int shmId_ = -1;
    std::uint32_t shmSeg_ = 0;
    std::uint8_t* shmData_ = nullptr;
    std::size_t shmSize_ = 0;

    struct FreeReply {
        void operator()(void* p) const;
    };
    std::unique_ptr<void, FreeReply> reply_; // the last GetImage reply, whose bytes the bitmap shows
    std::vector<std::uint8_t> composed_;     // rectangles that cross the screen's edge
    ScreenBitmap bitmap_;
};
