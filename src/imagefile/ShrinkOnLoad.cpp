#include "imagefile/ShrinkOnLoad.h"

#include <algorithm>
#include <cstdint>

int ScaledBy8(int size, int eighths) {
    return static_cast<int>((static_cast<std::int64_t>(size) * eighths + 7) / 8);
}

namespace {

// The size `width` x `height` is resized to in `target`, or false when there is none.
bool ResizedSize(int width, int height, const ShrinkTarget& target, double& resizedWidth,
                 double& resizedHeight) {
    if (width <= 0 || height <= 0 || target.width <= 0 || target.height <= 0)
        return false;
    // In fit and letterbox both axes take the smaller ratio.
    resizedWidth = target.width;
    resizedHeight = target.height;
    if (target.keepAspect) {
        const double ratio =
            std::min(static_cast<double>(target.width) / width, static_cast<double>(target.height) / height);
        resizedWidth = ratio * width;
        resizedHeight = ratio * height;
    }
    return true;
}

// `size` is at least kShrinkMargin times `resized`. The resized size comes out of a division, so
// 1920 into 1280 may come out a hair above 1280: a millionth of a pixel is let pass.
bool HasMargin(double size, double resized) {
    return size >= kShrinkMargin * resized - 1e-6;
}

} // namespace

bool ShrunkByMargin(int width, int height, const ShrinkTarget& target) {
    double resizedWidth = 0, resizedHeight = 0;
    return ResizedSize(width, height, target, resizedWidth, resizedHeight) &&
           HasMargin(width, resizedWidth) && HasMargin(height, resizedHeight);
}

int ShrinkScaleEighths(int width, int height, const ShrinkTarget& target) {
    double resizedWidth = 0, resizedHeight = 0;
    if (!ResizedSize(width, height, target, resizedWidth, resizedHeight))
        return 8;
    for (const int eighths : {1, 2, 4}) {
        // Only a picture whose sides the scale divides: the last decoded pixel of any other
        // would stand for part of a pixel, and resampling it as a whole one moves the picture by
        // up to half a decoded pixel (measured: 36 dB for a 1001 x 777 picture at 4/8).
        const int divisor = 8 / eighths;
        if (width % divisor != 0 || height % divisor != 0)
            continue;
        if (HasMargin(ScaledBy8(width, eighths), resizedWidth) &&
            HasMargin(ScaledBy8(height, eighths), resizedHeight))
            return eighths;
    }
    return 8;
}
