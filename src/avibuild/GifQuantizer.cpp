#include "avibuild/GifQuantizer.h"

#include "avibuild/GifDither.h"

#include <algorithm>
#include <climits>
#include <iterator>
#include <libimagequant.h>
#include <memory>

namespace {

struct AttrFree {
    void operator()(liq_attr* p) const { liq_attr_destroy(p); }
};
struct HistogramFree {
    void operator()(liq_histogram* p) const { liq_histogram_destroy(p); }
};
struct ResultFree {
    void operator()(liq_result* p) const { liq_result_destroy(p); }
};

const Error kQuantizeFailed{"the colours of a frame could not be reduced", ErrorKind::Failed};

// The image with a palette of exactly its colours, when it has at most `limit` opaque ones (and
// the transparent entry besides, when some pixels are to be kept): nothing is lost and nothing
// needs dithering, which is the common case of a screen's changes (text, flat areas). False
// when there are more colours.
bool ExactImage(const std::uint8_t* rgba, std::size_t count, int limit, GifIndexedImage& out) {
    // Colours R G B as 24-bit keys, 512 slots: at most half full for 256 colours.
    constexpr unsigned kSlots = 512;
    constexpr std::uint32_t kEmpty = 0xFFFFFFFFu;
    std::uint32_t keys[kSlots];
    std::uint8_t entry[kSlots];
    std::fill(std::begin(keys), std::end(keys), kEmpty);
    out.palette.clear();
    out.transparent = -1;
    out.indexes.resize(count);
    std::uint32_t lastKey = kEmpty;
    std::uint8_t lastIndex = 0;
    for (std::size_t p = 0; p < count; ++p) {
        const std::uint8_t* px = rgba + p * 4;
        if (px[3] == 0) {
            if (out.transparent < 0) {
                if (static_cast<int>(out.palette.size()) >= limit)
                    return false;
                out.transparent = static_cast<int>(out.palette.size());
                out.palette.push_back(GifColor{});
            }
            out.indexes[p] = static_cast<std::uint8_t>(out.transparent);
            continue;
        }
        const std::uint32_t key =
            std::uint32_t{px[0]} | std::uint32_t{px[1]} << 8 | std::uint32_t{px[2]} << 16;
        if (key == lastKey) {
            out.indexes[p] = lastIndex;
            continue;
        }
        unsigned slot = ((key * 2654435761u) >> 23) & (kSlots - 1);
        while (keys[slot] != kEmpty && keys[slot] != key)
            slot = (slot + 1) & (kSlots - 1);
        if (keys[slot] == kEmpty) {
            if (static_cast<int>(out.palette.size()) >= limit)
                return false;
            keys[slot] = key;
            entry[slot] = static_cast<std::uint8_t>(out.palette.size());
            out.palette.push_back(GifColor{px[0], px[1], px[2]});
        }
        lastKey = key;
        lastIndex = entry[slot];
        out.indexes[p] = lastIndex;
    }
    return true;
}

// How often each opaque colour occurs, for the palette search: a screen's changes have far fewer
// colours than pixels, and the search then works on the colours alone.
std::vector<liq_histogram_entry> CountColours(const std::uint8_t* rgba, std::size_t count, bool& anyKept) {
    std::vector<std::uint32_t> keys(1024, 0xFFFFFFFFu);
    std::vector<std::uint32_t> counts(keys.size(), 0);
    std::size_t used = 0;
    anyKept = false;
    const auto slotOf = [&](std::uint32_t key) {
        const std::size_t mask = keys.size() - 1;
        std::size_t slot = ((key * 2654435761u) >> 8) & mask;
        while (keys[slot] != 0xFFFFFFFFu && keys[slot] != key)
            slot = (slot + 1) & mask;
        return slot;
    };
    std::uint32_t lastKey = 0xFFFFFFFFu;
    std::size_t lastSlot = 0;
    for (std::size_t p = 0; p < count; ++p) {
        const std::uint8_t* px = rgba + p * 4;
        if (px[3] == 0) {
            anyKept = true;
            continue;
        }
        const std::uint32_t key =
            std::uint32_t{px[0]} | std::uint32_t{px[1]} << 8 | std::uint32_t{px[2]} << 16;
        if (key == lastKey) {
            ++counts[lastSlot];
            continue;
        }
        std::size_t slot = slotOf(key);
        if (keys[slot] == 0xFFFFFFFFu) {
            if ((used + 1) * 2 > keys.size()) {
                // Twice the slots, the colours so far placed again.
                std::vector<std::uint32_t> oldKeys(keys.size() * 2, 0xFFFFFFFFu);
                std::vector<std::uint32_t> oldCounts(keys.size() * 2, 0);
                oldKeys.swap(keys);
                oldCounts.swap(counts);
                for (std::size_t i = 0; i < oldKeys.size(); ++i)
                    if (oldKeys[i] != 0xFFFFFFFFu) {
                        const std::size_t to = slotOf(oldKeys[i]);
                        keys[to] = oldKeys[i];
                        counts[to] = oldCounts[i];
                    }
                slot = slotOf(key);
            }
            keys[slot] = key;
            ++used;
        }
        ++counts[slot];
        lastKey = key;
        lastSlot = slot;
    }
    std::vector<liq_histogram_entry> entries;
    entries.reserve(used);
    for (std::size_t i = 0; i < keys.size(); ++i)
        if (keys[i] != 0xFFFFFFFFu)
            entries.push_back(liq_histogram_entry{liq_color{static_cast<unsigned char>(keys[i]),
                                                            static_cast<unsigned char>(keys[i] >> 8),
                                                            static_cast<unsigned char>(keys[i] >> 16), 255},
                                                  counts[i]});
    return entries;
}

} // namespace

Result<GifIndexedImage> QuantizeGifImage(const std::uint8_t* rgba, int width, int height,
                                         const GifQuantizeSettings& settings) {
    const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    {
        GifIndexedImage exact;
        if (ExactImage(rgba, count, std::clamp(settings.colors, 2, 256), exact))
            return exact;
    }
    std::unique_ptr<liq_attr, AttrFree> attr(liq_attr_create());
    if (!attr)
        return kQuantizeFailed;
    if (liq_set_max_colors(attr.get(), std::clamp(settings.colors, 2, 256)) != LIQ_OK ||
        liq_set_quality(attr.get(), settings.minQuality, settings.maxQuality) != LIQ_OK ||
        liq_set_speed(attr.get(), std::clamp(settings.speed, 1, 10)) != LIQ_OK)
        return kQuantizeFailed;
    bool anyKept = false;
    const std::vector<liq_histogram_entry> colours = CountColours(rgba, count, anyKept);
    std::unique_ptr<liq_histogram, HistogramFree> histogram(liq_histogram_create(attr.get()));
    if (!histogram || liq_histogram_add_colors(histogram.get(), attr.get(), colours.data(),
                                               static_cast<int>(colours.size()), 0) != LIQ_OK)
        return kQuantizeFailed;
    // Pixels to keep need the transparent entry, which is then one of the `colors`.
    if (anyKept && liq_histogram_add_fixed_color(histogram.get(), liq_color{0, 0, 0, 0}, 0) != LIQ_OK)
        return kQuantizeFailed;
    liq_result* raw = nullptr;
    if (liq_histogram_quantize(histogram.get(), attr.get(), &raw) != LIQ_OK || raw == nullptr)
        return kQuantizeFailed;
    std::unique_ptr<liq_result, ResultFree> result(raw);

    // The palette as the GIF stores it: the entries of (nearly) no opacity become the one
    // transparent entry; all others are opaque colours.
    const liq_palette* palette = liq_get_palette(result.get());
    GifIndexedImage out;
    out.palette.resize(palette->count);
    for (unsigned i = 0; i < palette->count; ++i) {
        const liq_color& c = palette->entries[i];
        out.palette[i] = GifColor{c.r, c.g, c.b};
        if (c.a < 128 && out.transparent < 0)
            out.transparent = static_cast<int>(i);
    }
    out.indexes.resize(count);
    DitherToPalette(rgba, width, height, out.palette, out.transparent, settings.dithering,
                    out.indexes.data());
    return out;
}
