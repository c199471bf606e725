#pragma once
// The conversation with the xdg-desktop-portal ScreenCast interface over the D-Bus session bus:
// a session, the choice of one monitor (restored from an earlier token where the portal accepts
// it), the start, and the PipeWire connection that carries the monitor's stream.

#include <cstdint>
#include <memory>
#include <string>

#include "base/Result.h"

struct sd_bus;

struct PortalRequest {
    std::string restoreToken;      // from an earlier session; empty: the portal asks the user
    bool pointer = false;          // the pointer drawn into the stream
    int callTimeoutMs = 10000;     // each D-Bus call and each answer that needs no person
    int consentTimeoutMs = 180000; // the answer to Start, for which the user picks a monitor
};

// An open screen-cast session; closing it (the destructor) ends the stream on the portal's side.
class PortalScreenCast {
  public:
    // An Error, with a message for the status bar, when there is no session bus, no portal, the
    // user cancels or the portal refuses, or no answer comes in time.
    static Result<std::unique_ptr<PortalScreenCast>> Open(const PortalRequest& request);
    ~PortalScreenCast();
    PortalScreenCast(const PortalScreenCast&) = delete;
    PortalScreenCast& operator=(const PortalScreenCast&) = delete;

    std::uint32_t NodeId() const { return nodeId_; }
    int StreamWidth() const { return width_; } // as the portal announced it; 0 when it did not
    int StreamHeight() const { return height_; }
    // The token to store for the next start; empty when the portal gave none.
    const std::string& RestoreToken() const { return restoreToken_; }
    // The PipeWire connection's socket; the caller takes it over (-1 afterwards).
    int TakePipeWireFd();

  private:
    PortalScreenCast() = default;
    struct CloseBus {
        void operator()(sd_bus* bus) const;
    };
    std::unique_ptr<sd_bus, CloseBus> bus_;
    std::string session_;
    std::uint32_t nodeId_ = 0;
    int width_ = 0;
    int height_ = 0;
    std::string restoreToken_;
    int pipeWireFd_ = -1;
    friend class PortalConversation;
};
