#include "image/Resample.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "image/PictureLayout.h"

namespace {

// Weights are fixed point with 14 fraction bits; the weights of one destination pixel add up to
// exactly kOne, so a flat area keeps its colour exactly.
constexpr int kWeightBits = 14;
constexpr std::uint32_t kOne = 1u << kWeightBits;
// The vertical pass keeps 8 fraction bits per channel (8.8 fixed point in 16 bits).
constexpr int kInterBits = 8;

// The source pixels that one destination pixel averages, as a run in a shared tap list.
struct TapSpan {
    int first = 0; // index into Taps::index / Taps::weight
    int count = 0;
};

// For each destination pixel along one axis, the source pixels it covers and their weights.
// Destination pixel j covers the source interval [start + j * step, start + (j + 1) * step).
// Source pixels outside [0, limit) are black and are left out (their weight is simply lost).
struct Taps {
    std::vector<TapSpan> spans;
    std::vector<int> index;
    std::vector<std::uint32_t> weight;
    int lowest = 0;  // smallest source index used
    int highest = 0; // one past the largest source index used

    Taps(double start, double step, int firstDest, int count, int limit) {
        spans.resize(static_cast<std::size_t>(count));
        lowest = limit;
        highest = 0;
        for (int j = 0; j < count; ++j) {
            const double a = start + (firstDest + j) * step;
            const double b = a + step;
            TapSpan& span = spans[static_cast<std::size_t>(j)];
            span.first = static_cast<int>(index.size());
            // Cumulative rounding: the weight of a pixel is the rounded share up to its right
            // edge minus the rounded share up to its left edge, so the weights sum to kOne.
            // Only pixels inside [0, limit) are visited, however far the interval reaches.
            auto shareUpTo = [a, b, step](double edge) {
                const double share = (std::min(b, edge) - a) / step;
                return static_cast<std::uint32_t>(std::lround(std::clamp(share, 0.0, 1.0) * kOne));
            };
            const double firstPixel = std::max(std::floor(a), 0.0);
            const double endPixel = std::min(std::ceil(b), static_cast<double>(limit));
            std::uint32_t before = shareUpTo(firstPixel);
            for (int i = static_cast<int>(firstPixel); i < endPixel; ++i) {
                const std::uint32_t upTo = shareUpTo(i + 1.0);
                const std::uint32_t w = upTo - before;
                before = upTo;
                if (w == 0)
                    continue;
                index.push_back(i);
                weight.push_back(w);
                lowest = std::min(lowest, i);
                highest = std::max(highest, i + 1);
            }
            span.count = static_cast<int>(index.size()) - span.first;
        }
        if (highest <= lowest)
            lowest = highest = 0;
    }
};

// Hands out source rows as B G R or B G R X bytes: straight from the picture for uncompressed
// 24- and 32-bit pictures, otherwise decoded into a small ring of rows. The vertical pass asks for
// rows in rising order and never needs more than `ringSize` at once.
class RowSource {
  public:
    RowSource(const PictureLayout& layout, int firstColumn, int columns, int ringSize)
        : layout_(layout), first_(firstColumn), columns_(columns) {
        direct_ = layout.compression == kBiRgb && (layout.bitCount == 24 || layout.bitCount == 32);
        channels_ = layout.bitCount == 24 && direct_ ? 3 : 4;
        if (!direct_) {
            ring_.assign(static_cast<std::size_t>(ringSize) * columns * 4, 0);
            tags_.assign(static_cast<std::size_t>(ringSize), -1);
        }
    }
    int Channels() const { return channels_; }
    // Top-down row y, starting at the first column asked for.
    const std::uint8_t* Row(int y) {
        const int stored = layout_.height - 1 - y;
        if (direct_)
            return layout_.MemoryRow(stored) + static_cast<std::size_t>(first_) * channels_;
        const std::size_t slot = static_cast<std::size_t>(y) % tags_.size();
        std::uint8_t* out = ring_.data() + slot * columns_ * 4;
        if (tags_[slot] != y) {
            ExpandRow(layout_, stored, first_, columns_, out);
            tags_[slot] = y;
        }
        return out;
    }

  private:
    const PictureLayout& layout_;
    int first_;
    int columns_;
    bool direct_ = false;
    int channels_ = 4;
    std::vector<std::uint8_t> ring_;
    std::vector<int> tags_;
};

// Clips the destination interval [d, d + n) to [0, limit); returns the first index and count.
void ClipAxis(int d, int n, int limit, int& first, int& count) {
    const long long lo = std::max<long long>(d, 0);
    const long long hi = std::min<long long>(static_cast<long long>(d) + n, limit);
    first = static_cast<int>(lo);
    count = hi > lo ? static_cast<int>(hi - lo) : 0;
}

} // namespace

bool StretchDraw(DibHandle& canvas, const PixelRect& destRect, const DibHandle& source,
                 const PixelRect& sourceRect) {
    const auto dst = ReadLayout(canvas);
    const auto src = ReadLayout(source);
    if (!dst || !src || dst->bitCount != 32 || dst->compression != kBiRgb || !CanExpand(*src))
        return false;
    if (destRect.width <= 0 || destRect.height <= 0 || sourceRect.width <= 0 || sourceRect.height <= 0)
        return false;

    int x0, nx, y0, ny;
    ClipAxis(destRect.x, destRect.width, dst->width, x0, nx);
    ClipAxis(destRect.y, destRect.height, dst->height, y0, ny);
    if (nx == 0 || ny == 0)
        return true;

    const double stepX = static_cast<double>(sourceRect.width) / destRect.width;
    const double stepY = static_cast<double>(sourceRect.height) / destRect.height;
    const Taps cols(sourceRect.x, stepX, x0 - destRect.x, nx, src->width);
    const Taps rows(sourceRect.y, stepY, y0 - destRect.y, ny, src->height);

    const int firstColumn = cols.lowest;
    const int columns = cols.highest - cols.lowest;
    // Every destination row needs at most ceil(stepY) + 1 source rows.
    const int ringRows = static_cast<int>(std::min(std::ceil(stepY) + 2.0, static_cast<double>(src->height)));
    RowSource rowSource(*src, firstColumn, std::max(columns, 1), ringRows);
    const int channels = rowSource.Channels();
    const std::size_t span = static_cast<std::size_t>(columns) * channels;
    std::vector<std::uint32_t> acc(span);
    std::vector<std::uint16_t> inter(span);

    std::uint8_t* const canvasPixels = canvas.Data() + dst->pixelOffset;
    for (int j = 0; j < ny; ++j) {
        std::uint8_t* out = canvasPixels +
                            dst->stride * static_cast<std::size_t>(dst->height - 1 - (y0 + j)) +
                            static_cast<std::size_t>(x0) * 4;
        const TapSpan& rs = rows.spans[static_cast<std::size_t>(j)];
        // Vertical pass: a weighted sum of whole source rows, kept in 8.8 fixed point.
        std::fill(acc.begin(), acc.end(), 0u);
        for (int t = rs.first; t < rs.first + rs.count; ++t) {
            const std::uint8_t* in = rowSource.Row(rows.index[static_cast<std::size_t>(t)]);
            const std::uint32_t w = rows.weight[static_cast<std::size_t>(t)];
            std::uint32_t* a = acc.data();
            for (std::size_t i = 0; i < span; ++i)
                a[i] += w * in[i];
        }
        constexpr std::uint32_t kInterRound = 1u << (kWeightBits - kInterBits - 1);
        for (std::size_t i = 0; i < span; ++i)
            inter[i] = static_cast<std::uint16_t>((acc[i] + kInterRound) >> (kWeightBits - kInterBits));

        // Horizontal pass: each destination pixel is a weighted sum of intermediate pixels.
        constexpr int kShift = kWeightBits + kInterBits;
        constexpr std::uint32_t kRound = 1u << (kShift - 1);
        for (int i = 0; i < nx; ++i) {
            const TapSpan& cs = cols.spans[static_cast<std::size_t>(i)];
            std::uint32_t b = kRound, g = kRound, r = kRound;
            for (int t = cs.first; t < cs.first + cs.count; ++t) {
                const std::uint16_t* p =
                    inter.data() +
                    static_cast<std::size_t>(cols.index[static_cast<std::size_t>(t)] - firstColumn) *
                        channels;
                const std::uint32_t w = cols.weight[static_cast<std::size_t>(t)];
                b += w * p[0];
                g += w * p[1];
                r += w * p[2];
            }
            out[0] = static_cast<std::uint8_t>(std::min<std::uint32_t>(b >> kShift, 255));
            out[1] = static_cast<std::uint8_t>(std::min<std::uint32_t>(g >> kShift, 255));
            out[2] = static_cast<std::uint8_t>(std::min<std::uint32_t>(r >> kShift, 255));
            out[3] = 0;
            out += 4;
        }
    }
    return true;
}

namespace {

// round(v) as the frame geometry defines it: v + 0.5, truncated toward zero.
int RoundHalfUp(double v) {
    return static_cast<int>(v + 0.5);
}

struct FrameGeometry {
    int canvasWidth = 0;
    int canvasHeight = 0;
    PixelRect draw; // where the whole picture (or, in stereo, the left view) goes
};

FrameGeometry PlaceInFrame(int sw, int sh, int tw, int th, int mode, bool stereo) {
    FrameGeometry g;
    if (mode == kResizeStretch) {
        g.canvasWidth = tw;
        g.canvasHeight = th;
        g.draw = {0, 0, tw, th};
        return g;
    }
    const double aspect = static_cast<double>(sw) / sh;
    const bool letterbox = mode == kResizeLetterbox;
    int dw, dh, xOffset = 0, yOffset = 0;
    if (static_cast<double>(tw) / th > aspect) {
        // The source is relatively taller: full height, bars left and right.
        dh = th;
        dw = RoundHalfUp(th * aspect);
        if (dw == tw - 1)
            dw = tw;
        dw = std::max(dw, 1);
        if (letterbox)
            xOffset = stereo ? (tw - dw) / 4 : (tw - dw) / 2;
    } else {
        // The source is relatively wider or of the same shape: full width, bars top and bottom.
        dw = tw;
        dh = RoundHalfUp(tw / aspect);
        if (dh == th - 1)
            dh = th;
        dh = std::max(dh, 1);
        if (letterbox)
            yOffset = (th - dh) / 2;
    }
    g.canvasWidth = letterbox ? tw : dw;
    g.canvasHeight = letterbox ? th : dh;
    g.draw = {xOffset, yOffset, dw, dh};
    return g;
}

void FillCanvas(DibHandle& canvas, const RgbQuad& colour) {
    const auto l = ReadLayout(canvas);
    std::uint8_t* p = canvas.Data() + l->pixelOffset;
    const std::size_t pixels = l->stride / 4 * static_cast<std::size_t>(l->height);
    for (std::size_t i = 0; i < pixels; ++i, p += 4) {
        p[0] = colour.blue;
        p[1] = colour.green;
        p[2] = colour.red;
        p[3] = 0;
    }
}

} // namespace

DibHandle ResizeToFrame(const DibHandle& source, int targetWidth, int targetHeight, int resizeMode,
                        const RgbQuad* fill, int stereo) {
    const auto src = ReadLayout(source);
    if (!src || !CanExpand(*src) || targetWidth <= 0 || targetHeight <= 0)
        return {};
    const bool letterbox = resizeMode == kResizeLetterbox;
    const bool stereoHalves = letterbox && stereo != 0;
    const FrameGeometry g =
        PlaceInFrame(src->width, src->height, targetWidth, targetHeight, resizeMode, stereoHalves);

    DibHandle canvas = DibCreate(g.canvasWidth, g.canvasHeight, 32);
    if (!canvas)
        return {};
    // A fresh canvas is already black; only other bar colours need painting.
    if (letterbox && fill != nullptr && (fill->red | fill->green | fill->blue) != 0)
        FillCanvas(canvas, *fill);

    if (!stereoHalves) {
        StretchDraw(canvas, g.draw, source, {0, 0, src->width, src->height});
        return canvas;
    }
    // Each eye's view is centred in its own half of the frame:
    //   +-----------+-----------+
    //   | |  left | | |  right| |
    //   +-----------+-----------+
    const int half = src->width / 2;
    const PixelRect left{g.draw.x, g.draw.y, g.draw.width / 2, g.draw.height};
    const PixelRect right{targetWidth / 2 + g.draw.x, g.draw.y, g.draw.width / 2, g.draw.height};
    if (half > 0 && left.width > 0) {
        StretchDraw(canvas, left, source, {0, 0, half, src->height});
        StretchDraw(canvas, right, source, {half, 0, half, src->height});
    }
    return canvas;
}

void ApplyFrameSize(DibHandle& picture, int frameWidth, int frameHeight, const FrameOptions& options) {
    if (frameWidth == 0 || frameHeight == 0)
        return;
    const RgbQuad black{};
    DibHandle resized =
        ResizeToFrame(picture, frameWidth, frameHeight, options.resizeMode, &black, options.stereo);
    if (resized)
        picture = std::move(resized);
}
