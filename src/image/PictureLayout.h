#pragma once
// Internal to the image operations: the checked layout of a packed DIB block, and the expansion
// of any supported pixel row to 32-bit B G R X.

#include <cstddef>
#include <cstdint>
#include <optional>

#include "image/Dib.h"

struct PictureLayout {
    int width = 0;
    int height = 0;
    int bitCount = 0;
    std::uint32_t compression = kBiRgb;
    // Colour table: `colorCount` entries of `colorEntrySize` bytes (4 after an information header,
    // 3 after a core header), each B G R [reserved].
    const std::uint8_t* colors = nullptr;
    int colorCount = 0;
    int colorEntrySize = 4;
    // The three bit-field masks (red, green, blue) when compression is 3, else null.
    const std::uint8_t* masks = nullptr;
    std::size_t pixelOffset = 0;
    const std::uint8_t* pixels = nullptr;
    std::size_t stride = 0;

    // Pixel rows by their place in the picture, 0 being the top row (rows are stored bottom-up).
    const std::uint8_t* TopRow(int y) const {
        return pixels + stride * static_cast<std::size_t>(height - 1 - y);
    }
    const std::uint8_t* MemoryRow(int row) const { return pixels + stride * static_cast<std::size_t>(row); }
    RgbQuad Color(int index) const;
};

// The layout of a picture block, or nothing when the handle is null, the header is neither a
// 40-byte nor a 12-byte one, a dimension is not positive, the bit count is not 1, 4, 8, 16, 24 or
// 32, or the block is too short for its header, colour table and rows.
std::optional<PictureLayout> ReadLayout(const DibHandle& dib);

// True when ExpandRow can decode the picture's pixels: compression 0, or bit fields for 16 and
// 32 bits.
bool CanExpand(const PictureLayout& layout);

// Decodes `count` pixels of the stored row `row`, starting at column `first`, into 4 bytes each
// (blue, green, red, 0). 5-bit and other narrow fields are widened to the full 0..255 range.
void ExpandRow(const PictureLayout& layout, int row, int first, int count, std::uint8_t* bgrx);
