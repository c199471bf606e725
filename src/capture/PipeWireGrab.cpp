/*
 * Receives a PipeWire screen-cast stream on a thread loop of its own and serves crops of the
 * newest frame. Open builds the loop, context, core and stream in State, registers the callbacks
 * and waits under the loop's lock until a format is agreed. On the loop's thread, OnParamChanged
 * records the size and byte order and asks for mappable buffers, OnProcess copies the newest
 * buffer's rows into State::latest, and the core-error and state callbacks record failures; each
 * of these callbacks signals the loop so that waiters wake. Grab takes the same lock, checks the
 * stream's state and frame count, and crops the stored copy.
 */
#include "capture/PipeWireGrab.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

#include "capture/FrameCrop.h"
#include "capture/PortalScreenCast.h"

struct PipeWireGrab::State {
    pw_thread_loop* loop = nullptr;
    pw_context* context = nullptr;
    pw_core* core = nullptr;
    pw_stream* stream = nullptr;
    spa_hook coreListener{};
    spa_hook streamListener{};
    // Set right after pw_init, so the destructor balances it with pw_deinit even when a later step
    // of Open fails.
    bool initialised = false;

    // Written on the stream's thread, read by Grab, both with the loop's lock held.
    pw_stream_state state = PW_STREAM_STATE_UNCONNECTED;
    std::string error;
    int systemError = 0; // the errno behind `error`, where PipeWire gave one
    int width = 0;       // the negotiated size
    int height = 0;
    PixelOrder order = PixelOrder::Bgrx;
    std::vector<std::uint8_t> latest; // the newest frame, rows packed
    int latestWidth = 0;
    int latestHeight = 0;
    std::uint64_t frames = 0;

    // The thread loop is stopped first so no callback can touch the stream or this State while
    // they are destroyed; the rest goes in reverse order of construction.
    ~State() {
        if (loop != nullptr)
            pw_thread_loop_stop(loop);
        if (stream != nullptr)
            pw_stream_destroy(stream);
        if (core != nullptr)
            pw_core_disconnect(core);
        if (context != nullptr)
            pw_context_destroy(context);
        if (loop != nullptr)
            pw_thread_loop_destroy(loop);
        if (initialised)
            pw_deinit();
    }

    // Waits, with the loop's lock held, until `done` holds or the time runs out.
    template <typename Done> bool WaitFor(Done done, int timeoutMs) {
        timespec until{};
        // The deadline is absolute and computed once, so wake-ups for unrelated signals do not
        // stretch the total wait.
        pw_thread_loop_get_time(loop, &until, static_cast<std::int64_t>(timeoutMs) * SPA_NSEC_PER_MSEC);
        while (!done()) {
            // A nonzero return means the deadline passed; `done` is asked once more because the
            // state may have changed just as the time ran out.
            if (pw_thread_loop_timed_wait_full(loop, &until) != 0)
                return done();
        }
        return true;
    }
};

namespace {

using State = PipeWireGrab::State;

void OnCoreError(void* data, std::uint32_t id, int, int res, const char* message) {
    auto* s = static_cast<State*>(data);
    // Only errors on the core object itself or a broken pipe stop the stream; other errors merely
    // wake waiters. Without a message the text comes from strerror of the negated result, so
    // -EPIPE gives the broken-pipe text.
    if (id == PW_ID_CORE || res == -EPIPE) {
        s->error = std::string("PipeWire: ") + (message != nullptr ? message : std::strerror(-res));
        s->systemError = res < 0 ? -res : 0;
        s->state = PW_STREAM_STATE_ERROR;
    }
    pw_thread_loop_signal(s->loop, false);
}

void OnStateChanged(void* data, pw_stream_state, pw_stream_state state, const char* error) {
    auto* s = static_cast<State*>(data);
    s->state = state;
    // On UNCONNECTED, the text of an earlier error is kept rather than replaced by the generic end
    // message.
    if (state == PW_STREAM_STATE_ERROR)
        s->error = std::string("The PipeWire stream failed: ") + (error != nullptr ? error : "unknown error");
    else if (state == PW_STREAM_STATE_UNCONNECTED && s->error.empty())
        s->error = "The PipeWire stream ended";
    pw_thread_loop_signal(s->loop, false);
}

void OnParamChanged(void* data, std::uint32_t id, const spa_pod* param) {
    auto* s = static_cast<State*>(data);
    // Only a negotiated Format counts; other params and a null param leave the recorded size as it
    // was.
    if (param == nullptr || id != SPA_PARAM_Format)
        return;
    std::uint32_t mediaType = 0, mediaSubtype = 0;
    spa_video_info_raw info{};
    if (spa_format_parse(param, &mediaType, &mediaSubtype) < 0 || mediaType != SPA_MEDIA_TYPE_video ||
        mediaSubtype != SPA_MEDIA_SUBTYPE_raw || spa_format_video_raw_parse(param, &info) < 0)
        return;
    s->width = static_cast<int>(info.size.width);
    s->height = static_cast<int>(info.size.height);
    // Every format other than the two RGB ones is taken as BGR order, which covers the BGRx and
    // BGRA entries offered in FormatParam.
    s->order = info.format == SPA_VIDEO_FORMAT_RGBx || info.format == SPA_VIDEO_FORMAT_RGBA
                   ? PixelOrder::Rgbx
                   : PixelOrder::Bgrx;
    // Frames in memory this process can map: shared memory, not GPU buffers.
    std::uint8_t buffer[256];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    const spa_pod* params[1];
    params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_dataType,
        SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemPtr) | (1 << SPA_DATA_MemFd))));
    // Answering the format with a Buffers param restricts buffers to memory this process can map,
    // which OnProcess needs in order to read `d.data`.
    pw_stream_update_params(s->stream, params, 1);
}

void OnProcess(void* data) {
    auto* s = static_cast<State*>(data);
    // Only the newest frame matters; older ones go straight back.
    pw_buffer* newest = nullptr;
    // Each buffer dequeued before the last goes straight back, so after the loop only the newest
    // one is held.
    while (pw_buffer* b = pw_stream_dequeue_buffer(s->stream)) {
        if (newest != nullptr)
            pw_stream_queue_buffer(s->stream, newest);
        newest = b;
    }
    if (newest == nullptr)
        return;
    const spa_data& d = newest->buffer->datas[0];
    const int w = s->width, h = s->height;
    const std::size_t rowBytes = 4 * static_cast<std::size_t>(w);
    if (d.data != nullptr && d.chunk != nullptr && w > 0 && h > 0 &&
        (d.chunk->flags & SPA_CHUNK_FLAG_CORRUPTED) == 0) {
        const std::size_t stride = d.chunk->stride > 0 ? static_cast<std::size_t>(d.chunk->stride) : rowBytes;
        // The offset is wrapped into the buffer's size; the max with 1 keeps the modulo defined
        // when maxsize is 0.
        const std::size_t offset = d.chunk->offset % std::max<std::uint32_t>(d.maxsize, 1);
        // A frame is taken only when all its rows lie inside the buffer.
        if (stride >= rowBytes && offset + stride * (h - 1) + rowBytes <= d.maxsize) {
            // Example: h = 1080 and rowBytes = stride = 7680 at offset 0 need a maxsize of at
            // least 7680 × 1079 + 7680 = 8294400; a shorter buffer leaves the previous frame in
            // `latest`.
            s->latest.resize(rowBytes * static_cast<std::size_t>(h));
            const auto* src = static_cast<const std::uint8_t*>(d.data) + offset;
            for (int y = 0; y < h; ++y)
                std::memcpy(&s->latest[y * rowBytes], src + y * stride, rowBytes);
            s->latestWidth = w;
            s->latestHeight = h;
            ++s->frames;
            pw_thread_loop_signal(s->loop, false);
        }
    }
    // The buffer goes back to the stream whether or not its pixels were taken.
    pw_stream_queue_buffer(s->stream, newest);
}

const pw_core_events kCoreEvents = [] {
    pw_core_events e{};
    e.version = PW_VERSION_CORE_EVENTS;
    e.error = OnCoreError;
    return e;
}();

const pw_stream_events kStreamEvents = [] {
    pw_stream_events e{};
    e.version = PW_VERSION_STREAM_EVENTS;
    e.state_changed = OnStateChanged;
    e.param_changed = OnParamChanged;
    e.process = OnProcess;
    return e;
}();

// The formats asked for: 32-bit pixels in the two byte orders compositors use, any size.
const spa_pod* FormatParam(spa_pod_builder& b) {
    // The preferred size and rate are only starting points; the ranges let the node choose any
    // size up to 16384 square and any rate up to 1000 per second.
    spa_rectangle size{1920, 1080}, minSize{1, 1}, maxSize{16384, 16384};
    spa_fraction rate{60, 1}, minRate{0, 1}, maxRate{1000, 1};
    return static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
        SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw),
        SPA_FORMAT_VIDEO_format,
        SPA_POD_CHOICE_ENUM_Id(5, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRA,
                               SPA_VIDEO_FORMAT_RGBx, SPA_VIDEO_FORMAT_RGBA),
        SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&size, &minSize, &maxSize),
        SPA_FORMAT_VIDEO_framerate, SPA_POD_CHOICE_RANGE_Fraction(&rate, &minRate, &maxRate)));
}

} // namespace

Result<std::unique_ptr<PipeWireGrab>> PipeWireGrab::Open(int fd, std::uint32_t node, int timeoutMs) {
    // `errno` is read right after the call that failed, before anything else can change it.
    auto unavailable = [](int systemError) {
        return Error{"PipeWire is not available", ErrorKind::Failed, systemError};
    };
    auto state = std::make_unique<State>();
    pw_init(nullptr, nullptr);
    state->initialised = true;
    // Until pw_context_connect_fd is called, each failure path closes `fd` itself, since nothing
    // else has taken it over yet.
    state->loop = pw_thread_loop_new("tessaplume-capture", nullptr);
    if (state->loop == nullptr) {
        const int why = errno;
        close(fd);
        return unavailable(why);
    }
    state->context = pw_context_new(pw_thread_loop_get_loop(state->loop), nullptr, 0);
    if (state->context == nullptr) {
        const int why = errno;
        close(fd);
        return unavailable(why);
    }
    if (const int r = pw_thread_loop_start(state->loop); r < 0) {
        close(fd);
        return unavailable(-r);
    }
    State& s = *state;
    // The lock is held from connecting through the wait, so the loop thread cannot run callbacks
    // against a half-built State; the timed wait inside WaitFor releases it while it sleeps.
    pw_thread_loop_lock(s.loop);
    s.core = pw_context_connect_fd(s.context, fd, nullptr, 0);
    if (s.core == nullptr) {
        const int why = errno;
        pw_thread_loop_unlock(s.loop);
        return unavailable(why);
    }
    pw_core_add_listener(s.core, &s.coreListener, &kCoreEvents, &s);
    s.stream = pw_stream_new(s.core, "Tessaplume capture",
                             pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture",
                                               PW_KEY_MEDIA_ROLE, "Screen", nullptr));
    if (s.stream == nullptr) {
        const int why = errno;
        pw_thread_loop_unlock(s.loop);
        return unavailable(why);
    }
    pw_stream_add_listener(s.stream, &s.streamListener, &kStreamEvents, &s);
    std::uint8_t buffer[1024];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    const spa_pod* params[1] = {FormatParam(b)};
    // AUTOCONNECT links the stream to `node`; MAP_BUFFERS makes PipeWire map each buffer's memory
    // so OnProcess can read it directly.
    const int r = pw_stream_connect(
        s.stream, PW_DIRECTION_INPUT, node,
        static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS), params, 1);
    // The stream counts as open once PipeWire has agreed on a format with the monitor's node;
    // the first frame may come much later, and Grab copes without it.
    const bool ready =
        r >= 0 &&
        s.WaitFor(
            [&] {
                return s.state == PW_STREAM_STATE_ERROR ||
                       ((s.state == PW_STREAM_STATE_PAUSED || s.state == PW_STREAM_STATE_STREAMING) &&
                        s.width > 0);
            },
            timeoutMs);
    // The error and the state are copied while the lock is still held, because the loop thread may
    // change them as soon as it is released.
    const Error streamError{s.error, ErrorKind::Failed, s.systemError};
    const bool failed = s.state == PW_STREAM_STATE_ERROR;
    pw_thread_loop_unlock(s.loop);
    // A refused connect is checked first, then an error reported by a callback, then a timeout; an
    // error reported before the deadline wins over the timeout.
    if (r < 0)
        return Error{"PipeWire refused the screen cast stream", ErrorKind::Failed, -r};
    if (failed)
        return streamError;
    if (!ready)
        return Error{"PipeWire did not start the screen cast stream in time"};
    return std::unique_ptr<PipeWireGrab>(new PipeWireGrab(std::move(state)));
}

PipeWireGrab::PipeWireGrab(std::unique_ptr<State> state) : state_(std::move(state)) {}

PipeWireGrab::~PipeWireGrab() {
    // The stream goes before the portal's session that feeds it.
    state_.reset();
    session_.reset();
}

void PipeWireGrab::KeepSession(std::unique_ptr<PortalScreenCast> session) {
    session_ = std::move(session);
}

bool PipeWireGrab::ScreenSize(int& width, int& height) const {
    pw_thread_loop_lock(state_->loop);
    width = state_->width;
    height = state_->height;
    pw_thread_loop_unlock(state_->loop);
    return width > 0 && height > 0;
}

std::uint64_t PipeWireGrab::FramesReceived() const {
    pw_thread_loop_lock(state_->loop);
    const std::uint64_t frames = state_->frames;
    pw_thread_loop_unlock(state_->loop);
    return frames;
}

Result<const ScreenBitmap*> PipeWireGrab::Grab(const CaptureRect& rect) {
    if (!GrabSizeAllowed(rect))
        return Error{"The capture rectangle is empty or too large", ErrorKind::InvalidArgument};
    State& s = *state_;
    // The lock is held by the stream's thread only while it copies one frame, so taking it here
    // never waits for the monitor.
    pw_thread_loop_lock(s.loop);
    // Open returns only after the stream reached PAUSED or STREAMING, so UNCONNECTED here means
    // the stream ended after it had been open.
    if (s.state == PW_STREAM_STATE_ERROR || s.state == PW_STREAM_STATE_UNCONNECTED) {
        const Error why{!s.error.empty() ? s.error : "The screen cast stream ended", ErrorKind::Failed,
                        s.systemError};
        pw_thread_loop_unlock(s.loop);
        return why;
    }
    // Open succeeds before any frame has come, so this is the normal answer until OnProcess has
    // copied the first one.
    if (s.frames == 0) {
        pw_thread_loop_unlock(s.loop);
        return NoPictureYet();
    }
    SourceFrame frame;
    frame.pixels = s.latest.data();
    frame.width = s.latestWidth;
    frame.height = s.latestHeight;
    frame.stride = 4 * static_cast<std::size_t>(s.latestWidth);
    frame.order = s.order;
    // The crop reads `latest` while the lock is held, so OnProcess cannot resize or overwrite it
    // mid-copy; `bitmap_` below treats composed_ as rect's width times height pixels of 4 bytes
    // each.
    CropFrame(frame, rect, composed_);
    pw_thread_loop_unlock(s.loop);
    bitmap_.width = rect.Width();
    bitmap_.height = rect.Height();
    bitmap_.depth = 24;
    bitmap_.pixels = composed_.data();
    bitmap_.stride = 4 * static_cast<std::size_t>(rect.Width());
    return &bitmap_;
}
