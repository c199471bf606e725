// A small Wayland client that fills its window, for the tests and the benchmark on a headless
// sway session (sway tiles a single window over the whole output).
//
//   wayland_painter pattern SECONDS   a fixed picture in which no row or column repeats another
//   wayland_painter animate SECONDS   a new picture at every frame the compositor asks for
//
// It prints "ready" on standard output once the compositor has shown the first picture.

#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <wayland-client.h>

#include "TestPattern.h"
#include "xdg-shell-client-protocol.h"

namespace {

// One of the two frames in the shared mapping; busy is set when it is attached and committed, and
// cleared by the compositor's release event, so Draw never writes into a frame the compositor may
// still read.
struct Buffer {
    wl_buffer* buffer = nullptr;
    std::uint32_t* pixels = nullptr;
    bool busy = false;
};

// Shared by every listener through its data pointer. width and height always match the current
// buffers, while the pending pair only takes effect in Draw.
struct Painter {
    wl_compositor* compositor = nullptr;
    wl_shm* shm = nullptr;
    xdg_wm_base* wmBase = nullptr;
    wl_surface* surface = nullptr;
    int width = 0, height = 0;               // the size in force
    int pendingWidth = 0, pendingHeight = 0; // the size of the last configure
    bool configured = false;
    // Starts true so the main loop may draw. It is false from a commit until that commit's frame
    // callback.
    bool frameDone = true;
    bool shown = false;
    bool animate = false;
    unsigned frame = 0;
    Buffer buffers[2];
    void* map = nullptr;
    std::size_t mapSize = 0;
};

// The release event frees the buffer for the next Draw.
const wl_buffer_listener kBufferListener = {
    [](void* data, wl_buffer*) { static_cast<Buffer*>(data)->busy = false; }};

// Drops any old buffers and mapping, then backs both frames with one memfd holding two frames back
// to back. For example, 1920 x 1080 gives one = 8,294,400 bytes, mapSize 16,588,800, and the
// second buffer at offset 8,294,400.
void Allocate(Painter& p) {
    for (Buffer& b : p.buffers)
        if (b.buffer != nullptr)
            wl_buffer_destroy(b.buffer);
    if (p.map != nullptr)
        munmap(p.map, p.mapSize);
    const std::size_t one = static_cast<std::size_t>(p.width) * p.height * 4;
    p.mapSize = 2 * one;
    const int fd = memfd_create("painter", MFD_CLOEXEC);
    // Without memory there is nothing to show, so the process ends with status 1.
    if (fd < 0 || ftruncate(fd, static_cast<off_t>(p.mapSize)) != 0)
        std::exit(1);
    p.map = mmap(nullptr, p.mapSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p.map == MAP_FAILED)
        std::exit(1);
    // Once the buffers exist, the pool and fd can go. Under wl_shm the memory lives on until every
    // buffer from the pool is destroyed.
    wl_shm_pool* pool = wl_shm_create_pool(p.shm, fd, static_cast<std::int32_t>(p.mapSize));
    for (int i = 0; i < 2; ++i) {
        Buffer& b = p.buffers[i];
        // Rows are packed (stride width * 4). XRGB8888 ignores the top byte of each pixel.
        b.buffer = wl_shm_pool_create_buffer(pool, static_cast<std::int32_t>(i * one), p.width, p.height,
                                             p.width * 4, WL_SHM_FORMAT_XRGB8888);
        b.pixels = reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(p.map) + i * one);
        b.busy = false;
        wl_buffer_add_listener(b.buffer, &kBufferListener, &b);
    }
    wl_shm_pool_destroy(pool);
    close(fd);
}

// Writes a whole frame row-major at index y * width + x, matching the packed stride set in
// Allocate.
void Fill(Painter& p, std::uint32_t* pixels) {
    if (!p.animate) {
        for (int y = 0; y < p.height; ++y)
            for (int x = 0; x < p.width; ++x)
                pixels[static_cast<std::size_t>(y) * p.width + x] = PatternPixel(x, y);
        return;
    }
    // A new colour over the whole window and a bar that moves, so every frame differs.
    const std::uint32_t colour = (p.frame * 0x010305u) & 0xFFFFFFu;
    std::fill(pixels, pixels + static_cast<std::size_t>(p.width) * p.height, colour);
    // max(width, 1) keeps the modulo off zero. For width 1920 at frame 130, bar = 2080 % 1920 =
    // 160, so columns 160 to 223 get the inverse colour. Near the right edge, min cuts the bar
    // short.
    const int bar = static_cast<int>((p.frame * 16) % static_cast<unsigned>(std::max(p.width, 1)));
    for (int y = 0; y < p.height; ++y)
        std::fill(pixels + static_cast<std::size_t>(y) * p.width + bar,
                  pixels + static_cast<std::size_t>(y) * p.width + std::min(bar + 64, p.width),
                  ~colour & 0xFFFFFFu);
}

void Draw(Painter& p);

// Frame callbacks fire once, so each is destroyed here. The first one means the compositor has
// shown a picture, which is when "ready" is printed and flushed for a reading parent.
const wl_callback_listener kFrameListener = {[](void* data, wl_callback* callback, std::uint32_t) {
    wl_callback_destroy(callback);
    auto* p = static_cast<Painter*>(data);
    p->frameDone = true;
    if (!p->shown) {
        p->shown = true;
        std::printf("ready\n");
        std::fflush(stdout);
    }
    // In animate mode each shown frame asks for the next, so drawing keeps pace with the
    // compositor.
    if (p->animate)
        Draw(*p);
}};

// Takes up a new size, or makes the first buffers, before drawing. If both buffers are held it
// draws nothing, leaving frameDone true so the main loop retries. The frame counter only advances
// when a frame is actually filled.
void Draw(Painter& p) {
    if (p.pendingWidth != p.width || p.pendingHeight != p.height || p.map == nullptr) {
        p.width = p.pendingWidth;
        p.height = p.pendingHeight;
        Allocate(p);
    }
    Buffer* free = nullptr;
    for (Buffer& b : p.buffers)
        if (!b.busy)
            free = &b;
    if (free == nullptr)
        return;
    Fill(p, free->pixels);
    ++p.frame;
    free->busy = true;
    wl_surface_attach(p.surface, free->buffer, 0, 0);
    wl_surface_damage_buffer(p.surface, 0, 0, p.width, p.height);
    // The frame callback must be asked for before the commit so that it belongs to this commit.
    wl_callback* callback = wl_surface_frame(p.surface);
    wl_callback_add_listener(callback, &kFrameListener, &p);
    p.frameDone = false;
    wl_surface_commit(p.surface);
}

// Answering ping keeps the compositor from treating the client as unresponsive.
const xdg_wm_base_listener kWmBaseListener = {
    [](void*, xdg_wm_base* base, std::uint32_t serial) { xdg_wm_base_pong(base, serial); }};

const xdg_toplevel_listener kToplevelListener = {
    [](void* data, xdg_toplevel*, std::int32_t width, std::int32_t height, wl_array*) {
        auto* p = static_cast<Painter*>(data);
        p->pendingWidth = width > 0 ? width : 640;
        p->pendingHeight = height > 0 ? height : 480;
    },
    [](void*, xdg_toplevel*) { std::exit(0); },
    [](void*, xdg_toplevel*, std::int32_t, std::int32_t) {},
    [](void*, xdg_toplevel*, wl_array*) {},
};

// The configure must be acked before the next commit.
const xdg_surface_listener kSurfaceListener = {[](void* data, xdg_surface* surface, std::uint32_t serial) {
    auto* p = static_cast<Painter*>(data);
    xdg_surface_ack_configure(surface, serial);
    p->configured = true;
    // A new size is drawn at once; an animation draws on its own from the frame callbacks.
    if (p->pendingWidth != p->width || p->pendingHeight != p->height || !p->animate || p->map == nullptr)
        Draw(*p);
}};

// Binds compositor version 4 and shm and xdg_wm_base version 1; other globals are ignored.
void OnGlobal(void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t) {
    auto* p = static_cast<Painter*>(data);
    const std::string kind(interface);
    if (kind == wl_compositor_interface.name)
        p->compositor =
            static_cast<wl_compositor*>(wl_registry_bind(registry, name, &wl_compositor_interface, 4));
    else if (kind == wl_shm_interface.name)
        p->shm = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
    else if (kind == xdg_wm_base_interface.name)
        p->wmBase = static_cast<xdg_wm_base*>(wl_registry_bind(registry, name, &xdg_wm_base_interface, 1));
}

const wl_registry_listener kRegistryListener = {OnGlobal, [](void*, wl_registry*, std::uint32_t) {}};

} // namespace

// Any mode other than "animate" paints the pattern. A SECONDS that is not a number reads as 0, so
// the loop ends at once.
int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: wayland_painter pattern|animate SECONDS\n");
        return 2;
    }
    Painter p;
    p.animate = std::string(argv[1]) == "animate";
    const double seconds = std::atof(argv[2]);
    wl_display* display = wl_display_connect(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "wayland_painter: no Wayland display\n");
        return 1;
    }
    wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &kRegistryListener, &p);
    // The roundtrip makes the registry's globals arrive and be bound before they are checked.
    wl_display_roundtrip(display);
    if (p.compositor == nullptr || p.shm == nullptr || p.wmBase == nullptr) {
        std::fprintf(stderr, "wayland_painter: the compositor lacks xdg-shell or shared memory\n");
        return 1;
    }
    xdg_wm_base_add_listener(p.wmBase, &kWmBaseListener, &p);
    p.surface = wl_compositor_create_surface(p.compositor);
    xdg_surface* xdgSurface = xdg_wm_base_get_xdg_surface(p.wmBase, p.surface);
    xdg_surface_add_listener(xdgSurface, &kSurfaceListener, &p);
    xdg_toplevel* toplevel = xdg_surface_get_toplevel(xdgSurface);
    xdg_toplevel_add_listener(toplevel, &kToplevelListener, &p);
    xdg_toplevel_set_app_id(toplevel, "tessaplume-painter");
    xdg_toplevel_set_title(toplevel, "painter");
    // A first commit with no buffer asks the compositor for the first configure, and drawing
    // starts from there.
    wl_surface_commit(p.surface);

    // Flushes queued requests, then waits at most 100 ms for events, so the deadline is checked
    // even when the compositor sends nothing. Dispatch runs the listeners above.
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        wl_display_flush(display);
        pollfd fd{wl_display_get_fd(display), POLLIN, 0};
        const int n = poll(&fd, 1, 100);
        if (n > 0 && wl_display_dispatch(display) < 0)
            return 1;
        // An animation whose buffers were both held waits for a release, then draws again.
        if (p.animate && p.configured && p.frameDone)
            Draw(p);
    }
    // Reaching the deadline is a normal end.
    return 0;
}
