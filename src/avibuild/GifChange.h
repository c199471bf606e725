#pragma once
// What a GIF frame has to store: the smallest rectangle holding every pixel that differs from
// what the GIF shows already, with the pixels inside it that need no change marked to be left
// as they are (alpha 0). Only that rectangle is encoded, and the pixels left as they are take the
// transparent colour, whose long runs cost the LZW coder almost nothing:
//
//   frame before        new frame           stored
//   . . . . . . . .     . . . . . . . .
//   . . a a a . . .     . . a b a . . .     . b .     rectangle 3 x 2 at (2, 1),
//   . . a a a . . .     . . b a b . . .     b . b     '.' transparent
//   . . . . . . . .     . . . . . . . .

#include <cstdint>
#include <vector>

#include "image/Resample.h"

// A picture's pixel rows as a packed DIB holds them: bottom row first, pixels B G R (3 bytes) or
// B G R X (4 bytes). Frames are compared in this form, as they come, so that the rows that did
// not change (most of a screen) cost one memcmp each and are never converted.
struct DibRows {
    const std::uint8_t* bottom = nullptr; // the bottom row (DibPixels)
    std::int64_t stride = 0;
    int bytesPerPixel = 3;
    int height = 0;

    const std::uint8_t* Row(int y) const { return bottom + (height - 1 - y) * stride; } // y from the top
    // The pixel as R G B in one word, red in the lowest byte.
    static std::uint32_t Rgb(const std::uint8_t* px) {
        return std::uint32_t{px[2]} | std::uint32_t{px[1]} << 8 | std::uint32_t{px[0]} << 16;
    }
};

// `shown` holds width x height pixels, rows top down, each pixel R G B in one word as DibRows::Rgb
// gives it (the top byte ignored).
struct GifChange {
    PixelRect rect;                 // empty (0 x 0) when nothing needs storing
    std::vector<std::uint8_t> rgba; // rect.width x rect.height pixels, R G B A, A 0 to leave as shown
};

// `previous` is the source picture of the frame stored last and `shown` what the GIF shows after
// it (both null for the first frame: everything is stored). A pixel is left as shown when the
// source did not change there, or when it changed by at most `tolerance` in every channel from
// the colour shown.
GifChange FindGifChange(const DibRows* previous, const std::uint32_t* shown, const DibRows& current,
                        int width, int height, int tolerance);
