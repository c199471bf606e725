#include <gtest/gtest.h>

#include <algorithm>
#include <utility>

#include "../image/TestPictures.h"
#include "avibuild/PreparePicture.h"
#include "image/StereoConvert.h"

namespace {

constexpr std::uint32_t kRed = Rgb(255, 0, 0);

TEST(ApplyFrameSize, ReplacesThePictureOnlyWhenAFrameSizeIsSet) {
    const FrameOptions letterbox{0, 0, 1, 0};
    for (auto [fw, fh] : {std::pair{0, 480}, std::pair{640, 0}, std::pair{0, 0}}) {
        DibHandle picture = UniformPicture(30, 20, 24, kRed);
        const std::uint8_t* before = picture.Data();
        ApplyFrameSize(picture, fw, fh, letterbox);
        EXPECT_EQ(picture.Data(), before);
    }
    DibHandle picture = UniformPicture(30, 20, 24, kRed);
    ApplyFrameSize(picture, 64, 48, letterbox);
    EXPECT_EQ(DibHeader(picture)->width, 64);
    EXPECT_EQ(DibHeader(picture)->height, 48);
    EXPECT_EQ(DibHeader(picture)->bitCount, 32);
}

TEST(ApplyFrameSize, KeepsAPictureThatCannotBeResized) {
    // Run-length compressed pixels cannot be read; the picture stays as it was.
    DibHandle rle = DibCreate(8, 8, 8, 1);
    const std::uint8_t* before = rle.Data();
    ApplyFrameSize(rle, 64, 48, FrameOptions{});
    EXPECT_EQ(rle.Data(), before);
}

TEST(ApplyPictureOptions, FlipsThenConvertsOrSwaps) {
    constexpr std::uint32_t kRed = Rgb(255, 0, 0), kCyan = Rgb(0, 255, 255);
    // With a conversion set, the transpose flag only crosses the halves inside the conversion.
    DibHandle pair = PairPicture(4, 2, 24, kRed, kCyan);
    ApplyPictureOptions(pair, kStereoRedCyan, FrameOptions{1, 0, 0, 0});
    EXPECT_EQ(DibHeader(pair)->width, 2);
    EXPECT_EQ(ColorAt(pair, 0, 0), 0u);

    // Without a conversion the halves are exchanged.
    pair = PairPicture(4, 2, 24, kRed, kCyan);
    ApplyPictureOptions(pair, kConvertNone, FrameOptions{1, 0, 0, 0});
    EXPECT_EQ(ColorAt(pair, 0, 0), kCyan);
    EXPECT_EQ(ColorAt(pair, 3, 1), kRed);

    // The flip comes first: the left view of the flipped picture has its top row at the top.
    DibHandle rows = UniformPicture(4, 2, 24, kRed);
    for (int x = 0; x < 4; ++x)
        SetPixel(rows, x, 1, kCyan);
    ApplyPictureOptions(rows, kStereoLeftOnly, FrameOptions{0, 1, 0, 0});
    EXPECT_EQ(ColorAt(rows, 0, 0), kCyan);
    EXPECT_EQ(ColorAt(rows, 0, 1), kRed);

    // A picture the operations refuse goes on as it was.
    DibHandle rle = DibCreate(4, 2, 8, 1);
    const std::uint8_t* before = rle.Data();
    ApplyPictureOptions(rle, kStereoRedCyan, FrameOptions{1, 1, 0, 0});
    EXPECT_EQ(rle.Data(), before);
}

// The size the read-ahead checks before it prepares a picture: the largest picture the steps
// then make, exactly, except in fit mode, where the whole frame is counted.
TEST(PreparedPixelBytes, IsTheLargestPictureThePreparationMakes) {
    struct Case {
        const char* what;
        int bits;
        int frameWidth, frameHeight;
        FrameOptions options; // transpose, flip, resize mode, stereo
        int convertMode;
    } cases[] = {
        {"nothing to do", 24, 0, 0, {0, 0, 0, 0}, kConvertNone},
        {"letterbox to a larger frame", 24, 64, 48, {0, 0, kResizeLetterbox, 0}, kConvertNone},
        {"stretch to a smaller frame, flipped", 8, 10, 6, {0, 1, kResizeStretch, 0}, kConvertNone},
        {"halves exchanged", 16, 0, 0, {1, 0, 0, 0}, kConvertNone},
        {"palette widened by the conversion", 8, 0, 0, {0, 0, 0, 0}, kStereoRedCyan},
        {"stretched, then converted", 24, 40, 8, {0, 1, kResizeStretch, 0}, kStereoLeftOnly},
        {"fit counts the frame", 24, 64, 64, {0, 0, kResizeFit, 0}, kConvertNone},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DibHandle picture = UniformPicture(30, 20, c.bits, kRed);
        PicturePreparation preparation;
        preparation.targetWidth = c.frameWidth;
        preparation.targetHeight = c.frameHeight;
        preparation.options = c.options;
        preparation.convertMode = c.convertMode;
        const std::uint64_t expected = PreparedPixelBytes(picture, preparation);

        // What the steps make: the resized picture, then the one the options end with (a flip
        // before a conversion makes a picture of the size it is given).
        const std::uint8_t* read = picture.Data();
        std::int64_t largest = 0;
        ApplyFrameSize(picture, c.frameWidth, c.frameHeight, c.options);
        const BitmapInfoHeader* h = DibHeader(picture);
        if (picture.Data() != read)
            largest = DibImageSize(h->bitCount, h->width, h->height);
        const std::uint8_t* resized = picture.Data();
        const std::int64_t beforeOptions = DibImageSize(h->bitCount, h->width, h->height);
        ApplyPictureOptions(picture, c.convertMode, c.options);
        h = DibHeader(picture);
        if (picture.Data() != resized)
            largest = std::max({largest, beforeOptions * (c.options.flip != 0),
                                DibImageSize(h->bitCount, h->width, h->height)});
        if (c.options.resizeMode == kResizeFit && c.frameWidth != 0) {
            EXPECT_GE(expected, static_cast<std::uint64_t>(largest));
            EXPECT_EQ(expected, static_cast<std::uint64_t>(DibImageSize(32, c.frameWidth, c.frameHeight)));
        } else {
            EXPECT_EQ(expected, static_cast<std::uint64_t>(largest));
        }
    }
}

} // namespace
