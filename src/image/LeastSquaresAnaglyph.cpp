#include "image/LeastSquaresAnaglyph.h"

#include <cstring>

#include "base/X86Vector.h"

#if TESSAPLUME_X86_VECTOR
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

// Forms again in double precision, with LeastSquaresBgr, the pixels of a group whose bits are
// set in `unclear`: those whose single-precision sums lay too near a half-integer to trust.
template <int kBytes, bool kGreenForRed>
inline void RedoUnclear(unsigned unclear, const std::uint8_t* left, const std::uint8_t* right,
                        std::uint8_t* out) {
    while (unclear != 0) {
        const int i = __builtin_ctz(unclear);
        unclear &= unclear - 1;
        const std::uint8_t* lp = left + static_cast<std::size_t>(i) * kBytes;
        const std::uint8_t* rp = right + static_cast<std::size_t>(i) * kBytes;
        const int exact[6] = {kGreenForRed ? lp[1] : lp[2], lp[1], lp[0],
                              kGreenForRed ? rp[1] : rp[2], rp[1], rp[0]};
        LeastSquaresBgr(exact, out + static_cast<std::size_t>(i) * kBytes);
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
    __m256 distance; // how far each sum lies from that integer, 0 to 0.5 (below 1 in any mode)
};

__attribute__((target("avx2,fma"))) inline Sum ChannelSum(const __m256 (&in)[6], const __m256 (&k)[6]) {
    __m256 s = _mm256_mul_ps(k[0], in[0]);
    s = _mm256_fmadd_ps(k[1], in[1], s);
    s = _mm256_fmadd_ps(k[2], in[2], s);
    s = _mm256_fmadd_ps(k[3], in[3], s);
    s = _mm256_fmadd_ps(k[4], in[4], s);
    s = _mm256_fmadd_ps(k[5], in[5], s);
    // Converted straight to 32 bits in the processor's rounding mode, to the nearest (ties to even)
    // unless a program changed it, and back for the distance: one instruction fewer than rounding
    // in single precision first. In any other mode a sum that did not go to its nearest integer
    // lies more than half away from the one it went to, counts as unclear below and is formed
    // again in double, so the bytes never depend on the mode.
    const __m256i nearest = _mm256_cvtps_epi32(s);
    const __m256 distance =
        _mm256_andnot_ps(_mm256_set1_ps(-0.0f), _mm256_sub_ps(s, _mm256_cvtepi32_ps(nearest)));
    return {nearest, distance};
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
        RedoUnclear<kBytes, kGreenForRed>(
            static_cast<unsigned>(_mm256_movemask_ps(_mm256_cmp_ps(distance, unclearBeyond, _CMP_GT_OQ))),
            left + at, right + at, o);
    }
    return x;
}

// The AVX-512 pass: the same sums as RowStartAvx2, by the same operations in the same order in
// registers of sixteen, so the same bytes. Each 128-bit lane holds four pixels, as each lane of
// the AVX2 pass does, so the channel shuffles and the packs are the same lane by lane. The end of
// the row goes through the same step with masked loads and stores, so the pass converts the
// whole row and touches no byte outside it.
#define TESSAPLUME_AVX512 "avx512f,avx512bw,avx512dq,avx512vl,avx2,fma"

// A 16-byte shuffle, the same in each lane.
__attribute__((target(TESSAPLUME_AVX512))) inline __m512i EachLane(const std::int8_t (&lane)[16]) {
    return _mm512_broadcast_i32x4(_mm_loadu_si128(reinterpret_cast<const __m128i*>(lane)));
}

// The first `bytes` bytes of a register (at most 64).
__attribute__((target(TESSAPLUME_AVX512))) inline __mmask64 FirstBytes(int bytes) {
    return _cvtu64_mask64(bytes >= 64 ? ~0ull : (1ull << bytes) - 1);
}

struct WideConstants {
    __m512i blueOf, greenOf, redOf; // each channel of four pixels into its lane's 32-bit values
    __m512i order;                  // the packed sums into pixel order, as in RowStartAvx2
    __m512 k[3][6];
    __m512 unclearBeyond;
};

template <int kBytes, bool kGreenForRed>
__attribute__((target(TESSAPLUME_AVX512))) WideConstants MakeWideConstants() {
    WideConstants w;
    std::int8_t lane[3][16];
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 16; ++i)
            lane[c][i] = i % 4 == 0 ? static_cast<std::int8_t>(kBytes * (i / 4) + c) : -1;
    w.blueOf = EachLane(lane[0]);
    w.greenOf = EachLane(lane[1]);
    w.redOf = EachLane(lane[kGreenForRed ? 1 : 2]);
    static constexpr std::int8_t kOrder4[16] = {0, 4, 8, -1, 1, 5, 9, -1, 2, 6, 10, -1, 3, 7, 11, -1};
    static constexpr std::int8_t kOrder3[16] = {0, 4, 8, 1, 5, 9, 2, 6, 10, 3, 7, 11, -1, -1, -1, -1};
    w.order = EachLane(kBytes == 4 ? kOrder4 : kOrder3);
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 6; ++i)
            w.k[c][i] = _mm512_set1_ps(static_cast<float>(kLeastSquaresAnaglyph[c][i]));
    w.unclearBeyond = _mm512_set1_ps(0.5f - kEdge);
    return w;
}

// Sixteen pixels (or the first `n` of them, the rest of the register 0), four to a lane, each
// lane starting at its first pixel's first byte. Three-byte pixels come in one load of their 48
// bytes and go out to the lanes by 32-bit words, lane i taking words 3i to 3i + 3; the channel
// shuffles never use a lane's fourth word, so word 12, past the pixels, is never looked at:
//
//   bytes   | p0  p1  p2  p3 | p4  p5  p6  p7 | p8 ... p11 | p12 ... p15 |   (12 bytes a lane)
//   words     0   1   2        3   4   5        6  7  8      9  10  11
//   lanes   [ 0 1 2 3 ]     [ 3 4 5 6 ]      [ 6 7 8 9 ]  [ 9 10 11 12 ]
template <int kBytes>
__attribute__((target(TESSAPLUME_AVX512))) inline __m512i LoadSixteen(const std::uint8_t* p, int n) {
    if constexpr (kBytes == 4)
        return _mm512_maskz_loadu_epi32(_cvtu32_mask16((1u << n) - 1), p);
    const __m512i spread = _mm512_setr_epi32(0, 1, 2, 3, 3, 4, 5, 6, 6, 7, 8, 9, 9, 10, 11, 12);
    return _mm512_permutexvar_epi32(spread, _mm512_maskz_loadu_epi8(FirstBytes(3 * n), p));
}

// The first `n` of sixteen pixels in pixel order, each lane's twelve bytes of three-byte pixels
// gathered to the front (the words LoadSixteen spread, back together).
template <int kBytes>
__attribute__((target(TESSAPLUME_AVX512))) inline void StoreSixteen(std::uint8_t* p, __m512i pixels, int n) {
    if constexpr (kBytes == 4) {
        _mm512_mask_storeu_epi32(p, _cvtu32_mask16((1u << n) - 1), pixels);
    } else {
        const __m512i gather = _mm512_setr_epi32(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, 0, 0, 0, 0);
        _mm512_mask_storeu_epi8(p, FirstBytes(3 * n), _mm512_permutexvar_epi32(gather, pixels));
    }
}

struct WideSum {
    __m512i nearest; // the sixteen sums rounded to the nearest integer (ties to even), not yet clamped
    __m512 offset;   // each sum less that integer, exactly: -0.5 to 0.5
};

__attribute__((target(TESSAPLUME_AVX512))) inline WideSum ChannelSum16(const __m512 (&in)[6],
                                                                       const __m512 (&k)[6]) {
    __m512 s = _mm512_mul_ps(k[0], in[0]);
    s = _mm512_fmadd_ps(k[1], in[1], s);
    s = _mm512_fmadd_ps(k[2], in[2], s);
    s = _mm512_fmadd_ps(k[3], in[3], s);
    s = _mm512_fmadd_ps(k[4], in[4], s);
    s = _mm512_fmadd_ps(k[5], in[5], s);
    // The nearest integer straight into 32 bits, and the offset from it in one instruction
    // (s less s rounded to 0 fraction bits), where the AVX2 pass rounds, subtracts and converts.
    return {_mm512_cvt_roundps_epi32(s, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC),
            _mm512_reduce_ps(s, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC)};
}

__attribute__((target(TESSAPLUME_AVX512))) inline __m512 Channel16(__m512i pixels, __m512i mask) {
    return _mm512_cvtepi32_ps(_mm512_shuffle_epi8(pixels, mask));
}

// Inlined by force, as the compiler would not, so that the loop keeps the constants in registers.
template <int kBytes, bool kGreenForRed>
__attribute__((target(TESSAPLUME_AVX512), always_inline)) inline void
ConvertSixteen(const WideConstants& w, const std::uint8_t* left, const std::uint8_t* right, std::uint8_t* out,
               int n) {
    const __m512i l = LoadSixteen<kBytes>(left, n);
    const __m512i r = LoadSixteen<kBytes>(right, n);
    const __m512 in[6] = {Channel16(l, w.redOf), Channel16(l, w.greenOf), Channel16(l, w.blueOf),
                          Channel16(r, w.redOf), Channel16(r, w.greenOf), Channel16(r, w.blueOf)};
    const WideSum red = ChannelSum16(in, w.k[0]);
    const WideSum green = ChannelSum16(in, w.k[1]);
    const WideSum blue = ChannelSum16(in, w.k[2]);
    const __m512i packed = _mm512_packus_epi16(_mm512_packs_epi32(blue.nearest, green.nearest),
                                               _mm512_packs_epi32(red.nearest, red.nearest));
    StoreSixteen<kBytes>(out, _mm512_shuffle_epi8(packed, w.order), n);
    // The largest of the three offsets' sizes (range: the greater magnitude, sign cleared).
    constexpr int kLargerMagnitude = 0x0B;
    const __m512 distance = _mm512_range_ps(_mm512_range_ps(red.offset, green.offset, kLargerMagnitude),
                                            blue.offset, kLargerMagnitude);
    RedoUnclear<kBytes, kGreenForRed>(
        _cvtmask16_u32(_mm512_cmp_ps_mask(distance, w.unclearBeyond, _CMP_GT_OQ)) & ((1u << n) - 1), left,
        right, out);
}

template <int kBytes, bool kGreenForRed>
__attribute__((target(TESSAPLUME_AVX512))) int RowAvx512(const std::uint8_t* left, const std::uint8_t* right,
                                                         std::uint8_t* out, int count) {
    const WideConstants w = MakeWideConstants<kBytes, kGreenForRed>();
    int x = 0;
    for (; x + 16 <= count; x += 16) {
        const std::size_t at = static_cast<std::size_t>(x) * kBytes;
        ConvertSixteen<kBytes, kGreenForRed>(w, left + at, right + at, out + at, 16);
    }
    if (x < count) {
        const std::size_t at = static_cast<std::size_t>(x) * kBytes;
        ConvertSixteen<kBytes, kGreenForRed>(w, left + at, right + at, out + at, count - x);
    }
    return count;
}

struct Cpu {
    bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    bool avx512 = avx2 && CpuHasAvx512();
};

const Cpu& ThisCpu() {
    static const Cpu cpu;
    return cpu;
}

// The pass `kFastest` stands for here.
AnaglyphPass Widest() {
    return ThisCpu().avx512 ? AnaglyphPass::kAvx512
           : ThisCpu().avx2 ? AnaglyphPass::kAvx2
                            : AnaglyphPass::kPlain;
}

using RowPass = int (*)(const std::uint8_t*, const std::uint8_t*, std::uint8_t*, int);

// Each wide pass by bytes per pixel (3, 4) and green for red (false, true).
constexpr RowPass kAvx512Rows[2][2] = {{RowAvx512<3, false>, RowAvx512<3, true>},
                                       {RowAvx512<4, false>, RowAvx512<4, true>}};
constexpr RowPass kAvx2Rows[2][2] = {{RowStartAvx2<3, false>, RowStartAvx2<3, true>},
                                     {RowStartAvx2<4, false>, RowStartAvx2<4, true>}};

} // namespace
#endif

bool AnaglyphPassAvailable(AnaglyphPass pass) {
#if TESSAPLUME_LEAST_SQUARES_AVX2
    if (pass == AnaglyphPass::kAvx512)
        return ThisCpu().avx512;
    if (pass == AnaglyphPass::kAvx2)
        return ThisCpu().avx2;
#endif
    return pass == AnaglyphPass::kFastest || pass == AnaglyphPass::kPlain;
}

int LeastSquaresRowStart(const std::uint8_t* left, const std::uint8_t* right, std::uint8_t* out, int count,
                         int bytesPerPixel, bool greenForRed, AnaglyphPass pass) {
#if TESSAPLUME_LEAST_SQUARES_AVX2
    if (pass == AnaglyphPass::kFastest)
        pass = Widest();
    if ((bytesPerPixel != 3 && bytesPerPixel != 4) || !AnaglyphPassAvailable(pass))
        return 0;
    const int bytes = bytesPerPixel - 3, green = greenForRed ? 1 : 0;
    if (pass == AnaglyphPass::kAvx512)
        return kAvx512Rows[bytes][green](left, right, out, count);
    if (pass == AnaglyphPass::kAvx2)
        return kAvx2Rows[bytes][green](left, right, out, count);
#else
    (void)left, (void)right, (void)out, (void)count, (void)bytesPerPixel, (void)greenForRed, (void)pass;
#endif
    return 0;
}
