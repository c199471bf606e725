#pragma once
// Cutting the capture rectangle out of a whole frame that a compositor handed over (a
// screencopy buffer, a PipeWire buffer), as 32-bit B G R 0 pixels, top row first.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "capture/CaptureRect.h"

// The byte order of one 32-bit pixel in memory. Compositors name formats by the bits of a
// little-endian word, so their XRGB8888 is Bgrx here and their XBGR8888 is Rgbx.
enum class PixelOrder { Bgrx, Rgbx };

struct SourceFrame {
    const std::uint8_t* pixels = nullptr;
    std::size_t stride = 0;
    int width = 0;
    int height = 0;
    PixelOrder order = PixelOrder::Bgrx;
    bool bottomUp = false; // rows stored from the bottom of the picture upward
    // Where the frame's top-left pixel lies in the coordinates of the capture rectangle (a frame
    // of only part of an output starts at that part's corner).
    int originX = 0;
    int originY = 0;
};

// Fills `canvas` with the rect.Width() x rect.Height() pixels under `rect`, rows packed
// (stride = 4 * width), the fourth byte of each pixel 0 and black wherever the frame does not
// reach. The rectangle must have a positive size that DibSizeAllowed accepts.
void CropFrame(const SourceFrame& frame, const CaptureRect& rect, std::vector<std::uint8_t>& canvas);

// Sets the fourth byte of every pixel of `rows` to 0 in place (compositors leave anything there).
void ClearPadding(std::uint8_t* rows, std::size_t stride, int width, int height);
