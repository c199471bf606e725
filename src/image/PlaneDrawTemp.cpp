// TEMPORARY stand-in until the one-channel resampler lands (not to be merged).
#include <cstring>

#include "image/Resample.h"

// Stretches a one-channel plane onto a one-channel canvas by way of colour pictures: each source
// sample is copied into all three bytes of a 24-bit picture, that picture is drawn onto a 32-bit
// picture with StretchDraw, and the first byte of each drawn pixel is copied back into the canvas.
// Both pictures store rows bottom-up, hence the `height - 1 - y` row flips. Only canvas samples
// inside destRect, clipped to the canvas, change. Returns false when either picture cannot be
// created or StretchDraw fails.
bool StretchDrawPlane(std::uint8_t* canvas, int canvasStride, int canvasWidth, int canvasHeight,
                      const PixelRect& destRect, const std::uint8_t* source, int sourceStride, int sourceWidth,
                      int sourceHeight) {
    DibHandle src = DibCreate(sourceWidth, sourceHeight, 24);
    DibHandle dst = DibCreate(canvasWidth, canvasHeight, 32);
    if (!src || !dst)
        return false;
    const std::size_t ss = DibRowStride(24, sourceWidth), ds = DibRowStride(32, canvasWidth);
    for (int y = 0; y < sourceHeight; ++y)
        for (int x = 0; x < sourceWidth; ++x)
            std::memset(DibPixels(src.Data()) + (sourceHeight - 1 - y) * ss + 3 * x, source[y * sourceStride + x], 3);
    if (!StretchDraw(dst, destRect, src, {0, 0, sourceWidth, sourceHeight}))
        return false;
    for (int y = std::max(0, destRect.y); y < std::min(canvasHeight, destRect.y + destRect.height); ++y)
        for (int x = std::max(0, destRect.x); x < std::min(canvasWidth, destRect.x + destRect.width); ++x)
            canvas[y * canvasStride + x] = DibPixels(dst.Data())[(canvasHeight - 1 - y) * ds + 4 * x];
    return true;
}
