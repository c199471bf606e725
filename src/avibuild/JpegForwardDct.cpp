#include "avibuild/JpegForwardDct.h"

#include "avibuild/JpegCoefficientPruning.h"
#include "avibuild/JpegZigzag.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/X86Vector.h"

#if TESSAPLUME_X86_VECTOR
#define TESSAPLUME_JPEG_DCT_AVX2 1
#define TESSAPLUME_JPEG_DCT_AVX512 "avx512f,avx512bw,avx512dq,avx512vl,avx2"
#endif

// This file is compiled without contracting multiplications and additions into fused ones
// (src/avibuild/CMakeLists.txt): the wide and the plain pass then round every operation alike
// and give the same coefficients.

namespace {

// The DCT below leaves coefficient (v, u) scaled by 8 s(v) s(u), s(0) = 1 and
// s(k) = cos(k pi / 16) sqrt(2) otherwise.
double ScaleOf(int k) {
    return k == 0 ? 1.0 : std::cos(k * M_PI / 16) * std::sqrt(2.0);
}

// Rounding terms added to |c / q| before the integer part is taken: 1/2 for DC, 3/8 for AC.
constexpr float kDcRounding = 0.5f, kAcRounding = 0.375f;

// The eight-point DCT of d[0..7] in place, d[k] becoming coefficient k scaled by 8 s(k) (the
// factorisation of Arai, Agui and Nakajima: five multiplications, the scales left for the
// quantiser). V is a float or eight floats side by side; both see the same operations.
// The constants are cos(pi / 4), cos(3 pi / 8), and cos(pi / 8) - cos(3 pi / 8) and
// cos(pi / 8) + cos(3 pi / 8), each as V.
template <typename V>
__attribute__((always_inline)) inline void Dct8(V (&d)[8], const V& c0707, const V& c0382, const V& c0541,
                                                const V& c1306) {
    const V tmp0 = d[0] + d[7], tmp7 = d[0] - d[7];
    const V tmp1 = d[1] + d[6], tmp6 = d[1] - d[6];
    const V tmp2 = d[2] + d[5], tmp5 = d[2] - d[5];
    const V tmp3 = d[3] + d[4], tmp4 = d[3] - d[4];

    // Even half.
    const V tmp10 = tmp0 + tmp3, tmp13 = tmp0 - tmp3;
    const V tmp11 = tmp1 + tmp2, tmp12 = tmp1 - tmp2;
    d[0] = tmp10 + tmp11;
    d[4] = tmp10 - tmp11;
    const V z1 = (tmp12 + tmp13) * c0707;
    d[2] = tmp13 + z1;
    d[6] = tmp13 - z1;

    // Odd half.
    const V odd10 = tmp4 + tmp5, odd11 = tmp5 + tmp6, odd12 = tmp6 + tmp7;
    const V z5 = (odd10 - odd12) * c0382;
    const V z2 = c0541 * odd10 + z5;
    const V z4 = c1306 * odd12 + z5;
    const V z3 = odd11 * c0707;
    const V z11 = tmp7 + z3, z13 = tmp7 - z3;
    d[5] = z13 + z2;
    d[3] = z13 - z2;
    d[1] = z11 + z4;
    d[7] = z11 - z4;
}

constexpr float k0707 = 0.707106781f, k0382 = 0.382683433f, k0541 = 0.541196100f, k1306 = 1.306562965f;

void ForwardDctPlain(const std::uint8_t* const* rows, std::size_t column, std::size_t blocks,
                     const JpegQuantMultipliers& m, const JpegCoefficientRates* rates,
                     std::int16_t (*out)[64]) {
    for (std::size_t b = 0; b < blocks; ++b) {
        float w[64];
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
                w[y * 8 + x] = static_cast<float>(rows[y][column + 8 * b + x]) - 128.0f;
        // Down the columns first, then along the rows, as the wide pass does.
        for (int x = 0; x < 8; ++x) {
            float d[8];
            for (int i = 0; i < 8; ++i)
                d[i] = w[i * 8 + x];
            Dct8(d, k0707, k0382, k0541, k1306);
            for (int i = 0; i < 8; ++i)
                w[i * 8 + x] = d[i];
        }
        for (int v = 0; v < 8; ++v) {
            float d[8];
            std::memcpy(d, w + v * 8, sizeof d);
            Dct8(d, k0707, k0382, k0541, k1306);
            std::memcpy(w + v * 8, d, sizeof d);
        }
        std::uint64_t nonzero = 0;
        for (int i = 0; i < 64; ++i) {
            const float c = w[i] * m.value[i];
            w[i] = c;
            const int q = static_cast<int>(std::fabs(c) + (i == 0 ? kDcRounding : kAcRounding));
            out[b][i] = static_cast<std::int16_t>(c < 0 ? -q : q);
            nonzero |= std::uint64_t(q != 0) << i;
        }
        if (rates != nullptr && (nonzero & ~std::uint64_t(1)) != 0)
            PruneJpegCoefficients(out[b], w, JpegZigzagMask(nonzero), *rates);
    }
}

#if TESSAPLUME_JPEG_DCT_AVX2

// Eight rows of eight floats turned so that row i becomes column i:
//
//   a0 a1 .. a7        a0 b0 .. h0
//   b0 b1 .. b7   ->   a1 b1 .. h1
//   ..                 ..
//   h0 h1 .. h7        a7 b7 .. h7
__attribute__((target("avx2"))) inline void Transpose8(__m256 (&r)[8]) {
    const __m256 t0 = _mm256_unpacklo_ps(r[0], r[1]), t1 = _mm256_unpackhi_ps(r[0], r[1]);
    const __m256 t2 = _mm256_unpacklo_ps(r[2], r[3]), t3 = _mm256_unpackhi_ps(r[2], r[3]);
    const __m256 t4 = _mm256_unpacklo_ps(r[4], r[5]), t5 = _mm256_unpackhi_ps(r[4], r[5]);
    const __m256 t6 = _mm256_unpacklo_ps(r[6], r[7]), t7 = _mm256_unpackhi_ps(r[6], r[7]);
    const __m256 s0 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0));
    const __m256 s1 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2));
    const __m256 s2 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0));
    const __m256 s3 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2));
    const __m256 s4 = _mm256_shuffle_ps(t4, t6, _MM_SHUFFLE(1, 0, 1, 0));
    const __m256 s5 = _mm256_shuffle_ps(t4, t6, _MM_SHUFFLE(3, 2, 3, 2));
    const __m256 s6 = _mm256_shuffle_ps(t5, t7, _MM_SHUFFLE(1, 0, 1, 0));
    const __m256 s7 = _mm256_shuffle_ps(t5, t7, _MM_SHUFFLE(3, 2, 3, 2));
    r[0] = _mm256_permute2f128_ps(s0, s4, 0x20);
    r[1] = _mm256_permute2f128_ps(s1, s5, 0x20);
    r[2] = _mm256_permute2f128_ps(s2, s6, 0x20);
    r[3] = _mm256_permute2f128_ps(s3, s7, 0x20);
    r[4] = _mm256_permute2f128_ps(s0, s4, 0x31);
    r[5] = _mm256_permute2f128_ps(s1, s5, 0x31);
    r[6] = _mm256_permute2f128_ps(s2, s6, 0x31);
    r[7] = _mm256_permute2f128_ps(s3, s7, 0x31);
}

// One block a register per row: the DCT down the columns is the same eight-point DCT done on
// eight columns at once, and after turning the block, along the rows.
__attribute__((target("avx2"))) void ForwardDctAvx2(const std::uint8_t* const* rows, std::size_t column,
                                                    std::size_t blocks, const JpegQuantMultipliers& m,
                                                    const JpegCoefficientRates* rates,
                                                    std::int16_t (*out)[64]) {
    const __m256 c0707 = _mm256_set1_ps(k0707), c0382 = _mm256_set1_ps(k0382), c0541 = _mm256_set1_ps(k0541),
                 c1306 = _mm256_set1_ps(k1306);
    const __m256 centre = _mm256_set1_ps(128.0f);
    const __m256 magnitude = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
    const __m256 acRounding = _mm256_set1_ps(kAcRounding);
    const __m256 firstRounding = _mm256_setr_ps(kDcRounding, kAcRounding, kAcRounding, kAcRounding,
                                                kAcRounding, kAcRounding, kAcRounding, kAcRounding);
    __m256 multiplier[8];
    for (int v = 0; v < 8; ++v)
        multiplier[v] = _mm256_loadu_ps(m.value + v * 8);
    // The blocks go in groups: all of a group are transformed first, then pruned. Pruning is a
    // call, and around a call every vector register is lost, so a call per block would spill and
    // reload the constants above each time (a third of what pruning costs, measured).
    constexpr std::size_t kGroup = 16;
    alignas(32) float scaled[kGroup][64];
    std::uint64_t nonzeroOf[kGroup];
    for (std::size_t first = 0; first < blocks; first += kGroup) {
        const std::size_t inGroup = std::min(kGroup, blocks - first);
        for (std::size_t g = 0; g < inGroup; ++g) {
            const std::size_t b = first + g;
            const std::size_t at = column + 8 * b;
            // Rows asked for ahead, as in the AVX-512 pass below: a cache line every eight blocks.
            if ((b & 7) == 0)
                for (int y = 0; y < 8; ++y)
                    _mm_prefetch(reinterpret_cast<const char*>(rows[y] + at + 256), _MM_HINT_T0);
            __m256 r[8];
            for (int y = 0; y < 8; ++y) {
                const __m128i samples = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(rows[y] + at));
                r[y] = _mm256_sub_ps(_mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(samples)), centre);
            }
            Dct8(r, c0707, c0382, c0541, c1306);
            Transpose8(r);
            Dct8(r, c0707, c0382, c0541, c1306);
            Transpose8(r);
            __m256i q[8];
            std::uint64_t nonzero = 0;
            for (int v = 0; v < 8; ++v) {
                const __m256 c = _mm256_mul_ps(r[v], multiplier[v]);
                _mm256_store_ps(scaled[g] + 8 * v, c);
                const __m256 a =
                    _mm256_add_ps(_mm256_and_ps(c, magnitude), v == 0 ? firstRounding : acRounding);
                q[v] = _mm256_sign_epi32(_mm256_cvttps_epi32(a), _mm256_castps_si256(c));
                const auto zeros = static_cast<unsigned>(_mm256_movemask_ps(
                    _mm256_castsi256_ps(_mm256_cmpeq_epi32(q[v], _mm256_setzero_si256()))));
                nonzero |= std::uint64_t(~zeros & 0xFF) << (8 * v);
            }
            auto* o = reinterpret_cast<__m256i*>(out[b]);
            for (int i = 0; i < 4; ++i) {
                const __m256i packed = _mm256_packs_epi32(q[2 * i], q[2 * i + 1]);
                _mm256_storeu_si256(o + i, _mm256_permute4x64_epi64(packed, _MM_SHUFFLE(3, 1, 2, 0)));
            }
            nonzeroOf[g] = nonzero;
        }
        if (rates != nullptr)
            for (std::size_t g = 0; g < inGroup; ++g)
                if ((nonzeroOf[g] & ~std::uint64_t(1)) != 0)
                    PruneJpegCoefficients(out[first + g], scaled[g], JpegZigzagMask(nonzeroOf[g]), *rates);
    }
}

// Two blocks side by side, one in each half of a 16-float register, each half turned on its own
// as Transpose8 turns a block: the in-lane steps are the same, and the last one, which swaps
// 128-bit quarters within each half, takes them from two registers by an index:
//
//   s0 = [ A0 A1 | A2 A3 ]   s4 = [ B0 B1 | B2 B3 ]   ->   [ A0 B0 | A2 B2 ]  [ A1 B1 | A3 B3 ]
__attribute__((target(TESSAPLUME_JPEG_DCT_AVX512))) inline void Transpose8Pairs(__m512 (&r)[8]) {
    const __m512 t0 = _mm512_unpacklo_ps(r[0], r[1]), t1 = _mm512_unpackhi_ps(r[0], r[1]);
    const __m512 t2 = _mm512_unpacklo_ps(r[2], r[3]), t3 = _mm512_unpackhi_ps(r[2], r[3]);
    const __m512 t4 = _mm512_unpacklo_ps(r[4], r[5]), t5 = _mm512_unpackhi_ps(r[4], r[5]);
    const __m512 t6 = _mm512_unpacklo_ps(r[6], r[7]), t7 = _mm512_unpackhi_ps(r[6], r[7]);
    const __m512 s0 = _mm512_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0));
    const __m512 s1 = _mm512_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2));
    const __m512 s2 = _mm512_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0));
    const __m512 s3 = _mm512_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2));
    const __m512 s4 = _mm512_shuffle_ps(t4, t6, _MM_SHUFFLE(1, 0, 1, 0));
    const __m512 s5 = _mm512_shuffle_ps(t4, t6, _MM_SHUFFLE(3, 2, 3, 2));
    const __m512 s6 = _mm512_shuffle_ps(t5, t7, _MM_SHUFFLE(1, 0, 1, 0));
    const __m512 s7 = _mm512_shuffle_ps(t5, t7, _MM_SHUFFLE(3, 2, 3, 2));
    const __m512i low = _mm512_setr_epi32(0, 1, 2, 3, 16, 17, 18, 19, 8, 9, 10, 11, 24, 25, 26, 27);
    const __m512i high = _mm512_setr_epi32(4, 5, 6, 7, 20, 21, 22, 23, 12, 13, 14, 15, 28, 29, 30, 31);
    r[0] = _mm512_permutex2var_ps(s0, low, s4);
    r[1] = _mm512_permutex2var_ps(s1, low, s5);
    r[2] = _mm512_permutex2var_ps(s2, low, s6);
    r[3] = _mm512_permutex2var_ps(s3, low, s7);
    r[4] = _mm512_permutex2var_ps(s0, high, s4);
    r[5] = _mm512_permutex2var_ps(s1, high, s5);
    r[6] = _mm512_permutex2var_ps(s2, high, s6);
    r[7] = _mm512_permutex2var_ps(s3, high, s7);
}

// The AVX2 pass's operations on two blocks at once (an odd last block goes to that pass). The two
// blocks' rows lie next to each other in memory, so a row of both is one 16-byte load.
__attribute__((target(TESSAPLUME_JPEG_DCT_AVX512))) void
ForwardDctAvx512(const std::uint8_t* const* rows, std::size_t column, std::size_t blocks,
                 const JpegQuantMultipliers& m, const JpegCoefficientRates* rates, std::int16_t (*out)[64]) {
    const __m512 c0707 = _mm512_set1_ps(k0707), c0382 = _mm512_set1_ps(k0382), c0541 = _mm512_set1_ps(k0541),
                 c1306 = _mm512_set1_ps(k1306);
    const __m512 centre = _mm512_set1_ps(128.0f);
    const __m512 magnitude = _mm512_castsi512_ps(_mm512_set1_epi32(0x7fffffff));
    const __m512 acRounding = _mm512_set1_ps(kAcRounding);
    const __m512 firstRounding =
        _mm512_setr_ps(kDcRounding, kAcRounding, kAcRounding, kAcRounding, kAcRounding, kAcRounding,
                       kAcRounding, kAcRounding, kDcRounding, kAcRounding, kAcRounding, kAcRounding,
                       kAcRounding, kAcRounding, kAcRounding, kAcRounding);
    __m512 multiplier[8];
    for (int v = 0; v < 8; ++v) {
        const __m256 row = _mm256_loadu_ps(m.value + v * 8);
        multiplier[v] = _mm512_insertf32x8(_mm512_castps256_ps512(row), row, 1);
    }
    const std::size_t pairs = blocks / 2;
    constexpr std::size_t kPrefetchAhead = 256;
    // Transformed a group at a time and then pruned, as in the AVX2 pass.
    constexpr std::size_t kGroup = 8;
    alignas(64) float scaled[2 * kGroup][64];
    std::uint64_t nonzeroOf[2 * kGroup];
    for (std::size_t first = 0; first < pairs; first += kGroup) {
        const std::size_t inGroup = std::min(kGroup, pairs - first);
        for (std::size_t g = 0; g < inGroup; ++g) {
            const std::size_t b = 2 * (first + g);
            const std::size_t at = column + 8 * b;
            __m512 r[8];
            // The planes come from another thread's cache, or from memory: ask for the rows a
            // few pairs ahead, which the processor's own prefetching of eight streams at once
            // does not (without this the loads were half of this pass's time).
            if ((g & 3) == 0)
                for (int y = 0; y < 8; ++y)
                    _mm_prefetch(reinterpret_cast<const char*>(rows[y] + at + kPrefetchAhead), _MM_HINT_T0);
            for (int y = 0; y < 8; ++y) {
                const __m128i samples = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[y] + at));
                r[y] = _mm512_sub_ps(_mm512_cvtepi32_ps(_mm512_cvtepu8_epi32(samples)), centre);
            }
            Dct8(r, c0707, c0382, c0541, c1306);
            Transpose8Pairs(r);
            Dct8(r, c0707, c0382, c0541, c1306);
            Transpose8Pairs(r);
            std::uint64_t nonzero[2] = {0, 0};
            for (int v = 0; v < 8; ++v) {
                const __m512 c = _mm512_mul_ps(r[v], multiplier[v]);
                _mm256_store_ps(scaled[2 * g] + 8 * v, _mm512_castps512_ps256(c));
                _mm256_store_ps(scaled[2 * g + 1] + 8 * v, _mm512_extractf32x8_ps(c, 1));
                const __m512 a =
                    _mm512_add_ps(_mm512_and_ps(c, magnitude), v == 0 ? firstRounding : acRounding);
                const __m512i whole = _mm512_cvttps_epi32(a);
                // The sign of c put back: the negative ones subtracted from zero.
                const __m512i q = _mm512_mask_sub_epi32(whole, _mm512_movepi32_mask(_mm512_castps_si512(c)),
                                                        _mm512_setzero_si512(), whole);
                const __m256i packed = _mm512_cvtsepi32_epi16(q);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out[b] + 8 * v), _mm256_castsi256_si128(packed));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out[b + 1] + 8 * v),
                                 _mm256_extracti128_si256(packed, 1));
                const unsigned bits = _mm512_test_epi32_mask(q, q);
                nonzero[0] |= std::uint64_t(bits & 0xFF) << (8 * v);
                nonzero[1] |= std::uint64_t(bits >> 8) << (8 * v);
            }
            nonzeroOf[2 * g] = nonzero[0];
            nonzeroOf[2 * g + 1] = nonzero[1];
        }
        if (rates != nullptr)
            for (std::size_t g = 0; g < 2 * inGroup; ++g)
                if ((nonzeroOf[g] & ~std::uint64_t(1)) != 0)
                    PruneJpegCoefficients(out[2 * first + g], scaled[g], JpegZigzagMask(nonzeroOf[g]),
                                          *rates);
    }
    if (blocks % 2 != 0)
        ForwardDctAvx2(rows, column + 8 * (blocks - 1), 1, m, rates, out + (blocks - 1));
}

#endif

bool HasAvx2() {
#if TESSAPLUME_JPEG_DCT_AVX2
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
#else
    return false;
#endif
}

bool HasAvx512() {
#if TESSAPLUME_JPEG_DCT_AVX2
    return CpuHasAvx512();
#else
    return false;
#endif
}

} // namespace

bool JpegDctPassAvailable(JpegDctPass pass) {
    switch (pass) {
    case JpegDctPass::Avx512:
        return HasAvx512();
    case JpegDctPass::Avx2:
        return HasAvx2();
    case JpegDctPass::Fastest:
    case JpegDctPass::Plain:
        return true;
    }
    return false;
}

JpegQuantMultipliers MakeJpegQuantMultipliers(const std::uint16_t (&steps)[64]) {
    JpegQuantMultipliers m{};
    for (int v = 0; v < 8; ++v)
        for (int u = 0; u < 8; ++u)
            m.value[v * 8 + u] = static_cast<float>(1.0 / (steps[v * 8 + u] * 8.0 * ScaleOf(v) * ScaleOf(u)));
    return m;
}

void JpegForwardDctQuantize(const std::uint8_t* const* rows, std::size_t column, std::size_t blocks,
                            const JpegQuantMultipliers& multipliers, const JpegCoefficientRates* rates,
                            std::int16_t (*out)[64], JpegDctPass pass) {
#if TESSAPLUME_JPEG_DCT_AVX2
    if (pass == JpegDctPass::Fastest)
        pass = HasAvx512() ? JpegDctPass::Avx512 : HasAvx2() ? JpegDctPass::Avx2 : JpegDctPass::Plain;
    if (pass == JpegDctPass::Avx512 && HasAvx512()) {
        ForwardDctAvx512(rows, column, blocks, multipliers, rates, out);
        return;
    }
    if (pass == JpegDctPass::Avx2 && HasAvx2()) {
        ForwardDctAvx2(rows, column, blocks, multipliers, rates, out);
        return;
    }
#else
    (void)pass;
#endif
    ForwardDctPlain(rows, column, blocks, multipliers, rates, out);
}
