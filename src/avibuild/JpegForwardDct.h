#pragma once
// The forward DCT and quantisation of the Motion JPEG encoder, in single precision.
//
// A coefficient is quantised from the DCT of its block as if that DCT were exact: libjpeg-turbo's
// integer DCT rounds at each of its two passes, and that noise pushes coefficients lying just
// below a rounding edge over it more often than the other way (there are more small coefficients
// than large ones), so a frame came out with about 0.7 % more nonzero coefficients than the rule
// gives, and 0.5 % more bytes, for a PSNR no better. Single precision is exact enough: its error
// is some 1e-5 of a step, where the integer DCT's was a few hundredths.
//
// The rule, for a coefficient c of a block with the step q of its position:
//
//   DC:  round(c / q), halves away from zero
//   AC:  sign(c) floor(|c| / q + 3/8)      (toward zero by 1/8 of a step, as libavcodec does)
//
// and then, when the caller gives code lengths, the AC coefficients that cost more bits than the
// error they remove are dropped or lowered (JpegCoefficientPruning.h), from c / q as the DCT
// computed it.
//
// The DCT is the one JPEG defines, on samples less 128: F(0,0) is 8 times the block's mean.

#include <cstddef>
#include <cstdint>

struct JpegCoefficientRates;

// One quantisation table turned into the multipliers of the DCT below: 64 values, natural (row by
// row) order. The DCT leaves each coefficient scaled by factors of its row and column; the
// multiplier undoes them and divides by the step at once.
struct JpegQuantMultipliers {
    float value[64];
};

// The multipliers of a table of steps (1..255 each, natural order).
JpegQuantMultipliers MakeJpegQuantMultipliers(const std::uint16_t (&steps)[64]);

enum class JpegDctPass {
    Fastest, // the widest of the passes below that the processor has
    Avx512,  // two blocks at a time, one in each half of a 16-float register
    Avx2,    // one block at a time, a row of eight floats per register
    Plain,   // the same operations one value at a time: the same coefficients
};

// True when this processor runs `pass` (Plain and Fastest always). A pass it does not run is
// given to the plain one.
bool JpegDctPassAvailable(JpegDctPass pass);

// Transforms and quantises `blocks` blocks side by side, block k from the 8 x 8 samples at
// column `column + 8 k` of the rows rows[0..7], into out[k] (natural order), and prunes each
// block with `rates` unless that is null. Both passes make the same choices.
void JpegForwardDctQuantize(const std::uint8_t* const* rows, std::size_t column, std::size_t blocks,
                            const JpegQuantMultipliers& multipliers, const JpegCoefficientRates* rates,
                            std::int16_t (*out)[64], JpegDctPass pass = JpegDctPass::Fastest);
