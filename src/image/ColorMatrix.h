#pragma once
// A 4 x 4 colour matrix (scale, saturation, hue rotation) kept in single precision and in 16.16
// fixed point, so that adjusting a pixel takes nine integer products.
//
// A colour is the row vector (red, green, blue, 1) multiplied from the left: entry [i][j] is the
// share of input channel i (0 red, 1 green, 2 blue, 3 constant) in output channel j.

#include <cstdint>

struct ColorMatrix {
    std::int32_t hueAngle = 0;   // degrees
    std::int32_t saturation = 0; // percent change: -40 gives a factor of 0.6
    std::int32_t scale = 0;      // percent change of all channels: 0 gives a factor of 1
    float matrix[4][4] = {};
    std::int32_t fixedMatrix[4][4] = {};
};

// Fills `m.matrix` and `m.fixedMatrix` from its hue angle, saturation and scale.
void BuildColorMatrix(ColorMatrix& m);

// Adjusts one pixel in place: `bgr` points at its blue, green and red bytes (a fourth byte after
// them is not touched). Each channel is clamped to 0..255.
void ApplyColorMatrix(const ColorMatrix& m, std::uint8_t* bgr);

// The colour matrix of the colour-adjusted anaglyph modes: saturation -40, no scale, no hue
// rotation. Built once, on first use, and never changed afterwards.
const ColorMatrix& AnaglyphColorMatrix();
