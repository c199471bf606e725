#include "avibuild/ui/PreviewImage.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

#include "image/Dib.h"

namespace {

// The facts about a block that sampling needs, read once and checked against its size.
struct DibLayout {
    int width = 0;
    int height = 0; // always positive
    bool topDown = false;
    int bitCount = 0;
    std::uint32_t masks[3] = {}; // red, green, blue for 16 and 32 bits
    std::vector<QRgb> palette;   // for 1, 4 and 8 bits
    const std::uint8_t* rows = nullptr;
    std::int64_t stride = 0;
};

std::uint32_t ReadU32(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

bool ReadLayout(const DibHandle& dib, DibLayout& layout) {
    const std::uint8_t* block = dib.Data();
    std::size_t size = dib.Size();
    if (block == nullptr || size < sizeof(BitmapCoreHeader))
        return false;
    std::uint32_t headerSize = ReadU32(block);
    std::uint32_t compression = kBiRgb;
    bool core = headerSize == sizeof(BitmapCoreHeader);
    if (core) {
        BitmapCoreHeader h;
        std::memcpy(&h, block, sizeof h);
        layout.width = h.width;
        layout.height = h.height;
        layout.bitCount = h.bitCount;
    } else {
        if (headerSize < sizeof(BitmapInfoHeader) || size < sizeof(BitmapInfoHeader))
            return false;
        BitmapInfoHeader h;
        std::memcpy(&h, block, sizeof h);
        layout.width = h.width;
        layout.topDown = h.height < 0;
        layout.height = h.height < 0 ? -static_cast<std::int64_t>(h.height) : h.height;
        layout.bitCount = h.bitCount;
        compression = h.compression;
    }
    if (layout.width < 1 || layout.height < 1 || layout.height > (1 << 30))
        return false;
    int table = DibColorTableSize(block);
    std::size_t pixelsAt = headerSize + static_cast<std::size_t>(table);
    if (pixelsAt > size)
        return false;

    switch (layout.bitCount) {
    case 1:
    case 4:
    case 8: {
        if (compression != kBiRgb)
            return false;
        int entry = core ? 3 : 4;
        const std::uint8_t* colors = block + headerSize;
        for (int i = 0; i < table / entry; ++i) {
            const std::uint8_t* c = colors + i * entry;
            layout.palette.push_back(qRgb(c[2], c[1], c[0]));
        }
        break;
    }
    case 16:
    case 32:
        if (compression == kBiBitfields && !core) {
            for (int i = 0; i < 3; ++i)
                layout.masks[i] = ReadU32(block + headerSize + 4 * i);
        } else if (compression == kBiRgb) {
            // Plain 16-bit pixels are 5-5-5; plain 32-bit pixels are B G R X.
            bool sixteen = layout.bitCount == 16;
            layout.masks[0] = sixteen ? 0x7C00u : 0xFF0000u;
            layout.masks[1] = sixteen ? 0x03E0u : 0x00FF00u;
            layout.masks[2] = sixteen ? 0x001Fu : 0x0000FFu;
        } else {
            return false;
        }
        break;
    case 24:
        if (compression != kBiRgb)
            return false;
        break;
    default:
        return false;
    }
    layout.stride = DibRowStride(layout.bitCount, layout.width);
    if (static_cast<std::uint64_t>(layout.stride) * static_cast<std::uint64_t>(layout.height) >
        size - pixelsAt)
        return false;
    layout.rows = block + pixelsAt;
    return true;
}

// One channel of a bit-field pixel, stretched to 0..255.
int Channel(std::uint32_t pixel, std::uint32_t mask) {
    if (mask == 0)
        return 0;
    int shift = std::countr_zero(mask);
    int bits = std::popcount(mask);
    std::uint32_t value = (pixel & mask) >> shift;
    std::uint32_t maximum = mask >> shift;
    if (bits >= 8 && maximum == 255u)
        return static_cast<int>(value);
    return static_cast<int>((static_cast<std::uint64_t>(value) * 255 + maximum / 2) / maximum);
}

QRgb PaletteColor(const DibLayout& layout, unsigned index) {
    return index < layout.palette.size() ? layout.palette[index] : qRgb(0, 0, 0);
}

// The colour of pixel x in `row` (the start of one pixel row).
QRgb PixelAt(const DibLayout& layout, const std::uint8_t* row, int x) {
    switch (layout.bitCount) {
    case 1:
        return PaletteColor(layout, (row[x >> 3] >> (7 - (x & 7))) & 1u);
    case 4:
        return PaletteColor(layout, (x & 1) ? row[x >> 1] & 0x0Fu : row[x >> 1] >> 4);
    case 8:
        return PaletteColor(layout, row[x]);
    case 16: {
        std::uint32_t p =
            static_cast<std::uint32_t>(row[2 * x]) | (static_cast<std::uint32_t>(row[2 * x + 1]) << 8);
        return qRgb(Channel(p, layout.masks[0]), Channel(p, layout.masks[1]), Channel(p, layout.masks[2]));
    }
    case 24:
        return qRgb(row[3 * x + 2], row[3 * x + 1], row[3 * x]);
    default: {
        std::uint32_t p = ReadU32(row + 4 * static_cast<std::size_t>(x));
        return qRgb(Channel(p, layout.masks[0]), Channel(p, layout.masks[1]), Channel(p, layout.masks[2]));
    }
    }
}

} // namespace

bool PreviewPictureSize(const DibHandle& dib, int& width, int& height) {
    DibLayout layout;
    if (!ReadLayout(dib, layout))
        return false;
    width = layout.width;
    height = layout.height;
    return true;
}

QImage ScaleDibForPreview(const DibHandle& dib, int w, int h) {
    DibLayout layout;
    if (w < 1 || h < 1 || !ReadLayout(dib, layout))
        return QImage();
    QImage image(w, h, QImage::Format_RGB32);
    if (image.isNull())
        return image;
    // Target pixel i takes the source pixel under its centre: (2i + 1) * source / (2 * target).
    std::vector<int> columns(static_cast<std::size_t>(w));
    for (int x = 0; x < w; ++x)
        columns[x] = static_cast<int>((2 * std::int64_t{x} + 1) * layout.width / (2 * std::int64_t{w}));
    for (int y = 0; y < h; ++y) {
        int sourceY = static_cast<int>((2 * std::int64_t{y} + 1) * layout.height / (2 * std::int64_t{h}));
        // Rows are stored bottom-up unless the header's height was negative.
        int stored = layout.topDown ? sourceY : layout.height - 1 - sourceY;
        const std::uint8_t* row = layout.rows + stored * layout.stride;
        QRgb* out = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < w; ++x)
            out[x] = PixelAt(layout, row, columns[x]);
    }
    return image;
}
