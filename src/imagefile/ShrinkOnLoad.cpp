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
    for (int eighths = 1; eighths < 8; ++eighths) {
        if (ScaledBy8(width, eighths) >= 2 * resizedWidth && ScaledBy8(height, eighths) >= 2 * resizedHeight)
            return eighths;
    }
    return 8;
}
