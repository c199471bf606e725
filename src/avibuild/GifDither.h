#pragma once
// Pixels to palette indexes with error diffusion (Floyd-Steinberg): each pixel takes the nearest
// palette colour, and what it missed by is handed on to the pixels not yet done, so that an area
// between two palette colours shows both in the right proportion:
//
//            .   X  7/16
//          3/16 5/16 1/16          X the pixel done; its error shared out as drawn
//
// Pixels to keep (alpha 0) take the transparent entry; they neither take nor pass on error, since
// what the GIF shows there is not redrawn. The error handed on is scaled by the dithering level
// and bounded, so that one sharp edge does not leave a trail of noise behind it.

#include <cstdint>
#include <vector>

#include "avibuild/GifQuantizer.h"

// `rgba` and `indexes` hold width x height pixels, rows top down. `transparent` is the palette's
// transparent entry, or -1 when no pixel is to be kept. `level` is 0 (nearest colour only) to 1.
void DitherToPalette(const std::uint8_t* rgba, int width, int height, const std::vector<GifColor>& palette,
                     int transparent, float level, std::uint8_t* indexes);
