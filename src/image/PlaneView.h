#pragma once
// One plane of a Y Cb Cr picture as a decoder hands it over: `width` x `height` samples, rows
// top-down, `stride` bytes apart (at least `width`).

#include <cstdint>

struct PlaneView {
    const std::uint8_t* data = nullptr;
    int stride = 0;
    int width = 0;
    int height = 0;
};
