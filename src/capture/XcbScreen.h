#pragma once
// The X server's screen as a GrabSource: pixels of the root window read through xcb, into a
// MIT-SHM segment shared with the server when it offers one (no copy through the socket), with
// a plain GetImage otherwise.
//
// Depth 24 and 32 give 32-bit B G R X pixels, depth 16 5-6-5 words, depth 15 5-5-5 words, depth
// 8 colour indices with the default colour map. Parts of the rectangle outside the screen are
// black.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "capture/GrabSource.h"

struct xcb_connection_t;

class XcbScreen : public GrabSource {
  public:
    // Connects to `display` (null: the DISPLAY variable). Null, with the reason in `error`, when
    // no X server answers or its screen has a depth that cannot be grabbed. Without
    // `sharedMemory` every grab goes through the connection.
    static std::unique_ptr<XcbScreen> Open(const char* display, std::string* error, bool sharedMemory = true);
    ~XcbScreen() override;
    XcbScreen(const XcbScreen&) = delete;
    XcbScreen& operator=(const XcbScreen&) = delete;

    const ScreenBitmap* Grab(const CaptureRect& rect) override;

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

    bool shmAvailable_ = false;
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
