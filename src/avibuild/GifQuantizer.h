#pragma once
// The palette of one GIF frame and its pixels as indexes into it. An area of at most `colors`
// colours (text, flat areas: most of a screen's changes) gets exactly its colours and loses
// nothing. Otherwise libimagequant chooses `colors` colours from the area's colour counts and the
// pixels are mapped to them with error diffusion (GifDither.h), so that gradients keep their look.
// Each frame gets a palette of its own (a GIF local colour table): a frame that changes a small
// area with few colours then gets a small table and short codes, and one whose colours differ
// from the frames before is not held to their palette.

#include <cstdint>
#include <vector>

#include "avibuild/GifOptions.h"
#include "base/Result.h"

struct GifColor {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
};

struct GifIndexedImage {
    std::vector<GifColor> palette;     // 1 to settings.colors entries
    int transparent = -1;              // the entry that leaves the pixel showing what is there, or -1
    std::vector<std::uint8_t> indexes; // width x height, rows top down
};

// `rgba` holds width x height pixels, rows top down, bytes R G B A. A pixel of alpha 0 is one to
// leave as the GIF shows it: it gets the transparent entry, and every other pixel an opaque one.
// An Error when libimagequant fails (out of memory).
Result<GifIndexedImage> QuantizeGifImage(const std::uint8_t* rgba, int width, int height,
                                         const GifQuantizeSettings& settings);
