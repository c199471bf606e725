#pragma once
// A PipeWire video stream (a monitor shared through the ScreenCast portal) as a GrabSource.
//
// The stream runs on a thread of its own; each grab cuts the capture rectangle out of the newest
// frame and never waits for the next one. Coordinates are the stream's pixels; a new stream size is followed
// at once, and parts of the rectangle outside the stream are black.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "capture/GrabSource.h"

class PortalScreenCast;

class PipeWireGrab : public GrabSource {
  public:
    // Connects to PipeWire through `fd` (taken over, even on failure) and to the node `node`, and
    // waits until the stream has agreed on a format with the node. An Error when PipeWire does not
    // answer, refuses the stream or has not agreed within `timeoutMs`. It does not wait for a
    // first frame: a monitor may send none for a long time (or never), which Grab reports.
    static Result<std::unique_ptr<PipeWireGrab>> Open(int fd, std::uint32_t node, int timeoutMs = 5000);
    ~PipeWireGrab() override;
    PipeWireGrab(const PipeWireGrab&) = delete;
    PipeWireGrab& operator=(const PipeWireGrab&) = delete;

    // Keeps the portal's session open as long as the stream (closing it ends the stream).
    void KeepSession(std::unique_ptr<PortalScreenCast> session);

    // Cuts the rectangle out of the newest frame at once, without waiting for the stream; before
    // the first frame has come, NoPictureYet().
    Result<const ScreenBitmap*> Grab(const CaptureRect& rect) override;
    bool ScreenSize(int& width, int& height) const override;

    // How many frames have come from the stream so far.
    std::uint64_t FramesReceived() const;

    struct State;

  private:
    explicit PipeWireGrab(std::unique_ptr<State> state);

    std::unique_ptr<State> state_;
    std::unique_ptr<PortalScreenCast> session_;
    std::vector<std::uint8_t> composed_;
    ScreenBitmap bitmap_;
};
