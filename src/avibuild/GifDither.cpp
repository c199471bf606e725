#include "avibuild/GifDither.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>

namespace {

// The summed channel difference to a neighbour above which a pixel is on an edge. On the screen
// recording of the benchmark, 16 gave 1.2 dB more than dithering everywhere, in a 3 % smaller file.
constexpr int kEdge = 16;

// The nearest opaque palette colour, remembered for each colour asked about: a screen's pixels
// repeat few colours, so most questions are answered from the cache.
class NearestColour {
  public:
    NearestColour(const std::vector<GifColor>& palette, int transparent) : palette_(palette) {
        for (std::size_t i = 0; i < palette.size(); ++i)
            if (static_cast<int>(i) != transparent)
                opaque_.push_back(static_cast<std::uint8_t>(i));
        std::fill(std::begin(keys_), std::end(keys_), 0xFFFFFFFFu);
    }

    std::uint8_t Find(int r, int g, int b) {
        const std::uint32_t key = std::uint32_t(r) | std::uint32_t(g) << 8 | std::uint32_t(b) << 16;
        const std::uint32_t slot = (key * 2654435761u) >> (32 - kBits);
        if (keys_[slot] == key)
            return values_[slot];
        int best = INT_MAX;
        std::uint8_t index = opaque_.empty() ? 0 : opaque_[0];
        for (const std::uint8_t i : opaque_) {
            const GifColor& c = palette_[i];
            const int dr = r - c.red, dg = g - c.green, db = b - c.blue;
            const int d = dr * dr + dg * dg + db * db;
            if (d < best) {
                best = d;
                index = i;
            }
        }
        keys_[slot] = key;
        values_[slot] = index;
        return index;
    }

  private:
    static constexpr int kBits = 14;
    const std::vector<GifColor>& palette_;
    std::vector<std::uint8_t> opaque_;
    std::uint32_t keys_[1 << kBits];
    std::uint8_t values_[1 << kBits] = {};
};

// True where the pixel differs sharply from a neighbour (text, the border of a window): error
// handed on from there would scatter dots along the edge, where no gradient needs them.
bool OnEdge(const std::uint8_t* rgba, int width, int height, int x, int y) {
    const std::uint8_t* px = rgba + (static_cast<std::size_t>(y) * width + x) * 4;
    const auto far = [px](const std::uint8_t* other) {
        return std::abs(px[0] - other[0]) + std::abs(px[1] - other[1]) + std::abs(px[2] - other[2]) > kEdge;
    };
    const std::size_t stride = static_cast<std::size_t>(width) * 4;
    return (x > 0 && far(px - 4)) || (x + 1 < width && far(px + 4)) || (y > 0 && far(px - stride)) ||
           (y + 1 < height && far(px + stride));
}

// The most error a pixel passes on, per channel.
constexpr int kMaxError = 48;

} // namespace

void DitherToPalette(const std::uint8_t* rgba, int width, int height, const std::vector<GifColor>& palette,
                     int transparent, float level, std::uint8_t* indexes) {
    auto nearest = std::make_unique<NearestColour>(palette, transparent);
    // Errors in 1/16 levels for this row and the next, with a pixel of room on either side.
    const int scale = static_cast<int>(std::clamp(level, 0.0f, 1.0f) * 16.0f + 0.5f);
    std::vector<int> rows(static_cast<std::size_t>(width + 2) * 3 * 2, 0);
    int* here = rows.data() + 3;
    int* below = rows.data() + (width + 2) * 3 + 3;
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* in = rgba + static_cast<std::size_t>(y) * width * 4;
        std::uint8_t* out = indexes + static_cast<std::size_t>(y) * width;
        for (int x = 0; x < width; ++x) {
            const std::uint8_t* px = in + x * 4;
            int* e = here + x * 3;
            if (px[3] == 0) {
                out[x] = static_cast<std::uint8_t>(transparent);
                continue;
            }
            int want[3];
            for (int c = 0; c < 3; ++c)
                want[c] = std::clamp(px[c] + (e[c] >= 0 ? (e[c] + 8) >> 4 : -((-e[c] + 8) >> 4)), 0, 255);
            const std::uint8_t index = nearest->Find(want[0], want[1], want[2]);
            out[x] = index;
            const GifColor& got = palette[index];
            const int have[3] = {got.red, got.green, got.blue};
            // Nothing to hand on where the colour was met (flat areas, text in palette colours),
            // which spares the edge test there.
            if (scale == 0 || (want[0] == have[0] && want[1] == have[1] && want[2] == have[2]) ||
                OnEdge(rgba, width, height, x, y))
                continue;
            for (int c = 0; c < 3; ++c) {
                const int err = std::clamp(want[c] - have[c], -kMaxError, kMaxError) * scale / 16;
                // 7/16 right, 3/16 below left, 5/16 below, 1/16 below right (in 1/16 units: err * k).
                e[3 + c] += err * 7;
                below[(x - 1) * 3 + c] += err * 3;
                below[x * 3 + c] += err * 5;
                below[(x + 1) * 3 + c] += err;
            }
        }
        std::swap(here, below);
        std::fill(below - 3, below + (width + 1) * 3, 0);
    }
}
