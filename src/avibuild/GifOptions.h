#pragma once
// What a GIF is asked to be: how many colours a frame may have, how hard the encoder works to
// keep the picture close to the source, and how wide the GIF may be.

#include <cstdint>

struct GifOptions {
    // Entries of each frame's colour table, 2 to 256, the transparent one included.
    int colors = 256;
    // 1 to 100. Lower values leave pixels that changed only slightly showing the colour already
    // there, which makes the file smaller.
    int quality = 90;
    // The widest GIF to make, in pixels; wider frames are scaled down keeping their aspect.
    // 0 keeps the frames' own width.
    int maxWidth = 0;
};

// The encoder's settings that follow from GifOptions::quality.
struct GifQuantizeSettings {
    int colors = 256;
    int minQuality = 0; // libimagequant's quality range, 0 to 100
    int maxQuality = 100;
    int speed = 4;       // libimagequant's speed, 1 (slowest, best) to 10
    float dithering = 1; // error diffusion, 0 (none) to 1 (full)
    // A changed pixel within this much (in every channel) of the colour the GIF shows there
    // already is left showing it (transparent in the new frame).
    int keepTolerance = 0;
};

GifQuantizeSettings QuantizeSettingsFor(const GifOptions& options);
