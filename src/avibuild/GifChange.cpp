#include "avibuild/GifChange.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

bool Near(std::uint32_t a, std::uint32_t b, int tolerance) {
    for (int shift = 0; shift < 24; shift += 8) {
        const int d = static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF);
        if (std::abs(d) > tolerance)
            return false;
    }
    return true;
}

} // namespace

GifChange FindGifChange(const std::uint32_t* previous, const std::uint32_t* shown,
                        const std::uint32_t* current, int width, int height, int tolerance) {
    GifChange change;
    const std::size_t w = static_cast<std::size_t>(width);
    const bool first = previous == nullptr || shown == nullptr;
    const auto keep = [&](std::size_t at) {
        const std::uint32_t now = current[at] & 0xFFFFFFu;
        return now == (previous[at] & 0xFFFFFFu) || Near(now, shown[at], tolerance);
    };
    int left = 0, right = width - 1, top = 0, bottom = height - 1;
    if (!first) {
        // The rectangle first; the pixels to keep inside it are told again when it is copied,
        // which costs less than a mask of the whole picture.
        left = width;
        right = -1;
        top = height;
        bottom = -1;
        for (int y = 0; y < height; ++y) {
            const std::size_t row = static_cast<std::size_t>(y) * w;
            if (std::memcmp(previous + row, current + row, w * 4) == 0)
                continue;
            int x = 0;
            while (x < width && keep(row + x))
                ++x;
            if (x == width)
                continue;
            int last = width - 1;
            while (last > x && keep(row + last))
                --last;
            left = std::min(left, x);
            right = std::max(right, last);
            top = std::min(top, y);
            bottom = y;
        }
        if (right < 0)
            return change;
    }
    change.rect = PixelRect{left, top, right - left + 1, bottom - top + 1};
    change.rgba.resize(static_cast<std::size_t>(change.rect.width) * change.rect.height * 4);
    std::uint8_t* out = change.rgba.data();
    for (int y = top; y <= bottom; ++y) {
        const std::size_t row = static_cast<std::size_t>(y) * w;
        for (int x = left; x <= right; ++x) {
            const std::uint32_t px = current[row + x];
            out[0] = static_cast<std::uint8_t>(px);
            out[1] = static_cast<std::uint8_t>(px >> 8);
            out[2] = static_cast<std::uint8_t>(px >> 16);
            out[3] = first || !keep(row + x) ? 255 : 0;
            out += 4;
        }
    }
    return change;
}
