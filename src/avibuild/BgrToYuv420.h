#pragma once
// The conversion of 24- and 32-bit DIB pixels to the full-range Y'CbCr 4:2:0 planes that Motion
// JPEG compresses, without the general-purpose scaler: it is the busiest step of a build.

#include <cstddef>
#include <cstdint>

// Converts a picture of `width` x `height` pixels (both even) whose top row starts at `top`,
// rows `stride` bytes apart (negative for bottom-up DIB rows), `bytesPerPixel` 3 (B G R) or
// 4 (B G R X), into the Y, Cb and Cr planes. Y' = 0.299 R + 0.587 G + 0.114 B over 0..255;
// Cb and Cr are taken from the mean of each 2 x 2 block, centred on 128. False (planes untouched)
// for odd sizes or another pixel size.
bool BgrToYuvj420(const std::uint8_t* top, std::ptrdiff_t stride, int bytesPerPixel, int width, int height,
                  std::uint8_t* const planes[3], const int lineSizes[3]);
