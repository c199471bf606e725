#include "image/StereoConvert.h"
#include "image/StereoConvertPass.h"

#include <array>
#include <cmath>
#include <cstring>
#include <type_traits>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "image/ColorMatrix.h"
#include "image/Dib.h"
#include "image/LeastSquaresAnaglyph.h"
#include "image/PixelRows.h"

namespace {

// One pixel as the conversions see it: three 8-bit channels, plus the rest of the stored pixel
// (the fourth byte of a 32-bit pixel, bit 15 of a 16-bit one) so whole-pixel copies keep it.
using Px = Bgrx;

struct Read32 {
    static constexpr int kBytes = 4;
    Px operator()(const std::uint8_t* p) const { return {p[0], p[1], p[2], p[3]}; }
};
struct Read24 {
    static constexpr int kBytes = 3;
    Px operator()(const std::uint8_t* p) const { return {p[0], p[1], p[2], 0}; }
};
// 16-bit 5-5-5 pixels, each field widened by a shift of 3 (Write16 shifts it back).
struct Read16 {
    static constexpr int kBytes = 2;
    Px operator()(const std::uint8_t* p) const {
        std::uint16_t w;
        std::memcpy(&w, p, 2);
        return Expand555<Widening::ShiftBy3>(w);
    }
};
// 8-bit pixels are indices into the colour table.
struct Read8 {
    static constexpr int kBytes = 1;
    const std::array<Px, 256>* table;
    Px operator()(const std::uint8_t* p) const { return (*table)[*p]; }
};

struct Write32 {
    static constexpr int kBytes = 4;
    void operator()(std::uint8_t* o, Px v) const {
        o[0] = v.b;
        o[1] = v.g;
        o[2] = v.r;
        o[3] = v.x;
    }
};
struct Write24 {
    static constexpr int kBytes = 3;
    void operator()(std::uint8_t* o, Px v) const {
        o[0] = v.b;
        o[1] = v.g;
        o[2] = v.r;
    }
};
struct Write16 {
    static constexpr int kBytes = 2;
    void operator()(std::uint8_t* o, Px v) const {
        const auto w =
            static_cast<std::uint16_t>((v.r >> 3) << 10 | (v.g >> 3) << 5 | (v.b >> 3) | (v.x & 1) << 15);
        std::memcpy(o, &w, 2);
    }
};

// Rows 0 to rows - 1 of `src` in memory order into as many rows of `out`. They are rows
// firstRow onwards of the picture in memory order (bottom row 0), which the row interlace's
// choice of view goes by.
struct Job {
    const PictureLayout* src;
    std::uint8_t* out;
    std::size_t outStride;
    int width;      // output width, W / 2
    int leftStart;  // first input column of the left eye's view
    int rightStart; // first input column of the right eye's view
    int rows;
    int firstRow;
    AnaglyphPass pass; // how the least-squares modes convert 24- and 32-bit rows
};

template <class Reader, class Writer, class Op>
void ConvertRows(const Job& job, Reader read, Writer write, Op op) {
    for (int y = 0; y < job.rows; ++y) {
        const std::uint8_t* row = job.src->MemoryRow(y);
        const std::uint8_t* lp = row + static_cast<std::size_t>(job.leftStart) * Reader::kBytes;
        const std::uint8_t* rp = row + static_cast<std::size_t>(job.rightStart) * Reader::kBytes;
        std::uint8_t* o = job.out + job.outStride * static_cast<std::size_t>(y);
        for (int x = 0; x < job.width; ++x) {
            write(o, op(read(lp), read(rp), x, job.firstRow + y));
            lp += Reader::kBytes;
            rp += Reader::kBytes;
            o += Writer::kBytes;
        }
    }
}

std::uint8_t Luma(Px p) {
    return static_cast<std::uint8_t>((30 * p.r + 59 * p.g + 11 * p.b) / 100);
}

Px Rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    return {b, g, r, 0};
}

Px Adjusted(Px p) {
    std::uint8_t bgr[3] = {p.b, p.g, p.r};
    ApplyColorMatrix(AnaglyphColorMatrix(), bgr);
    return {bgr[0], bgr[1], bgr[2], 0};
}

// The same sums in 12.20 fixed point, from tables of every coefficient times every byte value;
// each table entry holds the three output channels' shares of one input byte. A fixed-point sum
// is within 3 units of the exact one, and the double sum within far less, so when the fixed sum
// lies more than kMargin units from a rounding edge (a half-integer) both round alike. Only a
// sum closer than that, which integer inputs almost never give, is recomputed in double; the
// result is thereby bit for bit that of the double sums.
constexpr int kFixedBits = 20;
constexpr std::int32_t kHalf = 1 << (kFixedBits - 1);
constexpr std::int32_t kFractionMask = (1 << kFixedBits) - 1;
constexpr std::int32_t kMargin = 8;

struct LeastSquaresTables {
    struct alignas(16) Share {
        std::int32_t channel[4];
    };
    Share share[6][256];
    LeastSquaresTables() {
        for (int k = 0; k < 6; ++k)
            for (int v = 0; v < 256; ++v) {
                for (int c = 0; c < 3; ++c)
                    share[k][v].channel[c] = static_cast<std::int32_t>(
                        std::lround(kLeastSquaresAnaglyph[c][k] * v * (1 << kFixedBits)));
                share[k][v].channel[3] = 0;
            }
    }
};

const LeastSquaresTables& LeastSquares() {
    static const LeastSquaresTables tables;
    return tables;
}

#if defined(__SSE2__)
// The three sums side by side in one 128-bit register: six loads and five additions, one
// shift for the rounding, and saturating packs for the clamp to 0..255.
inline Px LeastSquaresPixel(const LeastSquaresTables& t, Px l, Px r) {
    auto share = [&t](int k, int v) {
        return _mm_load_si128(reinterpret_cast<const __m128i*>(t.share[k][v].channel));
    };
    __m128i sum = _mm_add_epi32(_mm_add_epi32(share(0, l.r), share(1, l.g)), share(2, l.b));
    sum = _mm_add_epi32(sum, _mm_add_epi32(_mm_add_epi32(share(3, r.r), share(4, r.g)), share(5, r.b)));
    const __m128i distance =
        _mm_sub_epi32(_mm_and_si128(sum, _mm_set1_epi32(kFractionMask)), _mm_set1_epi32(kHalf));
    const __m128i nearEdge = _mm_and_si128(_mm_cmpgt_epi32(distance, _mm_set1_epi32(-kMargin)),
                                           _mm_cmplt_epi32(distance, _mm_set1_epi32(kMargin)));
    if (_mm_movemask_epi8(nearEdge) != 0) {
        const int in[6] = {l.r, l.g, l.b, r.r, r.g, r.b};
        return Rgb(LeastSquaresChannel(0, in), LeastSquaresChannel(1, in), LeastSquaresChannel(2, in));
    }
    const __m128i rounded = _mm_srai_epi32(_mm_add_epi32(sum, _mm_set1_epi32(kHalf)), kFixedBits);
    const __m128i words = _mm_packs_epi32(rounded, rounded);
    const auto bytes = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(words, words)));
    return Rgb(static_cast<std::uint8_t>(bytes), static_cast<std::uint8_t>(bytes >> 8),
               static_cast<std::uint8_t>(bytes >> 16));
}
#else
inline Px LeastSquaresPixel(const LeastSquaresTables& t, Px l, Px r) {
    const int in[6] = {l.r, l.g, l.b, r.r, r.g, r.b};
    std::uint8_t out[3];
    for (int c = 0; c < 3; ++c) {
        std::int32_t sum = 0;
        for (int k = 0; k < 6; ++k)
            sum += t.share[k][in[k]].channel[c];
        const std::int32_t distance = (sum & kFractionMask) - kHalf;
        if (distance > -kMargin && distance < kMargin) {
            out[c] = LeastSquaresChannel(c, in);
            continue;
        }
        const std::int32_t rounded = (sum + kHalf) >> kFixedBits;
        out[c] = static_cast<std::uint8_t>(rounded < 0 ? 0 : rounded > 255 ? 255 : rounded);
    }
    return Rgb(out[0], out[1], out[2]);
}
#endif

// 24- and 32-bit pixels in and out: whole bytes, blue first.
template <class Reader, class Writer>
constexpr bool kBytePixels = (std::is_same_v<Reader, Read24> && std::is_same_v<Writer, Write24>) ||
                             (std::is_same_v<Reader, Read32> && std::is_same_v<Writer, Write32>);

// The least-squares modes over 24- and 32-bit rows: as many pixels as the job's pass converts
// (LeastSquaresRowStart), the rest of each row one by one.
template <class Reader, class Writer>
void LeastSquaresRows(const Job& job, Reader read, Writer write, bool greenForRed) {
    const LeastSquaresTables& t = LeastSquares();
    for (int y = 0; y < job.rows; ++y) {
        const std::uint8_t* row = job.src->MemoryRow(y);
        const std::uint8_t* lp = row + static_cast<std::size_t>(job.leftStart) * Reader::kBytes;
        const std::uint8_t* rp = row + static_cast<std::size_t>(job.rightStart) * Reader::kBytes;
        std::uint8_t* o = job.out + job.outStride * static_cast<std::size_t>(y);
        for (int x = LeastSquaresRowStart(lp, rp, o, job.width, Reader::kBytes, greenForRed, job.pass);
             x < job.width; ++x) {
            Px l = read(lp + static_cast<std::size_t>(x) * Reader::kBytes);
            Px r = read(rp + static_cast<std::size_t>(x) * Reader::kBytes);
            if (greenForRed) {
                l.r = l.g;
                r.r = r.g;
            }
            write(o + static_cast<std::size_t>(x) * Writer::kBytes, LeastSquaresPixel(t, l, r));
        }
    }
}

// Runs one mode over all rows. `colourMatrix` is false for 16-bit input, whose colour-adjusted
// modes take the colours unadjusted. Returns false for a mode without a definition (the output
// stays black).
template <class Reader, class Writer>
bool RunMode(const Job& job, Reader read, Writer write, int mode, bool transpose, bool colourMatrix) {
    if (!colourMatrix && mode == kStereoRedCyanAdjusted)
        mode = kStereoRedCyan;
    if (!colourMatrix && mode == kStereoAmberBlueAdjusted)
        mode = kStereoAmberBlue;
    auto run = [&](auto op) { ConvertRows(job, read, write, op); };
    switch (mode) {
    case kStereoRedGreenGrey:
        run([](Px l, Px r, int, int) { return Rgb(Luma(l), Luma(r), 0); });
        return true;
    case kStereoRedBlueGrey:
        run([](Px l, Px r, int, int) { return Rgb(Luma(l), 0, Luma(r)); });
        return true;
    case kStereoRedCyan:
        run([](Px l, Px r, int, int) { return Rgb(l.r, r.g, r.b); });
        return true;
    case kStereoRowInterlace:
        run([](Px l, Px r, int, int y) { return y % 2 == 0 ? l : r; });
        return true;
    case kStereoRedCyanGrey:
        run([](Px l, Px r, int, int) {
            const std::uint8_t lr = Luma(r);
            return Rgb(Luma(l), lr, lr);
        });
        return true;
    case kStereoAmberBlue:
        run([](Px l, Px r, int, int) { return Rgb(l.r, l.g, r.b); });
        return true;
    case kStereoRedBlueRightRed:
        run([](Px l, Px r, int, int) { return Rgb(l.r, r.r, r.b); });
        return true;
    case kStereoColumnInterlace:
        run([](Px l, Px r, int x, int) { return x % 2 == 0 ? l : r; });
        return true;
    case kStereoRedCyanAdjusted:
        run([](Px l, Px r, int, int) {
            const Px ml = Adjusted(l), mr = Adjusted(r);
            return Rgb(ml.r, mr.g, mr.b);
        });
        return true;
    case kStereoGreenMagenta:
        run([](Px l, Px r, int, int) { return Rgb(r.r, l.g, r.b); });
        return true;
    case kStereoLeastSquares:
        if constexpr (kBytePixels<Reader, Writer>)
            LeastSquaresRows(job, read, write, false);
        else
            run([&t = LeastSquares()](Px l, Px r, int, int) { return LeastSquaresPixel(t, l, r); });
        return true;
    case kStereoColumnAlternating:
        run([](Px l, Px r, int x, int) { return x % 2 == 0 ? Rgb(l.r, r.g, l.b) : Rgb(r.r, l.g, r.b); });
        return true;
    case kStereoLeastSquaresGreen:
        if constexpr (kBytePixels<Reader, Writer>)
            LeastSquaresRows(job, read, write, true);
        else
            run([&t = LeastSquares()](Px l, Px r, int, int) {
                l.r = l.g;
                r.r = r.g;
                return LeastSquaresPixel(t, l, r);
            });
        return true;
    case kStereoAmberBlueAdjusted:
        run([](Px l, Px r, int, int) {
            const Px ml = Adjusted(l), mr = Adjusted(r);
            return Rgb(ml.r, ml.g, mr.b);
        });
        return true;
    case kStereoLeftOnly:
        // The left half of the input, whichever eye it belongs to.
        run([transpose](Px l, Px r, int, int) { return transpose ? r : l; });
        return true;
    default:
        return false;
    }
}

// Whole-pixel copies of rows (row interlace, left view only) need no per-pixel work when the
// output has the input's format.
void CopyRows(const Job& job, int mode) {
    const int bytes = job.src->bitCount / 8;
    const std::size_t run = static_cast<std::size_t>(job.width) * bytes;
    for (int y = 0; y < job.rows; ++y) {
        int start = 0; // left view only: the left half of the input, whichever eye it belongs to
        if (mode == kStereoRowInterlace)
            start = (job.firstRow + y) % 2 == 0 ? job.leftStart : job.rightStart;
        std::memcpy(job.out + job.outStride * static_cast<std::size_t>(y),
                    job.src->MemoryRow(y) + static_cast<std::size_t>(start) * bytes, run);
    }
}

// Converts the job's rows in `mode`; rows of a mode without a definition are made black.
void ConvertJob(const Job& job, int mode, bool transpose) {
    const PictureLayout& src = *job.src;
    if (src.bitCount != 8 && (mode == kStereoRowInterlace || mode == kStereoLeftOnly)) {
        CopyRows(job, mode);
        return;
    }
    bool drawn = false;
    switch (src.bitCount) {
    case 32:
        drawn = RunMode(job, Read32{}, Write32{}, mode, transpose, true);
        break;
    case 24:
        drawn = RunMode(job, Read24{}, Write24{}, mode, transpose, true);
        break;
    case 16:
        drawn = RunMode(job, Read16{}, Write16{}, mode, transpose, false);
        break;
    default: {
        // Palette input is converted through its colour table, in every mode, into 24 bits.
        std::array<Px, 256> table{};
        for (int i = 0; i < 256; ++i) {
            const RgbQuad c = src.Color(i);
            table[static_cast<std::size_t>(i)] = {c.blue, c.green, c.red, 0};
        }
        drawn = RunMode(job, Read8{&table}, Write24{}, mode, transpose, true);
        break;
    }
    }
    if (!drawn)
        std::memset(job.out, 0, job.outStride * static_cast<std::size_t>(job.rows));
}

} // namespace

DibHandle StereoConvertWith(AnaglyphPass pass, const DibHandle& source, int mode,
                            const FrameOptions& options) {
    const auto src = ReadLayout(source);
    if (!src || src->bitCount < 8 || src->compression != kBiRgb || src->width < 2)
        return {};
    const int outBits = src->bitCount == 8 ? 24 : src->bitCount;
    const int half = src->width / 2;
    // Every mode writes every pixel; an unknown mode clears the rows instead.
    DibHandle result = DibCreateUnfilled(half, src->height, outBits);
    if (!result)
        return {};
    const bool transpose = options.transpose != 0;
    const Job job{&*src,
                  DibPixels(result.Data()),
                  static_cast<std::size_t>(DibRowStride(outBits, half)),
                  half,
                  transpose ? half : 0,
                  transpose ? 0 : half,
                  src->height,
                  0,
                  pass};
    ConvertJob(job, mode, transpose);
    return result;
}

DibHandle StereoConvert(const DibHandle& source, int mode, const FrameOptions& options) {
    return StereoConvertWith(AnaglyphPass::kFastest, source, mode, options);
}

DibHandle StereoConvertRowsWith(AnaglyphPass pass, PictureRowSupplier& rows, int width, int height, int mode,
                                const FrameOptions& options) {
    if (width < 2 || height < 1 || !DibSizeAllowed(width, 1, 24))
        return {};
    const int half = width / 2;
    DibHandle result = DibCreateUnfilled(half, height, 24);
    if (!result)
        return {};
    // One row of the picture at a time, as a picture one row high. The wide loop reads a few
    // bytes past a group of pixels, always within the row; the slack keeps it so for any width.
    const std::size_t rowBytes = static_cast<std::size_t>(width) * 3;
    std::vector<std::uint8_t> row(rowBytes + 32);
    PictureLayout layout;
    layout.width = width;
    layout.height = 1;
    layout.bitCount = 24;
    layout.pixels = row.data();
    layout.stride = rowBytes;
    const bool transpose = options.transpose != 0;
    const std::size_t outStride = static_cast<std::size_t>(DibRowStride(24, half));
    for (int y = 0; y < height; ++y) {
        if (!rows.NextRow(row.data()))
            return {};
        // The picture's top row is its last row in memory.
        const int memoryRow = height - 1 - y;
        const Job job{&layout,
                      DibPixels(result.Data()) + outStride * static_cast<std::size_t>(memoryRow),
                      outStride,
                      half,
                      transpose ? half : 0,
                      transpose ? 0 : half,
                      1,
                      memoryRow,
                      pass};
        ConvertJob(job, mode, transpose);
    }
    return result;
}

DibHandle StereoConvertRows(PictureRowSupplier& rows, int width, int height, int mode,
                            const FrameOptions& options) {
    return StereoConvertRowsWith(AnaglyphPass::kFastest, rows, width, height, mode, options);
}
