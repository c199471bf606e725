#include <cstring>

#include "imagefile/JpegFile.h"

// 0 -> 0, 1 -> 16, k -> 8k + 8 for 2..30, 31 -> 255: brighter than a plain shift by 3, with
// both ends of the range reached.
const std::uint8_t Rgb555Level[32] = {0,   16,  24,  32,  40,  48,  56,  64,  72,  80,  88,
                                      96,  104, 112, 120, 128, 136, 144, 152, 160, 168, 176,
                                      184, 192, 200, 208, 216, 224, 232, 240, 248, 255};

namespace {

using RowConverter = void (*)(const std::uint8_t* in, std::uint8_t* out, int width, const RgbQuad* colors);

void PutColor(std::uint8_t* out, const RgbQuad& c) {
    out[0] = c.red;
    out[1] = c.green;
    out[2] = c.blue;
}

// 1 bit: pixel x is bit 7 - x % 8 of byte x / 8, the leftmost pixel in the top bit.
void Convert1(const std::uint8_t* in, std::uint8_t* out, int width, const RgbQuad* colors) {
    for (int x = 0; x < width; ++x, out += 3)
        PutColor(out, colors[(in[x / 8] >> (7 - x % 8)) & 1]);
}

// 4 bits: two pixels a byte, the left one in the high half ("AB" = 0xAB).
void Convert4(const std::uint8_t* in, std::uint8_t* out, int width, const RgbQuad* colors) {
    for (int x = 0; x < width; ++x, out += 3)
        PutColor(out, colors[x % 2 == 0 ? in[x / 2] >> 4 : in[x / 2] & 15]);
}

void Convert8(const std::uint8_t* in, std::uint8_t* out, int width, const RgbQuad* colors) {
    for (int x = 0; x < width; ++x, out += 3)
        PutColor(out, colors[in[x]]);
}

// 16 bits: little-endian words 0RRRRRGGGGGBBBBB.
void Convert16(const std::uint8_t* in, std::uint8_t* out, int width, const RgbQuad*) {
    for (int x = 0; x < width; ++x, in += 2, out += 3) {
        const unsigned w = in[0] | in[1] << 8;
        out[0] = Rgb555Level[(w >> 10) & 31];
        out[1] = Rgb555Level[(w >> 5) & 31];
        out[2] = Rgb555Level[w & 31];
    }
}

template <int BytesPerPixel>
void ConvertBgr(const std::uint8_t* in, std::uint8_t* out, int width, const RgbQuad*) {
    for (int x = 0; x < width; ++x, in += BytesPerPixel, out += 3) {
        out[0] = in[2];
        out[1] = in[1];
        out[2] = in[0];
    }
}

struct BitCountConverter {
    int bitCount;
    RowConverter convert;
};

constexpr BitCountConverter kConverters[] = {
    {1, Convert1}, {4, Convert4}, {8, Convert8}, {16, Convert16}, {24, ConvertBgr<3>}, {32, ConvertBgr<4>},
};

RowConverter ConverterFor(int bitCount) {
    for (const BitCountConverter& entry : kConverters)
        if (entry.bitCount == bitCount)
            return entry.convert;
    return nullptr;
}

} // namespace

bool DibToRgbRows(const DibHandle& dib, int rowLength, std::uint8_t* const* rows, std::string* error) {
    const BitmapInfoHeader* header = dib && dib.Size() >= sizeof(BitmapInfoHeader) ? DibHeader(dib) : nullptr;
    const bool shapeOk = header != nullptr && header->size == sizeof(BitmapInfoHeader) && header->width > 0 &&
                         header->height > 0 && rowLength == 3 * static_cast<std::int64_t>(header->width);
    if (!shapeOk || error == nullptr) {
        if (error != nullptr)
            *error = "Invalid input data";
        return false;
    }
    const RowConverter convert = ConverterFor(header->bitCount);
    if (convert == nullptr) {
        *error = "Invalid bitmap bit count";
        return false;
    }
    const auto stride = static_cast<std::size_t>(DibRowStride(header->bitCount, header->width));
    const auto height = static_cast<std::size_t>(header->height);
    if (dib.Size() < sizeof(BitmapInfoHeader) + DibColorTableSize(header) + stride * height) {
        *error = "Invalid input data";
        return false;
    }
    const std::uint8_t* bottom = DibPixels(dib.Data());
    const RgbQuad* colors = DibColors(dib);
    // Output row 0 is the top of the picture, which is the last row in memory.
    for (std::size_t r = 0; r < height; ++r)
        convert(bottom + (height - 1 - r) * stride, rows[r], header->width, colors);
    return true;
}
