#include "avibuild/PreparePicture.h"

#include "image/FrameOps.h"
#include "image/Resample.h"
#include "image/StereoConvert.h"

namespace {

// Puts a non-null result in the picture's place.
void Replace(DibHandle& picture, DibHandle result) {
    if (result)
        picture = std::move(result);
}

} // namespace

void ApplyFrameSize(DibHandle& picture, int frameWidth, int frameHeight, const FrameOptions& options) {
    if (frameWidth == 0 || frameHeight == 0)
        return;
    const RgbQuad black{};
    Replace(picture,
            ResizeToFrame(picture, frameWidth, frameHeight, options.resizeMode, &black, options.stereo));
}

void ApplyPictureOptions(DibHandle& picture, int convertMode, const FrameOptions& options) {
    if (options.flip != 0)
        Replace(picture, FlipVertical(picture));
    if (convertMode >= 0) {
        // The conversion reads the transpose flag itself; the halves are not exchanged as well.
        Replace(picture, StereoConvert(picture, convertMode, options));
    } else if (options.transpose != 0) {
        Replace(picture, SwapHalves(picture));
    }
}
