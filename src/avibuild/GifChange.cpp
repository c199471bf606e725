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

// The first byte from `from` on (below `end`) where the rows differ, or `end`; eight bytes at a
// time, since unchanged runs are long.
int FirstDifference(const std::uint8_t* a, const std::uint8_t* b, int from, int end) {
    int i = from;
    for (; i + 8 <= end; i += 8) {
        std::uint64_t x, y;
        std::memcpy(&x, a + i, 8);
        std::memcpy(&y, b + i, 8);
        if (x != y)
            break;
    }
    while (i < end && a[i] == b[i])
        ++i;
    return i;
}

// The last byte below `end` (down to `from`) where the rows differ, or from - 1.
int LastDifference(const std::uint8_t* a, const std::uint8_t* b, int from, int end) {
    int i = end;
    for (; i - 8 >= from; i -= 8) {
        std::uint64_t x, y;
        std::memcpy(&x, a + i - 8, 8);
        std::memcpy(&y, b + i - 8, 8);
        if (x != y)
            break;
    }
    while (i > from && a[i - 1] == b[i - 1])
        --i;
    return i - 1;
}

} // namespace

GifChange FindGifChange(const DibRows* previous, const std::uint32_t* shown, const DibRows& current,
                        int width, int height, int tolerance) {
    GifChange change;
    const std::size_t w = static_cast<std::size_t>(width);
    const bool first = previous == nullptr || shown == nullptr;
    const int was = first ? 0 : previous->bytesPerPixel;
    const int is = current.bytesPerPixel;
    const auto keep = [&](const std::uint8_t* before, const std::uint8_t* now, std::uint32_t seen) {
        const std::uint32_t rgb = DibRows::Rgb(now);
        return rgb == DibRows::Rgb(before) || Near(rgb, seen, tolerance);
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
            const std::uint8_t* before = previous->Row(y);
            const std::uint8_t* now = current.Row(y);
            if (was == is && std::memcmp(before, now, w * is) == 0)
                continue;
            const std::uint32_t* seen = shown + static_cast<std::size_t>(y) * w;
            int x = 0;
            int last = width - 1;
            if (was == is) {
                // Runs of equal bytes are passed over quickly; a pixel that differs may still be
                // within the tolerance, and the search goes on after it.
                const int rowBytes = width * is;
                for (int at = 0;;) {
                    at = FirstDifference(before, now, at, rowBytes);
                    x = at / is;
                    if (x >= width || !keep(before + x * was, now + x * is, seen[x]))
                        break;
                    at = (x + 1) * is;
                }
                if (x >= width)
                    continue;
                for (int at = rowBytes;;) {
                    at = LastDifference(before, now, (x + 1) * is, at);
                    last = at < (x + 1) * is ? x : at / is;
                    if (last == x || !keep(before + last * was, now + last * is, seen[last]))
                        break;
                    at = last * is;
                }
            } else {
                while (x < width && keep(before + x * was, now + x * is, seen[x]))
                    ++x;
                if (x == width)
                    continue;
                while (last > x && keep(before + last * was, now + last * is, seen[last]))
                    --last;
            }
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
        const std::uint8_t* now = current.Row(y);
        const std::uint8_t* before = first ? nullptr : previous->Row(y);
        const std::uint32_t* seen = first ? nullptr : shown + static_cast<std::size_t>(y) * w;
        for (int x = left; x <= right; ++x) {
            const std::uint8_t* px = now + x * is;
            out[0] = px[2];
            out[1] = px[1];
            out[2] = px[0];
            out[3] = first || !keep(before + x * was, px, seen[x]) ? 255 : 0;
            out += 4;
        }
    }
    return change;
}
