#include "capture/GrabSourceFactory.h"

#include <cstdlib>

#include "capture/PointerOverlay.h"
#include "capture/XcbScreen.h"

CaptureBackend CaptureBackendFromName(const std::string& name) {
    if (name == "x11")
        return CaptureBackend::X11;
    if (name == "portal")
        return CaptureBackend::Portal;
    if (name == "wlr")
        return CaptureBackend::WlrScreencopy;
    return CaptureBackend::Automatic;
}

const char* CaptureBackendName(CaptureBackend backend) {
    switch (backend) {
    case CaptureBackend::X11:
        return "x11";
    case CaptureBackend::Portal:
        return "portal";
    case CaptureBackend::WlrScreencopy:
        return "wlr";
    case CaptureBackend::Automatic:
        break;
    }
    return "auto";
}

OpenedGrabSource OpenGrabSource(const GrabSourceRequest& request) {
    OpenedGrabSource opened;
    CaptureBackend backend = request.backend;
    if (backend == CaptureBackend::Automatic)
        backend = CaptureBackend::X11;
    opened.backend = backend;
    if (backend == CaptureBackend::X11) {
        std::unique_ptr<XcbScreen> screen = XcbScreen::Open(nullptr, &opened.error);
        if (screen && request.pointer)
            opened.source = WithX11Pointer(std::move(screen));
        else if (screen)
            opened.source = std::move(screen);
        else
            opened.error += ": the screen cannot be captured";
        return opened;
    }
    opened.error = std::string("The capture back end \"") + CaptureBackendName(backend) + "\" is not available in this build";
    return opened;
}
