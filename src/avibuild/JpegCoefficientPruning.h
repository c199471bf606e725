#pragma once
// Quantised coefficients that cost more bits than the error they remove, dropped or lowered.
//
// After quantisation a block often ends in a lone 1 or -1 far down the zigzag order, after a long
// run of zeros: it costs the Huffman code of its (run, size) symbol and a magnitude bit (and a ZRL
// code for every 16 zeros before it), while it removes less error than a step of the quantiser
// would. Each AC coefficient v of a block is given the choice, whichever costs least by
//
//   J(a) = (|c| / q - a)^2 + lambda R(a)
//
// of a = |v| (kept), a = |v| - 1 when that is one bit shorter (|v| a power of two), and a = 0 when
// |v| is 1 or 2. c / q is the coefficient before rounding in steps of its position, so the first
// term is the squared error the coefficient leaves, in steps squared (the DCT is orthonormal: it
// is the error in the samples too, times the step squared), and lambda is in steps squared per
// bit: one lambda serves every position, since the error a bit buys goes with the square of the
// step (a bit is worth more error where the step is coarse). R(a) is the bits of the symbol that
// codes the coefficient and of the one after it (whose run of zeros grows when a = 0, or the EOB
// when it was the last), as the given code lengths count them; the lengths are an estimate: a
// frame's own tables are made only after its coefficients are known.
//
// The coefficients are visited from the last of the block toward the first, each choice made
// with the ones after it already made, so a tail of lone coefficients goes one after another.
// The DC coefficient is left as it is.

#include <cstdint>

struct JpegCoefficientRates {
    // Bits of each AC Huffman symbol (run << 4) + size, without the magnitude bits; EOB is 0x00,
    // ZRL 0xF0.
    std::uint8_t acCodeBits[256] = {};
    // Steps squared that one bit is worth. Zero keeps every coefficient.
    float lambda = 0;
    // Made from the two above, so that pruning only adds: lambda times the bits of a coefficient
    // of each size (1..10) after each run of zeros (0..62), with its ZRLs, its symbol and its
    // magnitude bits; and lambda times the bits of an EOB.
    float weighted[63][11] = {};
    float weightedEob = 0;
    // The most that dropping a 1 (index 1) or a 2 (index 2) after each run of zeros can save in
    // lambda times bits, whatever follows it: a coefficient whose added error is not less is
    // kept without a look at what follows it.
    float mostSaved[63][3] = {};
};

// The rates of the given code lengths and lambda.
JpegCoefficientRates MakeJpegCoefficientRates(const std::uint8_t (&acCodeBits)[256], float lambda);

// The rates from a Huffman table as JPEG stores it: bits[l] codes of length l (1..16, bits[0]
// unused), and the symbols in order of their codes. A symbol without a code counts 16 bits.
JpegCoefficientRates MakeJpegCoefficientRates(const std::uint8_t (&bits)[17], const std::uint8_t* symbols,
                                              float lambda);

// Prunes one block: `block` its 64 quantised coefficients in natural (row by row) order, `scaled`
// the same coefficients before rounding, each divided by its step (c / q), `zigzagNonzero` the
// mask of the nonzero ones in zigzag order (bit k for zigzag position k).
void PruneJpegCoefficients(std::int16_t* block, const float* scaled, std::uint64_t zigzagNonzero,
                           const JpegCoefficientRates& rates);
