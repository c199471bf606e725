#include <gtest/gtest.h>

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

} // namespace
