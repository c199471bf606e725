/*
 * Turns a back-end setting into an opened GrabSource. CaptureBackendFromName and
 * CaptureBackendName map between the setting's strings and the enum. OpenGrabSource sends an
 * explicit choice straight to one of three openers; for Automatic it reads WAYLAND_DISPLAY and
 * tries wlr-screencopy before the portal. Each opener fills an OpenedGrabSource with either a
 * source or an error, together with the back end it tried. The portal opener also hands back the
 * portal's restore token, even when the PipeWire stream behind it fails.
 */
#include "capture/GrabSourceFactory.h"

#include <cstdlib>

#include "capture/PipeWireGrab.h"
#include "capture/PointerOverlay.h"
#include "capture/PortalScreenCast.h"
#include "capture/WlrScreencopy.h"
#include "capture/XcbScreen.h"

CaptureBackend CaptureBackendFromName(const std::string& name) {
    if (name == "x11")
        return CaptureBackend::X11;
    if (name == "portal")
        return CaptureBackend::Portal;
    if (name == "wlr")
        return CaptureBackend::WlrScreencopy;
    // Unknown names fall back to Automatic, and so does "auto" itself, which CaptureBackendName
    // turns back into "auto".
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

namespace {

OpenedGrabSource OpenX11(const GrabSourceRequest& request) {
    OpenedGrabSource opened;
    opened.backend = CaptureBackend::X11;
    Result<std::unique_ptr<XcbScreen>> screen = XcbScreen::Open(nullptr);
    if (!screen) {
        opened.error = screen.error();
        opened.error.message += ": the screen cannot be captured";
    } else if (request.pointer) {
        // WithX11Pointer returns the plain screen when XFixes cannot be opened, so asking for the
        // pointer never makes the open fail.
        opened.source = WithX11Pointer(std::move(*screen));
    } else {
        opened.source = std::move(*screen);
    }
    return opened;
}

OpenedGrabSource OpenWlr(const GrabSourceRequest& request, WlrScreencopy::OpenFailure* failure) {
    OpenedGrabSource opened;
    opened.backend = CaptureBackend::WlrScreencopy;
    WlrScreencopy::Options options;
    options.output = request.output;
    options.pointer = request.pointer;
    Result<std::unique_ptr<WlrScreencopy>> screen = WlrScreencopy::Open(options, failure);
    if (screen)
        opened.source = std::move(*screen);
    else
        opened.error = screen.error();
    return opened;
}

OpenedGrabSource OpenPortal(const GrabSourceRequest& request) {
    OpenedGrabSource opened;
    opened.backend = CaptureBackend::Portal;
    PortalRequest portal;
    portal.restoreToken = request.restoreToken;
    portal.pointer = request.pointer;
    Result<std::unique_ptr<PortalScreenCast>> cast = PortalScreenCast::Open(portal);
    if (!cast) {
        opened.error = cast.error();
        return opened;
    }
    // The token is kept even when PipeWire then fails: the user's choice stays valid.
    opened.restoreToken = (*cast)->RestoreToken();
    // TakePipeWireFd hands the descriptor over, and PipeWireGrab::Open takes it over even when it
    // fails.
    Result<std::unique_ptr<PipeWireGrab>> stream =
        PipeWireGrab::Open((*cast)->TakePipeWireFd(), (*cast)->NodeId());
    if (!stream) {
        opened.error = stream.error();
        return opened;
    }
    (*stream)->KeepSession(std::move(*cast));
    opened.source = std::move(*stream);
    return opened;
}

} // namespace

OpenedGrabSource OpenGrabSource(const GrabSourceRequest& request) {
    switch (request.backend) {
    case CaptureBackend::X11:
        return OpenX11(request);
    case CaptureBackend::WlrScreencopy:
        return OpenWlr(request, nullptr);
    case CaptureBackend::Portal:
        return OpenPortal(request);
    case CaptureBackend::Automatic:
        break;
    }
    // An unset or empty WAYLAND_DISPLAY counts as an X11 session.
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if (wayland == nullptr || *wayland == '\0')
        return OpenX11(request);
    // A wlroots compositor copies its outputs without asking anyone; the others go through the
    // portal, which asks the user which monitor to share.
    WlrScreencopy::OpenFailure failure = WlrScreencopy::OpenFailure::None;
    OpenedGrabSource wlr = OpenWlr(request, &failure);
    // A NoOutput failure from wlr-screencopy is returned as it is; any other failure, including
    // one that leaves `failure` at None, goes on to the portal.
    if (wlr.source || failure == WlrScreencopy::OpenFailure::NoOutput)
        return wlr;
    return OpenPortal(request);
}
