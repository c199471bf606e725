/*
 * Turns a packed DIB block into a checked PictureLayout and decodes its stored rows into 4-byte B
 * G R X pixels. ReadLayout reads either the 12-byte core header or an information header of at
 * least 40 bytes, checks that header, colour table and rows all fit in the block, and points
 * colors, masks and pixels into the block. ExpandRow then reads one stored row through those
 * pointers. It assumes ReadLayout succeeded and CanExpand returned true, and that row and columns
 * lie inside the picture.
 */
#include "image/PictureLayout.h"

#include <array>
#include <cstring>

#include "image/BitFields.h"

namespace {

// memcpy reads the four bytes at any alignment, in the machine's byte order.
std::uint32_t LoadU32(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

std::uint16_t LoadU16(const std::uint8_t* p) {
    std::uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

// 5-bit field value -> 0..255, so that 31 is white rather than 248.
constexpr std::array<std::uint8_t, 32> kWiden5 = [] {
    std::array<std::uint8_t, 32> t{};
    // The top three bits are repeated below the shifted value: v = 31 gives 248 | 7 = 255, v = 16
    // gives 128 | 4 = 132.
    for (int v = 0; v < 32; ++v)
        t[v] = static_cast<std::uint8_t>((v << 3) | (v >> 2));
    return t;
}();

} // namespace

// An index past the table gives an all-zero quad, which is black. Entries are 3 or 4 bytes apart
// by header kind, and only their first three bytes (B G R) are used.
RgbQuad PictureLayout::Color(int index) const {
    if (index >= colorCount)
        return {};
    const std::uint8_t* e = colors + static_cast<std::size_t>(index) * colorEntrySize;
    return RgbQuad{e[0], e[1], e[2], 0};
}

std::optional<PictureLayout> ReadLayout(const DibHandle& dib) {
    // Twelve bytes hold the size word and a whole core header, so both branches can read their
    // fields.
    if (!dib || dib.Size() < 12)
        return std::nullopt;
    const std::uint8_t* block = dib.Data();
    PictureLayout l;
    const std::uint32_t headerSize = LoadU32(block);
    std::size_t tableBytes = 0;
    if (headerSize == 12) {
        BitmapCoreHeader core;
        std::memcpy(&core, block, sizeof core);
        l.width = core.width;
        l.height = core.height;
        l.bitCount = core.bitCount;
        // A core header has no compression field, so compression keeps its default kBiRgb.
        l.colorEntrySize = 3;
    } else {
        // Only the BitmapInfoHeader fields are copied. A longer header's extra bytes are stepped
        // over through headerSize when the table offset is formed.
        if (headerSize < 40 || dib.Size() < headerSize)
            return std::nullopt;
        BitmapInfoHeader info;
        std::memcpy(&info, block, sizeof info);
        l.width = info.width;
        l.height = info.height;
        l.bitCount = info.bitCount;
        l.compression = info.compression;
    }
    if (!DibSizeAllowed(l.width, l.height, l.bitCount))
        return std::nullopt;
    tableBytes = static_cast<std::size_t>(DibColorTableSize(block));
    // With bit fields the table holds masks, not colours, so colorCount 0 makes every Color lookup
    // read black.
    l.colorCount = l.compression == kBiBitfields ? 0 : DibColorCount(block);
    l.stride = static_cast<std::size_t>(DibRowStride(l.bitCount, l.width));
    l.pixelOffset = headerSize + tableBytes;
    // The offset is compared first so that the unsigned subtraction cannot wrap. For example,
    // stride 12 and height 10 need 120 bytes after pixelOffset.
    if (dib.Size() < l.pixelOffset ||
        dib.Size() - l.pixelOffset < l.stride * static_cast<std::size_t>(l.height))
        return std::nullopt;
    // Colours and masks both start right after the header; which one applies depends on
    // compression.
    l.colors = block + headerSize;
    if (l.compression == kBiBitfields)
        l.masks = block + headerSize;
    l.pixels = block + l.pixelOffset;
    return l;
}

bool CanExpand(const PictureLayout& layout) {
    if (layout.compression == kBiRgb)
        return true;
    return layout.compression == kBiBitfields && (layout.bitCount == 16 || layout.bitCount == 32);
}

void ExpandRow(const PictureLayout& l, int row, int first, int count, std::uint8_t* bgrx) {
    const std::uint8_t* src = l.MemoryRow(row);
    auto put = [&bgrx](std::uint8_t b, std::uint8_t g, std::uint8_t r) {
        bgrx[0] = b;
        bgrx[1] = g;
        bgrx[2] = r;
        bgrx[3] = 0;
        bgrx += 4;
    };
    if (l.compression == kBiBitfields) {
        // The masks are read from the block on each call. A 16-bit mask of 0xF800 gives shift 11
        // and 5 bits.
        const MaskField red(LoadU32(l.masks)), green(LoadU32(l.masks + 4)), blue(LoadU32(l.masks + 8));
        for (int x = first; x < first + count; ++x) {
            // A 16-bit pixel is loaded as one little-endian word, so its fields are masked from a
            // single value.
            const std::uint32_t p = l.bitCount == 16 ? LoadU16(src + 2 * x) : LoadU32(src + 4 * x);
            put(blue.Extract(p), green.Extract(p), red.Extract(p));
        }
        return;
    }
    switch (l.bitCount) {
    case 32:
        for (int x = first; x < first + count; ++x)
            put(src[4 * x], src[4 * x + 1], src[4 * x + 2]);
        break;
    case 24:
        for (int x = first; x < first + count; ++x)
            put(src[3 * x], src[3 * x + 1], src[3 * x + 2]);
        break;
    case 16:
        for (int x = first; x < first + count; ++x) {
            const std::uint16_t p = LoadU16(src + 2 * x);
            // In 5-5-5 order blue is the low five bits, green the next five and red bits 10 to 14;
            // bit 15 is ignored.
            put(kWiden5[p & 31], kWiden5[(p >> 5) & 31], kWiden5[(p >> 10) & 31]);
        }
        break;
    default: {
        // Palette pixels are packed from the most significant bit: a 4-bit byte 0xAB holds
        // pixel A on the left and pixel B on the right.
        const int bits = l.bitCount;
        // For 1, 4 and 8 bits this gives 8, 2 and 1 pixels per byte.
        const int perByte = 8 / bits;
        const int mask = (1 << bits) - 1;
        for (int x = first; x < first + count; ++x) {
            // With 4 bits, x = 0 gives shift 4 (the high nibble) and x = 1 gives shift 0. With 1
            // bit, x = 0 gives shift 7.
            const int shift = 8 - bits * (x % perByte + 1);
            const RgbQuad c = l.Color((src[x / perByte] >> shift) & mask);
            put(c.blue, c.green, c.red);
        }
        break;
    }
    }
}
