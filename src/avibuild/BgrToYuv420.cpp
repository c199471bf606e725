#include "avibuild/BgrToYuv420.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define TESSAPLUME_YUV420_AVX2 1
#endif

#include "image/WideLoops.h"

namespace {

// The JPEG library's luma weights, 16 fraction bits; they sum to 1, so white stays 255.
constexpr std::int32_t kYr = 19595, kYg = 38470, kYb = 7471; // 0.299 0.587 0.114
constexpr int kLumaBits = 16;
static_assert(kYr + kYg + kYb == 1 << kLumaBits);

// The chroma weights, 15 fraction bits, so that each fits a signed 16-bit lane; each row sums to
// exactly 0, so grey gives 128. They are 0.168736, 0.331264, 0.5 and 0.5, 0.418688, 0.081312
// within 1/65536.
constexpr std::int32_t kCbR = -5529, kCbG = -10855, kCbB = 16384;
constexpr std::int32_t kCrR = 16384, kCrG = -13720, kCrB = -2664;
static_assert(kCbR + kCbG + kCbB == 0 && kCrR + kCrG + kCrB == 0);
// The filtered channel sums carry the filter's weight 64 (6 bits) on top of the 15: 128 and a
// half added, then one shift rounds each sample once. The largest sum, 16384 x 16320 plus the
// offset, is 2^29: well within 32 bits, and only pure blue or pure red reach 256.
constexpr int kChromaBits = 15 + 6;
constexpr std::int32_t kChromaOffset = (128 << kChromaBits) + (1 << (kChromaBits - 1));

// One row's luma, exactly as the JPEG library computes it.
template <int Bytes>
TESSAPLUME_WIDE_LOOPS void LumaRow(const std::uint8_t* __restrict px, int width, std::uint8_t* __restrict y) {
    for (int x = 0; x < width; ++x) {
        const std::uint8_t* p = px + Bytes * x;
        y[x] = static_cast<std::uint8_t>((kYb * p[0] + kYg * p[1] + kYr * p[2] + (1 << (kLumaBits - 1))) >>
                                         kLumaBits);
    }
}

// `count` pixels' B, G and R apart.
template <int Bytes>
TESSAPLUME_WIDE_LOOPS void SplitChannels(const std::uint8_t* __restrict px, int count,
                                         std::uint8_t* __restrict b, std::uint8_t* __restrict g,
                                         std::uint8_t* __restrict r) {
    for (int x = 0; x < count; ++x) {
        b[x] = px[Bytes * x];
        g[x] = px[Bytes * x + 1];
        r[x] = px[Bytes * x + 2];
    }
}

// A row's channels are held in three runs, each with the row's first and last pixel repeated
// on its outside, so that the filter below needs no edge cases:
//
//   run:  P0 | P0 P1 ... P(w-1) | P(w-1)        (w + 2 samples, the pixels from run + 1)
void RepeatEdges(std::uint8_t* channels, int width) {
    for (int c = 0; c < 3; ++c) {
        std::uint8_t* run = channels + c * (width + 2);
        run[0] = run[1];
        run[width + 1] = run[width];
    }
}

// One channel run filtered across with [1 3 3 1] at every other pixel: sample x of the result
// weighs pixels 2x-1, 2x, 2x+1 and 2x+2 (run samples 2x .. 2x+3). Up to 8 x 255.
TESSAPLUME_WIDE_LOOPS void SpreadAcross(const std::uint8_t* __restrict run, int half,
                                        std::uint16_t* __restrict out) {
    for (int x = 0; x < half; ++x)
        out[x] =
            static_cast<std::uint16_t>(run[2 * x] + 3 * (run[2 * x + 1] + run[2 * x + 2]) + run[2 * x + 3]);
}

// One chroma row from the filtered runs of four picture rows (2y-1 .. 2y+2), filtered down with
// [1 3 3 1] and put through the colour matrix. Each of s0..s3 holds the B, G and R runs, `run`
// samples apart; `count` samples are made.
TESSAPLUME_WIDE_LOOPS void ChromaRow(const std::uint16_t* __restrict s0, const std::uint16_t* __restrict s1,
                                     const std::uint16_t* __restrict s2, const std::uint16_t* __restrict s3,
                                     int run, int count, std::uint8_t* __restrict cb,
                                     std::uint8_t* __restrict cr) {
    for (int x = 0; x < count; ++x) {
        const std::int32_t b = s0[x] + 3 * (s1[x] + s2[x]) + s3[x];
        const int g0 = run + x, r0 = 2 * run + x;
        const std::int32_t g = s0[g0] + 3 * (s1[g0] + s2[g0]) + s3[g0];
        const std::int32_t r = s0[r0] + 3 * (s1[r0] + s2[r0]) + s3[r0];
        const std::int32_t u = (kCbR * r + kCbG * g + kCbB * b + kChromaOffset) >> kChromaBits;
        const std::int32_t v = (kCrR * r + kCrG * g + kCrB * b + kChromaOffset) >> kChromaBits;
        cb[x] = static_cast<std::uint8_t>(u < 255 ? u : 255);
        cr[x] = static_cast<std::uint8_t>(v < 255 ? v : 255);
    }
}

// One picture row: its luma into `y`, its channels filtered across into `out` (B, G, R runs of
// width / 2), by way of `channels`. The row after it, `next`, is asked for from memory
// meanwhile (the row itself when there is none).
template <int Bytes>
void SpreadRowPlain(const std::uint8_t* px, const std::uint8_t* next, int width, std::uint8_t* y,
                    std::uint8_t* channels, std::uint16_t* out) {
    const int run = width + 2, half = width / 2;
    for (int at = 0; at < width * Bytes; at += 64)
        __builtin_prefetch(next + at);
    LumaRow<Bytes>(px, width, y);
    SplitChannels<Bytes>(px, width, channels + 1, channels + run + 1, channels + 2 * run + 1);
    RepeatEdges(channels, width);
    for (int c = 0; c < 3; ++c)
        SpreadAcross(channels + c * run, half, out + c * half);
}

#if TESSAPLUME_YUV420_AVX2
// The same two steps with AVX2: one row's luma and its channels apart, then each channel run
// filtered across, 16 pixels at a time; the pixels that do not fill 16 go through the plain
// loops. Exactly the plain loops' results.
//
// Eight pixels are gathered into one register, four in each 128-bit lane, and each lane's
// bytes sorted by channel:
//
//   lane:  B0 G0 R0 X0 B1 G1 R1 X1 ...   ->   B0 B1 B2 B3 G0 G1 G2 G3 R0 R1 R2 R3 0 0 0 0
//
// (3-byte pixels: the lanes are loaded from 12 bytes apart, and the same sort picks them).
template <int Bytes> __attribute__((target("avx2"))) inline __m256i SortedEight(const std::uint8_t* p) {
    const __m256i pixels =
        Bytes == 4 ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p))
                   : _mm256_inserti128_si256(
                         _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 12)), 1);
    const __m256i sort = Bytes == 4
                             ? _mm256_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, -1, -1, -1, -1, //
                                                0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, -1, -1, -1, -1)
                             : _mm256_setr_epi8(0, 3, 6, 9, 1, 4, 7, 10, 2, 5, 8, 11, -1, -1, -1, -1, //
                                                0, 3, 6, 9, 1, 4, 7, 10, 2, 5, 8, 11, -1, -1, -1, -1);
    // Then the four-byte groups in channel order across the lanes: B0..B7 G0..G7 | R0..R7 0..0.
    return _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(pixels, sort),
                                       _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
}

template <int Bytes>
__attribute__((target("avx2"))) int LumaAndChannelsAvx2(const std::uint8_t* px, const std::uint8_t* next,
                                                        int width, std::uint8_t* y, std::uint8_t* b,
                                                        std::uint8_t* g, std::uint8_t* r) {
    // The library's weights split so that each fits a signed 16-bit lane: G's 38470 is
    // 22086 + 16384, taken once beside R and once beside B.
    const __m256i rg = _mm256_set1_epi32(22086 << 16 | kYr);
    const __m256i bg = _mm256_set1_epi32(16384 << 16 | kYb);
    const __m256i half = _mm256_set1_epi32(1 << (kLumaBits - 1));
    int x = 0;
    // The 3-byte loads read 4 bytes past the 16 pixels: they stop where the row would not have them.
    for (; (x + 16) * Bytes + (Bytes == 3 ? 4 : 0) <= width * Bytes; x += 16) {
        // One cache line of the next row for each 16 pixels (48 or 64 bytes) of this one.
        _mm_prefetch(reinterpret_cast<const char*>(next + Bytes * x), _MM_HINT_T0);
        const __m256i a = SortedEight<Bytes>(px + Bytes * x);
        const __m256i c = SortedEight<Bytes>(px + Bytes * (x + 8));
        const __m256i br = _mm256_unpacklo_epi64(a, c); // B0..B15 | R0..R15
        const __m256i gx = _mm256_unpackhi_epi64(a, c); // G0..G15 | 0..0
        const __m128i b8 = _mm256_castsi256_si128(br), r8 = _mm256_extracti128_si256(br, 1);
        const __m128i g8 = _mm256_castsi256_si128(gx);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(b + x), b8);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(g + x), g8);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(r + x), r8);
        const __m256i b16 = _mm256_cvtepu8_epi16(b8), g16 = _mm256_cvtepu8_epi16(g8),
                      r16 = _mm256_cvtepu8_epi16(r8);
        const __m256i lo =
            _mm256_add_epi32(_mm256_add_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(r16, g16), rg),
                                              _mm256_madd_epi16(_mm256_unpacklo_epi16(b16, g16), bg)),
                             half);
        const __m256i hi =
            _mm256_add_epi32(_mm256_add_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(r16, g16), rg),
                                              _mm256_madd_epi16(_mm256_unpackhi_epi16(b16, g16), bg)),
                             half);
        const __m256i luma16 =
            _mm256_packs_epi32(_mm256_srli_epi32(lo, kLumaBits), _mm256_srli_epi32(hi, kLumaBits));
        const __m256i luma8 = _mm256_permute4x64_epi64(_mm256_packus_epi16(luma16, luma16), 0x08);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(y + x), _mm256_castsi256_si128(luma8));
    }
    return x;
}

// Sample x of the filtered run is run[2x] + 3 (run[2x+1] + run[2x+2]) + run[2x+3]: three loads
// one byte apart, each byte pair weighed and summed at once (maddubs).
__attribute__((target("avx2"))) int SpreadAcrossAvx2(const std::uint8_t* run, int half, std::uint16_t* out) {
    const __m256i threes = _mm256_set1_epi8(3);
    const __m256i first = _mm256_set1_epi16(1), second = _mm256_set1_epi16(1 << 8);
    int x = 0;
    for (; x + 16 <= half; x += 16) {
        const std::uint8_t* p = run + 2 * x;
        const __m256i sum = _mm256_add_epi16(
            _mm256_maddubs_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 1)), threes),
            _mm256_add_epi16(
                _mm256_maddubs_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), first),
                _mm256_maddubs_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 2)), second)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), sum);
    }
    return x;
}

template <int Bytes>
void SpreadRowAvx2(const std::uint8_t* px, const std::uint8_t* next, int width, std::uint8_t* y,
                   std::uint8_t* channels, std::uint16_t* out) {
    const int run = width + 2, half = width / 2;
    std::uint8_t* b = channels;
    std::uint8_t* g = channels + run;
    std::uint8_t* r = channels + 2 * run;
    const int done = LumaAndChannelsAvx2<Bytes>(px, next, width, y, b + 1, g + 1, r + 1);
    LumaRow<Bytes>(px + Bytes * done, width - done, y + done);
    SplitChannels<Bytes>(px + Bytes * done, width - done, b + 1 + done, g + 1 + done, r + 1 + done);
    RepeatEdges(channels, width);
    for (int c = 0; c < 3; ++c) {
        const int spread = SpreadAcrossAvx2(channels + c * run, half, out + c * half);
        SpreadAcross(channels + c * run + 2 * spread, half - spread, out + c * half + spread);
    }
}

// ChromaRow with AVX2, 16 samples at a time: the sums of four rows in 16-bit lanes (at most
// 64 x 255), the matrix as pairs of 16-bit products (R G and B 0), and 128 and a half added
// before the shift. Packing to bytes saturates, which caps pure blue and pure red at 255 as
// the plain loop does. Returns the samples done.
__attribute__((target("avx2"))) inline __m256i FourRowSum(const std::uint16_t* s0, const std::uint16_t* s1,
                                                          const std::uint16_t* s2, const std::uint16_t* s3,
                                                          int at) {
    const __m256i* p0 = reinterpret_cast<const __m256i*>(s0 + at);
    const __m256i* p1 = reinterpret_cast<const __m256i*>(s1 + at);
    const __m256i* p2 = reinterpret_cast<const __m256i*>(s2 + at);
    const __m256i* p3 = reinterpret_cast<const __m256i*>(s3 + at);
    return _mm256_add_epi16(
        _mm256_add_epi16(_mm256_loadu_si256(p0), _mm256_loadu_si256(p3)),
        _mm256_mullo_epi16(_mm256_add_epi16(_mm256_loadu_si256(p1), _mm256_loadu_si256(p2)),
                           _mm256_set1_epi16(3)));
}

// One matrix row on eight samples: (R, G) pairs and (B, 0) pairs, weighed, summed and shifted.
__attribute__((target("avx2"))) inline __m256i MatrixRow(__m256i rg, __m256i b0, __m256i kRg, __m256i kB) {
    return _mm256_srai_epi32(
        _mm256_add_epi32(_mm256_add_epi32(_mm256_madd_epi16(rg, kRg), _mm256_madd_epi16(b0, kB)),
                         _mm256_set1_epi32(kChromaOffset)),
        kChromaBits);
}

__attribute__((target("avx2"))) int ChromaRowAvx2(const std::uint16_t* s0, const std::uint16_t* s1,
                                                  const std::uint16_t* s2, const std::uint16_t* s3, int half,
                                                  std::uint8_t* cb, std::uint8_t* cr) {
    const __m256i cbRg = _mm256_set1_epi32(std::int32_t(std::uint32_t(kCbG) << 16 | std::uint16_t(kCbR)));
    const __m256i crRg = _mm256_set1_epi32(std::int32_t(std::uint32_t(kCrG) << 16 | std::uint16_t(kCrR)));
    const __m256i cbB = _mm256_set1_epi32(kCbB), crB = _mm256_set1_epi32(std::uint16_t(kCrB));
    const __m256i zero = _mm256_setzero_si256();
    int x = 0;
    for (; x + 16 <= half; x += 16) {
        const __m256i b = FourRowSum(s0, s1, s2, s3, x), g = FourRowSum(s0, s1, s2, s3, half + x),
                      r = FourRowSum(s0, s1, s2, s3, 2 * half + x);
        const __m256i rgLo = _mm256_unpacklo_epi16(r, g), rgHi = _mm256_unpackhi_epi16(r, g);
        const __m256i bLo = _mm256_unpacklo_epi16(b, zero), bHi = _mm256_unpackhi_epi16(b, zero);
        const __m256i u =
            _mm256_packs_epi32(MatrixRow(rgLo, bLo, cbRg, cbB), MatrixRow(rgHi, bHi, cbRg, cbB));
        const __m256i v =
            _mm256_packs_epi32(MatrixRow(rgLo, bLo, crRg, crB), MatrixRow(rgHi, bHi, crRg, crB));
        // Per lane: Cb 0..7 Cr 0..7 | Cb 8..15 Cr 8..15, then Cb 0..15 | Cr 0..15.
        const __m256i uv = _mm256_permute4x64_epi64(_mm256_packus_epi16(u, v), 0xD8);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(cb + x), _mm256_castsi256_si128(uv));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(cr + x), _mm256_extracti128_si256(uv, 1));
    }
    return x;
}

bool HasAvx2() {
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2;
}

// The row step and the chroma rows: AVX2 with the plain loops for what is left, or the plain
// loops alone.
using RowStep = void (*)(const std::uint8_t*, const std::uint8_t*, int, std::uint8_t*, std::uint8_t*,
                         std::uint16_t*);
RowStep ChooseRowStep(bool wide, int bytesPerPixel) {
    if (wide)
        return bytesPerPixel == 4 ? SpreadRowAvx2<4> : SpreadRowAvx2<3>;
    return bytesPerPixel == 4 ? SpreadRowPlain<4> : SpreadRowPlain<3>;
}
int ChromaRowWide(bool wide, const std::uint16_t* s0, const std::uint16_t* s1, const std::uint16_t* s2,
                  const std::uint16_t* s3, int half, std::uint8_t* cb, std::uint8_t* cr) {
    return wide ? ChromaRowAvx2(s0, s1, s2, s3, half, cb, cr) : 0;
}
#else
bool HasAvx2() {
    return false;
}

using RowStep = void (*)(const std::uint8_t*, const std::uint8_t*, int, std::uint8_t*, std::uint8_t*,
                         std::uint16_t*);
RowStep ChooseRowStep(bool, int bytesPerPixel) {
    return bytesPerPixel == 4 ? SpreadRowPlain<4> : SpreadRowPlain<3>;
}
int ChromaRowWide(bool, const std::uint16_t*, const std::uint16_t*, const std::uint16_t*,
                  const std::uint16_t*, int, std::uint8_t*, std::uint8_t*) {
    return 0;
}
#endif

} // namespace

BgrToYuv420Converter::BgrToYuv420Converter(int width, int bytesPerPixel, Yuv420Kernel kernel)
    : width_(width), bytesPerPixel_(bytesPerPixel), wide_(kernel == Yuv420Kernel::Fastest && HasAvx2()),
      spread_(std::size_t(4) * 3 * std::size_t(width / 2)), luma_(std::size_t(4) * std::size_t(width)),
      channels_(std::size_t(3) * std::size_t(width + 2)) {}

int BgrToYuv420Converter::SpreadRow(const BgrRows& picture, int row) {
    row = std::clamp(row, 0, picture.height - 1);
    const int slot = row & 3;
    if (heldRow_[slot] == row)
        return slot;
    const std::uint8_t* px = picture.top + picture.stride * row;
    std::uint8_t* y = luma_.data() + std::size_t(slot) * std::size_t(width_);
    std::uint16_t* out = spread_.data() + std::size_t(slot) * 3 * std::size_t(width_ / 2);
    const std::uint8_t* next = row + 1 < picture.height ? px + picture.stride : px;
    ChooseRowStep(wide_, bytesPerPixel_)(px, next, width_, y, channels_.data(), out);
    heldRow_[slot] = row;
    return slot;
}

void BgrToYuv420Converter::ConvertRows(const BgrRows& picture, int firstChromaRow, int chromaRows,
                                       std::uint8_t* y, std::ptrdiff_t yStride, std::uint8_t* cb,
                                       std::uint8_t* cr, std::ptrdiff_t chromaStride) {
    if (firstChromaRow == 0 || firstChromaRow != nextChromaRow_ || picture.top != heldTop_)
        std::fill(std::begin(heldRow_), std::end(heldRow_), -1);
    heldTop_ = picture.top;
    nextChromaRow_ = firstChromaRow + chromaRows;
    const std::size_t half = std::size_t(width_ / 2);
    const auto spread = [&](int slot) { return spread_.data() + std::size_t(slot) * 3 * half; };
    for (int j = 0; j < chromaRows; ++j) {
        // Chroma row j is filtered down from picture rows 2j-1 .. 2j+2; its luma rows are 2j and 2j+1.
        const int row = 2 * (firstChromaRow + j);
        int slots[4];
        for (int k = 0; k < 4; ++k)
            slots[k] = SpreadRow(picture, row - 1 + k);
        for (int k = 0; k < 2; ++k)
            std::memcpy(y + yStride * (2 * j + k),
                        luma_.data() + std::size_t(slots[1 + k]) * std::size_t(width_), std::size_t(width_));
        const std::uint16_t *s0 = spread(slots[0]), *s1 = spread(slots[1]), *s2 = spread(slots[2]),
                            *s3 = spread(slots[3]);
        std::uint8_t* u = cb + chromaStride * j;
        std::uint8_t* v = cr + chromaStride * j;
        const int done = ChromaRowWide(wide_, s0, s1, s2, s3, int(half), u, v);
        ChromaRow(s0 + done, s1 + done, s2 + done, s3 + done, int(half), int(half) - done, u + done,
                  v + done);
    }
}

bool BgrToYuvj420(const std::uint8_t* top, std::ptrdiff_t stride, int bytesPerPixel, int width, int height,
                  std::uint8_t* const planes[3], const int lineSizes[3], Yuv420Kernel kernel) {
    if (width < 2 || height < 2 || width % 2 != 0 || height % 2 != 0)
        return false;
    if (bytesPerPixel != 3 && bytesPerPixel != 4)
        return false;
    BgrToYuv420Converter converter(width, bytesPerPixel, kernel);
    const BgrRows picture{top, stride, bytesPerPixel, width, height};
    // A chroma row at a time: the Cb and Cr planes of a libav frame may have rows of different
    // lengths.
    for (int j = 0; j < height / 2; ++j)
        converter.ConvertRows(picture, j, 1, planes[0] + std::ptrdiff_t(lineSizes[0]) * 2 * j, lineSizes[0],
                              planes[1] + std::ptrdiff_t(lineSizes[1]) * j,
                              planes[2] + std::ptrdiff_t(lineSizes[2]) * j, 0);
    return true;
}
