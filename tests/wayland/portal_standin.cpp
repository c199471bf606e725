// A stand-in for the desktop's ScreenCast portal, for tests on a private session bus: it speaks
// the portal's D-Bus interface and hands out a real PipeWire node that it feeds itself (a video
// stream in the output direction that drives its own timing, as compositors make them). Only
// the user's consent dialog is stood in, by the choice given on the command line.
//
//   portal_standin --dialog approve|cancel|refuse|silent --log FILE [--size WxH] [--broken-remote]
//                  [--no-frames]
//
// Every dialog shown is logged as "dialog", every start as "start restored=R cursor_mode=C".
// A restore token the client sends is logged as "received token T", one handed out as "gave
// token T". Tokens it gives out (UUIDs, as xdg-desktop-portal's) restore the choice without a
// dialog for as long as it runs; like xdg-desktop-portal, SelectSources refuses a token that is
// not a UUID with the error InvalidArgument (logged as "refused token T").
// --broken-remote hands out a PipeWire connection whose other end is already closed.
// --no-frames makes a node that agrees on a format but never sends a frame, as some
// compositors' portals do.

#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>

#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#include <systemd/sd-bus.h>

#include "TestPattern.h"

namespace {

// Per-session choices read by SelectSources and used by Start. Sessions are keyed in g.sessions by
// object path; the persist and cursor modes stay 0 when the client sends none.
struct Session {
    std::string restoreToken;
    std::uint32_t persistMode = 0;
    std::uint32_t cursorMode = 0;
};

// The interface's properties, read by sd-bus at their offsets.
struct Properties {
    std::uint32_t version = 4;
    std::uint32_t sourceTypes = 1 | 2;
    std::uint32_t cursorModes = 1 | 2;
};
// Passed as userdata to sd_bus_add_object_vtable, so the offsetof-based properties in kScreenCast
// are read from this object for as long as the bus lives.
Properties g_properties;

// All of the process's state sits in the one global g. The D-Bus handlers on the main thread and
// the PipeWire callbacks on the thread loop both use it.
struct Standin {
    std::string dialog = "approve";
    std::string logPath;
    bool brokenRemote = false;
    bool noFrames = false;
    int width = 640;
    int height = 480;
    // The monitor's size after SIGUSR1, as when the user picks another mode; 0 x 0 keeps it.
    int resizeWidth = 0;
    int resizeHeight = 0;
    // Keyed by session object path; CreateSession adds an entry and the Session interface's Close
    // removes it.
    std::map<std::string, Session> sessions;
    // Restore tokens that Start has handed out and that still restore. Start erases a session's
    // old token when it hands out a new one, so each token restores at most once.
    std::set<std::string> tokens;
    // Shared by the generated request paths and the generated tokens. It only grows, so every
    // value is unique for the life of the process.
    unsigned counter = 0;
    // SPA_ID_INVALID until StartProducer sees the stream get a node; Start sends this id to the
    // client.
    std::uint32_t node = SPA_ID_INVALID;

    // The producer.
    pw_thread_loop* loop = nullptr;
    pw_stream* stream = nullptr;
    spa_hook listener{};
    spa_source* timer = nullptr;
    unsigned frame = 0;
};

Standin g;
// Set only by the signal handlers and polled by main's loop, hence sig_atomic_t.
volatile sig_atomic_t g_stop = 0;
volatile sig_atomic_t g_resize = 0;

// Opens, appends and closes for every line, so each line is already in the file when the test
// reads it. With no --log the empty path fails to open and nothing is logged.
void Log(const std::string& line) {
    if (FILE* f = std::fopen(g.logPath.c_str(), "a")) {
        std::fprintf(f, "%s\n", line.c_str());
        std::fclose(f);
    }
}

// ---- the PipeWire node ----

void OnParamChanged(void*, std::uint32_t id, const spa_pod* param) {
    // Only a format being set matters here; a null param means the format was cleared.
    if (param == nullptr || id != SPA_PARAM_Format)
        return;
    std::uint8_t buffer[256];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    const int stride = 4 * g.width;
    // Asks for 4 buffers (2 to 8), one block each, memfd only, sized for the current frame: at
    // 640x480 the stride is 2560 and the size 1228800.
    const spa_pod* params[1] = {static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
        SPA_POD_CHOICE_RANGE_Int(4, 2, 8), SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1), SPA_PARAM_BUFFERS_size,
        SPA_POD_Int(stride * g.height), SPA_PARAM_BUFFERS_stride, SPA_POD_Int(stride),
        SPA_PARAM_BUFFERS_dataType, SPA_POD_CHOICE_FLAGS_Int(1 << SPA_DATA_MemFd)))};
    // Answering the agreed format with buffer params lets the stream allocate its buffers, each of
    // which goes through OnAddBuffer.
    pw_stream_update_params(g.stream, params, 1);
}

void OnProcess(void*) {
    // Runs on the loop thread after OnTimer triggers a cycle. With no free buffer, because the
    // consumer holds them all, this frame is skipped.
    pw_buffer* b = pw_stream_dequeue_buffer(g.stream);
    if (b == nullptr)
        return;
    spa_data& d = b->buffer->datas[0];
    const int stride = 4 * g.width;
    // After a Resize, a buffer still sized for the old dimensions fails this check and goes back
    // unwritten, with its chunk left as it was.
    if (d.data != nullptr && d.maxsize >= static_cast<std::uint32_t>(stride * g.height)) {
        auto* rows = static_cast<std::uint8_t*>(d.data);
        for (int y = 0; y < g.height; ++y) {
            auto* row = reinterpret_cast<std::uint32_t*>(rows + y * stride);
            for (int x = 0; x < g.width; ++x)
                row[x] = PatternPixel(x, y) | 0xFF000000u; // the fourth byte is not 0 on purpose
        }
        // The chunk tells the consumer where the valid bytes are and how long a row is.
        d.chunk->offset = 0;
        d.chunk->stride = stride;
        d.chunk->size = static_cast<std::uint32_t>(stride * g.height);
    }
    // Queued back even when unwritten, so the buffer returns to the stream's pool.
    pw_stream_queue_buffer(g.stream, b);
}

// The frames travel in memory files that the consumer maps, as a compositor's shared-memory
// screen copies do.
void OnAddBuffer(void*, pw_buffer* b) {
    spa_data& d = b->buffer->datas[0];
    // Sized from the current width and height, the same product that OnParamChanged asked for.
    const std::size_t size = static_cast<std::size_t>(4 * g.width) * g.height;
    const int fd = memfd_create("standin-frame", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0 || ftruncate(fd, static_cast<off_t>(size)) != 0)
        return;
    void* data = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (data == MAP_FAILED) {
        close(fd);
        return;
    }
    // The consumer maps d.fd itself, while d.data is this process's own mapping that OnProcess
    // writes.
    d.type = SPA_DATA_MemFd;
    d.flags = SPA_DATA_FLAG_READWRITE;
    d.fd = fd;
    d.mapoffset = 0;
    d.maxsize = static_cast<std::uint32_t>(size);
    d.data = data;
}

// Undoes OnAddBuffer; d.maxsize equals the size that was mapped.
void OnRemoveBuffer(void*, pw_buffer* b) {
    spa_data& d = b->buffer->datas[0];
    if (d.data != nullptr)
        munmap(d.data, d.maxsize);
    if (d.fd >= 0)
        close(static_cast<int>(d.fd));
}

void OnStateChanged(void*, pw_stream_state, pw_stream_state state, const char* error) {
    if (state == PW_STREAM_STATE_ERROR)
        std::fprintf(stderr, "portal_standin: stream error: %s\n", error != nullptr ? error : "");
    // Wakes StartProducer's timed wait on every state change, so it checks the node id again.
    pw_thread_loop_signal(g.loop, false);
}

void OnTimer(void*, std::uint64_t) {
    // As the driver, the node starts a graph cycle itself on each timer tick, and the cycle calls
    // OnProcess.
    pw_stream_trigger_process(g.stream);
}

// The one format the node offers: B G R X frames of the current size.
const spa_pod* FormatParam(spa_pod_builder& b) {
    // Uses g.width and g.height as they are at the call, with a fixed 30/1 rate. BGRx matches the
    // 0xFFRRGGBB words OnProcess writes, which lie in memory as B G R X bytes on a little-endian
    // machine.
    spa_rectangle size{static_cast<std::uint32_t>(g.width), static_cast<std::uint32_t>(g.height)};
    spa_fraction rate{30, 1};
    return static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
        SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw),
        SPA_FORMAT_VIDEO_format, SPA_POD_Id(SPA_VIDEO_FORMAT_BGRx), SPA_FORMAT_VIDEO_size,
        SPA_POD_Rectangle(&size), SPA_FORMAT_VIDEO_framerate, SPA_POD_Fraction(&rate)));
}

// Offers the new size only, so the stream is negotiated again as a compositor's is when the
// monitor's mode changes.
void Resize() {
    // The loop thread's callbacks read g.width and g.height, and stream calls must be made under
    // the thread loop's lock.
    pw_thread_loop_lock(g.loop);
    g.width = g.resizeWidth;
    g.height = g.resizeHeight;
    std::uint8_t buffer[512];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    const spa_pod* params[1] = {FormatParam(b)};
    // Replacing the offered formats with this single one makes the stream negotiate again, and
    // OnParamChanged then asks for buffers of the new size.
    pw_stream_update_params(g.stream, params, 1);
    pw_thread_loop_unlock(g.loop);
    // The test looks for this as the log's last line, for example "resized 320x200".
    Log("resized " + std::to_string(g.width) + "x" + std::to_string(g.height));
}

bool StartProducer() {
    pw_init(nullptr, nullptr);
    g.loop = pw_thread_loop_new("standin", nullptr);
    pw_context* context = pw_context_new(pw_thread_loop_get_loop(g.loop), nullptr, 0);
    if (context == nullptr || pw_thread_loop_start(g.loop) < 0)
        return false;
    // The thread loop is already running, so the connect and every stream call below are made
    // under its lock.
    pw_thread_loop_lock(g.loop);
    pw_core* core = pw_context_connect(context, nullptr, 0);
    if (core == nullptr) {
        pw_thread_loop_unlock(g.loop);
        std::fprintf(stderr, "portal_standin: no PipeWire daemon\n");
        return false;
    }
    // Static, because the stream keeps pointing at these events for as long as it lives.
    static pw_stream_events events{};
    events.version = PW_VERSION_STREAM_EVENTS;
    events.param_changed = OnParamChanged;
    events.process = OnProcess;
    events.state_changed = OnStateChanged;
    events.add_buffer = OnAddBuffer;
    events.remove_buffer = OnRemoveBuffer;
    g.stream = pw_stream_new(core, "standin monitor",
                             pw_properties_new(PW_KEY_MEDIA_CLASS, "Video/Source", PW_KEY_MEDIA_TYPE, "Video",
                                               PW_KEY_MEDIA_CATEGORY, "Source", nullptr));
    pw_stream_add_listener(g.stream, &g.listener, &events, nullptr);
    std::uint8_t buffer[512];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    const spa_pod* params[1] = {FormatParam(b)};
    // An output stream that drives itself (PW_STREAM_FLAG_DRIVER), with
    // PW_STREAM_FLAG_ALLOC_BUFFERS so that OnAddBuffer supplies each buffer's memory.
    pw_stream_connect(g.stream, PW_DIRECTION_OUTPUT, PW_ID_ANY,
                      static_cast<pw_stream_flags>(PW_STREAM_FLAG_DRIVER | PW_STREAM_FLAG_ALLOC_BUFFERS),
                      params, 1);
    // Waits up to 100 times 100 ms, about 10 s, for the node id. OnStateChanged's signal ends each
    // wait early, and the timed wait releases the lock while it waits.
    for (int i = 0; i < 100 && pw_stream_get_node_id(g.stream) == SPA_ID_INVALID; ++i) {
        timespec until{};
        pw_thread_loop_get_time(g.loop, &until, 100 * SPA_NSEC_PER_MSEC);
        pw_thread_loop_timed_wait_full(g.loop, &until);
    }
    g.node = pw_stream_get_node_id(g.stream);
    // The node drives itself: a new frame thirty times a second, or never with --no-frames.
    if (!g.noFrames) {
        g.timer = pw_loop_add_timer(pw_thread_loop_get_loop(g.loop), OnTimer, nullptr);
        // The first tick comes after 1 ns, in effect at once, and then every 33 ms, close to the
        // 30/1 rate offered.
        timespec value{0, 1}, interval{0, 33 * 1000 * 1000};
        pw_loop_update_timer(pw_thread_loop_get_loop(g.loop), g.timer, &value, &interval, false);
    }
    pw_thread_loop_unlock(g.loop);
    // Without a node id main exits with status 1 before taking the bus name, so no client ever
    // sees the portal.
    return g.node != SPA_ID_INVALID;
}

// ---- the portal ----

struct Options {
    // Strings go to text; "u" and "b" values go to number, with a boolean as 0 or 1.
    std::map<std::string, std::string> text;
    std::map<std::string, std::uint32_t> number;
};

int ReadOptions(sd_bus_message* m, Options& options) {
    int r = sd_bus_message_enter_container(m, 'a', "{sv}");
    if (r < 0)
        return r;
    // One pass per dict entry; the loop ends when no entry is left (0) or on an error.
    while ((r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
        const char* key = nullptr;
        sd_bus_message_read(m, "s", &key);
        const char* contents = nullptr;
        sd_bus_message_peek_type(m, nullptr, &contents);
        const std::string type = contents != nullptr ? contents : "";
        if (type == "s") {
            const char* value = nullptr;
            sd_bus_message_read(m, "v", "s", &value);
            options.text[key] = value;
        } else if (type == "u") {
            std::uint32_t value = 0;
            sd_bus_message_read(m, "v", "u", &value);
            options.number[key] = value;
        } else if (type == "b") {
            int value = 0;
            sd_bus_message_read(m, "v", "b", &value);
            options.number[key] = static_cast<std::uint32_t>(value);
        } else {
            // Values of any other type are skipped, so the entries after them are still read.
            sd_bus_message_skip(m, "v");
        }
        sd_bus_message_exit_container(m);
    }
    return sd_bus_message_exit_container(m);
}

std::string SenderPart(sd_bus_message* m) {
    // A unique name such as ":1.42" becomes "1_42": the +1 drops the leading ':' and the loop
    // turns each '.' into '_'.
    std::string sender = sd_bus_message_get_sender(m) + 1;
    for (char& c : sender)
        if (c == '.')
            c = '_';
    return sender;
}

// Replies with the request's path and, when `response` is not negative, sends its Response
// with the results `fill` appends.
template <typename Fill> int Answer(sd_bus_message* m, const Options& options, int response, Fill fill) {
    const auto token = options.text.find("handle_token");
    // Uses the client's handle_token when it sends one, so the client can know the request path
    // and listen for Response before it calls; otherwise the path ends in "t" and the next counter
    // value.
    const std::string path =
        "/org/freedesktop/portal/desktop/request/" + SenderPart(m) + "/" +
        (token != options.text.end() ? token->second : "t" + std::to_string(++g.counter));
    // The reply with the path goes out before any Response signal.
    sd_bus_reply_method_return(m, "o", path.c_str());
    // A negative response ("silent") answers the call but never sends Response, so the client
    // waits until its own timeout.
    if (response < 0)
        return 1;
    sd_bus_message* signal = nullptr;
    sd_bus_message_new_signal(sd_bus_message_get_bus(m), &signal, path.c_str(),
                              "org.freedesktop.portal.Request", "Response");
    sd_bus_message_append(signal, "u", static_cast<std::uint32_t>(response));
    sd_bus_message_open_container(signal, 'a', "{sv}");
    // Only success carries results; 1 (cancelled) and 2 (refused) send an empty dict.
    if (response == 0)
        fill(signal);
    sd_bus_message_close_container(signal);
    sd_bus_send(nullptr, signal, nullptr);
    sd_bus_message_unref(signal);
    return 1;
}

int CreateSession(sd_bus_message* m, void*, sd_bus_error*) {
    Options options;
    ReadOptions(m, options);
    // A missing session_handle_token gives an empty last part, and a repeated token replaces the
    // existing session with a fresh one.
    const std::string session = "/org/freedesktop/portal/desktop/session/" + SenderPart(m) + "/" +
                                options.text["session_handle_token"];
    g.sessions[session] = Session{};
    return Answer(m, options, 0, [&](sd_bus_message* s) {
        sd_bus_message_append(s, "{sv}", "session_handle", "s", session.c_str());
    });
}

// 8-4-4-4-12 hexadecimal digits.
bool IsUuid(const std::string& text) {
    // The 18-character token in the test already fails here.
    if (text.size() != 36)
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Dashes at 8, 13, 18 and 23, and hex digits of either case everywhere else.
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? text[i] != '-' : std::isxdigit(static_cast<unsigned char>(text[i])) == 0)
            return false;
    }
    return true;
}

int SelectSources(sd_bus_message* m, void*, sd_bus_error* error) {
    const char* path = nullptr;
    sd_bus_message_read(m, "o", &path);
    Options options;
    ReadOptions(m, options);
    const auto session = g.sessions.find(path);
    if (session == g.sessions.end())
        return sd_bus_error_set(error, "org.freedesktop.portal.Error.NotFound", "no such session");
    // Kept even when it is refused below. Such a token was never handed out, so it is not in
    // g.tokens and Start shows the dialog; an absent option leaves it empty.
    session->second.restoreToken = options.text["restore_token"];
    if (!session->second.restoreToken.empty())
        Log("received token " + session->second.restoreToken);
    if (!session->second.restoreToken.empty() && !IsUuid(session->second.restoreToken)) {
        Log("refused token " + session->second.restoreToken);
        return sd_bus_error_set(error, "org.freedesktop.portal.Error.InvalidArgument",
                                "Restore token is not a valid UUID string");
    }
    // operator[] gives 0 for an option the client left out.
    session->second.persistMode = options.number["persist_mode"];
    session->second.cursorMode = options.number["cursor_mode"];
    return Answer(m, options, 0, [](sd_bus_message*) {});
}

int Start(sd_bus_message* m, void*, sd_bus_error* error) {
    const char* path = nullptr;
    const char* parent = nullptr;
    // The parent window is read but plays no part in the answer.
    sd_bus_message_read(m, "os", &path, &parent);
    Options options;
    ReadOptions(m, options);
    const auto found = g.sessions.find(path);
    if (found == g.sessions.end())
        return sd_bus_error_set(error, "org.freedesktop.portal.Error.NotFound", "no such session");
    Session& session = found->second;
    // Only a token this process handed out and has not yet replaced counts; the empty string is
    // never inserted into g.tokens.
    const bool restored = g.tokens.count(session.restoreToken) != 0;
    Log("start restored=" + std::to_string(restored) + " cursor_mode=" + std::to_string(session.cursorMode));
    int response = 0;
    if (!restored) {
        Log("dialog");
        // Any other --dialog value, such as "silent", gives -1, so no Response is ever sent.
        response = g.dialog == "approve" ? 0 : g.dialog == "cancel" ? 1 : g.dialog == "refuse" ? 2 : -1;
    }
    std::string token;
    // A token is handed out only when the start succeeds, whether by approval or by restore, and
    // the client asked for persistence.
    if (response == 0 && session.persistMode != 0) {
        // Like the desktop's portals, every start hands out a fresh token.
        g.tokens.erase(session.restoreToken);
        char uuid[37];
        // The pid fills the first 8 hex digits and the counter the last 12. That is 36 characters
        // plus the NUL in 37 bytes, in the layout IsUuid accepts.
        std::snprintf(uuid, sizeof uuid, "%08x-0000-4000-8000-%012x", static_cast<unsigned>(getpid()),
                      ++g.counter);
        token = uuid;
        g.tokens.insert(token);
        Log("gave token " + token);
    }
    // The results hold one stream (the node id with its size and source_type) and then
    // restore_token, only when one was handed out.
    return Answer(m, options, response, [&](sd_bus_message* s) {
        sd_bus_message_open_container(s, 'e', "sv");
        sd_bus_message_append(s, "s", "streams");
        sd_bus_message_open_container(s, 'v', "a(ua{sv})");
        sd_bus_message_open_container(s, 'a', "(ua{sv})");
        sd_bus_message_open_container(s, 'r', "ua{sv}");
        sd_bus_message_append(s, "u", g.node);
        sd_bus_message_append(s, "a{sv}", 2, "size", "(ii)", g.width, g.height, "source_type", "u", 1u);
        sd_bus_message_close_container(s);
        sd_bus_message_close_container(s);
        sd_bus_message_close_container(s);
        sd_bus_message_close_container(s);
        if (!token.empty())
            sd_bus_message_append(s, "{sv}", "restore_token", "s", token.c_str());
    });
}

// With --broken-remote the client gets a socket whose peer is already closed, so its PipeWire
// connection fails once it is used.
int OpenPipeWireRemote(sd_bus_message* m, void*, sd_bus_error* error) {
    int fd = -1;
    if (g.brokenRemote) {
        int pair[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
            return -errno;
        close(pair[1]);
        fd = pair[0];
    } else {
        const char* dir = std::getenv("XDG_RUNTIME_DIR");
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // $XDG_RUNTIME_DIR/pipewire-0 is the PipeWire daemon's default socket.
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s/pipewire-0", dir != nullptr ? dir : "");
        fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            if (fd >= 0)
                close(fd);
            return sd_bus_error_set(error, "org.freedesktop.portal.Error.Failed", "PipeWire is not running");
        }
    }
    // sd-bus duplicates the descriptor when appending "h", so this process's copy is closed once
    // the reply is built.
    const int r = sd_bus_reply_method_return(m, "h", fd);
    close(fd);
    return r;
}

int CloseSession(sd_bus_message* m, void*, sd_bus_error*) {
    // The fallback vtable serves every path under the session prefix, so the path comes from the
    // message; erasing an unknown path does nothing.
    g.sessions.erase(sd_bus_message_get_path(m));
    return sd_bus_reply_method_return(m, "");
}

// UNPRIVILEGED lets any client on the bus call these methods.
const sd_bus_vtable kScreenCast[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("CreateSession", "a{sv}", "o", CreateSession, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("SelectSources", "oa{sv}", "o", SelectSources, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Start", "osa{sv}", "o", Start, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("OpenPipeWireRemote", "oa{sv}", "h", OpenPipeWireRemote, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_PROPERTY("AvailableSourceTypes", "u", nullptr, offsetof(Properties, sourceTypes),
                    SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("AvailableCursorModes", "u", nullptr, offsetof(Properties, cursorModes),
                    SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("version", "u", nullptr, offsetof(Properties, version), SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_VTABLE_END};

const sd_bus_vtable kSession[] = {SD_BUS_VTABLE_START(0),
                                  SD_BUS_METHOD("Close", "", "", CloseSession, SD_BUS_VTABLE_UNPRIVILEGED),
                                  SD_BUS_VTABLE_END};

} // namespace

int main(int argc, char** argv) {
    // Flags without values are checked first. An option that needs a value stops parsing when it
    // is the last argument, and unknown arguments are ignored.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--broken-remote")
            g.brokenRemote = true;
        else if (arg == "--no-frames")
            g.noFrames = true;
        else if (i + 1 >= argc)
            break;
        else if (arg == "--dialog")
            g.dialog = argv[++i];
        else if (arg == "--log")
            g.logPath = argv[++i];
        else if (arg == "--size")
            std::sscanf(argv[++i], "%dx%d", &g.width, &g.height);
        else if (arg == "--resize-on-signal")
            std::sscanf(argv[++i], "%dx%d", &g.resizeWidth, &g.resizeHeight);
    }
    // The handlers only set flags. The main loop sees them within one 200 ms wait.
    signal(SIGTERM, [](int) { g_stop = 1; });
    signal(SIGINT, [](int) { g_stop = 1; });
    signal(SIGUSR1, [](int) { g_resize = 1; });
    // The producer starts before the bus opens, so the node id is known before any client can call
    // Start.
    if (!StartProducer())
        return 1;
    sd_bus* bus = nullptr;
    if (sd_bus_open_user(&bus) < 0) {
        std::fprintf(stderr, "portal_standin: no session bus\n");
        return 1;
    }
    sd_bus_add_object_vtable(bus, nullptr, "/org/freedesktop/portal/desktop",
                             "org.freedesktop.portal.ScreenCast", kScreenCast, &g_properties);
    sd_bus_add_fallback_vtable(bus, nullptr, "/org/freedesktop/portal/desktop/session",
                               "org.freedesktop.portal.Session", kSession, nullptr, &g);
    // The name is taken last, so a client that sees it finds everything ready.
    // The stand-in of the test before may still be leaving the bus.
    int named = -1;
    // Up to 50 tries, 100 ms apart, about 5 s. Flags 0 means no queueing, so each try fails at
    // once while the name is held.
    for (int i = 0; i < 50 && named < 0; ++i) {
        named = sd_bus_request_name(bus, "org.freedesktop.portal.Desktop", 0);
        if (named < 0)
            usleep(100 * 1000);
    }
    if (named < 0) {
        std::fprintf(stderr, "portal_standin: the portal's name is taken\n");
        return 1;
    }
    // StartStandin in the test blocks on this line from the pipe before it opens a source.
    std::printf("ready\n");
    std::fflush(stdout);
    while (!g_stop) {
        // With no --resize-on-signal the flag stays set and nothing happens.
        if (g_resize && g.resizeWidth > 0 && g.resizeHeight > 0) {
            g_resize = 0;
            Resize();
        }
        // Handles messages until none is pending (0), then waits up to 200 ms, so the stop and
        // resize flags are checked at least that often.
        const int r = sd_bus_process(bus, nullptr);
        if (r < 0)
            break;
        if (r == 0)
            sd_bus_wait(bus, 200 * 1000);
    }
    sd_bus_flush_close_unref(bus);
    pw_thread_loop_stop(g.loop);
    return 0;
}
