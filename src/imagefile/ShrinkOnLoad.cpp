#include "imagefile/ShrinkOnLoad.h"

#include <algorithm>
#include <cstdint>

int ScaledBy8(int size, int eighths) {
    return static_cast<int>((static_cast<std::int64_t>(size) * eighths + 7) / 8);
}

int ShrinkScaleEighths(int width, int height, const ShrinkTarget& target) {
    if (width <= 0 || height <= 0 || target.width <= 0 || target.height <= 0)
        return 8;
    // The resized size of each axis; in fit and letterbox both axes take the smaller ratio.
    double resizedWidth = target.width;
    double resizedHeight = target.height;
    if (target.keepAspect) {
        const double ratio =
            std::min(static_cast<double>(target.width) / width, static_cast<double>(target.height) / height);
        resizedWidth = ratio * width;
        resizedHeight = ratio * height;
    }
    for (const int eighths : {1, 2, 4}) {
        // Only a picture whose sides the scale divides: the last decoded pixel of any other
        // would stand for part of a pixel, and resampling it as a whole one moves the picture by
        // up to half a decoded pixel (measured: 36 dB for a 1001 x 777 picture at 4/8).
        const int divisor = 8 / eighths;
        if (width % divisor != 0 || height % divisor != 0)
            continue;
        if (ScaledBy8(width, eighths) >= kShrinkMargin * resizedWidth &&
            ScaledBy8(height, eighths) >= kShrinkMargin * resizedHeight)
            return eighths;
    }
    return 8;
}
