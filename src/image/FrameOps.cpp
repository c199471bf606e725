#include "image/FrameOps.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <optional>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <vector>

#include "image/Dib.h"
#include "image/PixelRows.h"
#include "image/Resample.h"

namespace {

// Copies the colour table (or the bit-field masks) of `from` into a new picture made by DibCreate.
void CopyColorTable(const PictureLayout& from, DibHandle& to) {
    if (from.masks != nullptr) {
        std::memcpy(to.Data() + 40, from.masks, 12);
        return;
    }
    RgbQuad* colors = DibColors(to);
    for (int i = 0; i < from.colorCount; ++i)
        colors[i] = from.Color(i);
}

// Pixel `x` of a row of 1- or 4-bit pixels, packed from the most significant bit.
int GetPacked(const std::uint8_t* row, int bits, int x) {
    const int perByte = 8 / bits;
    const int shift = 8 - bits * (x % perByte + 1);
    return (row[x / perByte] >> shift) & ((1 << bits) - 1);
}

void SetPacked(std::uint8_t* row, int bits, int x, int value) {
    const int perByte = 8 / bits;
    const int shift = 8 - bits * (x % perByte + 1);
    const int mask = ((1 << bits) - 1) << shift;
    std::uint8_t& byte = row[x / perByte];
    byte = static_cast<std::uint8_t>((byte & ~mask) | ((value << shift) & mask));
}

// The layout of a picture whose rows can be moved about whole: uncompressed or bit fields.
std::optional<PictureLayout> MovableRows(const DibHandle& picture) {
    auto l = ReadLayout(picture);
    if (!l || (l->compression != kBiRgb && l->compression != kBiBitfields))
        return std::nullopt;
    return l;
}

// A new picture of the layout's size and format with its colour table or masks, for a caller that
// writes every byte of every row (padding included) itself.
DibHandle SameFormat(const PictureLayout& l) {
    DibHandle made = DibCreateUnfilled(l.width, l.height, l.bitCount, l.compression);
    if (made)
        CopyColorTable(l, made);
    return made;
}

} // namespace

DibHandle FlipVertical(const DibHandle& picture) {
    const auto l = MovableRows(picture);
    if (!l)
        return {};
    DibHandle flipped = SameFormat(*l);
    if (!flipped)
        return {};
    std::uint8_t* out = DibPixels(flipped.Data());
    for (int row = 0; row < l->height; ++row)
        std::memcpy(out + l->stride * static_cast<std::size_t>(l->height - 1 - row), l->MemoryRow(row),
                    l->stride);
    return flipped;
}

DibHandle SwapHalves(const DibHandle& picture) {
    const auto l = MovableRows(picture);
    if (!l || l->width / 2 == 0)
        return {};
    const int half = l->width / 2;
    // Every row is written whole below: the halves, the odd last pixel and the padding.
    DibHandle swapped = SameFormat(*l);
    if (!swapped)
        return {};
    std::uint8_t* out = DibPixels(swapped.Data());
    // A row "A B C D E" becomes "C D A B E": the odd last pixel stays where it is.
    if (l->bitCount >= 8) {
        const std::size_t run = static_cast<std::size_t>(l->bitCount / 8) * half;
        for (int row = 0; row < l->height; ++row) {
            const std::uint8_t* in = l->MemoryRow(row);
            std::uint8_t* o = out + l->stride * static_cast<std::size_t>(row);
            std::memcpy(o, in + run, run);
            std::memcpy(o + run, in, run);
            std::memcpy(o + 2 * run, in + 2 * run, l->stride - 2 * run);
        }
        return swapped;
    }
    // Pixels smaller than a byte: the halves need not start on a byte boundary, so they are
    // exchanged pixel by pixel into a copy of the row.
    for (int row = 0; row < l->height; ++row) {
        const std::uint8_t* in = l->MemoryRow(row);
        std::uint8_t* o = out + l->stride * static_cast<std::size_t>(row);
        std::memcpy(o, in, l->stride);
        for (int x = 0; x < half; ++x) {
            SetPacked(o, l->bitCount, x, GetPacked(in, l->bitCount, half + x));
            SetPacked(o, l->bitCount, half + x, GetPacked(in, l->bitCount, x));
        }
    }
    return swapped;
}

DibHandle CutStereoWindow(const DibHandle& picture, const StereoWindow& win, int frameWidth,
                          int frameHeight) {
    if ((win.x == 0 && win.y == 0 && win.w == 0) || win.w <= 0 || frameWidth == 0 || frameHeight == 0)
        return {};
    const auto l = ReadLayout(picture);
    if (!l || !CanExpand(*l))
        return {};
    // The window height that gives the pair (2w x dh) the frame's aspect ratio.
    const double dhExact = win.w / ((static_cast<double>(frameWidth) / frameHeight) * 0.5) + 0.5;
    if (!(dhExact >= 1.0 && dhExact < INT_MAX))
        return {};
    const int dh = static_cast<int>(dhExact);
    if (!DibSizeAllowed(2ll * win.w, dh, 32))
        return {};
    long long top = win.y;
    if (top + dh > l->height)
        top -= (top + dh - l->height) / 2;
    const long long rightX = static_cast<long long>(l->width / 2) + win.d + win.x;
    if (top < INT_MIN || rightX > INT_MAX || rightX < INT_MIN)
        return {};

    DibHandle canvas = DibCreate(2 * win.w, dh, 32);
    if (!canvas)
        return {};
    // 1:1 copies; whatever lies outside the picture stays black.
    const PixelRect leftSource{win.x, static_cast<int>(top), win.w, dh};
    const PixelRect rightSource{static_cast<int>(rightX), static_cast<int>(top), win.w, dh};
    if (!StretchDraw(canvas, {0, 0, win.w, dh}, picture, leftSource) ||
        !StretchDraw(canvas, {win.w, 0, win.w, dh}, picture, rightSource))
        return {};
    return canvas;
}

namespace {

// The blend of one channel, clamped: (current * (255 - a) + previous * a) / 256.
std::uint8_t BlendChannel(int current, int previous, long long a) {
    const long long v = (current * (255 - a) + previous * a) / 256;
    return static_cast<std::uint8_t>(std::clamp<long long>(v, 0, 255));
}

// 24- and 32-bit rows in the usual weight range: every sum fits in 16 bits and is not negative,
// so the division is a shift and the loop runs over plain bytes in 16-bit lanes.
// With `pixels32` the fourth byte of every 4-byte pixel is written as 0.
void BlendBytes(const std::uint8_t* prev, const std::uint8_t* cur, std::uint8_t* out, std::size_t n, int a,
                bool pixels32) {
    const auto ia = static_cast<std::uint16_t>(255 - a);
    const auto wa = static_cast<std::uint16_t>(a);
    std::size_t i = 0;
#if defined(__SSE2__)
    // Sixteen bytes at a time, widened to 16-bit lanes, where every product and sum fits.
    const __m128i zero = _mm_setzero_si128();
    const __m128i keep = _mm_set1_epi32(pixels32 ? 0x00FFFFFF : -1);
    const __m128i vi = _mm_set1_epi16(static_cast<short>(ia)), vw = _mm_set1_epi16(static_cast<short>(wa));
    for (; i + 16 <= n; i += 16) {
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cur + i));
        const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(prev + i));
        auto half = [&](__m128i cw, __m128i pw) {
            return _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(cw, vi), _mm_mullo_epi16(pw, vw)), 8);
        };
        const __m128i lo = half(_mm_unpacklo_epi8(c, zero), _mm_unpacklo_epi8(p, zero));
        const __m128i hi = half(_mm_unpackhi_epi8(c, zero), _mm_unpackhi_epi8(p, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_and_si128(_mm_packus_epi16(lo, hi), keep));
    }
#endif
    for (; i < n; ++i)
        out[i] = pixels32 && i % 4 == 3
                     ? 0
                     : static_cast<std::uint8_t>(static_cast<std::uint16_t>(cur[i] * ia + prev[i] * wa) >> 8);
}

// Clears the fourth byte of every 32-bit pixel of a row.
void ClearFourthBytes(std::uint8_t* row, int width) {
    for (int x = 0; x < width; ++x) {
        std::uint32_t p;
        std::memcpy(&p, row + 4 * x, 4);
        p &= 0x00FFFFFFu;
        std::memcpy(row + 4 * x, &p, 4);
    }
}

void BlendTrueColour(const PictureLayout& p, const PictureLayout& c, DibHandle& result, int weight) {
    std::uint8_t* out = DibPixels(result.Data());
    const int bytes = c.bitCount / 8;
    const std::size_t rowBytes = static_cast<std::size_t>(c.width) * bytes;
    const bool fast = weight >= 0 && weight <= 255;
    for (int row = 0; row < c.height; ++row) {
        const std::uint8_t* pr = p.MemoryRow(row);
        const std::uint8_t* cr = c.MemoryRow(row);
        std::uint8_t* o = out + c.stride * static_cast<std::size_t>(row);
        if (fast) {
            BlendBytes(pr, cr, o, rowBytes, weight, bytes == 4);
            continue;
        }
        for (std::size_t i = 0; i < rowBytes; ++i)
            o[i] = BlendChannel(cr[i], pr[i], weight);
        if (bytes == 4)
            ClearFourthBytes(o, c.width);
    }
}

// 16-bit 5-5-5 pixels: each field widened by a shift of 3, blended, and stored back shifted by 3.
void Blend16(const PictureLayout& p, const PictureLayout& c, DibHandle& result, int weight) {
    std::uint8_t* out = DibPixels(result.Data());
    for (int row = 0; row < c.height; ++row) {
        const std::uint8_t* pr = p.MemoryRow(row);
        const std::uint8_t* cr = c.MemoryRow(row);
        std::uint8_t* o = out + c.stride * static_cast<std::size_t>(row);
        for (int x = 0; x < c.width; ++x) {
            std::uint16_t pw, cw;
            std::memcpy(&pw, pr + 2 * x, 2);
            std::memcpy(&cw, cr + 2 * x, 2);
            std::uint16_t w = 0;
            for (int shift : {0, 5, 10}) {
                const int pv = Widen5<Widening::ShiftBy3>(pw >> shift);
                const int cv = Widen5<Widening::ShiftBy3>(cw >> shift);
                w = static_cast<std::uint16_t>(w | ((BlendChannel(cv, pv, weight) >> 3) << shift));
            }
            std::memcpy(o + 2 * x, &w, 2);
        }
    }
}

// Palette pictures: the blended colour of each pair of entries is matched to the nearest entry of
// the current picture's colour table, which the result keeps. Pairs are matched once, when first
// met.
void Blend8(const PictureLayout& p, const PictureLayout& c, DibHandle& result, int weight) {
    CopyColorTable(c, result);
    std::array<RgbQuad, 256> table{};
    for (int i = 0; i < 256; ++i)
        table[static_cast<std::size_t>(i)] = c.Color(i);
    std::vector<int> pairs(65536, -1);
    auto nearest = [&](int prevIndex, int curIndex) {
        const RgbQuad pc = p.Color(prevIndex), cc = c.Color(curIndex);
        const int b = BlendChannel(cc.blue, pc.blue, weight);
        const int g = BlendChannel(cc.green, pc.green, weight);
        const int r = BlendChannel(cc.red, pc.red, weight);
        int best = 0, bestDistance = INT_MAX;
        for (int i = 0; i < c.colorCount; ++i) {
            const RgbQuad& e = table[static_cast<std::size_t>(i)];
            const int d =
                (e.blue - b) * (e.blue - b) + (e.green - g) * (e.green - g) + (e.red - r) * (e.red - r);
            if (d < bestDistance) {
                bestDistance = d;
                best = i;
            }
        }
        return best;
    };
    std::uint8_t* out = DibPixels(result.Data());
    for (int row = 0; row < c.height; ++row) {
        const std::uint8_t* pr = p.MemoryRow(row);
        const std::uint8_t* cr = c.MemoryRow(row);
        std::uint8_t* o = out + c.stride * static_cast<std::size_t>(row);
        for (int x = 0; x < c.width; ++x) {
            int& slot = pairs[static_cast<std::size_t>(pr[x]) << 8 | cr[x]];
            if (slot < 0)
                slot = nearest(pr[x], cr[x]);
            o[x] = static_cast<std::uint8_t>(slot);
        }
    }
}

} // namespace

DibHandle BlendFrames(const DibHandle& previous, const DibHandle& current, int weight) {
    const auto p = ReadLayout(previous);
    const auto c = ReadLayout(current);
    if (!p || !c || p->bitCount < 8 || p->compression != kBiRgb || c->compression != kBiRgb)
        return {};
    if (p->bitCount != c->bitCount || p->width != c->width || p->height != c->height)
        return {};
    // Every pixel of the result is written below.
    DibHandle result = DibCreateUnfilled(c->width, c->height, c->bitCount);
    if (!result)
        return {};
    switch (c->bitCount) {
    case 8:
        Blend8(*p, *c, result, weight);
        break;
    case 16:
        Blend16(*p, *c, result, weight);
        break;
    default:
        BlendTrueColour(*p, *c, result, weight);
        break;
    }
    return result;
}

DibHandle ConvertTo24Bit(const DibHandle& picture) {
    const auto l = ReadLayout(picture);
    if (!l || l->bitCount != 32 || l->compression != kBiRgb)
        return {};
    DibHandle result = DibCreateUnfilled(l->width, l->height, 24);
    if (!result)
        return {};
    std::uint8_t* out = DibPixels(result.Data());
    const std::size_t outStride = static_cast<std::size_t>(DibRowStride(24, l->width));
    for (int row = 0; row < l->height; ++row) {
        const std::uint8_t* in = l->MemoryRow(row);
        std::uint8_t* o = out + outStride * static_cast<std::size_t>(row);
        for (int x = 0; x < l->width; ++x, in += 4, o += 3) {
            o[0] = in[0];
            o[1] = in[1];
            o[2] = in[2];
        }
    }
    return result;
}
