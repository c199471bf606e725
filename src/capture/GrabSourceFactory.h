#pragma once
// The one place that picks and opens a capture back end. The desktop program and the
// command-line recorder both call it; tests hand their own GrabSource to the view instead.

#include <memory>
#include <string>

#include "capture/GrabSource.h"
#include "base/Result.h"

enum class CaptureBackend {
    Automatic,     // chosen from the session: on Wayland (WAYLAND_DISPLAY set) wlr-screencopy where
                   // the compositor offers it, else the portal; X11 otherwise
    X11,           // the root window through xcb
    Portal,        // the xdg-desktop-portal ScreenCast interface with PipeWire
    WlrScreencopy, // wlroots' screencopy protocol (sway and other wlroots compositors)
};

// "auto", "x11", "portal", "wlr" (the setting's values); Automatic for anything else.
CaptureBackend CaptureBackendFromName(const std::string& name);
const char* CaptureBackendName(CaptureBackend backend);

struct GrabSourceRequest {
    CaptureBackend backend = CaptureBackend::Automatic;
    std::string restoreToken; // the portal's token from an earlier session, may be empty
    bool pointer = false;     // draw the pointer into the frames where the back end can
    std::string output;       // the Wayland output that wlr-screencopy grabs; empty: the first
};

// Not a Result: the portal's new token is worth keeping even when the stream behind it then
// fails to open, so it comes back either way.
struct OpenedGrabSource {
    std::unique_ptr<GrabSource> source; // null when no back end could be opened
    Error error;                        // why, with a message for the status bar; only without a source
    std::string restoreToken;           // the portal's new token, to store for the next start
    CaptureBackend backend = CaptureBackend::Automatic; // the back end that was opened
};

OpenedGrabSource OpenGrabSource(const GrabSourceRequest& request);
