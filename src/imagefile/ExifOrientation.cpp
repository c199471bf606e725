#include "imagefile/ExifOrientation.h"

#include <cstring>

#include "imagefile/TiffReader.h"

namespace {

constexpr std::uint16_t kOrientationTag = 0x0112;
constexpr std::uint16_t kShortType = 3;
constexpr std::size_t kExifPrefix = 6; // "Exif\0\0"

} // namespace

int ExifOrientation(const std::uint8_t* data, std::size_t size) {
    if (size < kExifPrefix + 8 || std::memcmp(data, "Exif\0\0", kExifPrefix) != 0)
        return 1;
    return TiffOrientation(data + kExifPrefix, size - kExifPrefix);
}

int TiffOrientation(const std::uint8_t* tiff, std::size_t size) {
    if (size < 8)
        return 1;
    TiffReader r{tiff, size, tiff[0] == 'M'};
    if (!((tiff[0] == 'I' && tiff[1] == 'I') || (tiff[0] == 'M' && tiff[1] == 'M')))
        return 1;
    std::uint32_t ifd = 0;
    std::uint16_t entries = 0;
    if (!r.U32(4, ifd) || !r.U16(ifd, entries))
        return 1;
    for (std::uint32_t i = 0; i < entries; ++i) {
        // Each entry: tag u16, type u16, count u32, value (a short sits in the first 2 bytes).
        const std::size_t at = std::size_t(ifd) + 2 + 12 * std::size_t(i);
        std::uint16_t tag = 0, type = 0, value = 0;
        std::uint32_t count = 0;
        if (!r.U16(at, tag) || !r.U16(at + 2, type) || !r.U32(at + 4, count) || !r.U16(at + 8, value))
            return 1;
        if (tag == kOrientationTag)
            return type == kShortType && count == 1 && value >= 1 && value <= 8 ? value : 1;
    }
    return 1;
}

DibHandle ApplyOrientation(const DibHandle& picture, int orientation) {
    if (orientation < 2 || orientation > 8)
        return DibDuplicate(picture);
    const BitmapInfoHeader* in = DibHeader(picture);
    const int w = in->width, h = in->height;
    const bool swap = orientation >= 5;
    const int outWidth = swap ? h : w, outHeight = swap ? w : h;
    // Packed rows are assembled bit by bit, so they start from zero.
    DibHandle out = in->bitCount < 8 ? DibCreate(outWidth, outHeight, in->bitCount, in->compression)
                                     : DibCreateUnfilled(outWidth, outHeight, in->bitCount, in->compression);
    if (!out)
        return {};
    const std::size_t tableBytes = static_cast<std::size_t>(DibColorTableSize(in));
    std::memcpy(out.Data() + sizeof(BitmapInfoHeader), picture.Data() + sizeof(BitmapInfoHeader), tableBytes);
    const int bits = in->bitCount;
    const std::size_t bpp = bits / 8u;
    const auto inStride = static_cast<std::size_t>(DibRowStride(in->bitCount, w));
    const auto outStride = static_cast<std::size_t>(DibRowStride(in->bitCount, outWidth));
    const std::uint8_t* src = DibPixels(picture.Data());
    std::uint8_t* dst = DibPixels(out.Data());
    // (x, y) count from the top left of the upright picture; (sx, sy) is where that pixel sits in
    // the stored one, also from its top left. Rows are stored bottom-up in both. Each orientation
    // is a mirror and/or a transpose, so the source position is an affine function of (x, y):
    //   sx = sx0 + sxx * x + sxy * y,   sy = sy0 + syx * x + syy * y
    struct Mapping {
        int sx0, sxx, sxy, sy0, syx, syy;
    };
    static constexpr Mapping kMappings[9] = {
        {},
        {},
        {-1, -1, 0, 0, 0, 1},   // 2: mirrored left to right (sx0 = w - 1, marked -1)
        {-1, -1, 0, -1, 0, -1}, // 3: turned half round
        {0, 1, 0, -1, 0, -1},   // 4: mirrored top to bottom
        {0, 0, 1, 0, 1, 0},     // 5: transposed
        {0, 0, 1, -1, -1, 0},   // 6: turned a quarter clockwise
        {-1, 0, -1, -1, -1, 0}, // 7: transversed
        {-1, 0, -1, 0, 1, 0},   // 8: turned a quarter anticlockwise
    };
    const Mapping& m = kMappings[orientation];
    // -1 in an offset stands for the last column or row of the stored picture.
    const int sx0 = m.sx0 < 0 ? w - 1 : 0, sy0 = m.sy0 < 0 ? h - 1 : 0;
    for (int y = 0; y < outHeight; ++y) {
        std::uint8_t* row = dst + static_cast<std::size_t>(outHeight - 1 - y) * outStride;
        for (int x = 0; x < outWidth; ++x) {
            const int sx = sx0 + m.sxx * x + m.sxy * y;
            const int sy = sy0 + m.syx * x + m.syy * y;
            const std::uint8_t* from = src + static_cast<std::size_t>(h - 1 - sy) * inStride;
            if (bits >= 8) {
                std::memcpy(row + x * bpp, from + sx * bpp, bpp);
            } else {
                // Packed indexes, the leftmost pixel in the high bits of its byte.
                const int perByte = 8 / bits, mask = (1 << bits) - 1;
                const int index = (from[sx / perByte] >> (8 - bits * (sx % perByte + 1))) & mask;
                const int shift = 8 - bits * (x % perByte + 1);
                std::uint8_t& to = row[x / perByte];
                to = static_cast<std::uint8_t>((to & ~(mask << shift)) | index << shift);
            }
        }
        if (bits >= 8)
            std::memset(row + outWidth * bpp, 0, outStride - outWidth * bpp);
    }
    return out;
}
