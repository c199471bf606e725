#pragma once
// StretchDrawPlane with a choice of horizontal pass, so that the tests can check the plain pass
// on a processor where StretchDrawPlane always takes the AVX2 one. Both give the same bytes.
// (PlanePass itself is declared with PlaneDrawer in Resample.h.)

#include <cstdint>

#include "image/Resample.h"

// StretchDrawPlane, drawn with the given horizontal pass.
bool StretchDrawPlaneWith(PlanePass pass, std::uint8_t* canvas, int canvasStride, int canvasWidth,
                          int canvasHeight, const PixelRect& destRect, const std::uint8_t* source,
                          int sourceStride, int sourceWidth, int sourceHeight);
