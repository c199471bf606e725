#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "TestPictures.h"
#include "image/FrameOps.h"

namespace {

// A different value in every pixel, within the depth's range.
DibHandle NumberedPicture(int width, int height, int bits) {
    DibHandle dib = DibCreate(width, height, bits);
    const std::uint32_t range = bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            SetPixel(dib, x, y,
                     (static_cast<std::uint32_t>(y * width + x) * 2654435761u + 1) % (range + 1ull));
    return dib;
}

TEST(FlipVertical, ReversesTheRowsAndRebuildsTheHeader) {
    for (int bits : {1, 4, 8, 16, 24, 32}) {
        SCOPED_TRACE(bits);
        DibHandle source = NumberedPicture(3, 2, bits);
        DibHeader(source)->clrUsed = 7;
        DibHeader(source)->xPelsPerMeter = 2835;
        if (bits <= 8)
            DibColors(source)[1] = RgbQuad{1, 2, 3, 0};
        const DibHandle flipped = FlipVertical(source);
        ASSERT_TRUE(flipped);
        ASSERT_EQ(flipped.Size(), source.Size());
        EXPECT_EQ(DibHeader(flipped)->clrUsed, 0u);
        EXPECT_EQ(DibHeader(flipped)->xPelsPerMeter, 0);
        for (int x = 0; x < 3; ++x) {
            EXPECT_EQ(GetPixel(flipped, x, 0), GetPixel(source, x, 1));
            EXPECT_EQ(GetPixel(flipped, x, 1), GetPixel(source, x, 0));
        }
        if (bits <= 8) {
            EXPECT_EQ(DibColors(flipped)[1].red, 3);
        }
    }
    EXPECT_FALSE(FlipVertical(DibCreate(4, 4, 8, 1))); // run-length pixels cannot be flipped
    EXPECT_FALSE(FlipVertical(DibHandle{}));
}

TEST(SwapHalves, ExchangesTheHalvesOfEveryRow) {
    const struct { int bits, width; } cases[] = {{32, 4}, {24, 5}, {16, 3}, {8, 6}, {4, 5}, {1, 11}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bits << " bits, width " << c.width);
        const DibHandle original = NumberedPicture(c.width, 2, c.bits);
        const DibHandle copy = DibDuplicate(original);
        const DibHandle swapped = SwapHalves(original);
        ASSERT_TRUE(swapped);
        EXPECT_EQ(DibDiffers(original, copy), 0); // the source is only read
        const int half = c.width / 2;
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < c.width; ++x) {
                // Pixel x comes from x + half in the left half, x - half in the right half;
                // an odd last pixel stays.
                const int from = x < half ? x + half : x < 2 * half ? x - half : x;
                EXPECT_EQ(GetPixel(swapped, x, y), GetPixel(original, from, y)) << "x " << x << ", y " << y;
            }
    }
    EXPECT_FALSE(SwapHalves(NumberedPicture(1, 2, 24)));
    EXPECT_FALSE(SwapHalves(DibCreate(4, 2, 8, 1))); // run-length pixels
}

// Every pixel of the source tells where it came from: red = row % 256, green = column % 256,
// blue = column / 256 + 8 x (row / 256).
std::uint32_t Where(int x, int y) {
    return Rgb(y % 256, x % 256, x / 256 + 8 * (y / 256));
}

DibHandle WherePicture(int width, int height) {
    DibHandle dib = DibCreate(width, height, 32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            SetPixel(dib, x, y, Where(x, y));
    return dib;
}

TEST(CutStereoWindow, CutsTheSameWindowOutOfEachHalf) {
    const struct {
        StereoWindow window;
        int leftColumn, rightColumn, topRow; // of the source, for result column 0 of each half
        int width, height;
    } cases[] = {
        // dh = 320 / (640 / 480 x 0.5) + 0.5 = 480.5, truncated to 480.
        {{0, 0, 320, 0}, 0, 800, 0, 640, 480},
        // y + dh = 680 reaches 80 rows below the picture: the window moves up by 40 rows.
        {{0, 200, 320, 0}, 0, 800, 160, 640, 480},
        // The right eye's window is shifted by d as well as x.
        {{10, 5, 100, -30}, 10, 780, 5, 200, 150},
    };
    const DibHandle source = WherePicture(1600, 600);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.window.x << "," << c.window.y << "," << c.window.w << "," << c.window.d);
        const DibHandle picture = CutStereoWindow(source, c.window, 640, 480);
        ASSERT_TRUE(picture);
        ASSERT_EQ(DibHeader(picture)->width, c.width);
        ASSERT_EQ(DibHeader(picture)->height, c.height);
        const int w = c.width / 2;
        for (int y = 0; y < c.height; y += 7)
            for (int x : {0, 1, w / 2, w - 1}) {
                const int row = c.topRow + y;
                const std::uint32_t left = row < 600 ? Where(c.leftColumn + x, row) : 0;
                const std::uint32_t right = row < 600 ? Where(c.rightColumn + x, row) : 0;
                EXPECT_EQ(ColorAt(picture, x, y), left) << "left x " << x << ", y " << y;
                EXPECT_EQ(ColorAt(picture, w + x, y), right) << "right x " << x << ", y " << y;
            }
        // The last row: beyond the bottom of the picture in the moved case, black.
        const int lastRow = c.topRow + c.height - 1;
        EXPECT_EQ(ColorAt(picture, 0, c.height - 1), lastRow < 600 ? Where(c.leftColumn, lastRow) : 0u);
    }
}

TEST(CutStereoWindow, NullWhenThereIsNothingToCut) {
    const struct {
        const char* name;
        StereoWindow window;
        int fw, fh;
    } cases[] = {{"no window", {0, 0, 0, 9}, 640, 480},
                 {"negative width", {5, 5, -20, 0}, 640, 480},
                 {"no frame width", {0, 0, 320, 0}, 0, 480},
                 {"no frame height", {0, 0, 320, 0}, 640, 0}};
    const DibHandle picture = WherePicture(40, 30);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(CutStereoWindow(picture, c.window, c.fw, c.fh));
    }
}

TEST(BlendFrames, MixesEachChannelByTheWeight) {
    const struct {
        int bits, weight;
        std::uint32_t previous, current, expected;
    } cases[] = {
        {24, 0, 0, Rgb(255, 255, 255), Rgb(254, 254, 254)},
        {24, 128, Rgb(100, 100, 100), Rgb(200, 200, 200), Rgb(149, 149, 149)},
        {24, 64, Rgb(0, 100, 255), Rgb(255, 100, 0), Rgb(190, 99, 63)},
        // The fourth byte of a 32-bit result is 0 whatever the inputs hold.
        {32, 128, 0xFF000000 | Rgb(100, 100, 100), 0xFF000000 | Rgb(200, 200, 200), Rgb(149, 149, 149)},
        // 248 x 255 / 256 = 247, stored as 247 >> 3 = 30 in every field.
        {16, 0, 0x7FFF, 0x7FFF, 0x7BDE},
        // Weights outside 0..255 follow the same formula and are clamped.
        {24, 300, Rgb(100, 0, 0), Rgb(200, 0, 255), Rgb(82, 0, 0)},
        {24, -100, Rgb(100, 0, 0), Rgb(200, 0, 255), Rgb(238, 0, 255)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bits << " bits, weight " << c.weight);
        const DibHandle previous = UniformPicture(3, 2, c.bits, c.previous);
        const DibHandle current = UniformPicture(3, 2, c.bits, c.current);
        const DibHandle blend = BlendFrames(previous, current, c.weight);
        ASSERT_TRUE(blend);
        EXPECT_EQ(blend.Size(), current.Size());
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x)
                EXPECT_EQ(GetPixel(blend, x, y), c.expected);
    }
}

TEST(BlendFrames, BlendsPalettePicturesIntoTheCurrentColourTable) {
    // Grey ramps: the blend of greys 100 and 200 at 128 is grey 149, which is entry 149.
    DibHandle previous = UniformPicture(2, 2, 8, 100), current = UniformPicture(2, 2, 8, 200);
    DibFillGrayTable(previous.Data(), 256);
    DibFillGrayTable(current.Data(), 256);
    DibHandle blend = BlendFrames(previous, current, 128);
    ASSERT_TRUE(blend);
    EXPECT_EQ(GetPixel(blend, 1, 1), 149u);

    // With only black, white and grey 150 to choose from, grey 149 is drawn as grey 150.
    DibColors(current)[0] = {0, 0, 0, 0};
    DibColors(current)[1] = {255, 255, 255, 0};
    DibColors(current)[2] = {150, 150, 150, 0};
    for (int i = 3; i < 256; ++i)
        DibColors(current)[i] = {0, 0, 0, 0};
    SetPixel(current, 0, 0, 1);
    blend = BlendFrames(previous, current, 128);
    ASSERT_TRUE(blend);
    EXPECT_EQ(GetPixel(blend, 0, 0), 2u);
    EXPECT_EQ(DibColors(blend)[2].green, 150);
}

TEST(BlendFrames, RefusesPicturesThatDoNotMatch) {
    const DibHandle wide24 = UniformPicture(4, 2, 24, 0), narrow24 = UniformPicture(3, 2, 24, 0);
    const DibHandle narrow32 = UniformPicture(3, 2, 32, 0), small4 = UniformPicture(3, 2, 4, 0);
    EXPECT_FALSE(BlendFrames(wide24, narrow24, 10));
    EXPECT_FALSE(BlendFrames(narrow24, narrow32, 10));
    EXPECT_FALSE(BlendFrames(small4, small4, 10));
    EXPECT_FALSE(BlendFrames(DibHandle{}, narrow24, 10));
}

TEST(ConvertTo24Bit, DropsTheFourthByte) {
    DibHandle source = DibCreate(5, 1, 32);
    for (int x = 0; x < 5; ++x)
        SetPixel(source, x, 0, 0xEE000000u | Rgb(x, 10 * x, 20 * x));
    const DibHandle converted = ConvertTo24Bit(source);
    ASSERT_TRUE(converted);
    EXPECT_EQ(DibHeader(converted)->bitCount, 24);
    EXPECT_EQ(DibHeader(converted)->sizeImage, 16u); // 15 bytes of pixels and one of padding
    EXPECT_EQ(converted.Size(), 40u + 16u);
    for (int x = 0; x < 5; ++x)
        EXPECT_EQ(GetPixel(converted, x, 0), Rgb(x, 10 * x, 20 * x));
    EXPECT_FALSE(ConvertTo24Bit(UniformPicture(5, 1, 24, 0)));
}

} // namespace
