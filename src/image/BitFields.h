#pragma once
// One colour channel of a bit-field pixel (compression 3): where the mask's bits lie and how the
// field's value becomes an 8-bit level.

#include <bit>
#include <cstdint>

struct MaskField {
    std::uint32_t mask = 0;
    int shift = 0;
    int bits = 0;

    MaskField() = default;
    explicit MaskField(std::uint32_t m) : mask(m) {
        if (m != 0) {
            shift = std::countr_zero(m);
            bits = std::popcount(m >> shift);
        }
    }
    // The field as 0..255. Fields narrower than 8 bits are widened by repeating their bits
    // (5 bits abcde become abcdeabc), so that the largest value is 255; wider fields keep their
    // top 8 bits. An empty mask reads as 0.
    std::uint8_t Extract(std::uint32_t pixel) const {
        if (bits == 0)
            return 0;
        const std::uint32_t v = (pixel & mask) >> shift;
        if (bits >= 8)
            return static_cast<std::uint8_t>(v >> (bits - 8));
        std::uint32_t out = 0;
        for (int filled = 0; filled < 8; filled += bits)
            out = (out << bits) | v;
        const int total = ((7 / bits) + 1) * bits;
        return static_cast<std::uint8_t>(out >> (total - 8));
    }
};
