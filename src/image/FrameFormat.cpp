/*
 * Chooses a stream's frame format from its first frame and converts other pictures into it.
 * StreamFormatFor widens palette formats to 24 bits and keeps 16-bit bit-field masks;
 * HasFrameFormat compares bit count, compression and, for bit fields, the 12 mask bytes after the
 * header. ConvertToFrameFormat reads the source through PictureLayout and writes either 16-bit
 * words field by field or expanded B G R X rows cut to 24 or 32 bits.
 */
#include "image/FrameFormat.h"

#include <array>
#include <cstring>
#include <vector>

#include "image/PixelRows.h"

namespace {

// The red, green and blue masks assumed for a 16-bit target without bit fields: 5-5-5.
constexpr std::uint32_t k555[3] = {0x7C00, 0x03E0, 0x001F};

} // namespace

FrameFormat StreamFormatFor(const BitmapInfoHeader& first, const std::uint8_t* colorTable) {
    FrameFormat f;
    f.bitCount = first.bitCount;
    // Only the 16-bit branch sets compression, so a 32-bit bit-field frame yields compression 0.
    if (first.bitCount <= 8) {
        f.bitCount = 24;
    } else if (first.bitCount == 16 && first.compression == kBiBitfields && colorTable != nullptr) {
        f.compression = kBiBitfields;
        std::memcpy(f.masks, colorTable, 12);
    }
    return f;
}

bool HasFrameFormat(const DibHandle& picture, const FrameFormat& format) {
    const BitmapInfoHeader* h = DibHeader(picture);
    if (h->bitCount != format.bitCount || h->compression != format.compression)
        return false;
    // Masks are read at offset 40, so the picture must carry an information header.
    return format.compression != kBiBitfields || std::memcmp(DibColors(picture), format.masks, 12) == 0;
}

DibHandle ConvertToFrameFormat(const DibHandle& picture, const FrameFormat& format) {
    const std::optional<PictureLayout> l = ReadLayout(picture);
    if (!l || !CanExpand(*l))
        return {};
    if (format.bitCount == 16 && l->bitCount != 16)
        return {};
    if (format.bitCount != 16 && format.bitCount != 24 && format.bitCount != 32)
        return {};
    // The new picture is zero-filled, so each row's padding stays 0 while only pixel bytes are
    // written below.
    DibHandle out = DibCreate(l->width, l->height, format.bitCount, format.compression);
    if (!out)
        return {};
    if (format.compression == kBiBitfields)
        std::memcpy(DibColors(out), format.masks, 12);
    std::uint32_t target[3];
    std::memcpy(target, format.compression == kBiBitfields ? format.masks : k555, 12);
    const std::array<std::uint32_t, 3> source = l->Masks();
    // A field wider than 16 bits in either set of masks makes the whole conversion fail.
    for (int c = 0; c < 3; ++c)
        if (MaskField(source[c]).bits > 16 || MaskField(target[c]).bits > 16)
            return {};

    const auto stride = static_cast<std::size_t>(DibRowStride(format.bitCount, l->width));
    std::vector<std::uint8_t> bgrx(static_cast<std::size_t>(l->width) * 4);
    std::uint8_t* rows = DibPixels(out.Data());
    for (int row = 0; row < l->height; ++row) {
        std::uint8_t* o = rows + static_cast<std::size_t>(row) * stride;
        if (format.bitCount == 16) {
            // Each field as an 8-bit level, then rounded to the target field's width.
            const std::uint8_t* in = l->MemoryRow(row);
            for (int x = 0; x < l->width; ++x) {
                // Pixels are assembled as little-endian words byte by byte, whatever the host
                // order.
                const std::uint32_t p = static_cast<std::uint32_t>(in[2 * x] | in[2 * x + 1] << 8);
                std::uint32_t w = 0;
                for (int c = 0; c < 3; ++c) {
                    const MaskField from(source[c]), to(target[c]);
                    const std::uint32_t top = (1u << to.bits) - 1;
                    // Example: for a 5-bit target (top 31), level 255 gives (7905 + 127) / 255 =
                    // 31 and level 128 gives (3968 + 127) / 255 = 16.
                    const std::uint32_t v = (from.Extract(p) * top + 127) / 255;
                    w |= (v << to.shift) & to.mask;
                }
                o[2 * x] = static_cast<std::uint8_t>(w);
                o[2 * x + 1] = static_cast<std::uint8_t>(w >> 8);
            }
            continue;
        }
        ExpandRow(*l, row, 0, l->width, bgrx.data());
        if (format.bitCount == 32) {
            std::memcpy(o, bgrx.data(), bgrx.size());
        } else {
            // 24-bit output keeps the first three bytes of each expanded pixel and drops the
            // fourth.
            for (int x = 0; x < l->width; ++x)
                std::memcpy(o + 3 * x, bgrx.data() + 4 * x, 3);
        }
    }
    return out;
}
