#include "capture/WlrScreencopy.h"

#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include <wayland-client.h>

#include "capture/FrameCrop.h"
#include "wlr-screencopy-unstable-v1-client-protocol.h"

namespace {

template <auto Destroy> struct Deleter {
    template <typename T> void operator()(T* p) const { Destroy(p); }
};
template <typename T, auto Destroy> using Owned = std::unique_ptr<T, Deleter<Destroy>>;

struct Output {
    Owned<wl_output, wl_output_destroy> proxy;
    std::uint32_t globalName = 0;
    std::string name;
    int width = 0; // the current mode, in device pixels, before the transform
    int height = 0;
    int scale = 1;
    int transform = WL_OUTPUT_TRANSFORM_NORMAL;
};

// What the compositor said about the frame being copied.
struct FrameState {
    bool gotBuffer = false;
    bool ready = false;
    bool failed = false;
    std::uint32_t format = 0;
    int width = 0;
    int height = 0;
    int stride = 0;
    std::uint32_t flags = 0;
};

// One shared-memory wl_buffer, made again whenever the compositor asks for another shape.
struct ShmBuffer {
    Owned<wl_buffer, wl_buffer_destroy> buffer;
    std::uint8_t* data = nullptr;
    std::size_t size = 0;
    std::uint32_t format = 0;
    int width = 0;
    int height = 0;
    int stride = 0;

    void Release() {
        buffer.reset();
        if (data != nullptr)
            munmap(data, size);
        data = nullptr;
        size = 0;
    }
    ~ShmBuffer() { Release(); }
};

bool OrderOfFormat(std::uint32_t format, PixelOrder& order) {
    switch (format) {
    case WL_SHM_FORMAT_XRGB8888:
    case WL_SHM_FORMAT_ARGB8888:
        order = PixelOrder::Bgrx;
        return true;
    case WL_SHM_FORMAT_XBGR8888:
    case WL_SHM_FORMAT_ABGR8888:
        order = PixelOrder::Rgbx;
        return true;
    default:
        return false;
    }
}

// One copy asked of the compositor: a region of the output in its own pixels, or all of it.
struct CopyJob {
    bool region = false;
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const CopyJob&) const = default;
};

// What a finished copy left behind: the compositor's description and the buffer it filled.
struct CopyDone {
    std::optional<Error> error; // none when the copy arrived
    FrameState frame;
    int buffer = 0;
    CopyJob job;
};

// What the grabbing side may know of the output; the worker refreshes it after every copy.
struct OutputInfo {
    std::string name;
    int width = 0; // as it appears on screen, in device pixels
    int height = 0;
    int scale = 1;
    int transform = WL_OUTPUT_TRANSFORM_NORMAL;
    bool removed = false;
};

} // namespace

struct WlrScreencopy::State {
    Owned<wl_display, wl_display_disconnect> display;
    Owned<wl_registry, wl_registry_destroy> registry;
    Owned<wl_shm, wl_shm_destroy> shm;
    Owned<zwlr_screencopy_manager_v1, zwlr_screencopy_manager_v1_destroy> manager;
    std::vector<std::unique_ptr<Output>> outputs;
    Output* chosen = nullptr;
    bool chosenRemoved = false;
    Options options;

    // Copies run on a thread of their own, which alone talks to the compositor once the source is
    // open. A copy is served only at the output's next frame, so while the recorder hands one
    // frame on, the next copy is already under way when grabs follow each other quickly:
    //
    //   grab thread:  [take A | hand A on......][take B | hand B on......]
    //   copy thread:          [copy B: wait for the output's frame]  [copy C ...]
    //
    // Two buffers take turns: the one whose pixels the last grab returned (`held`) stays
    // untouched until the next grab, while the other is being filled.
    ShmBuffer buffers[2];
    int held = 0;
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<CopyJob> queued; // a copy waiting for the thread, into buffer 1 - held
    bool busy = false;             // the thread is copying
    std::optional<CopyDone> done;  // the last finished copy, not yet taken
    bool prefetched = false;       // `done` was asked for ahead of a grab
    bool late = false;             // a grab stopped waiting for the copy under way or in `done`
    bool stopping = false;
    OutputInfo info;
    std::thread worker;

    ~State() {
        if (worker.joinable()) {
            {
                std::lock_guard lock(mutex);
                stopping = true;
            }
            changed.notify_all();
            worker.join();
        }
    }

    // Dispatches the compositor's events until `done` holds; false when the connection fails or
    // the time runs out first.
    bool DispatchUntil(const std::function<bool()>& done, int timeoutMs) {
        wl_display* d = display.get();
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!done()) {
            while (wl_display_prepare_read(d) != 0) {
                if (wl_display_dispatch_pending(d) < 0)
                    return false;
            }
            if (done()) {
                wl_display_cancel_read(d);
                return true;
            }
            wl_display_flush(d);
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            pollfd p{wl_display_get_fd(d), POLLIN, 0};
            const int n = left.count() > 0 ? poll(&p, 1, static_cast<int>(left.count())) : 0;
            if (n <= 0) {
                wl_display_cancel_read(d);
                if (n < 0 && errno == EINTR)
                    continue;
                return false;
            }
            if (wl_display_read_events(d) < 0 || wl_display_dispatch_pending(d) < 0)
                return false;
        }
        return true;
    }

    // Handles whatever the compositor has sent already (a new mode, a removed output) without
    // waiting for more.
    bool DispatchQueued() {
        wl_display* d = display.get();
        while (wl_display_prepare_read(d) != 0) {
            if (wl_display_dispatch_pending(d) < 0)
                return false;
        }
        wl_display_flush(d);
        pollfd p{wl_display_get_fd(d), POLLIN, 0};
        if (poll(&p, 1, 0) <= 0) {
            wl_display_cancel_read(d);
            return true;
        }
        return wl_display_read_events(d) == 0 && wl_display_dispatch_pending(d) >= 0;
    }

    bool Roundtrip(int timeoutMs) {
        bool done = false;
        wl_callback* sync = wl_display_sync(display.get());
        static const wl_callback_listener listener = {
            [](void* data, wl_callback*, std::uint32_t) { *static_cast<bool*>(data) = true; }};
        wl_callback_add_listener(sync, &listener, &done);
        const bool ok = DispatchUntil([&] { return done; }, timeoutMs);
        wl_callback_destroy(sync);
        return ok;
    }

    Result<void> EnsureBuffer(ShmBuffer& buffer, std::uint32_t format, int width, int height, int stride) {
        if (buffer.buffer && buffer.format == format && buffer.width == width && buffer.height == height &&
            buffer.stride == stride)
            return Success();
        buffer.Release();
        const std::size_t size = static_cast<std::size_t>(stride) * static_cast<std::size_t>(height);
        if (width <= 0 || height <= 0 || stride < 4 * width || size > INT32_MAX)
            return Error{"The Wayland compositor asks for a screen copy of an impossible size"};
        auto noMemory = [](int systemError) {
            return Error{"No shared memory for the screen copy", ErrorKind::Failed, systemError};
        };
        const int fd = memfd_create("tessaplume-screencopy", MFD_CLOEXEC);
        if (fd < 0)
            return noMemory(errno);
        void* data = MAP_FAILED;
        if (ftruncate(fd, static_cast<off_t>(size)) == 0)
            data = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (data == MAP_FAILED) {
            const int why = errno;
            close(fd);
            return noMemory(why);
        }
        wl_shm_pool* pool = wl_shm_create_pool(shm.get(), fd, static_cast<std::int32_t>(size));
        buffer.buffer.reset(wl_shm_pool_create_buffer(pool, 0, width, height, stride, format));
        // The buffer keeps the pool's memory alive on the compositor's side.
        wl_shm_pool_destroy(pool);
        close(fd);
        buffer.data = static_cast<std::uint8_t*>(data);
        buffer.size = size;
        buffer.format = format;
        buffer.width = width;
        buffer.height = height;
        buffer.stride = stride;
        return Success();
    }

    // The chosen output as the grabbing side sees it (a quarter turn swaps width and height).
    OutputInfo Describe() const {
        OutputInfo d;
        d.name = chosen->name;
        const bool turned = (chosen->transform & 1) != 0;
        d.width = turned ? chosen->height : chosen->width;
        d.height = turned ? chosen->width : chosen->height;
        d.scale = chosen->scale;
        d.transform = chosen->transform;
        d.removed = chosenRemoved;
        return d;
    }

    CopyDone Copy(const CopyJob& job, int index);
    void Run();
};

namespace {

const wl_output_listener kOutputListener = {
    [](void* data, wl_output*, std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
       const char*, const char*,
       std::int32_t transform) { static_cast<Output*>(data)->transform = transform; },
    [](void* data, wl_output*, std::uint32_t flags, std::int32_t width, std::int32_t height, std::int32_t) {
        if ((flags & WL_OUTPUT_MODE_CURRENT) != 0) {
            static_cast<Output*>(data)->width = width;
            static_cast<Output*>(data)->height = height;
        }
    },
    [](void*, wl_output*) {},
    [](void* data, wl_output*, std::int32_t factor) { static_cast<Output*>(data)->scale = factor; },
    [](void* data, wl_output*, const char* name) { static_cast<Output*>(data)->name = name; },
    [](void*, wl_output*, const char*) {},
};

void OnGlobal(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
              std::uint32_t version) {
    auto* state = static_cast<WlrScreencopy::State*>(data);
    const std::string_view kind(interface);
    if (kind == wl_shm_interface.name) {
        state->shm.reset(static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1)));
    } else if (kind == zwlr_screencopy_manager_v1_interface.name) {
        state->manager.reset(static_cast<zwlr_screencopy_manager_v1*>(
            wl_registry_bind(registry, name, &zwlr_screencopy_manager_v1_interface, 1)));
    } else if (kind == wl_output_interface.name) {
        auto output = std::make_unique<Output>();
        output->globalName = name;
        // Version 4 carries the output's name; older compositors leave it empty.
        output->proxy.reset(static_cast<wl_output*>(
            wl_registry_bind(registry, name, &wl_output_interface, std::min<std::uint32_t>(version, 4))));
        wl_output_add_listener(output->proxy.get(), &kOutputListener, output.get());
        state->outputs.push_back(std::move(output));
    }
}

void OnGlobalRemove(void* data, wl_registry*, std::uint32_t name) {
    auto* state = static_cast<WlrScreencopy::State*>(data);
    if (state->chosen != nullptr && state->chosen->globalName == name)
        state->chosenRemoved = true;
}

const wl_registry_listener kRegistryListener = {OnGlobal, OnGlobalRemove};

const zwlr_screencopy_frame_v1_listener kFrameListener = {
    [](void* data, zwlr_screencopy_frame_v1*, std::uint32_t format, std::uint32_t width, std::uint32_t height,
       std::uint32_t stride) {
        auto* f = static_cast<FrameState*>(data);
        f->gotBuffer = true;
        f->format = format;
        f->width = static_cast<int>(width);
        f->height = static_cast<int>(height);
        f->stride = static_cast<int>(stride);
    },
    [](void* data, zwlr_screencopy_frame_v1*, std::uint32_t flags) {
        static_cast<FrameState*>(data)->flags = flags;
    },
    [](void* data, zwlr_screencopy_frame_v1*, std::uint32_t, std::uint32_t, std::uint32_t) {
        static_cast<FrameState*>(data)->ready = true;
    },
    [](void* data, zwlr_screencopy_frame_v1*) { static_cast<FrameState*>(data)->failed = true; },
};

} // namespace

Result<std::unique_ptr<WlrScreencopy>> WlrScreencopy::Open(const Options& options, OpenFailure* failure) {
    auto fail = [&](OpenFailure kind, const std::string& why, int systemError = 0) {
        if (failure != nullptr)
            *failure = kind;
        return Error{why, ErrorKind::Failed, systemError};
    };
    auto state = std::make_unique<State>();
    state->options = options;
    state->display.reset(wl_display_connect(options.display.empty() ? nullptr : options.display.c_str()));
    if (!state->display)
        return fail(OpenFailure::NoDisplay, "No Wayland display is available", errno);
    state->registry.reset(wl_display_get_registry(state->display.get()));
    wl_registry_add_listener(state->registry.get(), &kRegistryListener, state.get());
    // The first round trip announces the globals, the second the outputs' names and modes.
    if (!state->Roundtrip(options.timeoutMs) || !state->Roundtrip(options.timeoutMs))
        return fail(OpenFailure::NoDisplay, "The Wayland compositor does not answer",
                    wl_display_get_error(state->display.get()));
    if (!state->manager)
        return fail(OpenFailure::NoScreencopy,
                    "The Wayland compositor offers no screen copy (wlr-screencopy)");
    if (!state->shm)
        return fail(OpenFailure::NoScreencopy, "The Wayland compositor offers no shared memory");
    for (auto& output : state->outputs) {
        if (options.output.empty() || output->name == options.output) {
            state->chosen = output.get();
            break;
        }
    }
    if (state->chosen == nullptr)
        return fail(OpenFailure::NoOutput,
                    options.output.empty()
                        ? "The Wayland compositor has no output"
                        : "The Wayland compositor has no output named \"" + options.output + "\"");
    if (failure != nullptr)
        *failure = OpenFailure::None;
    state->info = state->Describe();
    State* s = state.get();
    state->worker = std::thread([s] { s->Run(); });
    return std::unique_ptr<WlrScreencopy>(new WlrScreencopy(std::move(state)));
}

WlrScreencopy::WlrScreencopy(std::unique_ptr<State> state) : state_(std::move(state)) {}

WlrScreencopy::~WlrScreencopy() = default;

std::string WlrScreencopy::OutputName() const {
    std::lock_guard lock(state_->mutex);
    return state_->info.name;
}

bool WlrScreencopy::ScreenSize(int& width, int& height) const {
    std::lock_guard lock(state_->mutex);
    if (state_->info.removed)
        return false;
    width = state_->info.width;
    height = state_->info.height;
    return width > 0 && height > 0;
}

void WlrScreencopy::State::Run() {
    std::unique_lock lock(mutex);
    for (;;) {
        changed.wait(lock, [&] { return stopping || queued.has_value(); });
        if (stopping)
            return;
        const CopyJob job = *queued;
        const int index = 1 - held;
        queued.reset();
        busy = true;
        lock.unlock();
        CopyDone result = Copy(job, index);
        lock.lock();
        info = Describe();
        done = std::move(result);
        busy = false;
        changed.notify_all();
    }
}

// Runs on the copy thread: asks for one copy of `job` into buffers[index] and waits for it.
CopyDone WlrScreencopy::State::Copy(const CopyJob& job, int index) {
    CopyDone result;
    result.buffer = index;
    result.job = job;
    auto fail = [&](const char* why, int systemError = 0) {
        result.error = Error{why, ErrorKind::Failed, systemError};
        return std::move(result);
    };
    if (!DispatchQueued() || wl_display_get_error(display.get()) != 0)
        return fail("The connection to the Wayland compositor is lost", wl_display_get_error(display.get()));
    if (chosenRemoved)
        return fail("The Wayland output is gone");

    const int cursor = options.pointer ? 1 : 0;
    zwlr_screencopy_frame_v1* frame =
        job.region ? zwlr_screencopy_manager_v1_capture_output_region(
                         manager.get(), cursor, chosen->proxy.get(), job.x, job.y, job.width, job.height)
                   : zwlr_screencopy_manager_v1_capture_output(manager.get(), cursor, chosen->proxy.get());
    Owned<zwlr_screencopy_frame_v1, zwlr_screencopy_frame_v1_destroy> owned(frame);
    FrameState& f = result.frame;
    zwlr_screencopy_frame_v1_add_listener(frame, &kFrameListener, &f);

    if (!DispatchUntil([&] { return f.gotBuffer || f.failed; }, options.timeoutMs))
        return fail("The Wayland compositor did not offer a frame in time");
    if (f.failed)
        return fail("The Wayland compositor could not copy the screen");
    PixelOrder order;
    if (!OrderOfFormat(f.format, order))
        return fail("The Wayland compositor offers an unknown pixel format");
    if (Result<void> buffer = EnsureBuffer(buffers[index], f.format, f.width, f.height, f.stride); !buffer) {
        result.error = buffer.error();
        return result;
    }
    zwlr_screencopy_frame_v1_copy(frame, buffers[index].buffer.get());
    if (!DispatchUntil([&] { return f.ready || f.failed; }, options.timeoutMs))
        return fail("The Wayland compositor did not copy the screen in time");
    if (f.failed)
        return fail("The Wayland compositor could not copy the screen");
    if (!job.region) {
        // The whole output's copy shows its true size, even before the mode event arrives.
        const bool turned = (chosen->transform & 1) != 0;
        chosen->width = turned ? f.height : f.width;
        chosen->height = turned ? f.width : f.height;
    }
    return result;
}

Result<const ScreenBitmap*> WlrScreencopy::Grab(const CaptureRect& rect) {
    if (!GrabSizeAllowed(rect))
        return Error{"The capture rectangle is empty or too large", ErrorKind::InvalidArgument};
    // Grabs that follow each other this closely are a recording running flat out; only then is
    // the next copy asked for ahead, so a slow timer never gets a picture older than its grab.
    const auto now = std::chrono::steady_clock::now();
    const bool quick = lastGrab_.has_value() && now - *lastGrab_ < std::chrono::milliseconds(50);
    // A copy is served at the output's next frame, within one refresh of a working compositor.
    // One that is slower (a busy or stalled compositor) must not stall the recording, whose
    // period shows as the time since the last grab: no grab waits longer than that, nor longer
    // than Options::waitMs. Grabs in a loop without pause still wait a few milliseconds, so that
    // they are paced by the compositor instead of spinning on the same picture.
    std::chrono::steady_clock::duration wait = std::chrono::milliseconds(state_->options.waitMs);
    if (lastGrab_.has_value())
        wait = std::min<std::chrono::steady_clock::duration>(
            wait,
            std::max<std::chrono::steady_clock::duration>(now - *lastGrab_, std::chrono::milliseconds(10)));
    const auto deadline = now + wait;
    lastGrab_ = now;
    // A mode change that arrives while the copy is under way makes the copied area wrong, so the
    // grab is made once more at the new size, within the same time.
    int before[2] = {0, 0}, after[2] = {0, 0};
    ScreenSize(before[0], before[1]);
    Result<const ScreenBitmap*> grab = GrabOnce(rect, quick, deadline);
    ScreenSize(after[0], after[1]);
    if (grab && (before[0] != after[0] || before[1] != after[1]))
        grab = GrabOnce(rect, false, deadline);
    return grab;
}

Result<const ScreenBitmap*> WlrScreencopy::Again(const CaptureRect& rect) const {
    if (shown_.has_value() && *shown_ == rect)
        return &bitmap_;
    return NoPictureYet();
}

Result<const ScreenBitmap*> WlrScreencopy::GrabOnce(const CaptureRect& rect, bool askAhead,
                                                    std::chrono::steady_clock::time_point deadline) {
    const int w = rect.Width(), h = rect.Height();
    State& s = *state_;
    std::unique_lock lock(s.mutex);
    if (s.info.removed)
        return Error{"The Wayland output \"" + s.info.name + "\" is gone"};

    // At scale 1 without rotation the output's logical and device pixels are the same, so the
    // compositor copies just the rectangle; otherwise the whole output is copied and cut here.
    const int outW = s.info.width, outH = s.info.height;
    CopyJob job;
    job.region = s.info.scale == 1 && s.info.transform == WL_OUTPUT_TRANSFORM_NORMAL;
    if (job.region) {
        const int x0 = std::max(rect.left, 0), x1 = std::min(rect.right, outW);
        const int y0 = std::max(rect.top, 0), y1 = std::min(rect.bottom, outH);
        if (x0 >= x1 || y0 >= y1) {
            // Nothing of the output lies under the rectangle.
            composed_.assign(4 * static_cast<std::size_t>(w) * static_cast<std::size_t>(h), 0);
            bitmap_.width = w;
            bitmap_.height = h;
            bitmap_.depth = 24;
            bitmap_.pixels = composed_.data();
            bitmap_.stride = 4 * static_cast<std::size_t>(w);
            shown_ = rect;
            return &bitmap_;
        }
        job = CopyJob{true, x0, y0, x1 - x0, y1 - y0};
    }

    // A copy asked for ahead is taken when it is of the same area, and so is one that an earlier
    // grab stopped waiting for; anything else is let finish and dropped, and a copy made now.
    // Either wait ends at the deadline: the copy then goes on, and the last picture stands in.
    if (!s.changed.wait_until(lock, deadline, [&] { return !s.busy && !s.queued.has_value(); }))
        return Again(rect);
    const bool takeable = s.done.has_value() && s.done->job == job && (s.late || (askAhead && s.prefetched));
    if (!takeable) {
        s.done.reset();
        s.prefetched = false;
        s.late = false;
        s.queued = job;
        s.changed.notify_all();
        if (!s.changed.wait_until(lock, deadline, [&] { return s.done.has_value(); })) {
            s.late = true;
            return Again(rect);
        }
    }
    CopyDone copy = std::move(*s.done);
    s.done.reset();
    const bool wasLate = s.late;
    s.prefetched = false;
    s.late = false;
    if (copy.error)
        return *copy.error;
    // The buffer the last picture showed is now free for the copy thread.
    shown_.reset();
    s.held = copy.buffer;
    // A compositor that was too slow for the last grab is asked ahead too, so that its copies
    // keep coming at its own pace.
    if (askAhead || wasLate) {
        s.queued = job;
        s.prefetched = !wasLate;
        s.late = wasLate;
        s.changed.notify_all();
    }
    // From here on only buffers[held] is read, which the copy thread leaves alone.
    lock.unlock();

    bitmap_.width = w;
    bitmap_.height = h;
    bitmap_.depth = 24;
    const ShmBuffer& buffer = s.buffers[s.held];
    PixelOrder order = PixelOrder::Bgrx;
    OrderOfFormat(copy.frame.format, order);
    SourceFrame source;
    source.pixels = buffer.data;
    source.stride = static_cast<std::size_t>(buffer.stride);
    source.width = buffer.width;
    source.height = buffer.height;
    source.order = order;
    source.bottomUp = (copy.frame.flags & ZWLR_SCREENCOPY_FRAME_V1_FLAGS_Y_INVERT) != 0;
    if (job.region) {
        source.originX = job.x;
        source.originY = job.y;
    }

    // The usual case, the rectangle wholly on the output in the compositor's own order, is read
    // straight from the shared buffer, which stays ours until the next grab.
    if (job.region && source.originX == rect.left && source.originY == rect.top && source.width == w &&
        source.height == h && order == PixelOrder::Bgrx && !source.bottomUp) {
        ClearPadding(buffer.data, source.stride, w, h);
        bitmap_.pixels = buffer.data;
        bitmap_.stride = source.stride;
        shown_ = rect;
        return &bitmap_;
    }
    CropFrame(source, rect, composed_);
    bitmap_.pixels = composed_.data();
    bitmap_.stride = 4 * static_cast<std::size_t>(w);
    shown_ = rect;
    return &bitmap_;
}
