#pragma once
// The zigzag order in which baseline JPEG codes a block's coefficients, and the masks of nonzero
// coefficients turned from natural (row by row) order into it.
//
//      natural order (rows)            zigzag order (the order of coding)
//    0  1  2  3  4  5  6  7           0  1  5  6 14 15 27 28
//    8  9 10 11 12 13 14 15           2  4  7 13 16 26 29 42
//   16 17 18 19 20 21 22 23           3  8 12 17 25 30 41 43
//   ...                               ...
//   56 57 58 59 60 61 62 63          35 36 48 49 57 58 62 63

#include <array>
#include <cstdint>

// The natural (row by row) position of each zigzag position.
inline constexpr int kNaturalOfZigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                             12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                             35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                             58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

namespace jpeg_zigzag_detail {

// A mask of the nonzero coefficients of one row of a block, bit c for column c, becomes the
// same coefficients' bits in zigzag order: one table of 256 masks per row.
using RowToZigzag = std::array<std::array<std::uint64_t, 256>, 8>;

constexpr RowToZigzag MakeRowToZigzag() {
    int zigzagOf[64] = {};
    for (int k = 0; k < 64; ++k)
        zigzagOf[kNaturalOfZigzag[k]] = k;
    RowToZigzag table{};
    for (int row = 0; row < 8; ++row)
        for (int bits = 0; bits < 256; ++bits)
            for (int column = 0; column < 8; ++column)
                if (bits & (1 << column))
                    table[row][bits] |= std::uint64_t(1) << zigzagOf[row * 8 + column];
    return table;
}
inline constexpr RowToZigzag kRowToZigzag = MakeRowToZigzag();

} // namespace jpeg_zigzag_detail

// The zigzag mask (bit k for zigzag position k) of a natural one (bit i for natural position i).
inline std::uint64_t JpegZigzagMask(std::uint64_t natural) {
    std::uint64_t zigzag = 0;
    for (int row = 0; row < 8; ++row)
        zigzag |= jpeg_zigzag_detail::kRowToZigzag[row][(natural >> (8 * row)) & 0xFF];
    return zigzag;
}
