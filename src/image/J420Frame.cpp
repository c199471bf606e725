/*
 * Builds, checks and reads blocks that hold a 4:2:0 Y Cb Cr frame, and turns one into a 32-bit B G
 * R X picture. J420SizeAllowed and J420ImageSize fix the sizes that DibCreateJ420 allocates and
 * IsJ420 accepts. J420PlanesOf hands back plane pointers only for blocks IsJ420 accepts, and
 * J420ToBgr reads through those pointers.
 */
#include "image/J420Frame.h"

#include <algorithm>
#include <cstring>

bool J420SizeAllowed(std::int64_t width, std::int64_t height) {
    if (width < 2 || height < 2 || width % 2 != 0 || height % 2 != 0)
        return false;
    // Each side is bounded on its own before the plane sizes are multiplied out.
    if (width > static_cast<std::int64_t>(kMaxPictureBytes) || height > static_cast<std::int64_t>(kMaxPictureBytes))
        return false;
    return static_cast<std::uint64_t>(J420ImageSize(width, height)) <= kMaxPictureBytes;
}

std::int64_t J420ImageSize(std::int64_t width, std::int64_t height) {
    // Y takes W x H bytes and each colour plane (W/2) x (H/2), so a 4 x 2 frame needs 8 + 2 x 2 x
    // 1 = 12 bytes.
    return width * height + 2 * (width / 2) * (height / 2);
}

DibHandle DibCreateJ420(int width, int height) {
    if (!J420SizeAllowed(width, height))
        return {};
    BitmapInfoHeader header;
    header.width = width;
    header.height = height;
    header.bitCount = 12;
    header.compression = kBiJ420;
    header.sizeImage = static_cast<std::uint32_t>(J420ImageSize(width, height));
    DibHandle dib = DibHandle::Allocate(sizeof header + header.sizeImage, false);
    if (dib)
        std::memcpy(dib.Data(), &header, sizeof header);
    return dib;
}

bool IsJ420(const DibHandle& dib) {
    // The block size is checked before the header is read, so a block too short for a header is
    // refused rather than read past its end.
    if (!dib || dib.Size() < sizeof(BitmapInfoHeader))
        return false;
    const BitmapInfoHeader* h = DibHeader(dib);
    return h->size == sizeof(BitmapInfoHeader) && h->compression == kBiJ420 && h->bitCount == 12 &&
           J420SizeAllowed(h->width, h->height) &&
           dib.Size() >= sizeof(BitmapInfoHeader) + static_cast<std::size_t>(J420ImageSize(h->width, h->height));
}

J420Planes J420PlanesOf(DibHandle& dib) {
    if (!IsJ420(dib))
        return {};
    const BitmapInfoHeader* h = DibHeader(dib);
    J420Planes p;
    p.width = h->width;
    p.height = h->height;
    p.y = dib.Data() + sizeof(BitmapInfoHeader);
    p.cb = p.y + static_cast<std::size_t>(p.width) * p.height;
    p.cr = p.cb + static_cast<std::size_t>(p.width / 2) * (p.height / 2);
    return p;
}

J420Planes J420PlanesOf(const DibHandle& dib) {
    return J420PlanesOf(const_cast<DibHandle&>(dib));
}

namespace {

std::uint8_t Clamp255(int v) {
    return static_cast<std::uint8_t>(std::clamp(v, 0, 255));
}

} // namespace

DibHandle J420ToBgr(const DibHandle& frame) {
    const J420Planes p = J420PlanesOf(frame);
    if (p.y == nullptr)
        return {};
    DibHandle bgr = DibCreateUnfilled(p.width, p.height, 32);
    if (!bgr)
        return {};
    std::uint8_t* pixels = DibPixels(bgr.Data());
    const std::size_t stride = static_cast<std::size_t>(DibRowStride(32, p.width));
    const int half = p.width / 2;
    // JFIF's conversion in 16.16 fixed point, rounded as libjpeg rounds it.
    constexpr int kCrToR = 91881;  // 1.402
    constexpr int kCbToG = -22554; // -0.344136
    constexpr int kCrToG = -46802; // -0.714136
    constexpr int kCbToB = 116130; // 1.772
    constexpr int kHalf = 1 << 15;
    for (int y = 0; y < p.height; ++y) {
        const std::uint8_t* luma = p.y + static_cast<std::size_t>(y) * p.width;
        // Halving y here and x below makes each colour sample serve a two by two square of pixels.
        const std::uint8_t* cb = p.cb + static_cast<std::size_t>(y / 2) * half;
        const std::uint8_t* cr = p.cr + static_cast<std::size_t>(y / 2) * half;
        // The planes run top-down, so source row y lands in output row height - 1 - y.
        std::uint8_t* out = pixels + stride * static_cast<std::size_t>(p.height - 1 - y);
        for (int x = 0; x < p.width; ++x, out += 4) {
            const int l = luma[x];
            const int b = cb[x / 2] - 128, r = cr[x / 2] - 128;
            // Adding kHalf before the shift rounds to the nearest integer: for Cr - 128 = 127,
            // (91881 x 127 + 32768) >> 16 = 178, and 1.402 x 127 = 178.05.
            out[0] = Clamp255(l + ((kCbToB * b + kHalf) >> 16));
            out[1] = Clamp255(l + ((kCbToG * b + kCrToG * r + kHalf) >> 16));
            out[2] = Clamp255(l + ((kCrToR * r + kHalf) >> 16));
            out[3] = 0;
        }
    }
    return bgr;
}
