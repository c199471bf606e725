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

// Pictures here are width x height pixels, rows top down, each pixel the bytes R G B A in one
// 32-bit word (alpha ignored).
struct GifChange {
    PixelRect rect;                 // empty (0 x 0) when nothing needs storing
    std::vector<std::uint8_t> rgba; // rect.width x rect.height pixels, R G B A, A 0 to leave as shown
};

// `previous` is the source picture of the frame stored last and `shown` what the GIF shows after
// it (null for the first frame: everything is stored). A pixel is left as shown when the source
// did not change there, or when it changed by at most `tolerance` in every channel from the
// colour shown.
GifChange FindGifChange(const std::uint32_t* previous, const std::uint32_t* shown,
                        const std::uint32_t* current, int width, int height, int tolerance);
