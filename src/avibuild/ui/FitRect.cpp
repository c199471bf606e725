#include "avibuild/ui/FitRect.h"

#include <cstdint>

FittedRect FitRect(int sw, int sh, int tw, int th) {
    FittedRect r;
    // The ratios are compared as real numbers; a zero height makes its ratio infinite (or not
    // a number for 0/0, which compares as "not wider").
    double sourceRatio = static_cast<double>(sw) / static_cast<double>(sh);
    double targetRatio = static_cast<double>(tw) / static_cast<double>(th);
    if (sourceRatio > targetRatio) {
        r.w = tw;
        r.h = sw == 0 ? 1 : static_cast<int>(std::int64_t{sh} * tw / sw);
        r.x = 0;
        r.y = (th - r.h) / 2;
    } else {
        r.h = th;
        r.w = sh == 0 ? 1 : static_cast<int>(std::int64_t{sw} * th / sh);
        r.x = (tw - r.w) / 2;
        r.y = 0;
    }
    return r;
}
