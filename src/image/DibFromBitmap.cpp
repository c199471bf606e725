#include "image/Dib.h"

#include <cstring>

namespace {

// 5-6-5 to 5-5-5: red stays in the top five bits, green loses its lowest bit.
inline std::uint16_t To555(std::uint16_t p) {
    return static_cast<std::uint16_t>(((p & 0xF800) >> 1) | ((p & 0x07C0) >> 1) | (p & 0x001F));
}

int DibBitCountForDepth(int depth) {
    switch (depth) {
    case 24:
    case 32:
        return 32;
    case 15:
    case 16:
        return 16;
    case 8:
        return 8;
    default:
        return 0;
    }
}

} // namespace

DibHandle DibFromBitmap(const ScreenBitmap* bitmap, std::uint32_t compression, std::uint16_t bitCount) {
    if (bitmap == nullptr || bitmap->pixels == nullptr)
        return {};
    const int ownBits = DibBitCountForDepth(bitmap->depth);
    if (bitCount == 0)
        bitCount = static_cast<std::uint16_t>(ownBits);
    // Only the screen's own depth is produced; converting to other depths is not needed here.
    if (ownBits == 0 || bitCount != ownBits || !DibSizeAllowed(bitmap->width, bitmap->height, bitCount))
        return {};

    DibHandle dib = DibCreate(bitmap->width, bitmap->height, bitCount, compression);
    if (!dib)
        return {};
    BitmapInfoHeader* header = DibHeader(dib);
    if (compression != 0) {
        // Room for compressed data, as the historical header rule has it.
        header->sizeImage = header->sizeImage * 3 / 2;
        if (!dib.Resize(40 + DibColorTableSize(header) + header->sizeImage))
            return {};
        header = DibHeader(dib);
    }
    if (bitCount == 8) {
        RgbQuad* colors = DibColors(dib);
        for (std::size_t i = 0; i < bitmap->colormap.size() && i < 256; ++i)
            colors[i] =
                RgbQuad{bitmap->colormap[i].blue, bitmap->colormap[i].green, bitmap->colormap[i].red, 0};
    }

    const std::size_t stride = static_cast<std::size_t>(DibRowStride(bitCount, bitmap->width));
    const std::size_t rowBytes = static_cast<std::size_t>(bitmap->width) * (bitCount / 8);
    std::uint8_t* bottom = DibPixels(dib.Data());
    for (int y = 0; y < bitmap->height; ++y) {
        // Screen rows come top-down; the DIB stores the bottom row first.
        const std::uint8_t* src = bitmap->pixels + static_cast<std::size_t>(y) * bitmap->stride;
        std::uint8_t* dst = bottom + static_cast<std::size_t>(bitmap->height - 1 - y) * stride;
        if (bitmap->depth == 16) {
            for (int x = 0; x < bitmap->width; ++x) {
                std::uint16_t p;
                std::memcpy(&p, src + 2 * x, 2);
                p = To555(p);
                std::memcpy(dst + 2 * x, &p, 2);
            }
        } else if (bitCount == 32) {
            // The fourth byte of a 32-bit screen pixel is padding that the server may leave
            // filled (around anti-aliased drawing); readers would take it for transparency.
            //   screen:  B G R ?   ->   frame:  B G R 0
            for (int x = 0; x < bitmap->width; ++x) {
                std::uint32_t p;
                std::memcpy(&p, src + 4 * x, 4);
                p &= 0x00FFFFFFu;
                std::memcpy(dst + 4 * x, &p, 4);
            }
        } else {
            std::memcpy(dst, src, rowBytes);
        }
    }
    return dib;
}
