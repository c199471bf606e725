#include "avibuild/JpegSymbolCounts.h"

#include "avibuild/JpegZigzag.h"

#include <bit>
#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define TESSAPLUME_JPEG_SYMBOLS_AVX2 1
#endif

namespace {

// Baseline 8-bit JPEG codes AC magnitudes of at most 10 bits and DC differences of at most 11.
constexpr int kLargestAcSize = 10;
constexpr int kLargestDcSize = 11;

inline int SizeOf(int value) {
    return std::bit_width(static_cast<unsigned>(value < 0 ? -value : value));
}

// The DC symbol of a block.
inline bool CountDc(int dcDifference, long* dcCounts) {
    const int dcSize = SizeOf(dcDifference);
    if (dcSize > kLargestDcSize)
        return false;
    ++dcCounts[dcSize];
    return true;
}

// A block whose AC coefficients are all zero, most blocks of smooth pictures: its DC symbol and
// one EOB.
inline bool CountDcOnly(int dcDifference, long* dcCounts, long* acCounts) {
    ++acCounts[0x00];
    return CountDc(dcDifference, dcCounts);
}

// Counts a block's symbols from the mask of its nonzero coefficients in zigzag order.
inline bool CountSymbols(const std::int16_t* block, std::uint64_t zigzag, int dcDifference, long* dcCounts,
                         long* acCounts) {
    if (!CountDc(dcDifference, dcCounts))
        return false;
    std::uint64_t ac = zigzag & ~std::uint64_t(1);
    int last = 0; // zigzag position of the last nonzero coefficient counted (0: the DC)
    long zeroRuns = 0;
    while (ac != 0) {
        const int k = std::countr_zero(ac);
        ac &= ac - 1;
        const int size = SizeOf(block[kNaturalOfZigzag[k]]);
        if (size > kLargestAcSize)
            return false;
        const int run = k - last - 1;
        zeroRuns += run >> 4;
        ++acCounts[((run & 15) << 4) + size];
        last = k;
    }
    acCounts[0xF0] += zeroRuns; // added up for the block, and counted once
    if (last != 63)
        ++acCounts[0x00];
    return true;
}

// Four coefficients at a time, as the four 16-bit parts of a 64-bit word: the top bit of each
// part set when the part is nonzero (the low 15 bits plus 0x7FFF carry into the top bit unless
// they are all zero), and the four top bits then gathered into bits 0..3 by one multiplication
// (each lands on bits 48..51, and no other product reaches them).
inline unsigned NonzeroOfFour(std::uint64_t word) {
    constexpr std::uint64_t kLow15 = 0x7FFF7FFF7FFF7FFFull, kTop = 0x8000800080008000ull;
    const std::uint64_t top = (((word & kLow15) + kLow15) | word) & kTop;
    constexpr std::uint64_t kGather = (1ull << 48) | (1ull << 33) | (1ull << 18) | (1ull << 3);
    return static_cast<unsigned>(((top >> 15) * kGather) >> 48) & 0xF;
}

bool CountPlain(const std::int16_t* block, int dcDifference, long* dcCounts, long* acCounts) {
    std::uint64_t words[16];
    std::memcpy(words, block, sizeof words);
    // The blocks without AC coefficients first, at once.
    std::uint64_t any = static_cast<std::uint16_t>(block[1] | block[2] | block[3]); // the DC left out
    for (int i = 1; i < 16; ++i)
        any |= words[i];
    if (any == 0)
        return CountDcOnly(dcDifference, dcCounts, acCounts);
    std::uint64_t natural = 0;
    for (int i = 0; i < 16; ++i)
        natural |= std::uint64_t(NonzeroOfFour(words[i])) << (4 * i);
    return CountSymbols(block, JpegZigzagMask(natural), dcDifference, dcCounts, acCounts);
}

#if TESSAPLUME_JPEG_SYMBOLS_AVX2
bool HasAvx2() {
    static const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi");
    return avx2;
}

// The byte shuffles that put the 64 coefficients' bytes (one each, from a compare with zero) in
// zigzag order. A shuffle picks bytes within each 16-byte half of a register only, so each
// quarter of the block (16 coefficients in natural order) is copied to both halves and shuffled
// once for each half of the zigzag order: byte j of half h takes byte control[h][q][j] of
// quarter q, or nothing (0x80) when zigzag position 32h + j is in another quarter.
struct ZigzagShuffles {
    alignas(32) std::uint8_t control[2][4][32];
};

constexpr ZigzagShuffles MakeZigzagShuffles() {
    ZigzagShuffles s{};
    for (int half = 0; half < 2; ++half)
        for (int quarter = 0; quarter < 4; ++quarter)
            for (int j = 0; j < 32; ++j) {
                const int natural = kNaturalOfZigzag[32 * half + j];
                s.control[half][quarter][j] =
                    natural / 16 == quarter ? static_cast<std::uint8_t>(natural % 16) : std::uint8_t(0x80);
            }
    return s;
}
constexpr ZigzagShuffles kZigzagShuffles = MakeZigzagShuffles();

__attribute__((target("avx2"))) inline __m256i Control(int half, int quarter) {
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(kZigzagShuffles.control[half][quarter]));
}

// 32 bytes of the zigzag order, from the four quarters each copied to both halves.
__attribute__((target("avx2"))) inline std::uint32_t ZigzagHalf(int half, __m256i q0, __m256i q1, __m256i q2,
                                                                __m256i q3) {
    const __m256i bytes = _mm256_or_si256(
        _mm256_or_si256(_mm256_shuffle_epi8(q0, Control(half, 0)), _mm256_shuffle_epi8(q1, Control(half, 1))),
        _mm256_or_si256(_mm256_shuffle_epi8(q2, Control(half, 2)),
                        _mm256_shuffle_epi8(q3, Control(half, 3))));
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(bytes));
}

// Two rows of eight coefficients per 32-byte load. Comparing with zero and packing two loads
// to bytes interleaves their 128-bit halves, rows 0 2 1 3; the 64-bit permute puts them back in
// order, 0 1 2 3, before each quarter is copied to both halves.
__attribute__((target("avx2,bmi"))) bool CountAvx2(const std::int16_t* block, int dcDifference,
                                                   long* dcCounts, long* acCounts) {
    const __m256i zero = _mm256_setzero_si256();
    const auto* rows = reinterpret_cast<const __m256i*>(block);
    // All but the DC coefficient, word 0 (a 16-bit blend would clear word 8 as well).
    const __m256i acOnly = _mm256_setr_epi16(0, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m256i ac01 = _mm256_and_si256(_mm256_loadu_si256(rows), acOnly);
    const __m256i any =
        _mm256_or_si256(_mm256_or_si256(ac01, _mm256_loadu_si256(rows + 1)),
                        _mm256_or_si256(_mm256_loadu_si256(rows + 2), _mm256_loadu_si256(rows + 3)));
    if (_mm256_testz_si256(any, any))
        return CountDcOnly(dcDifference, dcCounts, acCounts);
    const __m256i zero01 = _mm256_cmpeq_epi16(_mm256_loadu_si256(rows), zero);
    const __m256i zero23 = _mm256_cmpeq_epi16(_mm256_loadu_si256(rows + 1), zero);
    const __m256i zero45 = _mm256_cmpeq_epi16(_mm256_loadu_si256(rows + 2), zero);
    const __m256i zero67 = _mm256_cmpeq_epi16(_mm256_loadu_si256(rows + 3), zero);
    const __m256i low = _mm256_permute4x64_epi64(_mm256_packs_epi16(zero01, zero23), 0xD8);
    const __m256i high = _mm256_permute4x64_epi64(_mm256_packs_epi16(zero45, zero67), 0xD8);
    const __m256i q0 = _mm256_permute2x128_si256(low, low, 0x00),
                  q1 = _mm256_permute2x128_si256(low, low, 0x11);
    const __m256i q2 = _mm256_permute2x128_si256(high, high, 0x00),
                  q3 = _mm256_permute2x128_si256(high, high, 0x11);
    const std::uint64_t zeros =
        std::uint64_t(ZigzagHalf(1, q0, q1, q2, q3)) << 32 | ZigzagHalf(0, q0, q1, q2, q3);
    return CountSymbols(block, ~zeros, dcDifference, dcCounts, acCounts);
}
#endif

} // namespace

JpegBlockSymbolCounter FastestJpegBlockSymbolCounter() {
#if TESSAPLUME_JPEG_SYMBOLS_AVX2
    if (HasAvx2())
        return CountAvx2;
#endif
    return CountPlain;
}

JpegBlockSymbolCounter PlainJpegBlockSymbolCounter() {
    return CountPlain;
}
