/*
 * Copies the capture rectangle out of a compositor frame into a packed canvas. CropFrame clears
 * the canvas to black, intersects the rectangle with the frame in capture coordinates, and
 * converts each covered row with CopyRow, which swaps red and blue for Rgbx and zeroes the fourth
 * byte. ClearPadding zeroes that byte in buffers used in place.
 */
#include "capture/FrameCrop.h"

#include <algorithm>
#include <cstring>

namespace {

// One row of pixels in the order B G R 0: a 32-bit word 0x00RRGGBB on a little-endian machine.
void CopyRow(const std::uint8_t* src, std::uint8_t* dst, int count, PixelOrder order) {
    for (int x = 0; x < count; ++x) {
        std::uint32_t p;
        std::memcpy(&p, src + 4 * static_cast<std::size_t>(x), 4);
        if (order == PixelOrder::Rgbx)
            p = ((p & 0xFFu) << 16) | (p & 0xFF00u) | ((p >> 16) & 0xFFu);
        else
            p &= 0x00FFFFFFu;
        std::memcpy(dst + 4 * static_cast<std::size_t>(x), &p, 4);
    }
}

} // namespace

void CropFrame(const SourceFrame& frame, const CaptureRect& rect, std::vector<std::uint8_t>& canvas) {
    const int w = rect.Width(), h = rect.Height();
    const std::size_t rowBytes = 4 * static_cast<std::size_t>(w);
    canvas.assign(rowBytes * static_cast<std::size_t>(h), 0);
    // The part of the rectangle that the frame covers, in capture coordinates.
    const std::int64_t x0 = std::max<std::int64_t>(rect.left, frame.originX);
    // 64-bit arithmetic keeps originX + width from overflowing near the edge of the int range.
    const std::int64_t x1 = std::min<std::int64_t>(rect.right, std::int64_t{frame.originX} + frame.width);
    const std::int64_t y0 = std::max<std::int64_t>(rect.top, frame.originY);
    const std::int64_t y1 = std::min<std::int64_t>(rect.bottom, std::int64_t{frame.originY} + frame.height);
    if (x0 >= x1 || y0 >= y1 || frame.pixels == nullptr)
        return;
    for (std::int64_t y = y0; y < y1; ++y) {
        std::int64_t row = y - frame.originY;
        if (frame.bottomUp)
            row = frame.height - 1 - row;
        const std::uint8_t* src = frame.pixels + static_cast<std::size_t>(row) * frame.stride +
                                  4 * static_cast<std::size_t>(x0 - frame.originX);
        std::uint8_t* dst =
            canvas.data() + static_cast<std::size_t>(y - rect.top) * rowBytes + 4 * static_cast<std::size_t>(x0 - rect.left);
        CopyRow(src, dst, static_cast<int>(x1 - x0), frame.order);
    }
}

void ClearPadding(std::uint8_t* rows, std::size_t stride, int width, int height) {
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = rows + static_cast<std::size_t>(y) * stride;
        for (int x = 0; x < width; ++x) {
            std::uint32_t p;
            std::memcpy(&p, row + 4 * static_cast<std::size_t>(x), 4);
            p &= 0x00FFFFFFu;
            std::memcpy(row + 4 * static_cast<std::size_t>(x), &p, 4);
        }
    }
}
