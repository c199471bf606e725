/*
 * Reads the root window's pixels for one X screen. Open connects, records the screen's depth,
 * pixel size and row padding, rejects layouts it cannot read, and asks for MIT-SHM and size-change
 * news. Each Grab first takes queued size changes and then hands the rectangle to GrabOnce, which
 * clips it to the screen. A rectangle fully on the screen is read straight through ReadArea; any
 * other is built in a zero-filled buffer. ReadArea tries the shared segment first and falls back
 * to GetImage. The returned pixels point into shmData_, reply_ or composed_, which the next grab
 * reuses or replaces.
 */
#include "capture/XcbScreen.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <xcb/randr.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

void XcbScreen::Disconnect::operator()(xcb_connection_t* c) const {
    xcb_disconnect(c);
}
void XcbScreen::FreeReply::operator()(void* p) const {
    std::free(p);
}

namespace {

template <typename T> using Reply = std::unique_ptr<T, decltype(&std::free)>;
// Wraps a reply from xcb in a pointer that frees it with free; a null reply stays null, which
// callers test to detect a failed request.
template <typename T> Reply<T> Own(T* reply) {
    return Reply<T>(reply, &std::free);
}

// After a shared-memory read fails while a plain one of the same area works, this many grabs go
// through the connection before shared memory is tried again.
constexpr int kSharedMemoryPause = 256;

} // namespace

Result<std::unique_ptr<XcbScreen>> XcbScreen::Open(const char* display, bool sharedMemory) {
    auto fail = [](const std::string& why) { return Error{why}; };
    // xcb_connect stores in screenNumber the screen named by the display string, for example 1 for
    // ":0.1".
    int screenNumber = 0;
    std::unique_ptr<XcbScreen> self(new XcbScreen());
    self->connection_.reset(xcb_connect(display, &screenNumber));
    xcb_connection_t* c = self->connection_.get();
    if (xcb_connection_has_error(c) != 0)
        return fail("No X server display is available");

    const xcb_setup_t* setup = xcb_get_setup(c);
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(setup);
    // Steps through the roots list to that screen; when the list ends first, rem is 0 and Open
    // fails.
    for (int i = 0; i < screenNumber && it.rem > 0; ++i)
        xcb_screen_next(&it);
    if (it.rem == 0)
        return fail("The X server has no such screen");
    const xcb_screen_t* screen = it.data;
    self->root_ = screen->root;
    self->colormap_ = screen->default_colormap;
    self->width_ = screen->width_in_pixels;
    self->height_ = screen->height_in_pixels;
    self->depth_ = screen->root_depth;

    // Without a format for the root depth, bitsPerPixel_ stays 0 and the check below rejects the
    // screen. When several formats match, the last one is used.
    for (xcb_format_iterator_t f = xcb_setup_pixmap_formats_iterator(setup); f.rem > 0; xcb_format_next(&f)) {
        if (f.data->depth == screen->root_depth) {
            self->bitsPerPixel_ = f.data->bits_per_pixel;
            self->scanlinePad_ = f.data->scanline_pad;
        }
    }
    const int d = self->depth_, bpp = self->bitsPerPixel_;
    const bool supported =
        ((d == 24 || d == 32) && bpp == 32) || ((d == 15 || d == 16) && bpp == 16) || (d == 8 && bpp == 8);
    if (!supported)
        return fail("The X screen's depth of " + std::to_string(d) + " bits cannot be recorded");
    // The pixels are used as little-endian words; a server that sends them the other way round
    // would give wrong colours.
    if (setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST && bpp > 8)
        return fail("The X server's byte order is not supported");

    const xcb_query_extension_reply_t* shm = xcb_get_extension_data(c, &xcb_shm_id);
    // Only records that MIT-SHM answers; no segment exists until the first read asks
    // EnsureSharedMemory for one.
    if (sharedMemory && shm != nullptr && shm->present) {
        auto version = Own(xcb_shm_query_version_reply(c, xcb_shm_query_version(c), nullptr));
        self->shmAvailable_ = version != nullptr;
    }

    // News of every change of the screen's size: RandR's screen change, and the root window's
    // ConfigureNotify where RandR is missing.
    const std::uint32_t structure = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(c, self->root_, XCB_CW_EVENT_MASK, &structure);
    const xcb_query_extension_reply_t* randr = xcb_get_extension_data(c, &xcb_randr_id);
    if (randr != nullptr && randr->present) {
        // RandR 1.2 is requested. Without a reply randrEvent_ stays 0, and FollowSizeChanges then
        // relies on ConfigureNotify alone.
        auto version = Own(xcb_randr_query_version_reply(c, xcb_randr_query_version(c, 1, 2), nullptr));
        if (version != nullptr) {
            self->randrEvent_ = randr->first_event;
            xcb_randr_select_input(c, self->root_, XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE);
        }
    }
    // Sends the event-mask requests now, so size news arrives even if no other request follows
    // before the first grab.
    xcb_flush(c);
    return self;
}

XcbScreen::~XcbScreen() {
    ReleaseSharedMemory();
}

std::size_t XcbScreen::RowBytes(int width) const {
    // Rows are rounded up to the server's scanline pad, and the pad is never below 8 bits.
    // Example: width 3 at 16 bpp with pad 32 gives 48 bits, rounded up to 64, so 8 bytes.
    const std::size_t pad = static_cast<std::size_t>(std::max(scanlinePad_, 8));
    return (static_cast<std::size_t>(width) * bitsPerPixel_ + pad - 1) / pad * (pad / 8);
}

void XcbScreen::ReleaseSharedMemory() {
    if (shmId_ < 0)
        return;
    // The server detaches first; only then is the local mapping dropped.
    xcb_shm_detach(connection_.get(), shmSeg_);
    xcb_flush(connection_.get());
    shmdt(shmData_);
    shmId_ = -1;
    shmData_ = nullptr;
    shmSize_ = 0;
}

bool XcbScreen::EnsureSharedMemory(std::size_t bytes) {
    // A segment only grows. A smaller request reuses the current one, and a larger one replaces
    // it. On any failure below, the old segment is already gone and shmId_ stays -1.
    if (shmId_ >= 0 && shmSize_ >= bytes)
        return true;
    ReleaseSharedMemory();
    xcb_connection_t* c = connection_.get();
    const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (id < 0)
        return false;
    void* data = shmat(id, nullptr, 0);
    if (data == reinterpret_cast<void*>(-1)) {
        shmctl(id, IPC_RMID, nullptr);
        return false;
    }
    const std::uint32_t seg = xcb_generate_id(c);
    // The checked attach waits for the server's answer, so a server that cannot reach the segment
    // is noticed here and not at the first read.
    auto attachError =
        Own(xcb_request_check(c, xcb_shm_attach_checked(c, seg, static_cast<std::uint32_t>(id), 0)));
    // Marked for removal at once: the segment goes away when both sides have detached, even
    // if this process is killed.
    shmctl(id, IPC_RMID, nullptr);
    if (attachError != nullptr) {
        shmdt(data);
        return false;
    }
    shmId_ = id;
    shmSeg_ = seg;
    shmData_ = static_cast<std::uint8_t*>(data);
    shmSize_ = bytes;
    return true;
}

bool XcbScreen::ScreenSize(int& width, int& height) const {
    width = width_;
    height = height_;
    return true;
}

void XcbScreen::FollowSizeChanges() {
    xcb_connection_t* c = connection_.get();
    bool askSize = false;
    while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
        // Masking with 0x7f removes the flag that marks events sent by another client, so those
        // are handled too. Error packets also pass through this loop and are freed.
        const std::uint8_t type = event->response_type & 0x7f;
        if (type == XCB_CONFIGURE_NOTIFY) {
            const auto* configure = reinterpret_cast<const xcb_configure_notify_event_t*>(event);
            if (configure->window == root_) {
                width_ = configure->width;
                height_ = configure->height;
            }
        } else if (randrEvent_ != 0 && type == randrEvent_ + XCB_RANDR_SCREEN_CHANGE_NOTIFY) {
            // The event's size is before rotation; the root window's is what GetImage uses.
            askSize = true;
        }
        std::free(event);
    }
    // Several RandR notices in one batch lead to a single geometry request.
    if (askSize)
        RefreshSize();
}

bool XcbScreen::RefreshSize() {
    xcb_connection_t* c = connection_.get();
    auto geometry = Own(xcb_get_geometry_reply(c, xcb_get_geometry(c, root_), nullptr));
    // Also false when the size is unchanged, so Grab retries only after a real change.
    if (geometry == nullptr || (geometry->width == width_ && geometry->height == height_))
        return false;
    width_ = geometry->width;
    height_ = geometry->height;
    return true;
}

const std::uint8_t* XcbScreen::ReadArea(int x, int y, int w, int h, std::size_t& stride) {
    xcb_connection_t* c = connection_.get();
    // Both paths use the same padded stride, because GetImage also pads its rows to the scanline
    // pad.
    stride = RowBytes(w);
    const std::size_t bytes = stride * static_cast<std::size_t>(h);
    bool sharedFailed = false;
    // During a pause, each read that skips shared memory counts down once. After a failure that
    // sets the pause to 256, reads 1 to 256 use GetImage and read 257 tries the segment again. A
    // retry inside one Grab counts as a second read.
    if (shmAvailable_ && shmPause_ == 0) {
        if (EnsureSharedMemory(bytes)) {
            auto reply = Own(xcb_shm_get_image_reply(
                c,
                xcb_shm_get_image(c, root_, static_cast<std::int16_t>(x), static_cast<std::int16_t>(y),
                                  static_cast<std::uint16_t>(w), static_cast<std::uint16_t>(h), ~0u,
                                  XCB_IMAGE_FORMAT_Z_PIXMAP, shmSeg_, 0),
                nullptr));
            if (reply != nullptr)
                return shmData_;
        }
        sharedFailed = true;
    } else if (shmPause_ > 0) {
        --shmPause_;
    }
    auto* reply =
        xcb_get_image_reply(c,
                            xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, root_, static_cast<std::int16_t>(x),
                                          static_cast<std::int16_t>(y), static_cast<std::uint16_t>(w),
                                          static_cast<std::uint16_t>(h), ~0u),
                            nullptr);
    // Keeping the reply alive keeps the returned data pointer valid until the next plain read.
    reply_.reset(reply);
    // When the plain read fails too, the segment is kept and no pause starts, so the next read
    // tries shared memory again.
    if (reply == nullptr || static_cast<std::size_t>(xcb_get_image_data_length(reply)) < bytes)
        return nullptr; // the area itself was refused (the screen shrank): not shared memory's fault
    if (sharedFailed) {
        // The plain read of the same area worked where the shared one did not: the server
        // cannot reach our memory (another machine, another namespace), or could not for a
        // moment. Pixels come through the connection for a while, then shared memory is tried
        // again.
        ReleaseSharedMemory();
        shmPause_ = kSharedMemoryPause;
    }
    return xcb_get_image_data(reply);
}

bool XcbScreen::ReadColormap() {
    xcb_connection_t* c = connection_.get();
    std::uint32_t pixels[256];
    for (std::uint32_t i = 0; i < 256; ++i)
        pixels[i] = i;
    // Asks for the colours of pixel values 0 to 255. This runs on every grab at depth 8, so
    // changes to the colour map show in the next frame.
    auto reply = Own(xcb_query_colors_reply(c, xcb_query_colors(c, colormap_, 256, pixels), nullptr));
    if (reply == nullptr)
        return false;
    const xcb_rgb_t* rgb = xcb_query_colors_colors(reply.get());
    const int n = std::min(xcb_query_colors_colors_length(reply.get()), 256);
    bitmap_.colormap.assign(256, RgbQuad{});
    for (int i = 0; i < n; ++i)
        bitmap_.colormap[i] =
            RgbQuad{static_cast<std::uint8_t>(rgb[i].blue >> 8), static_cast<std::uint8_t>(rgb[i].green >> 8),
                    static_cast<std::uint8_t>(rgb[i].red >> 8), 0};
    return true;
}

Result<const ScreenBitmap*> XcbScreen::Grab(const CaptureRect& rect) {
    const int w = rect.Width();
    const int h = rect.Height();
    if (w <= 0 || h <= 0)
        return Error{"The capture rectangle is empty", ErrorKind::InvalidArgument};
    // X requests carry 16-bit sizes and coordinates.
    if (w > 32767 || h > 32767 || !DibSizeAllowed(w, h, 32))
        return Error{"The capture rectangle is too large to grab", ErrorKind::TooLarge};
    // Checked before any request, so a dead connection fails at once instead of going through the
    // read and retry steps.
    if (xcb_connection_has_error(connection_.get()) != 0)
        return Error{"The connection to the X server was lost"};
    // Size news is taken before clipping, so GrabOnce clips to the newest known size.
    FollowSizeChanges();
    const ScreenBitmap* grab = GrabOnce(rect);
    // A size change the server has not told of yet makes it refuse an area that was on the
    // screen a moment ago: with the size asked afresh, the grab is tried once more.
    if (grab == nullptr && RefreshSize())
        grab = GrabOnce(rect);
    if (grab == nullptr)
        return Error{xcb_connection_has_error(connection_.get()) != 0
                         ? "The connection to the X server was lost"
                         : "The X server refused to give the screen's pixels"};
    return grab;
}

const ScreenBitmap* XcbScreen::GrabOnce(const CaptureRect& rect) {
    const int w = rect.Width();
    const int h = rect.Height();
    // Width, height and depth are set even when the read fails, but the caller then receives only
    // an Error.
    bitmap_.width = w;
    bitmap_.height = h;
    bitmap_.depth = depth_;
    if (depth_ == 8 && !ReadColormap())
        return nullptr;

    // Clipping uses 64-bit values so the comparisons cannot overflow. Example: left -10, right 90
    // on a 1920-wide screen gives x0 0, x1 90, so the rectangle is not inside.
    const std::int64_t x0 = std::max<std::int64_t>(rect.left, 0),
                       x1 = std::min<std::int64_t>(rect.right, width_);
    const std::int64_t y0 = std::max<std::int64_t>(rect.top, 0),
                       y1 = std::min<std::int64_t>(rect.bottom, height_);
    const bool inside = x0 == rect.left && y0 == rect.top && x1 == rect.right && y1 == rect.bottom;
    if (inside) {
        std::size_t stride = 0;
        bitmap_.pixels = ReadArea(rect.left, rect.top, w, h, stride);
        bitmap_.stride = stride;
        return bitmap_.pixels != nullptr ? &bitmap_ : nullptr;
    }

    // The rectangle crosses the edge: the visible part is read and placed into black.
    const std::size_t rowBytes = RowBytes(w);
    // Zero bytes fill every pixel the screen does not cover. A rectangle entirely off the screen
    // skips the server and still succeeds.
    composed_.assign(rowBytes * static_cast<std::size_t>(h), 0);
    if (x0 < x1 && y0 < y1) {
        std::size_t stride = 0;
        const int vw = static_cast<int>(x1 - x0), vh = static_cast<int>(y1 - y0);
        const std::uint8_t* area = ReadArea(static_cast<int>(x0), static_cast<int>(y0), vw, vh, stride);
        if (area == nullptr)
            return nullptr;
        // Open allows only 8, 16 and 32 bits per pixel, so this is 1, 2 or 4.
        const std::size_t bytesPerPixel = static_cast<std::size_t>(bitsPerPixel_) / 8;
        for (int y = 0; y < vh; ++y)
            std::memcpy(&composed_[static_cast<std::size_t>(y0 - rect.top + y) * rowBytes +
                                   static_cast<std::size_t>(x0 - rect.left) * bytesPerPixel],
                        area + static_cast<std::size_t>(y) * stride,
                        static_cast<std::size_t>(vw) * bytesPerPixel);
    }
    bitmap_.pixels = composed_.data();
    bitmap_.stride = rowBytes;
    return &bitmap_;
}

bool XcbScreen::ReadLockKeys(LockKeys& keys) {
    xcb_connection_t* c = connection_.get();
    // A round trip to the server for each call.
    auto reply = Own(xcb_get_keyboard_control_reply(c, xcb_get_keyboard_control(c), nullptr));
    if (reply == nullptr)
        return false;
    // The server's lights: 1 Caps Lock, 2 Num Lock, 3 Scroll Lock, as bits 0, 1 and 2.
    keys.caps = (reply->led_mask & 1u) != 0;
    keys.num = (reply->led_mask & 2u) != 0;
    keys.scroll = (reply->led_mask & 4u) != 0;
    return true;
}
