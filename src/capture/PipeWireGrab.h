#pragma once
// A PipeWire video stream (a monitor shared through the ScreenCast portal) as a GrabSource.
//
// The stream runs on a thread of its own; each grab cuts the capture rectangle out of the newest
// frame. Coordinates are the stream's pixels; a new stream size is followed at once, and parts
// of the rectangle outside the stream are black.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "capture/GrabSource.h"

class PortalScreenCast;

class PipeWireGrab : public GrabSource {
  public:
    // Connects to PipeWire through `fd` (taken over, even on failure) and to the node `node`.
    // Null, with the reason in `error`, when PipeWire does not answer or refuses the stream
    // within `timeoutMs`; the same time bounds the wait for a first frame.
    static std::unique_ptr<PipeWireGrab> Open(int fd, std::uint32_t node, std::string* error,
                                              int timeoutMs = 5000);
    ~PipeWireGrab() override;
    PipeWireGrab(const PipeWireGrab&) = delete;
    PipeWireGrab& operator=(const PipeWireGrab&) = delete;

    // Keeps the portal's session open as long as the stream (closing it ends the stream).
    void KeepSession(std::unique_ptr<PortalScreenCast> session);

    const ScreenBitmap* Grab(const CaptureRect& rect) override;
    std::string LastError() const override { return lastError_; }
    bool ScreenSize(int& width, int& height) const override;

    // How many frames have come from the stream so far.
    std::uint64_t FramesReceived() const;

    struct State;

  private:
    explicit PipeWireGrab(std::unique_ptr<State> state);
    const ScreenBitmap* Fail(const std::string& why);

    std::unique_ptr<State> state_;
    std::unique_ptr<PortalScreenCast> session_;
    int timeoutMs_ = 5000;
    std::string lastError_;
    std::vector<std::uint8_t> composed_;
    ScreenBitmap bitmap_;
};
