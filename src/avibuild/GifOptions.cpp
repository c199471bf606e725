#include "avibuild/GifOptions.h"

#include <algorithm>
#include <cstdlib>

GifQuantizeSettings QuantizeSettingsFor(const GifOptions& options) {
    const int quality = std::clamp(options.quality, 1, 100);
    GifQuantizeSettings s;
    s.colors = std::clamp(options.colors, 2, 256);
    s.maxQuality = quality;
    // Below 100 the palette search may stop at fewer colours, once the frame is within what the
    // quality asks; a changed pixel within a few levels of what is shown is left showing it.
    s.keepTolerance = (100 - quality) / 8;
    if (const char* e = std::getenv("GIF_SPEED")) s.speed = std::atoi(e);
    if (const char* e = std::getenv("GIF_DITHER")) s.dithering = std::atof(e);
    if (const char* e = std::getenv("GIF_TOL")) s.keepTolerance = std::atoi(e);
    return s;
}
