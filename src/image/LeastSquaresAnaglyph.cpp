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

// LeastSquaresChannel for the three channels at once, into B G R: each sum by the same
// operations in the same order, so the same bytes. Products and additions are each rounded alone
// because this file is compiled without contracting them (src/image/CMakeLists.txt), though the
// loops this is written into may use fused multiply-adds.
inline void LeastSquaresBgr(const int (&in)[6], std::uint8_t* bgr) {
    double sum[3];
    for (int c = 0; c < 3; ++c)
        sum[c] = kLeastSquaresAnaglyph[c][0] * in[0];
    for (int k = 1; k < 6; ++k)
        for (int c = 0; c < 3; ++c)
            sum[c] += kLeastSquaresAnaglyph[c][k] * in[k];
    for (int c = 0; c < 3; ++c) {
        const double clamped = sum[c] < 0 ? 0 : sum[c] > 255 ? 255 : sum[c];
        bgr[2 - c] = static_cast<std::uint8_t>(clamped + 0.5);
    }
}

// The wide loop forms each sum in single precision, with fused multiply-adds:
//
//   s = k0 x0;  s = k1 x1 + s;  ...  s = k5 x5 + s     (each step rounded once)
//
// and takes the nearest integer of s as the byte, which the packs below clamp to 0..255. The
// inputs are exact. The coefficients rounded to single precision move a sum by under 1e-5 (the
// sum of |float(k) - k| x 255 is at most 8.2e-6 for any channel), and each of the six roundings
// of a partial sum, all below 512 in size, by at most 2^-16. So s lies within 1.0e-4 of the
// exact sum, and of the double sum, whose own error is a few 1e-13. Where s lies further than
// kEdge (2.4e-4) from a half-integer, the double sum lies on the same side of it, and clamping
// then rounding half up gives the same byte; the sums that lie closer (about 1.5 pixels in a
// thousand) are formed again in double.
constexpr float kEdge = 1.0f / 4096;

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
template <int kBytes> __attribute__((target("avx2"))) inline __m256i LoadEight(const std::uint8_t* p) {
    if constexpr (kBytes == 4)
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    return _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 4 * kBytes)), 1);
}

__attribute__((target("avx2"))) inline __m256 Channel(__m256i pixels, __m256i mask) {
    return _mm256_cvtepi32_ps(_mm256_shuffle_epi8(pixels, mask));
}

struct Sum {
    __m256i nearest; // the eight sums rounded to the nearest integer, not yet clamped
    __m256 distance; // how far each sum lies from that integer, 0 to 0.5
};

__attribute__((target("avx2,fma"))) inline Sum ChannelSum(const __m256 (&in)[6], const __m256 (&k)[6]) {
    __m256 s = _mm256_mul_ps(k[0], in[0]);
    s = _mm256_fmadd_ps(k[1], in[1], s);
    s = _mm256_fmadd_ps(k[2], in[2], s);
    s = _mm256_fmadd_ps(k[3], in[3], s);
    s = _mm256_fmadd_ps(k[4], in[4], s);
    s = _mm256_fmadd_ps(k[5], in[5], s);
    const __m256 nearest = _mm256_round_ps(s, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    const __m256 distance = _mm256_andnot_ps(_mm256_set1_ps(-0.0f), _mm256_sub_ps(s, nearest));
    return {_mm256_cvttps_epi32(nearest), distance};
}

template <int kBytes, bool kGreenForRed>
__attribute__((target("avx2,fma"))) int RowStartAvx2(const std::uint8_t* left, const std::uint8_t* right,
                                                     std::uint8_t* out, int count) {
    // Three-byte pixels are loaded 16 bytes at a time from each group of four, which reads 4
    // bytes past the group of eight, and stored so too, which writes 4 bytes past it before the
    // next group is written: two more pixels of the row must follow it.
    const int stop = kBytes == 4 ? count - 8 : count - 10;
    const __m256i blueOf = ChannelMask(0, kBytes), greenOf = ChannelMask(1, kBytes),
                  redOf = ChannelMask(kGreenForRed ? 1 : 2, kBytes);
    // The packed sums hold, in each lane, b0 b1 b2 b3 g0 g1 g2 g3 r0 r1 r2 r3 r0 r1 r2 r3; this
    // puts them in pixel order (the fourth byte of a four-byte pixel 0).
    const __m256i order = kBytes == 4
                              ? _mm256_setr_epi8(0, 4, 8, -1, 1, 5, 9, -1, 2, 6, 10, -1, 3, 7, 11, -1, 0, 4,
                                                 8, -1, 1, 5, 9, -1, 2, 6, 10, -1, 3, 7, 11, -1)
                              : _mm256_setr_epi8(0, 4, 8, 1, 5, 9, 2, 6, 10, 3, 7, 11, -1, -1, -1, -1, 0, 4,
                                                 8, 1, 5, 9, 2, 6, 10, 3, 7, 11, -1, -1, -1, -1);
    __m256 k[3][6];
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 6; ++i)
            k[c][i] = _mm256_set1_ps(static_cast<float>(kLeastSquaresAnaglyph[c][i]));
    const __m256 unclearBeyond = _mm256_set1_ps(0.5f - kEdge);
    int x = 0;
    for (; x <= stop; x += 8) {
        const std::size_t at = static_cast<std::size_t>(x) * kBytes;
        const __m256i l = LoadEight<kBytes>(left + at);
        const __m256i r = LoadEight<kBytes>(right + at);
        const __m256 in[6] = {Channel(l, redOf), Channel(l, greenOf), Channel(l, blueOf),
                              Channel(r, redOf), Channel(r, greenOf), Channel(r, blueOf)};
        const Sum red = ChannelSum(in, k[0]);
        const Sum green = ChannelSum(in, k[1]);
        const Sum blue = ChannelSum(in, k[2]);
        // Saturating packs clamp to 0..255: b g r as 16-bit values, then as bytes.
        const __m256i packed = _mm256_packus_epi16(_mm256_packs_epi32(blue.nearest, green.nearest),
                                                   _mm256_packs_epi32(red.nearest, red.nearest));
        const __m256i pixels = _mm256_shuffle_epi8(packed, order);
        std::uint8_t* o = out + at;
        if constexpr (kBytes == 4) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), pixels);
        } else {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm256_castsi256_si128(pixels));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 12), _mm256_extracti128_si256(pixels, 1));
        }
        const __m256 distance = _mm256_max_ps(red.distance, _mm256_max_ps(green.distance, blue.distance));
        int unclear = _mm256_movemask_ps(_mm256_cmp_ps(distance, unclearBeyond, _CMP_GT_OQ));
        while (unclear != 0) {
            const int i = __builtin_ctz(static_cast<unsigned>(unclear));
            unclear &= unclear - 1;
            const std::uint8_t* lp = left + at + static_cast<std::size_t>(i) * kBytes;
            const std::uint8_t* rp = right + at + static_cast<std::size_t>(i) * kBytes;
            const int exact[6] = {kGreenForRed ? lp[1] : lp[2], lp[1], lp[0],
                                  kGreenForRed ? rp[1] : rp[2], rp[1], rp[0]};
            LeastSquaresBgr(exact, o + static_cast<std::size_t>(i) * kBytes);
        }
    }
    return x;
}

} // namespace
#endif

int LeastSquaresRowStart(const std::uint8_t* left, const std::uint8_t* right, std::uint8_t* out, int count,
                         int bytesPerPixel, bool greenForRed) {
#if TESSAPLUME_LEAST_SQUARES_AVX2
    static const bool wide = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    if (!wide)
        return 0;
    if (bytesPerPixel == 3)
        return greenForRed ? RowStartAvx2<3, true>(left, right, out, count)
                           : RowStartAvx2<3, false>(left, right, out, count);
    if (bytesPerPixel == 4)
        return greenForRed ? RowStartAvx2<4, true>(left, right, out, count)
                           : RowStartAvx2<4, false>(left, right, out, count);
#else
    (void)left, (void)right, (void)out, (void)count, (void)bytesPerPixel, (void)greenForRed;
#endif
    return 0;
}
