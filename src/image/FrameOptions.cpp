#include "image/FrameOptions.h"

#include "image/FrameOps.h"
#include "image/StereoConvert.h"

void ApplyPictureOptions(DibHandle& picture, int convertMode, const FrameOptions& options) {
    if (options.flip != 0) {
        if (DibHandle flipped = FlipVertical(picture))
            picture = std::move(flipped);
    }
    if (convertMode >= 0) {
        // The conversion reads the transpose flag itself; the halves are not exchanged as well.
        if (DibHandle converted = StereoConvert(picture, convertMode, options))
            picture = std::move(converted);
    } else if (options.transpose != 0) {
        SwapHalves(picture);
    }
}
