#include "avibuild/BgrToYuv420.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define TESSAPLUME_YUV420_AVX2 1
#endif

#include "image/WideLoops.h"

namespace {

// The JPEG library's weights, 16 fraction bits. Each row of the matrix sums exactly to what keeps
// grey grey: the luma weights to 1 (white stays 255), the chroma weights to 0 (grey gives 128).
constexpr int kBits = 16;
constexpr std::int32_t kYr = 19595, kYg = 38470, kYb = 7471;       // 0.299 0.587 0.114
constexpr std::int32_t kCbR = -11059, kCbG = -21709, kCbB = 32768; // -0.1687 -0.3313 0.5
constexpr std::int32_t kCrR = 32768, kCrG = -27439, kCrB = -5329;  // 0.5 -0.4187 -0.0813
static_assert(kYr + kYg + kYb == 1 << kBits && kCbR + kCbG + kCbB == 0 && kCrR + kCrG + kCrB == 0);
// Chroma comes from the sums of four pixels: two more fraction bits, and 128 and a half added
// before the one shift that rounds. The sums stay within 0 .. 2^26 in 32 bits; only pure blue
// and pure red reach 255.5, which rounds to 256, the one value out of range.
constexpr int kChromaBits = kBits + 2;
constexpr std::int32_t kChromaOffset = (128 << kChromaBits) + (1 << (kChromaBits - 1));

// One pair of rows, each 2 x 2 block of pixels
//   a b      -> four Y' values, and one Cb and one Cr
//   c d         from the sums of the four pixels' channels
template <int Bytes>
TESSAPLUME_WIDE_LOOPS void ConvertPairPlain(const std::uint8_t* __restrict upper,
                                            const std::uint8_t* __restrict lower, int width,
                                            std::uint8_t* __restrict yUpper, std::uint8_t* __restrict yLower,
                                            std::uint8_t* __restrict cb, std::uint8_t* __restrict cr) {
    auto luma = [](const std::uint8_t* p) {
        return static_cast<std::uint8_t>((kYb * p[0] + kYg * p[1] + kYr * p[2] + (1 << (kBits - 1))) >>
                                         kBits);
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
        const std::int32_t u = (kCbR * r + kCbG * g + kCbB * b + kChromaOffset) >> kChromaBits;
        const std::int32_t v = (kCrR * r + kCrG * g + kCrB * b + kChromaOffset) >> kChromaBits;
        cb[x] = static_cast<std::uint8_t>(u < 255 ? u : 255);
        cr[x] = static_cast<std::uint8_t>(v < 255 ? v : 255);
    }
}

// The plain loops, the next pair of rows asked for from memory first.
template <int Bytes>
void RowPairPlain(const std::uint8_t* upper, const std::uint8_t* lower, const std::uint8_t* next0,
                  const std::uint8_t* next1, int width, std::uint8_t* yUpper, std::uint8_t* yLower,
                  std::uint8_t* cb, std::uint8_t* cr) {
    for (int at = 0; at < width * Bytes; at += 64) {
        __builtin_prefetch(next0 + at);
        __builtin_prefetch(next1 + at);
    }
    ConvertPairPlain<Bytes>(upper, lower, width, yUpper, yLower, cb, cr);
}

#if TESSAPLUME_YUV420_AVX2
// The same with AVX2, 16 pixels of each row at a time (eight blocks); the pixels that do not
// fill 16 go through the plain loop. Exactly the plain loop's results.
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

// Sixteen pixels' channels, one byte each.
struct Channels {
    __m128i b, g, r;
};

template <int Bytes> __attribute__((target("avx2"))) inline Channels ChannelsOf16(const std::uint8_t* p) {
    const __m256i a = SortedEight<Bytes>(p);
    const __m256i c = SortedEight<Bytes>(p + 8 * Bytes);
    const __m256i br = _mm256_unpacklo_epi64(a, c); // B0..B15 | R0..R15
    const __m256i gx = _mm256_unpackhi_epi64(a, c); // G0..G15 | 0..0
    return {_mm256_castsi256_si128(br), _mm256_castsi256_si128(gx), _mm256_extracti128_si256(br, 1)};
}

// Sixteen pixels' luma, as the library computes it. Its weights are split so that each fits a
// signed 16-bit lane: G's 38470 is 22086 + 16384, taken once beside R and once beside B.
__attribute__((target("avx2"))) inline void Luma16(const Channels& c, std::uint8_t* y) {
    const __m256i rg = _mm256_set1_epi32(22086 << 16 | kYr);
    const __m256i bg = _mm256_set1_epi32(16384 << 16 | kYb);
    const __m256i half = _mm256_set1_epi32(1 << (kBits - 1));
    const __m256i b16 = _mm256_cvtepu8_epi16(c.b), g16 = _mm256_cvtepu8_epi16(c.g),
                  r16 = _mm256_cvtepu8_epi16(c.r);
    const __m256i lo =
        _mm256_add_epi32(_mm256_add_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(r16, g16), rg),
                                          _mm256_madd_epi16(_mm256_unpacklo_epi16(b16, g16), bg)),
                         half);
    const __m256i hi =
        _mm256_add_epi32(_mm256_add_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(r16, g16), rg),
                                          _mm256_madd_epi16(_mm256_unpackhi_epi16(b16, g16), bg)),
                         half);
    const __m256i luma16 = _mm256_packs_epi32(_mm256_srli_epi32(lo, kBits), _mm256_srli_epi32(hi, kBits));
    const __m256i luma8 = _mm256_permute4x64_epi64(_mm256_packus_epi16(luma16, luma16), 0x08);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(y), _mm256_castsi256_si128(luma8));
}

// One channel's sums over eight 2 x 2 blocks: each row's byte pairs added (maddubs by ones),
// then the two rows. At most 4 x 255.
__attribute__((target("avx2"))) inline __m128i BlockSums(__m128i upper, __m128i lower) {
    const __m256i pairs = _mm256_maddubs_epi16(
        _mm256_inserti128_si256(_mm256_castsi128_si256(upper), lower, 1), _mm256_set1_epi8(1));
    return _mm_add_epi16(_mm256_castsi256_si128(pairs), _mm256_extracti128_si256(pairs, 1));
}

// Eight sums as 32-bit lanes, and two channels' sums interleaved in pairs, all in block order.
__attribute__((target("avx2"))) inline __m256i Widened(__m128i s) {
    return _mm256_cvtepu16_epi32(s);
}
__attribute__((target("avx2"))) inline __m256i Paired(__m128i s, __m128i t) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_unpacklo_epi16(s, t)), _mm_unpackhi_epi16(s, t),
                                   1);
}

// Cb and Cr of eight blocks. The weight 0.5 (32768) does not fit a signed 16-bit lane, so it is a
// shift: Cb = (R, G) pairs weighed + B << 15, Cr = (G, B) pairs weighed + R << 15. Packing to
// bytes caps pure blue and pure red at 255, as the plain loop does.
__attribute__((target("avx2"))) inline void Chroma8(__m128i b, __m128i g, __m128i r, std::uint8_t* cb,
                                                    std::uint8_t* cr) {
    const __m256i cbRg = _mm256_set1_epi32(std::int32_t(std::uint32_t(kCbG) << 16 | std::uint16_t(kCbR)));
    const __m256i crGb = _mm256_set1_epi32(std::int32_t(std::uint32_t(kCrB) << 16 | std::uint16_t(kCrG)));
    const __m256i offset = _mm256_set1_epi32(kChromaOffset);
    static_assert(kCbB == 1 << 15 && kCrR == 1 << 15);
    const __m256i u =
        _mm256_srai_epi32(_mm256_add_epi32(_mm256_add_epi32(_mm256_madd_epi16(Paired(r, g), cbRg),
                                                            _mm256_slli_epi32(Widened(b), 15)),
                                           offset),
                          kChromaBits);
    const __m256i v =
        _mm256_srai_epi32(_mm256_add_epi32(_mm256_add_epi32(_mm256_madd_epi16(Paired(g, b), crGb),
                                                            _mm256_slli_epi32(Widened(r), 15)),
                                           offset),
                          kChromaBits);
    // Per lane: Cb 0..3 Cr 0..3 | Cb 4..7 Cr 4..7, then Cb 0..7 | Cr 0..7, then bytes.
    const __m256i uv = _mm256_permute4x64_epi64(_mm256_packs_epi32(u, v), 0xD8);
    const __m128i bytes = _mm_packus_epi16(_mm256_castsi256_si128(uv), _mm256_extracti128_si256(uv, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(cb), bytes);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(cr), _mm_srli_si128(bytes, 8));
}

template <int Bytes>
__attribute__((target("avx2"))) void RowPairAvx2(const std::uint8_t* upper, const std::uint8_t* lower,
                                                 const std::uint8_t* next0, const std::uint8_t* next1,
                                                 int width, std::uint8_t* yUpper, std::uint8_t* yLower,
                                                 std::uint8_t* cb, std::uint8_t* cr) {
    int x = 0;
    // The 3-byte loads read 4 bytes past the 16 pixels: they stop where the row would not have them.
    for (; (x + 16) * Bytes + (Bytes == 3 ? 4 : 0) <= width * Bytes; x += 16) {
        // One cache line of each next row for each 16 pixels (48 or 64 bytes) of these: the
        // conversion of a 1080p frame in avi_bench takes 0.8 ms with it, 1.25 ms without.
        _mm_prefetch(reinterpret_cast<const char*>(next0 + Bytes * x), _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char*>(next1 + Bytes * x), _MM_HINT_T0);
        const Channels a = ChannelsOf16<Bytes>(upper + Bytes * x);
        const Channels c = ChannelsOf16<Bytes>(lower + Bytes * x);
        Luma16(a, yUpper + x);
        Luma16(c, yLower + x);
        Chroma8(BlockSums(a.b, c.b), BlockSums(a.g, c.g), BlockSums(a.r, c.r), cb + x / 2, cr + x / 2);
    }
    ConvertPairPlain<Bytes>(upper + Bytes * x, lower + Bytes * x, width - x, yUpper + x, yLower + x,
                            cb + x / 2, cr + x / 2);
}

bool HasAvx2() {
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2;
}
#endif

// The code that converts: AVX2 with the plain loop for what is left, or the plain loop alone.
template <int Bytes> auto ChooseRowPair(Yuv420Kernel kernel) {
#if TESSAPLUME_YUV420_AVX2
    if (kernel == Yuv420Kernel::Fastest && HasAvx2())
        return RowPairAvx2<Bytes>;
#else
    (void)kernel;
#endif
    return RowPairPlain<Bytes>;
}

} // namespace

BgrToYuv420Converter::BgrToYuv420Converter(int width, int bytesPerPixel, Yuv420Kernel kernel)
    : width_(width), rowPair_(bytesPerPixel == 4 ? ChooseRowPair<4>(kernel) : ChooseRowPair<3>(kernel)) {}

void BgrToYuv420Converter::ConvertRows(const BgrRows& picture, int firstChromaRow, int chromaRows,
                                       std::uint8_t* y, std::ptrdiff_t yStride, std::uint8_t* cb,
                                       std::uint8_t* cr, std::ptrdiff_t chromaStride) const {
    const std::ptrdiff_t stride = picture.stride;
    for (int j = 0; j < chromaRows; ++j) {
        // Chroma row j is made from picture rows 2j and 2j+1, which are also its luma rows. The
        // pair after it is asked for meanwhile (this pair again after the last).
        const int row = 2 * (firstChromaRow + j);
        const std::uint8_t* upper = picture.top + stride * row;
        const std::uint8_t* lower = upper + stride;
        const bool more = row + 3 < picture.height;
        rowPair_(upper, lower, more ? lower + stride : upper, more ? lower + 2 * stride : lower, width_,
                 y + yStride * (2 * j), y + yStride * (2 * j + 1), cb + chromaStride * j,
                 cr + chromaStride * j);
    }
}

bool BgrToYuvj420(const std::uint8_t* top, std::ptrdiff_t stride, int bytesPerPixel, int width, int height,
                  std::uint8_t* const planes[3], const int lineSizes[3], Yuv420Kernel kernel) {
    if (width < 2 || height < 2 || width % 2 != 0 || height % 2 != 0)
        return false;
    if (bytesPerPixel != 3 && bytesPerPixel != 4)
        return false;
    const BgrToYuv420Converter converter(width, bytesPerPixel, kernel);
    const BgrRows picture{top, stride, bytesPerPixel, width, height};
    // A chroma row at a time: the Cb and Cr planes of a libav frame may have rows of different
    // lengths.
    for (int j = 0; j < height / 2; ++j)
        converter.ConvertRows(picture, j, 1, planes[0] + std::ptrdiff_t(lineSizes[0]) * 2 * j, lineSizes[0],
                              planes[1] + std::ptrdiff_t(lineSizes[1]) * j,
                              planes[2] + std::ptrdiff_t(lineSizes[2]) * j, 0);
    return true;
}
