/*
 * Negotiates a monitor screen cast with the desktop portal over the D-Bus session bus and leaves a
 * PipeWire descriptor, a node and a restore token in a PortalScreenCast. Open runs a
 * PortalConversation: Connect opens the bus and reads the interface version and cursor modes, and
 * Negotiate then walks CreateSession, SelectSources and Start and finally calls
 * OpenPipeWireRemote. Each request-style call subscribes to its Request object's Response signal
 * before calling, then pumps the bus until OnResponse fills an Answer. A stored restore token is
 * tried first; if it is refused, the user is asked once more without it, and each failed attempt
 * closes its session.
 */
#include "capture/PortalScreenCast.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <string_view>
#include <vector>

#include <systemd/sd-bus.h>

namespace {

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kScreenCast = "org.freedesktop.portal.ScreenCast";
constexpr const char* kInvalidArgument = "org.freedesktop.portal.Error.InvalidArgument";

// Source types and cursor modes of the ScreenCast interface.
constexpr std::uint32_t kMonitor = 1;
constexpr std::uint32_t kCursorHidden = 1;
constexpr std::uint32_t kCursorEmbedded = 2;
constexpr std::uint32_t kPersistUntilRevoked = 2;

struct MessageUnref {
    void operator()(sd_bus_message* m) const { sd_bus_message_unref(m); }
};
using Message = std::unique_ptr<sd_bus_message, MessageUnref>;
struct SlotUnref {
    void operator()(sd_bus_slot* s) const { sd_bus_slot_unref(s); }
};
using Slot = std::unique_ptr<sd_bus_slot, SlotUnref>;

// One a{sv} entry to send.
struct Option {
    const char* key;
    char type; // 's', 'u' or 'b'
    std::string text;
    std::uint32_t number = 0;
};

// `r` carries the first failure forward so later appends stop; each entry nests a dict entry and
// then a variant, closed in reverse order. Example: {"types", 'u', 1} becomes the entry "types"
// holding the variant u 1.
int AppendOptions(sd_bus_message* m, const std::vector<Option>& options) {
    int r = sd_bus_message_open_container(m, 'a', "{sv}");
    for (const Option& o : options) {
        if (r < 0)
            break;
        const char type[2] = {o.type, 0};
        r = sd_bus_message_open_container(m, 'e', "sv");
        if (r >= 0)
            r = sd_bus_message_append(m, "s", o.key);
        if (r >= 0)
            r = sd_bus_message_open_container(m, 'v', type);
        if (r >= 0) {
            if (o.type == 's')
                r = sd_bus_message_append(m, "s", o.text.c_str());
            else if (o.type == 'b')
                r = sd_bus_message_append(m, "b", static_cast<int>(o.number != 0));
            else
                r = sd_bus_message_append(m, "u", o.number);
        }
        if (r >= 0)
            r = sd_bus_message_close_container(m);
        if (r >= 0)
            r = sd_bus_message_close_container(m);
    }
    // The outer array is closed only when every entry went through.
    return r < 0 ? r : sd_bus_message_close_container(m);
}

// What came back in a Request's Response signal.
struct Answer {
    bool arrived = false;
    // The default of 2, the "other end" code, keeps a signal without a readable response from
    // counting as success.
    std::uint32_t response = 2;
    std::string sessionHandle;
    std::string restoreToken;
    bool haveStream = false;
    std::uint32_t node = 0;
    int width = 0;
    int height = 0;
};

// The first stream of a(ua{sv}): its node and its size.
int ReadStreams(sd_bus_message* m, Answer& answer) {
    // The value is a variant holding a(ua{sv}); each struct is a node id plus properties, of which
    // only "size" is read.
    int r = sd_bus_message_enter_container(m, 'v', "a(ua{sv})");
    if (r < 0)
        return r;
    if ((r = sd_bus_message_enter_container(m, 'a', "(ua{sv})")) < 0)
        return r;
    while ((r = sd_bus_message_enter_container(m, 'r', "ua{sv}")) > 0) {
        std::uint32_t node = 0;
        if ((r = sd_bus_message_read(m, "u", &node)) < 0)
            return r;
        if ((r = sd_bus_message_enter_container(m, 'a', "{sv}")) < 0)
            return r;
        int width = 0, height = 0;
        while ((r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
            const char* key = nullptr;
            if ((r = sd_bus_message_read(m, "s", &key)) < 0)
                return r;
            if (std::string_view(key) == "size")
                r = sd_bus_message_read(m, "v", "(ii)", &width, &height);
            else
                r = sd_bus_message_skip(m, "v");
            if (r < 0 || (r = sd_bus_message_exit_container(m)) < 0)
                return r;
        }
        // The first exit leaves the property array and the second leaves the struct.
        if (r < 0 || (r = sd_bus_message_exit_container(m)) < 0 || (r = sd_bus_message_exit_container(m)) < 0)
            return r;
        // Every stream is parsed so the message position stays right, but only the first is kept.
        if (!answer.haveStream) {
            answer.haveStream = true;
            answer.node = node;
            answer.width = width;
            answer.height = height;
        }
    }
    // enter_container returns 0 at the end of the array; the array and then the variant are left.
    if (r < 0 || (r = sd_bus_message_exit_container(m)) < 0)
        return r;
    return sd_bus_message_exit_container(m);
}

int OnResponse(sd_bus_message* m, void* data, sd_bus_error*) {
    auto* answer = static_cast<Answer*>(data);
    // `arrived` is set before any parsing, so Wait stops even on a malformed body; returning 0
    // lets sd-bus go on dispatching.
    answer->arrived = true;
    if (sd_bus_message_read(m, "u", &answer->response) < 0 ||
        sd_bus_message_enter_container(m, 'a', "{sv}") < 0)
        return 0;
    while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
        const char* key = nullptr;
        if (sd_bus_message_read(m, "s", &key) < 0)
            return 0;
        const std::string_view name(key);
        const char* text = nullptr;
        int r = 0;
        if (name == "session_handle" || name == "restore_token") {
            r = sd_bus_message_read(m, "v", "s", &text);
            if (r >= 0)
                (name == "session_handle" ? answer->sessionHandle : answer->restoreToken) = text;
        } else if (name == "streams") {
            r = ReadStreams(m, *answer);
        } else {
            r = sd_bus_message_skip(m, "v");
        }
        if (r < 0 || sd_bus_message_exit_container(m) < 0)
            return 0;
    }
    return 0;
}

// Asks the portal to end the session without waiting for its answer, so a portal that hangs
// cannot hold up the end of a recording.
void SendClose(sd_bus* bus, const std::string& session) {
    sd_bus_message* raw = nullptr;
    if (sd_bus_message_new_method_call(bus, &raw, kPortal, session.c_str(), "org.freedesktop.portal.Session",
                                       "Close") < 0)
        return;
    Message call(raw);
    // No reply is expected, so nothing stays pending on the bus for it.
    sd_bus_message_set_expect_reply(call.get(), 0);
    sd_bus_send(bus, call.get(), nullptr);
}

} // namespace

void PortalScreenCast::CloseBus::operator()(sd_bus* bus) const {
    // Flushing first sends queued messages, such as a Close just issued, before the connection
    // goes.
    sd_bus_flush_close_unref(bus);
}

// The steps of one screen-cast negotiation; the messages it leaves in `error` are the status
// bar's.
class PortalConversation {
  public:
    PortalConversation(PortalScreenCast& cast, const PortalRequest& request)
        : cast_(cast), request_(request) {}

    bool Connect() {
        sd_bus* bus = nullptr;
        if (const int r = sd_bus_open_user(&bus); r < 0)
            return Fail("No D-Bus session bus is available for the ScreenCast portal", -r);
        cast_.bus_.reset(bus);
        const char* unique = nullptr;
        if (const int r = sd_bus_get_unique_name(bus, &unique); r < 0)
            return Fail("No D-Bus session bus is available for the ScreenCast portal", -r);
        // The portal's request paths hold the caller's unique name without the colon, with the
        // dots turned into underscores.
        sender_ = unique + 1;
        // Example: the unique name :1.42 becomes 1_42.
        std::replace(sender_.begin(), sender_.end(), '.', '_');
        sd_bus_error error = SD_BUS_ERROR_NULL;
        const int r = sd_bus_get_property_trivial(bus, kPortal, kPortalPath, kScreenCast, "version", &error,
                                                  'u', &version_);
        sd_bus_error_free(&error);
        // Without a readable version the portal counts as absent; the cursor modes are optional
        // and stay 0 when unreadable.
        if (r < 0)
            return Fail("The ScreenCast portal (xdg-desktop-portal) is not available");
        std::uint32_t modes = 0;
        sd_bus_error_free(&error);
        if (sd_bus_get_property_trivial(bus, kPortal, kPortalPath, kScreenCast, "AvailableCursorModes",
                                        &error, 'u', &modes) >= 0)
            cursorModes_ = modes;
        sd_bus_error_free(&error);
        return true;
    }

    // 0 when the user agreed, 1 when they cancelled, 2 for any other end; -1 when something
    // failed on the way (the reason is in the error).
    int Negotiate(const std::string& restoreToken) {
        Answer created;
        // CreateSession takes no session object, hence the empty string.
        if (!Ask("CreateSession", {}, {{"session_handle_token", 's', Token()}}, request_.callTimeoutMs,
                 created))
            return -1;
        if (created.response != 0)
            return static_cast<int>(created.response);
        cast_.session_ = created.sessionHandle;
        // The comma operator makes Fail record the error and then yields -1 as the result.
        if (cast_.session_.empty())
            return Fail("The ScreenCast portal opened no session"), -1;

        std::vector<Option> select = {{"types", 'u', {}, kMonitor}, {"multiple", 'b', {}, 0}};
        // cursor_mode is sent only when the portal listed modes and the wanted one is among them;
        // otherwise the portal's default applies.
        if (cursorModes_ != 0) {
            const std::uint32_t wanted = request_.pointer ? kCursorEmbedded : kCursorHidden;
            if ((cursorModes_ & wanted) != 0)
                select.push_back({"cursor_mode", 'u', {}, wanted});
        }
        // Restore tokens came with version 4 of the interface.
        if (version_ >= 4) {
            // Asking for persistence until revoked is what lets Start's answer carry a restore
            // token for the next run.
            select.push_back({"persist_mode", 'u', {}, kPersistUntilRevoked});
            if (!restoreToken.empty())
                select.push_back({"restore_token", 's', restoreToken});
        }
        Answer selected;
        if (!Ask("SelectSources", cast_.session_, select, request_.callTimeoutMs, selected)) {
            // A stored token the portal finds malformed (xdg-desktop-portal takes only UUIDs) is
            // refused as an invalid argument before any dialog: the user is then asked afresh.
            if (!restoreToken.empty() && invalidArguments_)
                return 2;
            // Any other refusal, or one made without a stored token, is a plain failure.
            return -1;
        }
        if (selected.response != 0)
            return static_cast<int>(selected.response);

        Answer started;
        // Start is the step that may ask the user, so it waits with the consent timeout instead of
        // the call timeout.
        if (!Ask("Start", cast_.session_, {}, request_.consentTimeoutMs, started))
            return -1;
        if (started.response != 0)
            return static_cast<int>(started.response);
        if (!started.haveStream)
            return Fail("The ScreenCast portal shared no monitor"), -1;
        cast_.nodeId_ = started.node;
        cast_.width_ = started.width;
        cast_.height_ = started.height;
        // Empty when Start's answer carried no restore_token.
        cast_.restoreToken_ = started.restoreToken;
        return OpenRemote() ? 0 : -1;
    }

    void CloseSession() {
        if (cast_.session_.empty() || !cast_.bus_)
            return;
        SendClose(cast_.bus_.get(), cast_.session_);
        cast_.session_.clear();
    }

    // `systemError` is the errno behind the failure where the bus gave one (sd-bus returns it
    // negated).
    bool Fail(const std::string& why, int systemError = 0) {
        error_ = Error{why, ErrorKind::Failed, systemError};
        return false;
    }
    const Error& Failure() const { return error_; }

  private:
    std::string Token() {
        static std::atomic<unsigned> counter{0};
        // The pid plus a process-wide counter keeps handle tokens distinct between calls and
        // between processes; the same text also ends the request path.
        return "tessaplume" + std::to_string(getpid()) + "_" + std::to_string(++counter);
    }

    // Calls a method that answers through a Request object and waits for that answer.
    bool Ask(const char* method, const std::string& session, const std::vector<Option>& options,
             int timeoutMs, Answer& answer) {
        sd_bus* bus = cast_.bus_.get();
        const std::string token = Token();
        // Example: sender 1_42 and token T give kPortalPath + "/request/1_42/T", the object whose
        // Response signal is matched.
        const std::string path = std::string(kPortalPath) + "/request/" + sender_ + "/" + token;
        // Listening starts before the call, so an answer that comes at once is not missed.
        sd_bus_slot* rawSlot = nullptr;
        if (sd_bus_match_signal(bus, &rawSlot, nullptr, path.c_str(), "org.freedesktop.portal.Request",
                                "Response", OnResponse, &answer) < 0)
            return Fail("The ScreenCast portal cannot be reached");
        Slot slot(rawSlot);

        sd_bus_message* rawCall = nullptr;
        if (sd_bus_message_new_method_call(bus, &rawCall, kPortal, kPortalPath, kScreenCast, method) < 0)
            return Fail("The ScreenCast portal cannot be reached");
        Message call(rawCall);
        int r = 0;
        if (!session.empty())
            r = sd_bus_message_append(call.get(), "o", session.c_str());
        // Start takes a parent window identifier before the options; an empty one means no parent
        // window.
        if (r >= 0 && std::string_view(method) == "Start")
            r = sd_bus_message_append(call.get(), "s", "");
        std::vector<Option> all = options;
        all.push_back({"handle_token", 's', token});
        if (r >= 0)
            r = AppendOptions(call.get(), all);
        if (r < 0)
            return Fail("The ScreenCast portal cannot be reached");

        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_message* rawReply = nullptr;
        r = sd_bus_call(bus, call.get(), Usec(request_.callTimeoutMs), &error, &rawReply);
        Message reply(rawReply);
        // Recorded on every call so Negotiate can tell a refused restore token from other
        // failures; both the portal's and the generic D-Bus invalid-argument names count.
        invalidArguments_ = r < 0 && (sd_bus_error_has_name(&error, kInvalidArgument) ||
                                      sd_bus_error_has_name(&error, SD_BUS_ERROR_INVALID_ARGS));
        if (r < 0) {
            const std::string why = error.message != nullptr ? error.message : "no answer";
            sd_bus_error_free(&error);
            return Fail("The ScreenCast portal refused the request (" + why + ")");
        }
        // The method reply only acknowledges the request; the result comes later in the Response
        // signal, waited for here while `slot` keeps the match alive.
        return Wait(answer, timeoutMs);
    }

    bool Wait(const Answer& answer, int timeoutMs) {
        sd_bus* bus = cast_.bus_.get();
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!answer.arrived) {
            const int r = sd_bus_process(bus, nullptr);
            if (r < 0)
                return Fail("The connection to the ScreenCast portal was lost", -r);
            // A processed message may be followed by more, so the bus is drained before sleeping.
            if (r > 0)
                continue;
            const auto left = end - std::chrono::steady_clock::now();
            if (left <= std::chrono::steady_clock::duration::zero())
                return Fail("The ScreenCast portal did not answer in time");
            // The wait is capped at the time left, and the loop then checks the deadline again.
            const int waited =
                sd_bus_wait(bus, static_cast<std::uint64_t>(
                                     std::chrono::duration_cast<std::chrono::microseconds>(left).count()));
            if (waited < 0)
                return Fail("The connection to the ScreenCast portal was lost", -waited);
        }
        return true;
    }

    bool OpenRemote() {
        sd_bus* bus = cast_.bus_.get();
        sd_bus_message* rawCall = nullptr;
        if (sd_bus_message_new_method_call(bus, &rawCall, kPortal, kPortalPath, kScreenCast,
                                           "OpenPipeWireRemote") < 0)
            return Fail("The ScreenCast portal cannot be reached");
        Message call(rawCall);
        if (sd_bus_message_append(call.get(), "o", cast_.session_.c_str()) < 0 ||
            AppendOptions(call.get(), {}) < 0)
            return Fail("The ScreenCast portal cannot be reached");
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_message* rawReply = nullptr;
        const int r = sd_bus_call(bus, call.get(), Usec(request_.callTimeoutMs), &error, &rawReply);
        Message reply(rawReply);
        int fd = -1;
        // 'h' reads a Unix descriptor from the reply; a negative one counts as failure too.
        if (r < 0 || sd_bus_message_read(reply.get(), "h", &fd) < 0 || fd < 0) {
            const std::string why = error.message != nullptr ? error.message : "no connection";
            sd_bus_error_free(&error);
            return Fail("PipeWire is not available for the screen cast (" + why + ")");
        }
        // The descriptor belongs to the reply; a copy of our own outlives it.
        cast_.pipeWireFd_ = fcntl(fd, F_DUPFD_CLOEXEC, 3);
        // The duplicate is at 3 or above with close-on-exec, so it is not passed to child
        // processes; errno is read right after fcntl.
        if (cast_.pipeWireFd_ < 0)
            return Fail("PipeWire is not available for the screen cast", errno);
        return true;
    }

    static std::uint64_t Usec(int ms) { return static_cast<std::uint64_t>(ms) * 1000; }

    PortalScreenCast& cast_;
    const PortalRequest& request_;
    std::string sender_;
    std::uint32_t version_ = 0;
    std::uint32_t cursorModes_ = 0;
    bool invalidArguments_ = false; // the last call was refused as having invalid arguments
    Error error_;
};

Result<std::unique_ptr<PortalScreenCast>> PortalScreenCast::Open(const PortalRequest& request) {
    std::unique_ptr<PortalScreenCast> cast(new PortalScreenCast());
    PortalConversation conversation(*cast, request);
    if (!conversation.Connect())
        return conversation.Failure();
    // A stored token the portal no longer accepts ends in a refusal (of the start, or at once
    // of a malformed token); the user is then asked afresh, once.
    std::vector<std::string> tokens = {request.restoreToken};
    // Without a stored token the list holds one empty token; with one it holds that token and then
    // an empty one, so at most two negotiations run.
    if (!request.restoreToken.empty())
        tokens.push_back({});
    for (const std::string& token : tokens) {
        const int result = conversation.Negotiate(token);
        if (result == 0)
            return cast;
        // Each failed attempt closes its session before the next attempt or the return.
        conversation.CloseSession();
        if (result < 0)
            return conversation.Failure();
        // A cancel stops at once instead of asking again.
        if (result == 1)
            return Error{"Screen sharing was cancelled"};
    }
    // Reached when every attempt ended with a response code of 2 or more.
    return Error{"The ScreenCast portal refused to share the screen"};
}

PortalScreenCast::~PortalScreenCast() {
    // A descriptor not taken by TakePipeWireFd is closed here, and a session still open is closed
    // without waiting for an answer.
    if (pipeWireFd_ >= 0)
        close(pipeWireFd_);
    if (!session_.empty() && bus_)
        SendClose(bus_.get(), session_);
}

int PortalScreenCast::TakePipeWireFd() {
    const int fd = pipeWireFd_;
    // Ownership passes to the caller, so the destructor no longer closes it.
    pipeWireFd_ = -1;
    return fd;
}
