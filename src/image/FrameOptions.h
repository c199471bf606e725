#pragma once
// The per-build picture options that list commands set and the image operations read. The build
// step that applies them to a picture is avibuild/PreparePicture.h.

#include <cstdint>

// How a picture is brought to the build's frame size (see Resample.h). Any other value is fit.
enum ResizeMode : std::int32_t { kResizeFit = 0, kResizeLetterbox = 1, kResizeStretch = 2 };

// The conversion mode that means "no stereo conversion" (the start value of every build).
constexpr int kConvertNone = -1;

struct FrameOptions {
    // Nonzero: the left half of a side-by-side picture is the right eye's view.
    std::int32_t transpose = 0;
    // Nonzero: every picture is flipped top to bottom.
    std::int32_t flip = 0;
    // A ResizeMode value (other values behave as fit).
    std::int32_t resizeMode = kResizeFit;
    // 1: in letterbox mode, each half of a side-by-side picture is letterboxed on its own.
    std::int32_t stereo = 0;
};
