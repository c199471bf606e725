/*
 * Draws the X server's pointer into grabbed frames. PointerOverlaySource::Grab asks the wrapped
 * source for a picture, copies the bitmap's description into grab_, and lets
 * XfixesPointer::DrawInto fetch the current pointer picture over its own xcb connection. When the
 * pointer overlaps the rectangle, DrawInto copies the pixels into buffer_ and BlendPointer
 * composites the premultiplied pointer over them. WithX11Pointer builds this chain only when
 * XFixes can be opened.
 */
#include "capture/PointerOverlay.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <xcb/xcb.h>
#include <xcb/xfixes.h>

void BlendPointer(std::uint8_t* pixels, std::size_t stride, const CaptureRect& area,
                  const PointerImage& pointer) {
    // The part of the pointer inside the area, in screen coordinates.
    const std::int64_t x0 = std::max<std::int64_t>(pointer.left, area.left);
    const std::int64_t y0 = std::max<std::int64_t>(pointer.top, area.top);
    const std::int64_t x1 = std::min<std::int64_t>(std::int64_t{pointer.left} + pointer.width, area.right);
    const std::int64_t y1 = std::min<std::int64_t>(std::int64_t{pointer.top} + pointer.height, area.bottom);
    // The loops cover the intersection computed above; when there is none, y0 >= y1 or x0 >= x1
    // and nothing is drawn. 64-bit bounds keep left plus width from overflowing int.
    for (std::int64_t y = y0; y < y1; ++y) {
        const std::uint32_t* src = pointer.argb + (y - pointer.top) * pointer.width;
        std::uint8_t* row = pixels + static_cast<std::size_t>(y - area.top) * stride;
        for (std::int64_t x = x0; x < x1; ++x) {
            const std::uint32_t p = src[x - pointer.left];
            const unsigned alpha = p >> 24;
            // A fully transparent black pixel adds nothing and is skipped; a zero-alpha pixel that
            // has colour is still added.
            if (alpha == 0 && (p & 0xFFFFFF) == 0)
                continue;
            std::uint8_t* dst = row + static_cast<std::size_t>(x - area.left) * 4;
            for (int c = 0; c < 3; ++c) {
                const unsigned colour = (p >> (8 * c)) & 0xFF; // blue, green, red
                // Rounded division by 255; the sum is kept at 255 for colours that exceed
                // their alpha, which a premultiplied picture should not have.
                const unsigned kept = (dst[c] * (255 - alpha) + 127) / 255;
                // Example: colour 100, alpha 128 and screen 200 give kept = (200 × 127 + 127) /
                // 255 = 100, so the output is 200.
                dst[c] = static_cast<std::uint8_t>(std::min(colour + kept, 255u));
            }
        }
    }
}

void XfixesPointer::Disconnect::operator()(xcb_connection_t* c) const {
    xcb_disconnect(c);
}

std::unique_ptr<XfixesPointer> XfixesPointer::Open(const char* display) {
    std::unique_ptr<XfixesPointer> self(new XfixesPointer());
    self->connection_.reset(xcb_connect(display, nullptr));
    xcb_connection_t* c = self->connection_.get();
    // Each failure returns null, and the unique_ptr then disconnects, which xcb needs even for a
    // connection in an error state.
    if (xcb_connection_has_error(c) != 0)
        return nullptr;
    const xcb_query_extension_reply_t* extension = xcb_get_extension_data(c, &xcb_xfixes_id);
    if (extension == nullptr || !extension->present)
        return nullptr;
    // The client must say which version it speaks before any other XFixes request.
    std::unique_ptr<xcb_xfixes_query_version_reply_t, decltype(&std::free)> version(
        xcb_xfixes_query_version_reply(
            c, xcb_xfixes_query_version(c, XCB_XFIXES_MAJOR_VERSION, XCB_XFIXES_MINOR_VERSION), nullptr),
        &std::free);
    if (version == nullptr || version->major_version < 2)
        return nullptr;
    return self;
}

void XfixesPointer::DrawInto(ScreenBitmap& grab, const CaptureRect& area, std::vector<std::uint8_t>& buffer) {
    std::unique_ptr<xcb_xfixes_get_cursor_image_reply_t, decltype(&std::free)> reply(
        xcb_xfixes_get_cursor_image_reply(connection_.get(), xcb_xfixes_get_cursor_image(connection_.get()),
                                          nullptr),
        &std::free);
    if (reply == nullptr || grab.pixels == nullptr)
        return;
    // The length check skips a reply whose image holds fewer words than width times height.
    const std::size_t count = static_cast<std::size_t>(reply->width) * reply->height;
    if (count == 0 ||
        static_cast<std::size_t>(xcb_xfixes_get_cursor_image_cursor_image_length(reply.get())) < count)
        return;
    PointerImage pointer;
    pointer.left = reply->x - reply->xhot;
    pointer.top = reply->y - reply->yhot;
    pointer.width = reply->width;
    pointer.height = reply->height;
    pointer.argb = xcb_xfixes_get_cursor_image_cursor_image(reply.get());
    // A pointer wholly outside the area returns before any copy, so `grab` keeps showing the
    // source's own pixels.
    if (pointer.left >= area.right || pointer.top >= area.bottom ||
        pointer.left + pointer.width <= area.left || pointer.top + pointer.height <= area.top)
        return;
    const std::size_t rowBytes = static_cast<std::size_t>(grab.width) * 4;
    // The copy packs rows to rowBytes, dropping any extra stride the source had; the source's
    // pixels are never written.
    buffer.resize(rowBytes * static_cast<std::size_t>(grab.height));
    for (int y = 0; y < grab.height; ++y)
        std::memcpy(buffer.data() + y * rowBytes, grab.pixels + y * grab.stride, rowBytes);
    grab.pixels = buffer.data();
    grab.stride = rowBytes;
    BlendPointer(buffer.data(), grab.stride, area, pointer);
}

Result<const ScreenBitmap*> PointerOverlaySource::Grab(const CaptureRect& rect) {
    // Failed grabs, and grabs of depths other than 24 and 32, are returned exactly as the inner
    // source gave them.
    Result<const ScreenBitmap*> grab = screen_->Grab(rect);
    // Only 32-bit pixels take the pointer's colours without loss; other depths stay as grabbed.
    if (!grab || ((*grab)->depth != 24 && (*grab)->depth != 32))
        return grab;
    // Working on a copy of the description lets DrawInto redirect pixels and stride without
    // altering the bitmap the inner source owns.
    grab_ = **grab;
    pointer_->DrawInto(grab_, rect, buffer_);
    return &grab_;
}

std::unique_ptr<GrabSource> WithX11Pointer(std::unique_ptr<GrabSource> screen) {
    std::unique_ptr<XfixesPointer> pointer = XfixesPointer::Open(nullptr);
    // Without XFixes the plain source is returned and the pointer is simply left out.
    if (!pointer || !screen)
        return screen;
    return std::make_unique<PointerOverlaySource>(std::move(screen), std::move(pointer));
}
