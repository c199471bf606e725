#include "avibuild/GifOptions.h"

#include <algorithm>

GifQuantizeSettings QuantizeSettingsFor(const GifOptions& options) {
    const int quality = std::clamp(options.quality, 1, 100);
    GifQuantizeSettings s;
    s.colors = std::clamp(options.colors, 2, 256);
    // The palette search always aims at the best palette it can find: asked for less, it stops at
    // so few colours that gradients band (measured on a screen recording: 95 lost 9 dB for 5 %
    // of size). Quality instead sets how far a changed pixel may be from what the GIF shows
    // already and still be left showing it: 0 levels at 100, 2 at 90, 10 at 50. That saves the
    // most where the source flickers slightly, and costs little where it changes for real.
    s.keepTolerance = (100 - quality) / 5;
    // Speed 7 is libimagequant's fastest that keeps all 8 bits of each channel; the search
    // works on the frame's distinct colours (GifQuantizer.cpp), so it is a small part of the time.
    s.speed = 7;
    return s;
}
