#pragma once
// The conversion of 24- and 32-bit DIB pixels to the full-range Y'CbCr 4:2:0 planes that Motion
// JPEG compresses (and the libav encoders that take such planes), without the general-purpose
// scaler or the JPEG library's own conversion: it is the busiest step of a build.
//
// Luma is the JPEG library's, to the bit: Y' = (19595 R + 38470 G + 7471 B + 32768) >> 16, the
// full-range 0.299 R + 0.587 G + 0.114 B. Each Cb and Cr sample is the plain mean of its 2 x 2
// block, as JPEG sites its chroma between the block's four pixels:
//
//   a b   ->   Y'a Y'b    and one Cb and one Cr, from B = Ba + Bb + Bc + Bd,
//   c d        Y'c Y'd    G = Ga + Gb + Gc + Gd and R = Ra + Rb + Rc + Rd
//
// The colour matrix is linear, so it is applied once to the four pixels' channel sums (exact
// integers up to 4 x 255) with the library's own weights, and each sample is rounded once, at
// the end, from 18 fraction bits: as if every pixel's Cb and Cr had been computed at full
// precision and averaged. Grey pixels, whose channels are equal, give exactly 128. Chroma row j
// comes from picture rows 2j and 2j+1 alone, so bands of rows share nothing.
//
// Why the mean and not a smoother filter: a tent across neighbouring blocks made the anaglyph
// frames of the benchmark 5 % smaller but cost 1.3 dB of PSNR against the anaglyphs, where the
// quantiser gives about 0.1 dB for each 1 % of bytes; and anaglyphs carry each eye in the colour
// channels, which is what a stereo viewer looks at.

#include <cstddef>
#include <cstdint>

// Which code converts: the fastest this processor runs (AVX2 where it has it), or the plain
// loops that run everywhere. Both give the same bytes; the choice is there for tests.
enum class Yuv420Kernel { Fastest, Plain };

// A picture of packed B G R (3 bytes) or B G R X (4 bytes) pixels whose top row starts at `top`,
// rows `stride` bytes apart (negative for the bottom-up rows of a DIB).
struct BgrRows {
    const std::uint8_t* top = nullptr;
    std::ptrdiff_t stride = 0;
    int bytesPerPixel = 0;
    int width = 0;
    int height = 0;
};

// Converts a picture a band of rows at a time: a Motion JPEG frame is compressed in bands of 16
// rows, so the planes of a whole frame are never needed at once. The converter holds no rows;
// it only chooses its code once.
class BgrToYuv420Converter {
  public:
    // For pictures of `width` pixels (even, at least 2) of `bytesPerPixel` 3 or 4.
    BgrToYuv420Converter(int width, int bytesPerPixel, Yuv420Kernel kernel = Yuv420Kernel::Fastest);

    // Converts chroma rows firstChromaRow .. firstChromaRow + chromaRows - 1 of `picture` (whose
    // width and pixel size are the converter's, height even), and the two luma rows of each.
    // Luma row r (of the band) goes to y + r * yStride, chroma row r to cb / cr + r * chromaStride.
    // The rows must lie within the picture.
    void ConvertRows(const BgrRows& picture, int firstChromaRow, int chromaRows, std::uint8_t* y,
                     std::ptrdiff_t yStride, std::uint8_t* cb, std::uint8_t* cr,
                     std::ptrdiff_t chromaStride) const;

  private:
    // One pair of picture rows into two luma rows and one chroma row; `next0` and `next1` are
    // the rows to ask for from memory meanwhile.
    using RowPair = void (*)(const std::uint8_t* upper, const std::uint8_t* lower, const std::uint8_t* next0,
                             const std::uint8_t* next1, int width, std::uint8_t* yUpper, std::uint8_t* yLower,
                             std::uint8_t* cb, std::uint8_t* cr);
    int width_;
    RowPair rowPair_;
};

// Converts a whole picture of even size into the Y, Cb and Cr planes (rows lineSizes[i] bytes
// apart). False (planes untouched) for odd sizes or another pixel size.
bool BgrToYuvj420(const std::uint8_t* top, std::ptrdiff_t stride, int bytesPerPixel, int width, int height,
                  std::uint8_t* const planes[3], const int lineSizes[3],
                  Yuv420Kernel kernel = Yuv420Kernel::Fastest);
