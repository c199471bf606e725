#include "avibuild/PreparePicture.h"

#include <algorithm>

#include "image/Dib.h"
#include "image/FrameOps.h"
#include "image/Resample.h"
#include "image/StereoConvert.h"
#include "stereoalign/StereoAlign.h"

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

void AlignStereoPair(DibHandle& picture, const FrameOptions& options, std::vector<std::string>* warnings) {
    const bool crossed = options.transpose != 0;
    const Result<StereoAlignment> alignment = EstimateStereoAlignment(picture, crossed);
    if (!alignment) {
        if (warnings != nullptr)
            warnings->push_back("Stereo pair not aligned: " + alignment.error().message + "\n");
        return;
    }
    // A pair that is level already (no point moves by a quarter pixel) is kept as taken: the
    // resampling would only soften it.
    if (LargestCorrection(*alignment) < 0.25)
        return;
    Replace(picture, ApplyStereoAlignment(picture, *alignment, crossed));
}

void PreparePicture(DibHandle& picture, const PicturePreparation& preparation,
                    std::vector<std::string>* warnings) {
    // The views are aligned at the size they were taken, before any resizing, bar or conversion
    // mixes them.
    if (preparation.align != 0)
        AlignStereoPair(picture, preparation.options, warnings);
    ApplyFrameSize(picture, preparation.targetWidth, preparation.targetHeight, preparation.options);
    ApplyPictureOptions(picture, preparation.convertMode, preparation.options);
}

std::uint64_t PreparedPixelBytes(const DibHandle& picture, const PicturePreparation& preparation) {
    const BitmapInfoHeader* header = DibHeader(picture);
    std::int64_t width = header->width;
    std::int64_t height = header->height;
    int bitCount = header->bitCount;
    std::int64_t largest = 0;
    // Aligning makes a picture of the size and format it is given, before the resizing.
    if (preparation.align != 0)
        largest = DibImageSize(bitCount, width, height);
    // ResizeToFrame makes a 32-bit picture of at most the frame size.
    if (preparation.targetWidth > 0 && preparation.targetHeight > 0) {
        width = preparation.targetWidth;
        height = preparation.targetHeight;
        bitCount = 32;
        largest = std::max(largest, DibImageSize(bitCount, width, height));
    }
    const FrameOptions& options = preparation.options;
    // Flipping and exchanging the halves make a picture of the size they are given.
    if (options.flip != 0 || (preparation.convertMode < 0 && options.transpose != 0))
        largest = std::max(largest, DibImageSize(bitCount, width, height));
    // A stereo conversion halves the width and widens palette pixels to 24 bits.
    if (preparation.convertMode >= 0)
        largest = std::max(largest, DibImageSize(bitCount == 8 ? 24 : bitCount, width / 2, height));
    return static_cast<std::uint64_t>(largest);
}
