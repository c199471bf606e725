#pragma once
// The least-squares (Dubois) red-cyan anaglyph: each output channel is a sum of six products of
// the two views' channels,
//
//   out[c] = k[c][0] Lr + k[c][1] Lg + k[c][2] Lb + k[c][3] Rr + k[c][4] Rg + k[c][5] Rb,
//
// formed in double precision, clamped to 0..255 and rounded half up.

#include <cstdint>

inline constexpr double kLeastSquaresAnaglyph[3][6] = {
    {0.4561, 0.500484, 0.176381, -0.0434706, -0.0879388, -0.00155529},
    {-0.0400822, -0.0378246, -0.0157589, 0.378476, 0.73364, -0.0184503},
    {-0.0152161, -0.0205971, -0.00546856, -0.0721527, -0.112961, 1.2264},
};

// Output channel c (0 red, 1 green, 2 blue) of the inputs Lr Lg Lb Rr Rg Rb: the direct double
// sum in the order of the table, clamped and rounded.
std::uint8_t LeastSquaresChannel(int c, const int (&in)[6]);

// The ways LeastSquaresRowStart can convert a row. Every pass gives the same bytes; the choice
// is there so that the tests can check each pass the processor has.
enum class AnaglyphPass {
    kFastest, // the widest pass the processor has
    kAvx512,  // sixteen pixels at a time, the row's end included (AVX-512 F, BW, DQ and VL)
    kAvx2,    // eight pixels at a time, up to ten pixels before the row's end (AVX2 and FMA)
    kPlain,   // none: the caller converts every pixel
};

// Whether the processor (and the system, which must keep the wide registers) can run `pass`.
// kFastest and kPlain always can.
bool AnaglyphPassAvailable(AnaglyphPass pass);

// Converts the first pixels of one row: `count` pairs of B G R (bytesPerPixel 3) or B G R X
// (4) pixels from `left` and `right` into `out`, of the same layout (fourth byte 0). With
// `greenForRed` each view's red is replaced by its green first (the green-channel variant).
// Returns how many pixels it converted with `pass` (0 where the processor lacks it, and always
// for kPlain); the caller converts the rest. Every byte is that of LeastSquaresChannel. The AVX2
// pass reads and writes up to 4 bytes past the pixels it converts (never past `count` pixels);
// the AVX-512 pass touches no byte outside the row.
int LeastSquaresRowStart(const std::uint8_t* left, const std::uint8_t* right, std::uint8_t* out, int count,
                         int bytesPerPixel, bool greenForRed, AnaglyphPass pass);
