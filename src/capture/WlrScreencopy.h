#pragma once
// A wlroots compositor's output (sway and others) as a GrabSource, read through the
// wlr-screencopy protocol into a shared-memory buffer.
//
// Coordinates are the device pixels of one output: the first one the compositor announces, or
// the one named in the options. The output's size is followed as the compositor changes its
// mode; parts of the rectangle outside the output are black.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capture/GrabSource.h"

class WlrScreencopy : public GrabSource {
  public:
    struct Options {
        std::string display;  // the Wayland display's name; empty: WAYLAND_DISPLAY
        std::string output;   // the output's name (HEADLESS-1, DP-2, ...); empty: the first
        bool pointer = false; // draw the pointer into the frames
        int timeoutMs = 3000; // how long one copy may take before the grab gives up
    };
    enum class OpenFailure { None, NoDisplay, NoScreencopy, NoOutput };

    // Null, with the reason in `error` and its kind in `failure`, when no compositor answers,
    // it offers no screencopy or shared memory, or the output is missing.
    static std::unique_ptr<WlrScreencopy> Open(const Options& options, std::string* error,
                                               OpenFailure* failure = nullptr);
    ~WlrScreencopy() override;
    WlrScreencopy(const WlrScreencopy&) = delete;
    WlrScreencopy& operator=(const WlrScreencopy&) = delete;

    const ScreenBitmap* Grab(const CaptureRect& rect) override;
    std::string LastError() const override { return lastError_; }
    bool ScreenSize(int& width, int& height) const override;

    // The name of the output that is grabbed.
    std::string OutputName() const;

    struct State;

  private:
    explicit WlrScreencopy(std::unique_ptr<State> state);
    const ScreenBitmap* GrabOnce(const CaptureRect& rect, bool askAhead);
    const ScreenBitmap* Fail(const std::string& why);

    std::unique_ptr<State> state_;
    std::string lastError_;
    std::optional<std::chrono::steady_clock::time_point> lastGrab_;
    std::vector<std::uint8_t> composed_;
    ScreenBitmap bitmap_;
};
