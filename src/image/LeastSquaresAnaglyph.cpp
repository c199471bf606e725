#include "image/LeastSquaresAnaglyph.h"

#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define TESSAPLUME_LEAST_SQUARES_AVX2 1
#endif

std::uint8_t LeastSquaresChannel(int c, const int (&in)[6]) {
    double sum = kLeastSquaresAnaglyph[c][0] * in[0];
    for (int k = 1; k < 6; ++k)
        sum += kLeastSquaresAnaglyph[c][k] * in[k];
    if (sum < 0)
        sum = 0;
    if (sum > 255)
        sum = 255;
    return static_cast<std::uint8_t>(sum + 0.5);
}

#if TESSAPLUME_LEAST_SQUARES_AVX2
namespace {

// Single precision gets every sum to within 3e-4 of the exact one: the inputs are exact, and the
// six coefficients, six products, five additions and the added 0.5 (all below 512 in size) each
// err by at most 2^-24 of their size. So where a sum + 0.5 lies further than kEdge from an
// integer, the float and the double sums round to the same byte; the few sums that lie closer
// are formed again in double.
constexpr float kEdge = 1.0f / 512;

// The shuffle that takes byte `c` of each of four pixels of `bytes` bytes in a lane into the
// low byte of that lane's four 32-bit values.
__attribute__((target("avx2"))) __m256i ChannelMask(int c, int bytes) {
    alignas(32) std::int8_t mask[32];
    for (int lane = 0; lane < 2; ++lane)
        for (int i = 0; i < 16; ++i)
            mask[16 * lane + i] = i % 4 == 0 ? static_cast<std::int8_t>(bytes * (i / 4) + c) : -1;
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(mask));
}

// Eight pixels: pixels 0-3 in the low lane, 4-7 in the high one, each lane starting at its
// first pixel's first byte.
__attribute__((target("avx2"))) inline __m256i LoadEight(const std::uint8_t* p, int bytes) {
    return _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 4 * bytes)), 1);
}

__attribute__((target("avx2"))) inline __m256 Channel(__m256i pixels, __m256i mask) {
    return _mm256_cvtepi32_ps(_mm256_shuffle_epi8(pixels, mask));
}

struct Sums {
    __m256i bytes;  // 8 rounded, clamped channel values
    __m256 unclear; // all ones where the sum lies too close to a rounding edge
};

__attribute__((target("avx2"))) inline Sums Sum(const __m256 (&in)[6], const __m256 (&k)[6]) {
    const __m256 sum =
        _mm256_add_ps(_mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(k[0], in[0]), _mm256_mul_ps(k[1], in[1])),
                                    _mm256_add_ps(_mm256_mul_ps(k[2], in[2]), _mm256_mul_ps(k[3], in[3]))),
                      _mm256_add_ps(_mm256_mul_ps(k[4], in[4]), _mm256_mul_ps(k[5], in[5])));
    const __m256 half = _mm256_set1_ps(0.5f);
    const __m256 shifted = _mm256_add_ps(sum, half);
    const __m256 fraction = _mm256_sub_ps(shifted, _mm256_floor_ps(shifted));
    const __m256 unclear = _mm256_or_ps(_mm256_cmp_ps(fraction, _mm256_set1_ps(kEdge), _CMP_LT_OQ),
                                        _mm256_cmp_ps(fraction, _mm256_set1_ps(1.0f - kEdge), _CMP_GT_OQ));
    const __m256 clamped = _mm256_min_ps(_mm256_max_ps(sum, _mm256_setzero_ps()), _mm256_set1_ps(255.0f));
    return {_mm256_cvttps_epi32(_mm256_add_ps(clamped, half)), unclear};
}

__attribute__((target("avx2"))) int RowStartAvx2(const std::uint8_t* left, const std::uint8_t* right,
                                                 std::uint8_t* out, int count, int bytes, bool greenForRed) {
    // Three-byte pixels are loaded 16 bytes at a time from each group of four, which reads 4
    // bytes past the group of eight: two more pixels of the row must follow it.
    const int stop = bytes == 4 ? count - 8 : count - 10;
    const __m256i blueOf = ChannelMask(0, bytes), greenOf = ChannelMask(1, bytes),
                  redOf = ChannelMask(2, bytes);
    __m256 k[3][6];
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 6; ++i)
            k[c][i] = _mm256_set1_ps(static_cast<float>(kLeastSquaresAnaglyph[c][i]));
    int x = 0;
    for (; x <= stop; x += 8) {
        const std::size_t at = static_cast<std::size_t>(x) * bytes;
        const __m256i l = LoadEight(left + at, bytes);
        const __m256i r = LoadEight(right + at, bytes);
        __m256 in[6] = {Channel(l, redOf), Channel(l, greenOf), Channel(l, blueOf),
                        Channel(r, redOf), Channel(r, greenOf), Channel(r, blueOf)};
        if (greenForRed) {
            in[0] = in[1];
            in[3] = in[4];
        }
        const Sums red = Sum(in, k[0]);
        const Sums green = Sum(in, k[1]);
        const Sums blue = Sum(in, k[2]);
        // B G R 0 in each 32-bit lane, pixels in order.
        const __m256i pixels = _mm256_or_si256(
            blue.bytes, _mm256_or_si256(_mm256_slli_epi32(green.bytes, 8), _mm256_slli_epi32(red.bytes, 16)));
        std::uint8_t* o = out + at;
        if (bytes == 4) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), pixels);
        } else {
            // Each lane's four pixels packed into its first 12 bytes:
            //   b g r 0 b g r 0 b g r 0 b g r 0  ->  b g r b g r b g r b g r . . . .
            const __m256i packed = _mm256_shuffle_epi8(
                pixels, _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, 0, 1, 2, 4,
                                         5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1));
            const __m128i high = _mm256_extracti128_si256(packed, 1);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm256_castsi256_si128(packed));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(o + 12), high);
            const int last = _mm_extract_epi32(high, 2);
            std::memcpy(o + 20, &last, 4);
        }
        int unclear =
            _mm256_movemask_ps(_mm256_or_ps(red.unclear, _mm256_or_ps(green.unclear, blue.unclear)));
        while (unclear != 0) {
            const int i = __builtin_ctz(static_cast<unsigned>(unclear));
            unclear &= unclear - 1;
            const std::uint8_t* lp = left + at + static_cast<std::size_t>(i) * bytes;
            const std::uint8_t* rp = right + at + static_cast<std::size_t>(i) * bytes;
            const int exact[6] = {greenForRed ? lp[1] : lp[2], lp[1], lp[0],
                                  greenForRed ? rp[1] : rp[2], rp[1], rp[0]};
            std::uint8_t* p = o + static_cast<std::size_t>(i) * bytes;
            p[0] = LeastSquaresChannel(2, exact);
            p[1] = LeastSquaresChannel(1, exact);
            p[2] = LeastSquaresChannel(0, exact);
        }
    }
    return x;
}

} // namespace
#endif

int LeastSquaresRowStart(const std::uint8_t* left, const std::uint8_t* right, std::uint8_t* out, int count,
                         int bytesPerPixel, bool greenForRed) {
#if TESSAPLUME_LEAST_SQUARES_AVX2
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2 && (bytesPerPixel == 3 || bytesPerPixel == 4))
        return RowStartAvx2(left, right, out, count, bytesPerPixel, greenForRed);
#else
    (void)left, (void)right, (void)out, (void)count, (void)bytesPerPixel, (void)greenForRed;
#endif
    return 0;
}
