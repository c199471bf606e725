#pragma once
// The picture the test helpers show: red grows along x, green along y, blue mixes both, so any
// shift, mirror or swap of colours shows. A 32-bit word 0x00RRGGBB (B G R X bytes in memory).

#include <cstdint>

inline std::uint32_t PatternPixel(int x, int y) {
    const std::uint32_t r = static_cast<std::uint32_t>(x * 3) & 0xFF;
    const std::uint32_t g = static_cast<std::uint32_t>(y * 5) & 0xFF;
    const std::uint32_t b = static_cast<std::uint32_t>((x / 7) ^ (y / 3)) & 0xFF;
    return (r << 16) | (g << 8) | b;
}
