#pragma once
// Small helpers for the image tests: making pictures and reading and writing single pixels.
// Coordinates are those of the picture as seen: (0, 0) is the top-left pixel, y grows downwards
// (the rows themselves are stored bottom-up).

#include <cstdint>
#include <cstring>

#include "image/Dib.h"

// 0xRRGGBB, the way the tests write colours.
constexpr std::uint32_t Rgb(int r, int g, int b) {
    return static_cast<std::uint32_t>(r) << 16 | static_cast<std::uint32_t>(g) << 8 |
           static_cast<std::uint32_t>(b);
}

inline std::uint8_t* PixelRow(DibHandle& dib, int y) {
    const BitmapInfoHeader* h = DibHeader(dib);
    return DibPixels(dib.Data()) + DibRowStride(h->bitCount, h->width) * (h->height - 1 - y);
}

// The stored value of a pixel: the palette index (1, 4, 8 bits), the 16-bit word, 0xRRGGBB for
// 24 bits, 0xXXRRGGBB for 32 bits.
inline std::uint32_t GetPixel(const DibHandle& dib, int x, int y) {
    const int bits = DibHeader(dib)->bitCount;
    const std::uint8_t* row = PixelRow(const_cast<DibHandle&>(dib), y);
    if (bits < 8) {
        const int perByte = 8 / bits;
        return (row[x / perByte] >> (8 - bits * (x % perByte + 1))) & ((1u << bits) - 1);
    }
    std::uint32_t v = 0;
    std::memcpy(&v, row + x * bits / 8, static_cast<std::size_t>(bits / 8));
    return v;
}

inline void SetPixel(DibHandle& dib, int x, int y, std::uint32_t value) {
    const int bits = DibHeader(dib)->bitCount;
    std::uint8_t* row = PixelRow(dib, y);
    if (bits < 8) {
        const int perByte = 8 / bits;
        const int shift = 8 - bits * (x % perByte + 1);
        const std::uint32_t mask = ((1u << bits) - 1) << shift;
        row[x / perByte] = static_cast<std::uint8_t>((row[x / perByte] & ~mask) | ((value << shift) & mask));
        return;
    }
    std::memcpy(row + x * bits / 8, &value, static_cast<std::size_t>(bits / 8));
}

// A picture whose every pixel holds `value`.
inline DibHandle UniformPicture(int width, int height, int bits, std::uint32_t value) {
    DibHandle dib = DibCreate(width, height, bits);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            SetPixel(dib, x, y, value);
    return dib;
}

// A side-by-side pair: the left half holds `left`, the right half `right` (and an odd last
// column holds `right` too).
inline DibHandle PairPicture(int width, int height, int bits, std::uint32_t left, std::uint32_t right) {
    DibHandle dib = UniformPicture(width, height, bits, right);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width / 2; ++x)
            SetPixel(dib, x, y, left);
    return dib;
}

// The colour of a 24- or 32-bit pixel as 0xRRGGBB.
inline std::uint32_t ColorAt(const DibHandle& dib, int x, int y) {
    return GetPixel(dib, x, y) & 0xFFFFFF;
}
