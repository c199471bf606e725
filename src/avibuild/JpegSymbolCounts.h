#pragma once
// The Huffman symbols of baseline JPEG blocks, counted so that a frame can be given Huffman
// tables made for it.
//
// A block is coded as its DC coefficient, then its 63 AC coefficients in zigzag order:
//
//      natural order (rows)            zigzag order (the order of coding)
//    0  1  2  3  4  5  6  7           0  1  5  6 14 15 27 28
//    8  9 10 11 12 13 14 15           2  4  7 13 16 26 29 42
//   16 17 18 19 20 21 22 23           3  8 12 17 25 30 41 43
//   ...                               ...
//   56 57 58 59 60 61 62 63          35 36 48 49 57 58 62 63
//
// The DC coefficient is one symbol, the size (bit width, 0..11) of its difference from the
// previous block of the same component. Each nonzero AC coefficient is one symbol
// (run << 4) + size: run the zeros before it (0..15), size the bit width of its magnitude
// (1..10). A run of 16 or more zeros first takes one ZRL symbol (0xF0) for every 16 of them, and
// the zeros that end a block are one EOB symbol (0x00).
//
// The counts are those of the JPEG library's own statistics pass, symbol for symbol, so the
// library's table maker (jpeg_gen_optimal_table) makes the same tables from them. The library
// looks at the 63 coefficients one at a time; here a block without AC coefficients (most blocks
// of a smooth picture) is seen at once, and in the others the nonzero coefficients are found at
// once, as a mask in zigzag order, and only those are visited: several times less work.

#include <cstdint>

// jpeg_gen_optimal_table reads 257 counts per table: the 256 symbols, and one more that it
// reserves for itself.
constexpr int kJpegSymbolCountSize = 257;

// Counts one block's symbols into the counts of its DC and AC tables. `block` holds the 64
// coefficients row by row (natural order, as the library hands them over), `dcDifference` its DC
// coefficient less the previous block's. False when a coefficient is larger than 8-bit baseline
// JPEG can code (the library then stops with JERR_BAD_DCT_COEF); the counts are of no use then.
using JpegBlockSymbolCounter = bool (*)(const std::int16_t* block, int dcDifference, long* dcCounts,
                                        long* acCounts);

// The fastest counter this processor runs (AVX2 where it has it), and the plain one that runs
// everywhere. Both count exactly alike.
JpegBlockSymbolCounter FastestJpegBlockSymbolCounter();
JpegBlockSymbolCounter PlainJpegBlockSymbolCounter();
