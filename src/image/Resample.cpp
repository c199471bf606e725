#include "image/Resample.h"
#include "image/ResamplePlanePass.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__SSE2__) && defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define TESSAPLUME_RESAMPLE_AVX2 1
#endif

#include "image/J420Frame.h"
#include "image/PixelRows.h"
#include "image/WideLoops.h"

namespace {

// Weights are fixed point with 14 fraction bits; the weights of one destination pixel add up to
// exactly kOne, so a flat area keeps its colour exactly.
constexpr int kWeightBits = 14;
constexpr std::uint32_t kOne = 1u << kWeightBits;
// The vertical pass keeps 8 fraction bits per channel (8.8 fixed point in 16 bits).
constexpr int kInterBits = 8;

// For each destination pixel along one axis, the source pixels it covers and their weights.
// Destination pixel j covers the source interval [start + j * step, start + (j + 1) * step).
// Source pixels outside [0, limit) are black and are left out (their weight is simply lost), and
// so is an interval that lies wholly outside, however far away it is.
//
// Every destination pixel gets the same number of taps, `width`, over consecutive source pixels
// starting at first[j]; unused taps have weight 0. The fixed shape lets the loops that apply
// the weights run without branches. For a 3 -> 2 reduction (width 2):
//
//   destination 0: first 0, weights 2/3 1/3   (pixels 0 and 1)
//   destination 1: first 1, weights 1/3 2/3   (pixels 1 and 2)
struct Taps {
    std::vector<int> first;
    std::vector<std::uint16_t> weight; // count x width
    int width = 0;
    int lowest = 0;  // smallest source index used
    int highest = 0; // one past the largest source index used

    Taps(double start, double step, int firstDest, int count, int limit) {
        // The taps of each destination pixel as (first index, weights), before padding.
        std::vector<int> runFirst(static_cast<std::size_t>(count), 0);
        std::vector<std::size_t> runAt(static_cast<std::size_t>(count) + 1, 0);
        std::vector<std::uint16_t> runWeights;
        lowest = limit;
        highest = 0;
        for (int j = 0; j < count; ++j) {
            runAt[static_cast<std::size_t>(j)] = runWeights.size();
            const double a = start + (firstDest + j) * step;
            const double b = a + step;
            // Nothing to sum when the interval misses the picture. Tested in floating point so
            // that the pixel indexes below always fit an int.
            if (!(a < limit && b > 0))
                continue;
            // Cumulative rounding: the weight of a pixel is the rounded share up to its right
            // edge minus the rounded share up to its left edge, so the weights sum to kOne.
            auto shareUpTo = [a, b, step](double edge) {
                const double share = (std::min(b, edge) - a) / step;
                return static_cast<std::uint32_t>(std::lround(std::clamp(share, 0.0, 1.0) * kOne));
            };
            const int firstPixel = static_cast<int>(std::max(std::floor(a), 0.0));
            const int endPixel = static_cast<int>(std::min(std::ceil(b), static_cast<double>(limit)));
            std::uint32_t before = shareUpTo(firstPixel);
            int used = -1;
            for (int i = firstPixel; i < endPixel; ++i) {
                const std::uint32_t upTo = shareUpTo(i + 1.0);
                const std::uint32_t w = upTo - before;
                before = upTo;
                if (w == 0 && used < 0)
                    continue; // leading pixels without weight
                if (used < 0) {
                    used = i;
                    runFirst[static_cast<std::size_t>(j)] = i;
                }
                runWeights.push_back(static_cast<std::uint16_t>(w));
            }
            // Trailing pixels without weight are dropped too.
            while (runWeights.size() > runAt[static_cast<std::size_t>(j)] && runWeights.back() == 0)
                runWeights.pop_back();
            const int n = static_cast<int>(runWeights.size() - runAt[static_cast<std::size_t>(j)]);
            if (n > 0) {
                lowest = std::min(lowest, used);
                highest = std::max(highest, used + n);
            }
        }
        runAt[static_cast<std::size_t>(count)] = runWeights.size();
        if (highest <= lowest)
            lowest = highest = 0;

        for (int j = 0; j < count; ++j)
            width = std::max(width, static_cast<int>(runAt[static_cast<std::size_t>(j) + 1] -
                                                     runAt[static_cast<std::size_t>(j)]));
        first.assign(static_cast<std::size_t>(count), lowest);
        weight.assign(static_cast<std::size_t>(count) * static_cast<std::size_t>(width), 0);
        for (int j = 0; j < count; ++j) {
            const std::size_t from = runAt[static_cast<std::size_t>(j)];
            const std::size_t n = runAt[static_cast<std::size_t>(j) + 1] - from;
            if (n == 0)
                continue;
            // A run near the far edge starts early enough that all `width` taps stay inside
            // [lowest, highest); the extra taps in front of it carry weight 0.
            const int begin =
                std::max(lowest, std::min(runFirst[static_cast<std::size_t>(j)], highest - width));
            const int shift = runFirst[static_cast<std::size_t>(j)] - begin;
            first[static_cast<std::size_t>(j)] = begin;
            std::copy_n(runWeights.begin() + static_cast<std::ptrdiff_t>(from), n,
                        weight.begin() +
                            static_cast<std::ptrdiff_t>(static_cast<std::size_t>(j) * width + shift));
        }
    }
};

// Hands out source rows as B G R or B G R X bytes: straight from the picture for uncompressed
// 24- and 32-bit pictures, otherwise decoded into a small ring of rows; or, for a picture that is
// never held whole, as B G R rows taken from a PictureRowSupplier into the ring as they are
// asked for. The vertical pass asks for rows in rising order and never needs more than
// `ringSize` at once.
class RowSource {
  public:
    RowSource(const PictureLayout& layout, int firstColumn, int columns, int ringSize)
        : layout_(&layout), first_(firstColumn), columns_(columns) {
        direct_ = layout.compression == kBiRgb && (layout.bitCount == 24 || layout.bitCount == 32);
        channels_ = layout.bitCount == 24 && direct_ ? 3 : 4;
        if (!direct_) {
            ring_.assign(static_cast<std::size_t>(ringSize) * columns * 4, 0);
            tags_.assign(static_cast<std::size_t>(ringSize), -1);
        }
    }
    // The supplier's rows are whole (`width` pixels); a slot holds one of them.
    RowSource(PictureRowSupplier& supplier, int width, int firstColumn, int ringSize)
        : supplier_(&supplier), first_(firstColumn), columns_(width), channels_(3) {
        ring_.assign(static_cast<std::size_t>(ringSize) * width * 3, 0);
        tags_.assign(static_cast<std::size_t>(ringSize), -1);
    }
    int Channels() const { return channels_; }
    // Top-down row y, starting at the first column asked for; null when the supplier failed.
    const std::uint8_t* Row(int y) {
        if (supplier_ != nullptr)
            return SuppliedRow(y);
        const int stored = layout_->height - 1 - y;
        if (direct_)
            return layout_->MemoryRow(stored) + static_cast<std::size_t>(first_) * channels_;
        const std::size_t slot = static_cast<std::size_t>(y) % tags_.size();
        std::uint8_t* out = ring_.data() + slot * columns_ * 4;
        if (tags_[slot] != y) {
            ExpandRow(*layout_, stored, first_, columns_, out);
            tags_[slot] = y;
        }
        return out;
    }

  private:
    const std::uint8_t* SuppliedRow(int y) {
        const std::size_t rowBytes = static_cast<std::size_t>(columns_) * 3;
        while (supplied_ <= y) {
            const std::size_t slot = static_cast<std::size_t>(supplied_) % tags_.size();
            if (!supplier_->NextRow(ring_.data() + slot * rowBytes))
                return nullptr;
            tags_[slot] = supplied_++;
        }
        const std::size_t slot = static_cast<std::size_t>(y) % tags_.size();
        if (tags_[slot] != y)
            return nullptr; // a row that has left the ring: never asked for by the passes
        return ring_.data() + slot * rowBytes + static_cast<std::size_t>(first_) * 3;
    }

    const PictureLayout* layout_ = nullptr;
    PictureRowSupplier* supplier_ = nullptr;
    int supplied_ = 0; // rows taken from the supplier
    int first_;
    int columns_;
    bool direct_ = false;
    int channels_ = 4;
    std::vector<std::uint8_t> ring_;
    std::vector<int> tags_;
};

// Clips the destination interval [d, d + n) to [0, limit); returns the first index and count.
void ClipAxis(int d, int n, int limit, int& first, int& count) {
    const long long lo = std::max<long long>(d, 0);
    const long long hi = std::min<long long>(static_cast<long long>(d) + n, limit);
    first = static_cast<int>(lo);
    count = hi > lo ? static_cast<int>(hi - lo) : 0;
}

constexpr std::uint32_t kInterRound = 1u << (kWeightBits - kInterBits - 1);

#if TESSAPLUME_RESAMPLE_AVX2
bool HasAvx2() {
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2;
}

// Eight values of the vertical pass from the low eight bytes of two or three rows: each value's
// bytes of the first two rows side by side as 16-bit pairs, so that one multiply-add gives
// w0 r0 + w1 r1 exactly in 32 bits (and the third row likewise, paired with 0).
__attribute__((target("avx2"))) inline __m256i SumEight(__m128i a, __m128i b, __m128i c, __m256i w01,
                                                        __m256i w2, __m256i round, int taps) {
    constexpr int kDown = kWeightBits - kInterBits;
    __m256i sum =
        _mm256_add_epi32(_mm256_madd_epi16(_mm256_cvtepu8_epi16(_mm_unpacklo_epi8(a, b)), w01), round);
    if (taps == 3)
        sum = _mm256_add_epi32(
            sum, _mm256_madd_epi16(_mm256_cvtepu8_epi16(_mm_unpacklo_epi8(c, _mm_setzero_si128())), w2));
    return _mm256_srli_epi32(sum, kDown);
}

// The vertical pass below for two or three rows, sixteen values at a time and then eight.
// Returns how many values it summed (a multiple of 8).
__attribute__((target("avx2"))) std::size_t SumRowsAvx2(const std::uint8_t* const* rows,
                                                        const std::uint16_t* weights, int taps,
                                                        std::size_t span, std::uint16_t* inter) {
    const __m256i w01 = _mm256_set1_epi32(static_cast<int>(weights[0] | std::uint32_t{weights[1]} << 16));
    const __m256i w2 = _mm256_set1_epi32(taps == 3 ? weights[2] : 0);
    const __m256i round = _mm256_set1_epi32(static_cast<int>(kInterRound));
    auto load = [](const std::uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); };
    std::size_t i = 0;
    // Sixteen values at a time: two sets of eight, packed together (the pack works per 128-bit
    // half, so the permute puts the four quarters back in order).
    for (; i + 16 <= span; i += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[0] + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[1] + i));
        const __m128i c = taps == 3 ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[2] + i)) : a;
        const __m256i low = SumEight(a, b, c, w01, w2, round, taps);
        const __m256i high =
            SumEight(_mm_srli_si128(a, 8), _mm_srli_si128(b, 8), _mm_srli_si128(c, 8), w01, w2, round, taps);
        const __m256i words = _mm256_permute4x64_epi64(_mm256_packus_epi32(low, high), 0xD8);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(inter + i), words);
    }
    for (; i + 8 <= span; i += 8) {
        const __m128i a = load(rows[0] + i);
        const __m128i b = load(rows[1] + i);
        const __m128i c = taps == 3 ? load(rows[2] + i) : a;
        // At most 255 << 8 after the shift, so the unsigned pack only narrows; each lane packs
        // its four values twice, and the first copies side by side are the eight in order.
        const __m256i down = SumEight(a, b, c, w01, w2, round, taps);
        const __m256i words = _mm256_permute4x64_epi64(_mm256_packus_epi32(down, down), 0x08);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(inter + i), _mm256_castsi256_si128(words));
    }
    return i;
}

// The most rows the pass below sums in registers; more, and the plain accumulator does it all.
constexpr int kMostWideTaps = 16;

// The vertical pass for four rows or more (reductions beyond about 3:1, such as a photograph's
// colour planes going into a video frame): the rows two at a time as above, each pair's bytes
// side by side so that one multiply-add gives w_k r_k + w_k+1 r_k+1, the sums kept in registers
// instead of a pass over an accumulator per row. Integer sums, so the same values as the plain
// pass. Returns how many values it summed (a multiple of 16).
__attribute__((target("avx2"))) std::size_t SumManyRowsAvx2(const std::uint8_t* const* rows,
                                                            const std::uint16_t* weights, int taps,
                                                            std::size_t span, std::uint16_t* inter) {
    constexpr int kDown = kWeightBits - kInterBits;
    const int pairs = (taps + 1) / 2;
    __m256i pairWeights[kMostWideTaps / 2];
    for (int p = 0; p < pairs; ++p) {
        const std::uint32_t second = 2 * p + 1 < taps ? weights[2 * p + 1] : 0;
        pairWeights[p] = _mm256_set1_epi32(static_cast<int>(weights[2 * p] | second << 16));
    }
    const __m256i round = _mm256_set1_epi32(static_cast<int>(kInterRound));
    std::size_t i = 0;
    for (; i + 16 <= span; i += 16) {
        __m256i low = round, high = round;
        for (int p = 0; p < pairs; ++p) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[2 * p] + i));
            const __m128i b = 2 * p + 1 < taps
                                  ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[2 * p + 1] + i))
                                  : _mm_setzero_si128();
            low = _mm256_add_epi32(
                low, _mm256_madd_epi16(_mm256_cvtepu8_epi16(_mm_unpacklo_epi8(a, b)), pairWeights[p]));
            high = _mm256_add_epi32(
                high, _mm256_madd_epi16(_mm256_cvtepu8_epi16(_mm_unpackhi_epi8(a, b)), pairWeights[p]));
        }
        // As above: at most 255 << 8 after the shift; the permute puts the quarters in order.
        const __m256i words = _mm256_permute4x64_epi64(
            _mm256_packus_epi32(_mm256_srli_epi32(low, kDown), _mm256_srli_epi32(high, kDown)), 0xD8);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(inter + i), words);
    }
    return i;
}
#endif

// Vertical pass: the weighted sum of `taps` source rows, `span` bytes each, kept in 8.8 fixed
// point. Up to three rows go straight to the result; more add up in `acc` first.
TESSAPLUME_WIDE_LOOPS
void SumRows(const std::uint8_t* const* rows, const std::uint16_t* weights, int taps, std::size_t span,
             std::uint32_t* __restrict acc, std::uint16_t* __restrict inter) {
    constexpr int kDown = kWeightBits - kInterBits;
    std::size_t start = 0;
#if TESSAPLUME_RESAMPLE_AVX2
    if ((taps == 2 || taps == 3) && HasAvx2())
        start = SumRowsAvx2(rows, weights, taps, span, inter);
    else if (taps >= 4 && taps <= kMostWideTaps && HasAvx2())
        start = SumManyRowsAvx2(rows, weights, taps, span, inter);
#endif
    const std::uint8_t* __restrict r0 = rows[0];
    const std::uint32_t w0 = weights[0];
    if (taps == 1) {
        for (std::size_t i = 0; i < span; ++i)
            inter[i] = static_cast<std::uint16_t>((w0 * r0[i] + kInterRound) >> kDown);
        return;
    }
    const std::uint8_t* __restrict r1 = rows[1];
    const std::uint32_t w1 = weights[1];
    if (taps == 2) {
        for (std::size_t i = start; i < span; ++i)
            inter[i] = static_cast<std::uint16_t>((w0 * r0[i] + w1 * r1[i] + kInterRound) >> kDown);
        return;
    }
    const std::uint8_t* __restrict r2 = rows[2];
    const std::uint32_t w2 = weights[2];
    if (taps == 3) {
        // Every reduction between 1:1 and 2:1 whose boxes straddle three rows, such as
        // 1080 to 720: one pass without the accumulator.
        for (std::size_t i = start; i < span; ++i)
            inter[i] =
                static_cast<std::uint16_t>((w0 * r0[i] + w1 * r1[i] + w2 * r2[i] + kInterRound) >> kDown);
        return;
    }
    for (std::size_t i = start; i < span; ++i)
        acc[i] = w0 * r0[i] + w1 * r1[i];
    for (int t = 2; t + 1 < taps; ++t) {
        const std::uint8_t* __restrict r = rows[t];
        const std::uint32_t w = weights[t];
        for (std::size_t i = start; i < span; ++i)
            acc[i] += w * r[i];
    }
    const std::uint8_t* __restrict last = rows[taps - 1];
    const std::uint32_t wl = weights[taps - 1];
    for (std::size_t i = start; i < span; ++i)
        inter[i] = static_cast<std::uint16_t>((acc[i] + wl * last[i] + kInterRound) >> kDown);
}

#if defined(__SSE2__)
// The column weights of destination pixels 2m and 2m + 1, tap by tap, each spread over the four
// lanes of its pixel: the same for every row, so they are laid out once per drawing. Where the
// processor has AVX2, also those of pixels 4m to 4m + 3, for the pass that does four at a time.
struct WeightLanes {
    __m128i lanes;
};
struct PairWeights {
    std::vector<WeightLanes> pairs;
#if TESSAPLUME_RESAMPLE_AVX2
    // For the pass that does two pixels per register (empty without AVX2): per two destination
    // pixels and per pair of taps (k, k + 1), sixteen 16-bit lanes, w_k w_k+1 four times for the
    // first pixel and then four times for the second (an odd last tap pairs with weight 0); and
    // per pixel four 32-bit values its sums start from (see SpreadPixelPairs).
    std::vector<std::uint16_t> tapPairs;
    std::vector<std::int32_t> starts;
#endif
};

#if TESSAPLUME_RESAMPLE_AVX2

constexpr int TapPairCount(int taps) {
    return (taps + 1) / 2;
}

void MakeTapPairWeights(const std::uint16_t* weights, int taps, int count, PairWeights& pairs) {
    const int perPixel = TapPairCount(taps);
    // Only for the pixels that pass draws, four at a time; the last few are drawn by the passes
    // after it.
    const int drawn = count / 4 * 4;
    pairs.tapPairs.assign(static_cast<std::size_t>(drawn / 2) * perPixel * 16, 0);
    pairs.starts.assign(static_cast<std::size_t>(drawn) * 4, 0);
    for (int i = 0; i < drawn; ++i) {
        const std::uint16_t* w = weights + static_cast<std::size_t>(i) * taps;
        std::int32_t sum = 0;
        for (int k = 0; k < taps; ++k) {
            sum += w[k];
            const std::size_t at = (static_cast<std::size_t>(i / 2) * perPixel + k / 2) * 16 +
                                   static_cast<std::size_t>(i % 2) * 8 + k % 2;
            for (int lane = 0; lane < 4; ++lane)
                pairs.tapPairs[at + 2 * lane] = w[k];
        }
        for (int lane = 0; lane < 4; ++lane)
            pairs.starts[static_cast<std::size_t>(i) * 4 + lane] =
                static_cast<std::int32_t>(1u << (kWeightBits + kInterBits - 1)) + 32768 * sum;
    }
}
#endif

PairWeights MakePairWeights(const std::uint16_t* weights, int taps, int count) {
    PairWeights pairs;
    pairs.pairs.resize(static_cast<std::size_t>(count / 2) * taps);
    for (int i = 0; i + 2 <= count; i += 2) {
        const std::uint16_t* w = weights + static_cast<std::size_t>(i) * taps;
        for (int k = 0; k < taps; ++k) {
            const short w0 = static_cast<short>(w[k]), w1 = static_cast<short>(w[taps + k]);
            pairs.pairs[static_cast<std::size_t>(i / 2) * taps + k] = {
                _mm_set_epi16(w1, w1, w1, w1, w0, w0, w0, w0)};
        }
    }
#if TESSAPLUME_RESAMPLE_AVX2
    if (HasAvx2())
        MakeTapPairWeights(weights, taps, count, pairs);
#endif
    return pairs;
}
#else
struct PairWeights {};
PairWeights MakePairWeights(const std::uint16_t*, int, int) {
    return {};
}
#endif

#if TESSAPLUME_RESAMPLE_AVX2
// Taps k and k + 1 of pixels i and i + 1 (one per 128-bit half), shuffled into pairs, with the
// top bit of every value flipped.
template <int Channels>
__attribute__((target("avx2"))) inline __m256i PairedTaps(const std::uint16_t* inter, const int* first, int i,
                                                          int k, __m256i order, __m256i topBit) {
    const __m128i a = _mm_loadu_si128(
        reinterpret_cast<const __m128i*>(inter + static_cast<std::size_t>(first[i] + k) * Channels));
    const __m128i b = _mm_loadu_si128(
        reinterpret_cast<const __m128i*>(inter + static_cast<std::size_t>(first[i + 1] + k) * Channels));
    const __m256i both = _mm256_inserti128_si256(_mm256_castsi128_si256(a), b, 1);
    return _mm256_shuffle_epi8(_mm256_xor_si256(both, topBit), order);
}

// The horizontal pass below for four destination pixels at a time, with the same exact sums.
// One 128-bit load at a pixel's tap k holds taps k and k + 1 of all four lanes; a byte shuffle
// lays them out as the pairs one multiply-add wants, channel by channel:
//
//   three channels:  B0 G0 R0 B1 G1 R1 B2 G2  ->  B0 B1  G0 G1  R0 R1  B1 B2
//   four channels:   B0 G0 R0 X0 B1 G1 R1 X1  ->  B0 B1  G0 G1  R0 R1  X0 X1
//
// (the fourth lane is thrown away). The multiply-add takes signed words, and the intermediate
// values reach 255 << 8, so each value has 32768 taken off (its top bit flipped) and the
// pixel's sums start from 32768 times its weights' sum, plus the rounding: every sum is the same
// integer as w0 v0 + w1 v1 + ... + round, never beyond 31 bits on the way. Two pixels share a
// register, one per 128-bit half. Returns how many pixels it drew (a multiple of 4).
template <int K, int Channels>
__attribute__((target("avx2"))) int SpreadPixelPairs(const std::uint16_t* __restrict inter,
                                                     const int* __restrict first, const PairWeights& pairs,
                                                     int n, int count, std::uint8_t* __restrict out) {
    constexpr int kShift = kWeightBits + kInterBits;
    const int perPixel = TapPairCount(K > 0 ? K : n);
    const __m256i order = Channels == 3
                              ? _mm256_setr_epi8(0, 1, 6, 7, 2, 3, 8, 9, 4, 5, 10, 11, 6, 7, 12, 13, 0, 1, 6,
                                                 7, 2, 3, 8, 9, 4, 5, 10, 11, 6, 7, 12, 13)
                              : _mm256_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15, 0, 1,
                                                 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15);
    const __m256i topBit = _mm256_set1_epi16(static_cast<short>(0x8000));
    const __m256i inOrder = _mm256_setr_epi32(0, 4, 1, 5, 0, 0, 0, 0);
    const __m128i noFourth = _mm_set1_epi32(0x00FFFFFF);
    const std::uint16_t* weights = pairs.tapPairs.data();
    const std::int32_t* starts = pairs.starts.data();
    int i = 0;
    for (; i + 4 <= count; i += 4) {
        const std::uint16_t* w01 = weights + static_cast<std::size_t>(i / 2) * perPixel * 16;
        const std::uint16_t* w23 = w01 + static_cast<std::size_t>(perPixel) * 16;
        __m256i s01 =
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(starts + static_cast<std::size_t>(i) * 4));
        __m256i s23 = _mm256_loadu_si256(
            reinterpret_cast<const __m256i*>(starts + static_cast<std::size_t>(i + 2) * 4));
        for (int p = 0; p < perPixel; ++p) {
            const __m256i weight01 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w01 + 16 * p));
            const __m256i weight23 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w23 + 16 * p));
            s01 = _mm256_add_epi32(
                s01,
                _mm256_madd_epi16(PairedTaps<Channels>(inter, first, i, 2 * p, order, topBit), weight01));
            s23 = _mm256_add_epi32(
                s23,
                _mm256_madd_epi16(PairedTaps<Channels>(inter, first, i + 2, 2 * p, order, topBit), weight23));
        }
        // Each lane is at most 255 after the shift, so the packs only narrow. The packs work per
        // 128-bit half: the bytes come out as pixels 0 2 | 1 3, put in order by the permute.
        const __m256i words =
            _mm256_packs_epi32(_mm256_srli_epi32(s01, kShift), _mm256_srli_epi32(s23, kShift));
        const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(words, words), inOrder);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * i),
                         _mm_and_si128(_mm256_castsi256_si128(bytes), noFourth));
    }
    return i;
}
#endif

// Horizontal pass: destination pixel i is the weighted sum of `K` (or `taps` when K is 0)
// intermediate pixels from first[i] on, all four lanes at once. With three channels the fourth
// lane reads the next pixel's blue and is thrown away, so `inter` needs one spare value at its end.
template <int K, int Channels>
inline void SpreadColumns(const std::uint16_t* __restrict inter, const int* __restrict first,
                          const std::uint16_t* __restrict weights, const PairWeights& pairs, int taps,
                          int count, std::uint8_t* __restrict out) {
    constexpr int kShift = kWeightBits + kInterBits;
    constexpr std::uint32_t kRound = 1u << (kShift - 1);
    const int n = K > 0 ? K : taps;
#if defined(__SSE2__)
    // Two destination pixels at a time: their taps' four 16-bit lanes side by side in one
    // register, times their 14-bit weights; the low and high halves of the products, interleaved,
    // are the exact 32-bit products, the first pixel's four and then the second's.
    const __m128i round = _mm_set1_epi32(static_cast<int>(kRound));
    const __m128i noFourth = _mm_set1_epi32(0x00FFFFFF);
    int i = 0;
#if TESSAPLUME_RESAMPLE_AVX2
    if (!pairs.tapPairs.empty())
        i = SpreadPixelPairs<K, Channels>(inter, first, pairs, n, count, out);
#endif
    for (; i + 2 <= count; i += 2) {
        const std::uint16_t* p0 = inter + static_cast<std::size_t>(first[i]) * Channels;
        const std::uint16_t* p1 = inter + static_cast<std::size_t>(first[i + 1]) * Channels;
        const WeightLanes* w = pairs.pairs.data() + static_cast<std::size_t>(i / 2) * n;
        __m128i s0 = round, s1 = round;
        for (int k = 0; k < n; ++k) {
            const __m128i v =
                _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p0 + k * Channels)),
                                   _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p1 + k * Channels)));
            const __m128i weight = w[k].lanes;
            const __m128i lo = _mm_mullo_epi16(v, weight);
            const __m128i hi = _mm_mulhi_epu16(v, weight);
            s0 = _mm_add_epi32(s0, _mm_unpacklo_epi16(lo, hi));
            s1 = _mm_add_epi32(s1, _mm_unpackhi_epi16(lo, hi));
        }
        // Each lane is at most 255 after the shift (the weights sum to one), so the saturating
        // packs only narrow.
        __m128i bytes = _mm_packs_epi32(_mm_srli_epi32(s0, kShift), _mm_srli_epi32(s1, kShift));
        bytes = _mm_and_si128(_mm_packus_epi16(bytes, bytes), noFourth);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 4 * i), bytes);
    }
    for (; i < count; ++i) {
        const std::uint16_t* p = inter + static_cast<std::size_t>(first[i]) * Channels;
        const std::uint16_t* w = weights + static_cast<std::size_t>(i) * n;
        __m128i s = round;
        for (int k = 0; k < n; ++k) {
            const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + k * Channels));
            const __m128i weight = _mm_set1_epi16(static_cast<short>(w[k]));
            s = _mm_add_epi32(s, _mm_unpacklo_epi16(_mm_mullo_epi16(v, weight), _mm_mulhi_epu16(v, weight)));
        }
        __m128i bytes = _mm_srli_epi32(s, kShift);
        bytes = _mm_packs_epi32(bytes, bytes);
        bytes = _mm_packus_epi16(bytes, bytes);
        const int pixel = _mm_cvtsi128_si32(_mm_and_si128(bytes, noFourth));
        std::memcpy(out + 4 * i, &pixel, 4);
    }
#else
    (void)pairs;
    for (int i = 0; i < count; ++i) {
        const std::uint16_t* p = inter + static_cast<std::size_t>(first[i]) * Channels;
        const std::uint16_t* w = weights + static_cast<std::size_t>(i) * n;
        std::uint32_t s[4] = {kRound, kRound, kRound, kRound};
        for (int k = 0; k < n; ++k)
            for (int c = 0; c < 4; ++c)
                s[c] += std::uint32_t{w[k]} * p[k * Channels + c];
        for (int c = 0; c < 3; ++c)
            out[4 * i + c] = static_cast<std::uint8_t>(std::min<std::uint32_t>(s[c] >> kShift, 255));
        out[4 * i + 3] = 0;
    }
#endif
}

template <int Channels>
void SpreadRow(const std::uint16_t* inter, const int* first, const std::uint16_t* weights,
               const PairWeights& pairs, int taps, int count, std::uint8_t* out) {
    switch (taps) {
    case 1:
        return SpreadColumns<1, Channels>(inter, first, weights, pairs, taps, count, out);
    case 2:
        return SpreadColumns<2, Channels>(inter, first, weights, pairs, taps, count, out);
    case 3:
        return SpreadColumns<3, Channels>(inter, first, weights, pairs, taps, count, out);
    case 4:
        return SpreadColumns<4, Channels>(inter, first, weights, pairs, taps, count, out);
    default:
        return SpreadColumns<0, Channels>(inter, first, weights, pairs, taps, count, out);
    }
}

} // namespace

namespace {

// StretchDraw over a source of `sourceWidth` x `sourceHeight` pixels whose rows `makeRows` hands
// out (given the first column, the number of columns and the rows the vertical pass holds at
// once). False when the source failed to give a row.
template <typename MakeRows>
bool DrawFromRows(DibHandle& canvas, const PixelRect& destRect, int sourceWidth, int sourceHeight,
                  const PixelRect& sourceRect, MakeRows makeRows) {
    const auto dst = ReadLayout(canvas);
    int x0, nx, y0, ny;
    ClipAxis(destRect.x, destRect.width, dst->width, x0, nx);
    ClipAxis(destRect.y, destRect.height, dst->height, y0, ny);
    if (nx == 0 || ny == 0)
        return true;

    const double stepX = static_cast<double>(sourceRect.width) / destRect.width;
    const double stepY = static_cast<double>(sourceRect.height) / destRect.height;
    Taps cols(sourceRect.x, stepX, x0 - destRect.x, nx, sourceWidth);
    const Taps rows(sourceRect.y, stepY, y0 - destRect.y, ny, sourceHeight);

    std::uint8_t* const canvasPixels = canvas.Data() + dst->pixelOffset;
    auto canvasRow = [&](int j) {
        return canvasPixels + dst->stride * static_cast<std::size_t>(dst->height - 1 - (y0 + j)) +
               static_cast<std::size_t>(x0) * 4;
    };
    if (cols.width == 0 || rows.width == 0) {
        // The whole source rectangle lies outside the picture: black.
        for (int j = 0; j < ny; ++j)
            std::memset(canvasRow(j), 0, static_cast<std::size_t>(nx) * 4);
        return true;
    }

    const int firstColumn = cols.lowest;
    const int columns = cols.highest - cols.lowest;
    for (int& f : cols.first)
        f -= firstColumn;
    RowSource rowSource = makeRows(firstColumn, columns, std::min(rows.width + 1, sourceHeight));
    const int channels = rowSource.Channels();
    const std::size_t span = static_cast<std::size_t>(columns) * channels;
    std::vector<std::uint32_t> acc(span);
    // Spare values at the end: the passes read a little past the last pixel's taps (and throw
    // away or weigh by 0 what they read there).
    std::vector<std::uint16_t> inter(span + 8, 0);
    std::vector<const std::uint8_t*> taps(static_cast<std::size_t>(rows.width));
    const PairWeights pairs = MakePairWeights(cols.weight.data(), cols.width, nx);

    for (int j = 0; j < ny; ++j) {
        std::uint8_t* out = canvasRow(j);
        const std::uint16_t* rowWeights = rows.weight.data() + static_cast<std::size_t>(j) * rows.width;
        if (std::all_of(rowWeights, rowWeights + rows.width, [](std::uint16_t w) { return w == 0; })) {
            std::memset(out, 0, static_cast<std::size_t>(nx) * 4);
            continue;
        }
        for (int t = 0; t < rows.width; ++t) {
            const std::uint8_t* row = rowSource.Row(rows.first[static_cast<std::size_t>(j)] + t);
            if (row == nullptr)
                return false;
            taps[static_cast<std::size_t>(t)] = row;
        }
        SumRows(taps.data(), rowWeights, rows.width, span, acc.data(), inter.data());
        if (channels == 3)
            SpreadRow<3>(inter.data(), cols.first.data(), cols.weight.data(), pairs, cols.width, nx, out);
        else
            SpreadRow<4>(inter.data(), cols.first.data(), cols.weight.data(), pairs, cols.width, nx, out);
    }
    return true;
}

bool UsableCanvas(const DibHandle& canvas) {
    const auto dst = ReadLayout(canvas);
    return dst && dst->bitCount == 32 && dst->compression == kBiRgb;
}

bool UsableRects(const PixelRect& destRect, const PixelRect& sourceRect) {
    return destRect.width > 0 && destRect.height > 0 && sourceRect.width > 0 && sourceRect.height > 0;
}

} // namespace

bool StretchDraw(DibHandle& canvas, const PixelRect& destRect, const DibHandle& source,
                 const PixelRect& sourceRect) {
    const auto src = ReadLayout(source);
    if (!UsableCanvas(canvas) || !src || !CanExpand(*src) || !UsableRects(destRect, sourceRect))
        return false;
    return DrawFromRows(canvas, destRect, src->width, src->height, sourceRect,
                        [&](int firstColumn, int columns, int ringSize) {
                            return RowSource(*src, firstColumn, columns, ringSize);
                        });
}

namespace {

// The horizontal pass for one channel: sample i of the destination row is the weighted sum of
// `taps` intermediate values from first[i] on, with the same rounding as SpreadColumns.
void SpreadPlaneRow(const std::uint16_t* __restrict inter, const int* __restrict first,
                    const std::uint16_t* __restrict weights, int taps, int from, int count,
                    std::uint8_t* __restrict out) {
    constexpr int kShift = kWeightBits + kInterBits;
    constexpr std::uint32_t kRound = 1u << (kShift - 1);
    for (int i = from; i < count; ++i) {
        const std::uint16_t* p = inter + first[i];
        const std::uint16_t* w = weights + static_cast<std::size_t>(i) * taps;
        std::uint32_t s = kRound;
        for (int k = 0; k < taps; ++k)
            s += std::uint32_t{w[k]} * p[k];
        // At most 255 already, as the weights sum to one; the bound only says so.
        out[i] = static_cast<std::uint8_t>(std::min<std::uint32_t>(s >> kShift, 255));
    }
}

// The column weights of a plane drawing laid out for the pass that does eight samples at a time:
// per eight destination samples and per pair of taps (k, k + 1), eight 32-bit values holding
// w_k in the low and w_k+1 in the high 16 bits (an odd last tap pairs with weight 0), and per
// sample the value its sum starts from (see SpreadPlaneEights). Per eight samples also how their
// taps are fetched and, unless gathered, where each pair sits in what was loaded. Empty without
// AVX2.
enum class TapFetch : std::uint8_t { kGather, kWindow, kHalves };
struct PlaneWeights {
    std::vector<std::int32_t> pairs;
    std::vector<std::int32_t> starts;
    std::vector<TapFetch> fetch;     // per eight samples
    std::vector<std::int32_t> picks; // laid out as `pairs`
    int pairsPerSample = 0;
};

#if TESSAPLUME_RESAMPLE_AVX2
PlaneWeights MakePlaneWeights(const int* first, const std::uint16_t* weights, int taps, int count) {
    PlaneWeights laid;
    laid.pairsPerSample = TapPairCount(taps);
    const int drawn = count / 8 * 8;
    laid.pairs.assign(static_cast<std::size_t>(drawn) * laid.pairsPerSample, 0);
    laid.starts.assign(static_cast<std::size_t>(drawn), 0);
    for (int i = 0; i < drawn; ++i) {
        const std::uint16_t* w = weights + static_cast<std::size_t>(i) * taps;
        std::uint32_t sum = 0;
        for (int k = 0; k < taps; ++k) {
            sum += w[k];
            const std::size_t at =
                (static_cast<std::size_t>(i / 8) * laid.pairsPerSample + k / 2) * 8 + i % 8;
            laid.pairs[at] = static_cast<std::int32_t>(static_cast<std::uint32_t>(laid.pairs[at]) |
                                                       std::uint32_t{w[k]} << (16 * (k % 2)));
        }
        laid.starts[static_cast<std::size_t>(i)] =
            static_cast<std::int32_t>((1u << (kWeightBits + kInterBits - 1)) + 32768 * sum);
    }
    laid.fetch.assign(static_cast<std::size_t>(drawn / 8), TapFetch::kGather);
    laid.picks.assign(laid.pairs.size(), 0);
    for (int g = 0; g < drawn / 8; ++g) {
        const int* at = first + static_cast<std::size_t>(g) * 8;
        std::int32_t* picks = laid.picks.data() + static_cast<std::size_t>(g) * laid.pairsPerSample * 8;
        // Halves: each four samples' taps within the eight values from their first tap, one
        // 128-bit load per four samples. The pick of a pair is the byte shuffle that moves its two
        // values into the sample's 32-bit lane (a tap past the last, weighed by 0, reads 0).
        bool halves = true;
        for (int j = 0; j < 8; ++j) {
            const int o = at[j] - at[j / 4 * 4];
            halves = halves && o >= 0 && o + taps <= 8;
        }
        if (halves) {
            laid.fetch[static_cast<std::size_t>(g)] = TapFetch::kHalves;
            for (int j = 0; j < 8; ++j)
                for (int p = 0; p < laid.pairsPerSample; ++p) {
                    const std::uint32_t a = static_cast<std::uint32_t>(at[j] - at[j / 4 * 4] + 2 * p);
                    const std::uint32_t low = 2 * a | (2 * a + 1) << 8;
                    const std::uint32_t high = 2 * p + 1 < taps ? low + 0x0202 : 0x8080;
                    picks[p * 8 + j] = static_cast<std::int32_t>(low | high << 16);
                }
            continue;
        }
        // A window: every pair of all eight samples starts at most fifteen values after the
        // first tap (so ends within seventeen values, as far as 1.85:1). A pair at offset o is
        // 32-bit value o / 2 of the window when o is even, or of the window one value further on
        // when o is odd; the pick holds o / 2 in its low bits (all a 32-bit permute reads) and,
        // for odd o, the top bit of every byte (all a byte blend reads).
        bool window = true;
        for (int j = 0; j < 8; ++j) {
            const int o = at[j] - at[0];
            window = window && o >= 0 && o + 2 * laid.pairsPerSample <= 17;
        }
        if (!window)
            continue;
        laid.fetch[static_cast<std::size_t>(g)] = TapFetch::kWindow;
        for (int j = 0; j < 8; ++j)
            for (int p = 0; p < laid.pairsPerSample; ++p) {
                const int o = at[j] - at[0] + 2 * p;
                picks[p * 8 + j] = static_cast<std::int32_t>(static_cast<std::uint32_t>(o / 2) |
                                                             (o % 2 != 0 ? 0x80808080u : 0u));
            }
    }
    return laid;
}

// The horizontal pass for one channel, eight destination samples at a time. For each pair of
// taps one gather fetches, per sample, the 32 bits at its tap k: the values of taps k and k + 1
// side by side, which one multiply-add weighs by (w_k, w_k+1):
//
//   gathered:  v[f0+k] v[f0+k+1] | v[f1+k] v[f1+k+1] | ... | v[f7+k] v[f7+k+1]
//   weights:   w0_k    w0_k+1    | w1_k    w1_k+1    | ... | w7_k    w7_k+1
//
// The multiply-add takes signed words and the values reach 255 << 8, so, as in
// SpreadPixelPairs, every value has its top bit flipped (32768 taken off) and the sums start
// from 32768 times the weights' sum plus the rounding: the same integers as the plain pass.
// Reads one value past a sample's last tap when the number of taps is odd (weighed by 0).
//
// Gathers are slow, though, and for reductions up to about 2:1 the taps lie close together
// (see MakePlaneWeights). Where the taps of each four samples lie within eight values, one load
// per four samples, into its 128-bit half, holds them all, and a byte shuffle per pair of taps
// moves each sample's two values into its lane:
//
//   loaded:    v0 v1 v2 v3 v4 v5 v6 v7  |  v6 v7 v8 v9 v10 v11 v12 v13
//   shuffled:  v0 v1 | v1 v2 | v3 v4 | v4 v5  |  v6 v7 | ...
//
// Otherwise, where the taps of all eight samples lie within seventeen values, two loads hold
// them, the window from the first sample's first tap and the window one value on, and 32-bit
// permutes pick each sample's pair out of them:
//
//   window:          v0 v1 | v2 v3 | v4 v5 | ... | v14 v15
//   one value on:    v1 v2 | v3 v4 | v5 v6 | ... | v15 v16
//
// Returns how many samples it drew (a multiple of 8).
__attribute__((target("avx2"))) int SpreadPlaneEights(const std::uint16_t* inter, const int* first,
                                                      const PlaneWeights& laid, int count,
                                                      std::uint8_t* out) {
    constexpr int kShift = kWeightBits + kInterBits;
    const int perSample = laid.pairsPerSample;
    const __m256i topBit = _mm256_set1_epi16(static_cast<short>(0x8000));
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m256i at = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(first + i));
        const std::int32_t* w = laid.pairs.data() + static_cast<std::size_t>(i) * perSample;
        __m256i sum = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(laid.starts.data() + i));
        const TapFetch fetch = laid.fetch[static_cast<std::size_t>(i / 8)];
        const std::int32_t* picks = laid.picks.data() + static_cast<std::size_t>(i) * perSample;
        if (fetch == TapFetch::kHalves) {
            const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(inter + first[i]));
            const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(inter + first[i + 4]));
            const __m256i both = _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
            for (int p = 0; p < perSample; ++p) {
                const __m256i pick = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(picks + 8 * p));
                const __m256i values = _mm256_shuffle_epi8(both, pick);
                const __m256i weight = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + 8 * p));
                sum = _mm256_add_epi32(sum, _mm256_madd_epi16(_mm256_xor_si256(values, topBit), weight));
            }
        } else if (fetch == TapFetch::kWindow) {
            const std::uint16_t* base = inter + first[i];
            const __m256i even = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(base));
            const __m256i odd = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(base + 1));
            for (int p = 0; p < perSample; ++p) {
                const __m256i pick = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(picks + 8 * p));
                const __m256i values = _mm256_blendv_epi8(_mm256_permutevar8x32_epi32(even, pick),
                                                          _mm256_permutevar8x32_epi32(odd, pick), pick);
                const __m256i weight = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + 8 * p));
                sum = _mm256_add_epi32(sum, _mm256_madd_epi16(_mm256_xor_si256(values, topBit), weight));
            }
        } else {
            for (int p = 0; p < perSample; ++p) {
                const __m256i values =
                    _mm256_i32gather_epi32(reinterpret_cast<const int*>(inter + 2 * p), at, 2);
                const __m256i weight = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + 8 * p));
                sum = _mm256_add_epi32(sum, _mm256_madd_epi16(_mm256_xor_si256(values, topBit), weight));
            }
        }
        // Each sum is at most 255 after the shift, so the packs only narrow.
        const __m256i down = _mm256_srli_epi32(sum, kShift);
        const __m128i words =
            _mm_packs_epi32(_mm256_castsi256_si128(down), _mm256_extracti128_si256(down, 1));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(words, words));
    }
    return i;
}
#endif

} // namespace

// Everything a plane drawing keeps between the bands of rows it is given: the clipped canvas
// rows and columns, the taps, the laid-out weights and the buffers of the two passes.
struct PlaneDrawer::Impl {
    std::uint8_t* canvas = nullptr;
    int canvasStride = 0;
    int x0 = 0, nx = 0, y0 = 0, ny = 0;
    int sourceHeight = 0;
    bool eights = false;
    bool black = false; // the visible part lies wholly past the source's edge
    int firstColumn = 0;
    std::size_t span = 0;
    std::optional<Taps> cols;
    std::optional<Taps> rows;
    std::vector<std::uint32_t> acc;
    std::vector<std::uint16_t> inter;
    std::vector<const std::uint8_t*> taps;
    PlaneWeights laid;
};

PlaneDrawer::PlaneDrawer(PlanePass pass, std::uint8_t* canvas, int canvasStride, int canvasWidth,
                         int canvasHeight, const PixelRect& destRect, int sourceWidth, int sourceHeight) {
    if (canvas == nullptr || canvasWidth <= 0 || canvasHeight <= 0 || sourceWidth <= 0 || sourceHeight <= 0 ||
        canvasStride < canvasWidth || destRect.width <= 0 || destRect.height <= 0)
        return;
    auto d = std::make_unique<Impl>();
    d->canvas = canvas;
    d->canvasStride = canvasStride;
    d->sourceHeight = sourceHeight;
    ClipAxis(destRect.x, destRect.width, canvasWidth, d->x0, d->nx);
    ClipAxis(destRect.y, destRect.height, canvasHeight, d->y0, d->ny);
    if (d->nx > 0 && d->ny > 0) {
        const double stepX = static_cast<double>(sourceWidth) / destRect.width;
        const double stepY = static_cast<double>(sourceHeight) / destRect.height;
        d->cols.emplace(0, stepX, d->x0 - destRect.x, d->nx, sourceWidth);
        d->rows.emplace(0, stepY, d->y0 - destRect.y, d->ny, sourceHeight);
        // Only when rounding puts the visible part wholly past the source's edge: black, as
        // StretchDraw draws it.
        d->black = d->cols->width == 0 || d->rows->width == 0;
    }
    if (d->nx > 0 && d->ny > 0 && !d->black) {
        d->firstColumn = d->cols->lowest;
        d->span = static_cast<std::size_t>(d->cols->highest - d->cols->lowest);
        for (int& f : d->cols->first)
            f -= d->firstColumn;
        d->acc.resize(d->span);
        // Spare values at the end: the eight-at-a-time pass reads one past an odd last tap, and
        // up to sixteen past the start of the last window (all weighed by 0).
        d->inter.assign(d->span + 32, 0);
        d->taps.resize(static_cast<std::size_t>(d->rows->width));
#if TESSAPLUME_RESAMPLE_AVX2
        d->eights = pass == PlanePass::kFastest && HasAvx2();
        if (d->eights)
            d->laid = MakePlaneWeights(d->cols->first.data(), d->cols->weight.data(), d->cols->width, d->nx);
#else
        (void)pass;
#endif
    }
    impl_ = std::move(d);
}

PlaneDrawer::PlaneDrawer(std::uint8_t* canvas, int canvasStride, int canvasWidth, int canvasHeight,
                         const PixelRect& destRect, int sourceWidth, int sourceHeight)
    : PlaneDrawer(PlanePass::kFastest, canvas, canvasStride, canvasWidth, canvasHeight, destRect, sourceWidth,
                  sourceHeight) {}

PlaneDrawer::~PlaneDrawer() = default;

int PlaneDrawer::LastSourceRowFor(int canvasRow) const {
    const Impl* d = impl_.get();
    if (d == nullptr || d->black || d->nx == 0 || canvasRow < d->y0)
        return -1;
    const int j = std::min(canvasRow - d->y0, d->ny - 1);
    return std::min(d->rows->first[static_cast<std::size_t>(j)] + d->rows->width, d->sourceHeight) - 1;
}

bool PlaneDrawer::DrawRows(int from, int to, const std::function<const std::uint8_t*(int, int)>& rowAt) {
    Impl* d = impl_.get();
    if (d == nullptr)
        return false;
    const int first = std::max(from, d->y0), end = std::min(to, d->y0 + d->ny);
    auto canvasRow = [&](int y) {
        return d->canvas + static_cast<std::size_t>(d->canvasStride) * static_cast<std::size_t>(y) +
               static_cast<std::size_t>(d->x0);
    };
    for (int y = first; y < end; ++y) {
        std::uint8_t* out = canvasRow(y);
        if (d->black) {
            std::memset(out, 0, static_cast<std::size_t>(d->nx));
            continue;
        }
        const int j = y - d->y0;
        const Taps& rows = *d->rows;
        const std::uint16_t* rowWeights = rows.weight.data() + static_cast<std::size_t>(j) * rows.width;
        if (std::all_of(rowWeights, rowWeights + rows.width, [](std::uint16_t w) { return w == 0; })) {
            std::memset(out, 0, static_cast<std::size_t>(d->nx));
            continue;
        }
        for (int t = 0; t < rows.width; ++t) {
            const int first = rows.first[static_cast<std::size_t>(j)];
            const std::uint8_t* row = rowAt(first + t, first);
            if (row == nullptr)
                return false;
            d->taps[static_cast<std::size_t>(t)] = row + d->firstColumn;
        }
        SumRows(d->taps.data(), rowWeights, rows.width, d->span, d->acc.data(), d->inter.data());
        int done = 0;
#if TESSAPLUME_RESAMPLE_AVX2
        if (d->eights)
            done = SpreadPlaneEights(d->inter.data(), d->cols->first.data(), d->laid, d->nx, out);
#endif
        SpreadPlaneRow(d->inter.data(), d->cols->first.data(), d->cols->weight.data(), d->cols->width, done,
                       d->nx, out);
    }
    return true;
}

bool StretchDrawPlaneWith(PlanePass pass, std::uint8_t* canvas, int canvasStride, int canvasWidth,
                          int canvasHeight, const PixelRect& destRect, const std::uint8_t* source,
                          int sourceStride, int sourceWidth, int sourceHeight) {
    if (source == nullptr || sourceStride < sourceWidth)
        return false;
    PlaneDrawer drawer(pass, canvas, canvasStride, canvasWidth, canvasHeight, destRect, sourceWidth,
                       sourceHeight);
    if (!drawer.Valid())
        return false;
    return drawer.DrawRows(0, canvasHeight, [&](int y, int) {
        return source + static_cast<std::size_t>(sourceStride) * static_cast<std::size_t>(y);
    });
}

bool StretchDrawPlane(std::uint8_t* canvas, int canvasStride, int canvasWidth, int canvasHeight,
                      const PixelRect& destRect, const std::uint8_t* source, int sourceStride,
                      int sourceWidth, int sourceHeight) {
    return StretchDrawPlaneWith(PlanePass::kFastest, canvas, canvasStride, canvasWidth, canvasHeight,
                                destRect, source, sourceStride, sourceWidth, sourceHeight);
}

namespace {

// round(v) as the frame geometry defines it: v + 0.5, truncated toward zero.
int RoundHalfUp(double v) {
    return static_cast<int>(v + 0.5);
}

struct FrameGeometry {
    int canvasWidth = 0;
    int canvasHeight = 0;
    PixelRect draw; // where the whole picture (or, in stereo, the left view) goes
};

FrameGeometry PlaceInFrame(int sw, int sh, int tw, int th, int mode, bool stereo) {
    FrameGeometry g;
    if (mode == kResizeStretch) {
        g.canvasWidth = tw;
        g.canvasHeight = th;
        g.draw = {0, 0, tw, th};
        return g;
    }
    const double aspect = static_cast<double>(sw) / sh;
    const bool letterbox = mode == kResizeLetterbox;
    int dw, dh, xOffset = 0, yOffset = 0;
    if (static_cast<double>(tw) / th > aspect) {
        // The source is relatively taller: full height, bars left and right.
        dh = th;
        dw = RoundHalfUp(th * aspect);
        if (dw == tw - 1)
            dw = tw;
        dw = std::max(dw, 1);
        if (letterbox)
            xOffset = stereo ? (tw - dw) / 4 : (tw - dw) / 2;
    } else {
        // The source is relatively wider or of the same shape: full width, bars top and bottom.
        dw = tw;
        dh = RoundHalfUp(tw / aspect);
        if (dh == th - 1)
            dh = th;
        dh = std::max(dh, 1);
        if (letterbox)
            yOffset = (th - dh) / 2;
    }
    g.canvasWidth = letterbox ? tw : dw;
    g.canvasHeight = letterbox ? th : dh;
    g.draw = {xOffset, yOffset, dw, dh};
    return g;
}

// Paints the canvas rows [top, bottom), columns [left, right) with one colour (fourth byte 0).
void FillArea(DibHandle& canvas, int left, int top, int right, int bottom, const RgbQuad& colour) {
    const auto l = ReadLayout(canvas);
    std::uint32_t pixel = 0;
    const std::uint8_t bytes[4] = {colour.blue, colour.green, colour.red, 0};
    std::memcpy(&pixel, bytes, 4);
    for (int y = top; y < bottom; ++y) {
        std::uint8_t* p = canvas.Data() + l->pixelOffset +
                          l->stride * static_cast<std::size_t>(l->height - 1 - y) +
                          static_cast<std::size_t>(left) * 4;
        for (int x = left; x < right; ++x, p += 4)
            std::memcpy(p, &pixel, 4);
    }
}

// Paints everything of the canvas outside `keep`, which lies inside it:
//   +-------------+
//   |     top     |
//   +--+-------+--+
//   |  | keep  |  |
//   +--+-------+--+
//   |   bottom    |
//   +-------------+
void FillAround(DibHandle& canvas, const PixelRect& keep, const RgbQuad& colour) {
    const BitmapInfoHeader* h = DibHeader(canvas);
    const int right = keep.x + keep.width, bottom = keep.y + keep.height;
    FillArea(canvas, 0, 0, h->width, keep.y, colour);
    FillArea(canvas, 0, keep.y, keep.x, bottom, colour);
    FillArea(canvas, right, keep.y, h->width, bottom, colour);
    FillArea(canvas, 0, bottom, h->width, h->height, colour);
}

} // namespace

DibHandle ResizeToFrame(const DibHandle& source, int targetWidth, int targetHeight, int resizeMode,
                        const RgbQuad* fill, int stereo) {
    const auto src = ReadLayout(source);
    if (!src || !CanExpand(*src) || targetWidth <= 0 || targetHeight <= 0)
        return {};
    const bool letterbox = resizeMode == kResizeLetterbox;
    const bool stereoHalves = letterbox && stereo != 0;
    const FrameGeometry g =
        PlaceInFrame(src->width, src->height, targetWidth, targetHeight, resizeMode, stereoHalves);

    const RgbQuad black{};
    const RgbQuad& bars = letterbox && fill != nullptr ? *fill : black;
    if (!stereoHalves) {
        // The picture covers its rectangle, which lies inside the canvas, pixel for pixel; only
        // the bars around it need painting, so the canvas is not cleared first.
        DibHandle canvas = DibCreateUnfilled(g.canvasWidth, g.canvasHeight, 32);
        if (!canvas)
            return {};
        FillAround(canvas, g.draw, bars);
        StretchDraw(canvas, g.draw, source, {0, 0, src->width, src->height});
        return canvas;
    }
    DibHandle canvas = DibCreate(g.canvasWidth, g.canvasHeight, 32);
    if (!canvas)
        return {};
    // A fresh canvas is already black; only other bar colours need painting.
    if ((bars.red | bars.green | bars.blue) != 0)
        FillArea(canvas, 0, 0, g.canvasWidth, g.canvasHeight, bars);

    // Each eye's view is centred in its own half of the frame:
    //   +-----------+-----------+
    //   | |  left | | |  right| |
    //   +-----------+-----------+
    const int half = src->width / 2;
    const PixelRect left{g.draw.x, g.draw.y, g.draw.width / 2, g.draw.height};
    const PixelRect right{targetWidth / 2 + g.draw.x, g.draw.y, g.draw.width / 2, g.draw.height};
    if (half > 0 && left.width > 0) {
        StretchDraw(canvas, left, source, {0, 0, half, src->height});
        StretchDraw(canvas, right, source, {half, 0, half, src->height});
    }
    return canvas;
}

DibHandle ResizeRowsToFrame(PictureRowSupplier& rows, int width, int height, int targetWidth,
                            int targetHeight, int resizeMode, const RgbQuad* fill) {
    if (width <= 0 || height <= 0 || targetWidth <= 0 || targetHeight <= 0)
        return {};
    const FrameGeometry g = PlaceInFrame(width, height, targetWidth, targetHeight, resizeMode, false);
    const RgbQuad black{};
    const RgbQuad& bars = resizeMode == kResizeLetterbox && fill != nullptr ? *fill : black;
    DibHandle canvas = DibCreateUnfilled(g.canvasWidth, g.canvasHeight, 32);
    if (!canvas)
        return {};
    FillAround(canvas, g.draw, bars);
    const bool drawn = DrawFromRows(
        canvas, g.draw, width, height, {0, 0, width, height},
        [&](int firstColumn, int, int ringSize) { return RowSource(rows, width, firstColumn, ringSize); });
    if (!drawn)
        return {};
    return canvas;
}

namespace {

// The frame of a `width` x `height` picture in `resizeMode` when it falls on whole colour samples
// of a 4:2:0 frame (even sizes and offsets); nothing otherwise.
std::optional<FrameGeometry> J420Geometry(int width, int height, int targetWidth, int targetHeight,
                                          int resizeMode) {
    if (width <= 0 || height <= 0 || targetWidth <= 0 || targetHeight <= 0)
        return std::nullopt;
    const FrameGeometry g = PlaceInFrame(width, height, targetWidth, targetHeight, resizeMode, false);
    const auto even = [](int v) { return v % 2 == 0; };
    if (!J420SizeAllowed(g.canvasWidth, g.canvasHeight) || !even(g.draw.x) || !even(g.draw.y) ||
        !even(g.draw.width) || !even(g.draw.height) || g.draw.width <= 0 || g.draw.height <= 0)
        return std::nullopt;
    return g;
}

} // namespace

bool J420FrameFits(int width, int height, int targetWidth, int targetHeight, int resizeMode) {
    return J420Geometry(width, height, targetWidth, targetHeight, resizeMode).has_value();
}

DibHandle ResizePlaneRowsToJ420(PlaneRowSupplier& rows, const PlaneSize (&planes)[3], int width, int height,
                                int targetWidth, int targetHeight, int resizeMode) {
    const std::optional<FrameGeometry> geometry =
        J420Geometry(width, height, targetWidth, targetHeight, resizeMode);
    if (!geometry)
        return {};
    for (const PlaneSize& plane : planes)
        if (plane.width <= 0 || plane.height <= 0)
            return {};
    const FrameGeometry& g = *geometry;
    DibHandle frame = DibCreateJ420(g.canvasWidth, g.canvasHeight);
    const J420Planes out = J420PlanesOf(frame);
    if (out.y == nullptr)
        return {};
    const int chromaWidth = out.width / 2, chromaHeight = out.height / 2;
    const PixelRect chromaDraw{g.draw.x / 2, g.draw.y / 2, g.draw.width / 2, g.draw.height / 2};
    // The bars: rows above and below the picture, then the columns beside it.
    const auto bars = [](std::uint8_t* plane, int planeWidth, int planeHeight, const PixelRect& draw,
                         std::uint8_t value) {
        for (int row = 0; row < planeHeight; ++row) {
            std::uint8_t* line = plane + static_cast<std::size_t>(row) * planeWidth;
            if (row < draw.y || row >= draw.y + draw.height) {
                std::memset(line, value, static_cast<std::size_t>(planeWidth));
                continue;
            }
            if (draw.x > 0)
                std::memset(line, value, static_cast<std::size_t>(draw.x));
            const int right = draw.x + draw.width;
            if (right < planeWidth)
                std::memset(line + right, value, static_cast<std::size_t>(planeWidth - right));
        }
    };
    bars(out.y, out.width, out.height, g.draw, 0);
    bars(out.cb, chromaWidth, chromaHeight, chromaDraw, 128);
    bars(out.cr, chromaWidth, chromaHeight, chromaDraw, 128);
    PlaneDrawer luma(out.y, out.width, out.width, out.height, g.draw, planes[0].width, planes[0].height);
    PlaneDrawer blue(out.cb, chromaWidth, chromaWidth, chromaHeight, chromaDraw, planes[1].width,
                     planes[1].height);
    PlaneDrawer red(out.cr, chromaWidth, chromaWidth, chromaHeight, chromaDraw, planes[2].width,
                    planes[2].height);
    if (!luma.Valid() || !blue.Valid() || !red.Valid())
        return {};
    const auto from = [&rows](int plane) {
        return [&rows, plane](int y, int keepFrom) { return rows.Row(plane, y, keepFrom); };
    };
    // Two luma rows, then the colour row that goes with them, so that the three planes ask for
    // rows of the same bands of the picture.
    for (int k = 0; k < chromaHeight; ++k) {
        if (!luma.DrawRows(2 * k, 2 * k + 2, from(0)) || !blue.DrawRows(k, k + 1, from(1)) ||
            !red.DrawRows(k, k + 1, from(2)))
            return {};
    }
    return frame;
}
