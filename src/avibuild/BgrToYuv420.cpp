#include "avibuild/BgrToYuv420.h"

#include "image/WideLoops.h"

namespace {

// Fixed-point weights with 16 fraction bits. Each row of the matrix sums exactly to what keeps
// grey grey: the luma weights to 1 (white stays 255), the chroma weights to 0 (grey gives 128).
constexpr int kBits = 16;
constexpr std::int32_t kYr = 19595, kYg = 38470, kYb = 7471;       // 0.299 0.587 0.114
constexpr std::int32_t kCbR = -11059, kCbG = -21709, kCbB = 32768; // -0.1687 -0.3313 0.5
constexpr std::int32_t kCrR = 32768, kCrG = -27439, kCrB = -5329;  // 0.5 -0.4187 -0.0813
static_assert(kYr + kYg + kYb == 1 << kBits && kCbR + kCbG + kCbB == 0 && kCrR + kCrG + kCrB == 0);

// One pair of rows: each 2 x 2 block of pixels
//   a b      -> four Y' values, and one Cb and one Cr
//   c d         from the sums of the four pixels' channels
template <int Bytes>
TESSAPLUME_WIDE_LOOPS void ConvertRowPair(const std::uint8_t* __restrict upper,
                                          const std::uint8_t* __restrict lower, int width,
                                          std::uint8_t* __restrict yUpper, std::uint8_t* __restrict yLower,
                                          std::uint8_t* __restrict cb, std::uint8_t* __restrict cr) {
    constexpr std::int32_t kHalf = 1 << (kBits - 1);
    // Chroma from four pixels: two more fraction bits, and 128 added before the rounding.
    constexpr std::int32_t kChromaOffset = (128 << (kBits + 2)) + (1 << (kBits + 1));
    auto luma = [](const std::uint8_t* p) {
        return static_cast<std::uint8_t>((kYb * p[0] + kYg * p[1] + kYr * p[2] + kHalf) >> kBits);
    };
    for (int x = 0; x < width / 2; ++x) {
        const std::uint8_t* a = upper + 2 * Bytes * x;
        const std::uint8_t* c = lower + 2 * Bytes * x;
        yUpper[2 * x] = luma(a);
        yUpper[2 * x + 1] = luma(a + Bytes);
        yLower[2 * x] = luma(c);
        yLower[2 * x + 1] = luma(c + Bytes);
        const std::int32_t b = a[0] + a[Bytes] + c[0] + c[Bytes];
        const std::int32_t g = a[1] + a[Bytes + 1] + c[1] + c[Bytes + 1];
        const std::int32_t r = a[2] + a[Bytes + 2] + c[2] + c[Bytes + 2];
        // Pure blue and pure red reach 255.5, which rounds to 256: the only value out of range.
        const std::int32_t u = (kCbR * r + kCbG * g + kCbB * b + kChromaOffset) >> (kBits + 2);
        const std::int32_t v = (kCrR * r + kCrG * g + kCrB * b + kChromaOffset) >> (kBits + 2);
        cb[x] = static_cast<std::uint8_t>(u < 255 ? u : 255);
        cr[x] = static_cast<std::uint8_t>(v < 255 ? v : 255);
    }
}

template <int Bytes>
void ConvertPicture(const std::uint8_t* top, std::ptrdiff_t stride, int width, int height,
                    std::uint8_t* const planes[3], const int lineSizes[3]) {
    for (int y = 0; y < height; y += 2) {
        const std::uint8_t* upper = top + stride * y;
        ConvertRowPair<Bytes>(upper, upper + stride, width, planes[0] + std::ptrdiff_t(lineSizes[0]) * y,
                              planes[0] + std::ptrdiff_t(lineSizes[0]) * (y + 1),
                              planes[1] + std::ptrdiff_t(lineSizes[1]) * (y / 2),
                              planes[2] + std::ptrdiff_t(lineSizes[2]) * (y / 2));
    }
}

} // namespace

bool BgrToYuvj420(const std::uint8_t* top, std::ptrdiff_t stride, int bytesPerPixel, int width, int height,
                  std::uint8_t* const planes[3], const int lineSizes[3]) {
    if (width < 2 || height < 2 || width % 2 != 0 || height % 2 != 0)
        return false;
    if (bytesPerPixel == 4)
        ConvertPicture<4>(top, stride, width, height, planes, lineSizes);
    else if (bytesPerPixel == 3)
        ConvertPicture<3>(top, stride, width, height, planes, lineSizes);
    else
        return false;
    return true;
}
