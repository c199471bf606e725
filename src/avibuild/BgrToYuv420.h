#pragma once
// The conversion of 24- and 32-bit DIB pixels to the full-range Y'CbCr 4:2:0 planes that Motion
// JPEG compresses (and the libav encoders that take such planes), without the general-purpose
// scaler or the JPEG library's own conversion: it is the busiest step of a build.
//
// Luma is the JPEG library's, to the bit: Y' = (19595 R + 38470 G + 7471 B + 32768) >> 16, the
// full-range 0.299 R + 0.587 G + 0.114 B. Each Cb and Cr sample is the colour of its 2 x 2 block
// seen through a tent filter rather than the block's plain mean: fine colour detail at the
// limit of the half-size planes (a one-pixel coloured line, a checkerboard of two colours) would
// otherwise survive as blocky chroma that costs bits and shows as colour fringes. The filter is
// the separable [1 3 3 1] / 8 in each direction, centred on the block, as JPEG sites its chroma:
//
//        column   2x-1  2x   2x+1  2x+2
//   row 2y-1        1    3    3     1
//   row 2y          3    9    9     3        / 64, the block being rows 2y, 2y+1
//   row 2y+1        3    9    9     3                         and columns 2x, 2x+1
//   row 2y+2        1    3    3     1
//
// with the picture's edge pixels repeated beyond it. Since the filter and the colour matrix are
// both linear, the B, G and R channels are filtered first (exact integer sums, up to 64 x 255) and
// the matrix applied to the sums, so each sample is rounded once, at the end, from 21 fraction
// bits: as if every pixel's Cb and Cr had been filtered at full precision. Grey pixels, whose
// channels are equal, give exactly 128.

#include <cstddef>
#include <cstdint>
#include <vector>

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

// Converts a picture a band of rows at a time, keeping the few filtered rows that neighbouring
// bands share: a Motion JPEG frame is compressed in bands of 16 rows, so the planes of a whole
// frame are never needed at once.
class BgrToYuv420Converter {
  public:
    // For pictures of `width` pixels (even, at least 2) of `bytesPerPixel` 3 or 4.
    BgrToYuv420Converter(int width, int bytesPerPixel, Yuv420Kernel kernel = Yuv420Kernel::Fastest);

    // Converts chroma rows firstChromaRow .. firstChromaRow + chromaRows - 1 of `picture` (whose
    // width and pixel size are the converter's, height even), and the two luma rows of each.
    // Luma row r (of the band) goes to y + r * yStride, chroma row r to cb / cr + r * chromaStride.
    // The rows must lie within the picture.
    void ConvertRows(const BgrRows& picture, int firstChromaRow, int chromaRows, std::uint8_t* y,
                     std::ptrdiff_t yStride, std::uint8_t* cb, std::uint8_t* cr, std::ptrdiff_t chromaStride);

  private:
    // Makes sure one of the four slots holds picture row `row` (clamped to the picture: its edge
    // rows repeated), and returns the slot. A slot holds the row's luma and its channels filtered
    // across ([1 3 3 1] at every other pixel): B, G and R runs of width / 2 sums. Rows 2j-1 ..
    // 2j+2 make chroma row j: four rows in a row, so row % 4 never puts two in one slot.
    int SpreadRow(const BgrRows& picture, int row);

    int width_;
    int bytesPerPixel_;
    bool wide_;
    std::vector<std::uint16_t> spread_;  // 4 slots of 3 runs of width / 2
    std::vector<std::uint8_t> luma_;     // 4 slots of width
    std::vector<std::uint8_t> channels_; // one row's B, G and R, each with its edge pixels repeated
    // The picture row each slot holds (-1: none). They are kept only while the bands of one
    // picture follow one another; a band that starts anywhere else forgets them.
    int heldRow_[4] = {-1, -1, -1, -1};
    const std::uint8_t* heldTop_ = nullptr;
    int nextChromaRow_ = -1;
};

// Converts a whole picture of even size into the Y, Cb and Cr planes (rows lineSizes[i] bytes
// apart). False (planes untouched) for odd sizes or another pixel size.
bool BgrToYuvj420(const std::uint8_t* top, std::ptrdiff_t stride, int bytesPerPixel, int width, int height,
                  std::uint8_t* const planes[3], const int lineSizes[3],
                  Yuv420Kernel kernel = Yuv420Kernel::Fastest);
