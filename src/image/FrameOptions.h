#pragma once
// The per-build picture options that list commands set and the image operations read, and the
// step that applies flip, stereo conversion and half exchange to every picture of a build.

#include <cstdint>

#include "image/DibHandle.h"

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

// In this order: flips the picture when asked, converts it with StereoConvert when convertMode is
// 0 or more, otherwise exchanges its halves when the transpose flag is set. Each step that fails
// leaves the picture as it was; the picture may have been replaced by a new one.
void ApplyPictureOptions(DibHandle& picture, int convertMode, const FrameOptions& options);
