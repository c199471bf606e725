/*
 * Keeps a screen picture in memory as a row-major vector of 32-bit pixels and serves grabs from
 * it. Grab refills one ScreenBitmap member and returns its address, so each grab replaces what the
 * last one returned.
 */
#include "capture/SyntheticScreen.h"

#include <algorithm>
#include <cstring>

// Negative sizes become zero, giving an empty screen where every pixel write is ignored and every
// read gives 0.
SyntheticScreen::SyntheticScreen(int width, int height)
    : width_(std::max(width, 0)), height_(std::max(height, 0)),
      pixels_(static_cast<std::size_t>(width_) * height_, 0) {}

void SyntheticScreen::Fill(std::uint32_t rgb) {
    std::fill(pixels_.begin(), pixels_.end(), rgb);
}

void SyntheticScreen::SetPixel(int x, int y, std::uint32_t rgb) {
    if (x >= 0 && y >= 0 && x < width_ && y < height_)
        pixels_[static_cast<std::size_t>(y) * width_ + x] = rgb;
}

std::uint32_t SyntheticScreen::Pixel(int x, int y) const {
    if (x >= 0 && y >= 0 && x < width_ && y < height_)
        return pixels_[static_cast<std::size_t>(y) * width_ + x];
    return 0;
}

Result<const ScreenBitmap*> SyntheticScreen::Grab(const CaptureRect& rect) {
    const int w = rect.Width();
    const int h = rect.Height();
    if (!GrabSizeAllowed(rect))
        return Error{"The capture rectangle is empty or too large", ErrorKind::InvalidArgument};
    bitmap_ = ScreenBitmap{};
    bitmap_.width = w;
    bitmap_.height = h;
    bitmap_.depth = 24;
    // The bitmap points straight into pixels_ with the full screen's row stride, so painting after
    // the grab shows through it.
    const bool inside = rect.left >= 0 && rect.top >= 0 && rect.right <= width_ && rect.bottom <= height_;
    if (inside) {
        bitmap_.pixels = reinterpret_cast<const std::uint8_t*>(
            pixels_.data() + static_cast<std::size_t>(rect.top) * width_ + rect.left);
        bitmap_.stride = static_cast<std::size_t>(width_) * 4;
        return &bitmap_;
    }
    clipped_.assign(static_cast<std::size_t>(w) * h, 0);
    const int x0 = std::max(rect.left, 0), x1 = std::min(rect.right, width_);
    const int y0 = std::max(rect.top, 0), y1 = std::min(rect.bottom, height_);
    // Only the overlap is copied, row by row, to its offset in the rectangle; the rest stays 0.
    // Left -2 puts screen column 0 at rectangle column 2.
    for (int y = y0; y < y1 && x0 < x1; ++y)
        std::memcpy(&clipped_[static_cast<std::size_t>(y - rect.top) * w + (x0 - rect.left)],
                    &pixels_[static_cast<std::size_t>(y) * width_ + x0],
                    static_cast<std::size_t>(x1 - x0) * 4);
    bitmap_.pixels = reinterpret_cast<const std::uint8_t*>(clipped_.data());
    bitmap_.stride = static_cast<std::size_t>(w) * 4;
    return &bitmap_;
}
