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
        int timeoutMs = 3000; // how long one step of a copy may take before the copy fails
        int waitMs = 100;     // the longest a grab waits for a copy (see Grab)
    };
    enum class OpenFailure { None, NoDisplay, NoScreencopy, NoOutput };

    // An Error, with its kind in `failure`, when no compositor answers, it offers no screencopy
    // or shared memory, or the output is missing.
    static Result<std::unique_ptr<WlrScreencopy>> Open(const Options& options,
                                                       OpenFailure* failure = nullptr);
    ~WlrScreencopy() override;
    WlrScreencopy(const WlrScreencopy&) = delete;
    WlrScreencopy& operator=(const WlrScreencopy&) = delete;

    // Asks the compositor for a copy and waits for it at most Options::waitMs, and never longer
    // than the time since the grab before (the caller's period, as its grabs show it). A copy
    // that takes longer is left to finish, for the next grab to take; this grab hands over the
    // last picture of the same rectangle again, or NoPictureYet() when there is none.
    Result<const ScreenBitmap*> Grab(const CaptureRect& rect) override;
    bool ScreenSize(int& width, int& height) const override;

    // The name of the output that is grabbed.
    std::string OutputName() const;

    struct State;

  private:
    explicit WlrScreencopy(std::unique_ptr<State> state);
    Result<const ScreenBitmap*> GrabOnce(const CaptureRect& rect, bool askAhead,
                                         std::chrono::steady_clock::time_point deadline);
    // The last picture handed over when it shows `rect`, else NoPictureYet().
    Result<const ScreenBitmap*> Again(const CaptureRect& rect) const;

    std::unique_ptr<State> state_;
    std::optional<std::chrono::steady_clock::time_point> lastGrab_;
    std::optional<CaptureRect> shown_; // the rectangle that bitmap_ shows, after a grab that worked
    std::vector<std::uint8_t> composed_;
    ScreenBitmap bitmap_;
};
