#pragma once
// StretchDrawPlane with a choice of horizontal pass, so that the tests can check the plain pass
// on a processor where StretchDrawPlane always takes the AVX2 one. Both give the same bytes.

#include <cstdint>

#include "image/Resample.h"

enum class PlanePass {
    kFastest, // the eight-samples-at-a-time pass where the processor has AVX2, else the plain one
    kPlain,   // one sample at a time
};

// StretchDrawPlane, drawn with the given horizontal pass.
bool StretchDrawPlaneWith(PlanePass pass, std::uint8_t* canvas, int canvasStride, int canvasWidth,
                          int canvasHeight, const PixelRect& destRect, const std::uint8_t* source,
                          int sourceStride, int sourceWidth, int sourceHeight);
