// A JPEG picture that the build shrinks to its frame is decoded at M/8 of its size first. These
// tests hold the choice of M, that the frames stay close to those of a full decode on pictures
// that look like photographs, that upright and colour handling are those of a full decode, and
// that the setting for exact frames reads every picture in full. Pictures shrunk by a third or more
// and decoded at full size take the faster inverse DCT, held by the same PSNR table.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "PictureTestSupport.h"
#include "avibuild/PictureReadAhead.h"
#include "image/Dib.h"
#include "image/Resample.h"
#include "imagefile/JpegFile.h"
#include "imagefile/ShrinkOnLoad.h"

namespace {

using pictest::TempDir;

TEST(ShrinkScaleEighths, LeavesAtLeastOneAndAHalfTimesTheResizedSize) {
    struct Case {
        int width, height;
        ShrinkTarget target;
        int eighths;
    } cases[] = {
        // A camera picture letterboxed into 1080p: 1620 x 1080 drawn, so 2430 x 1620 needed;
        // 4/8 gives 3000 x 2000 and 2/8 1500 x 1000.
        {6000, 4000, {1920, 1080, true}, 4},
        // Stretched, each axis on its own: 2880 x 1620 needed.
        {6000, 4000, {1920, 1080, false}, 4},
        // 6/8 would do (3240 x 2160 for 2880 x 1620 needed) but is not used: full size.
        {4320, 2880, {1920, 1080, false}, 8},
        {4000, 3000, {1280, 720, true}, 4},
        {4000, 3000, {640, 360, true}, 2},
        // Far smaller: the smallest scale the decoder has.
        {8000, 8000, {100, 100, true}, 1},
        // Exactly 1.5 times: 300 x 4/8 is 150.
        {300, 300, {100, 100, true}, 4},
        {298, 298, {100, 100, true}, 8},
        // Only scales that divide both sides: 1002 x 778 halves exactly, 1001 x 777 does not;
        // 2404 x 1804 is not a multiple of 8 but of 4.
        {1002, 778, {330, 256, true}, 4},
        {1001, 777, {330, 256, true}, 8},
        {1002, 777, {330, 256, true}, 8},
        {2404, 1804, {200, 150, true}, 2},
        // Not made smaller, or by less than a third: the full picture.
        {1920, 1080, {1920, 1080, true}, 8},
        {1920, 1080, {3840, 2160, true}, 8},
        {1920, 1080, {1280, 720, true}, 8},
        // No frame size.
        {6000, 4000, {0, 1080, true}, 8},
        {6000, 4000, {1920, 0, true}, 8},
        {0, 4000, {1920, 1080, true}, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.width << "x" << c.height << " into " << c.target.width << "x" << c.target.height
                     << (c.target.keepAspect ? " keeping" : " stretched"));
        EXPECT_EQ(ShrinkScaleEighths(c.width, c.height, c.target), c.eighths);
    }
}

TEST(ShrunkByMargin, TellsWhenThePictureIsMadeAtLeastOneAndAHalfTimesSmaller) {
    struct Case {
        int width, height;
        ShrinkTarget target;
        bool shrunk;
    } cases[] = {
        // Exactly a third smaller, although 1280 / 1920 x 1920 is not exactly 1280.
        {1920, 1080, {1280, 720, true}, true},
        {1920, 1080, {1281, 721, true}, false},
        {6000, 4000, {1920, 1080, false}, true},
        // Stretched: one axis shrunk by less is enough to keep the exact decode.
        {2000, 1000, {1000, 900, false}, false},
        {1920, 1080, {0, 0, true}, false},
        {0, 1080, {100, 100, true}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.width << "x" << c.height << " into " << c.target.width << "x" << c.target.height);
        EXPECT_EQ(ShrunkByMargin(c.width, c.height, c.target), c.shrunk);
    }
}

// Writes the JPEG picture a test reads; a failure ends the test.
void WriteJpegPixels(const std::string& path, int width, int height, int components,
                     const std::vector<std::uint8_t>& pixels, int quality, int orientation = 0) {
    ASSERT_TRUE(pictest::WriteJpegPixels(path, width, height, components, pixels, quality, orientation))
        << path;
}

// Top-down pixel (x, y) of a 24- or 32-bit picture as R G B.
std::array<int, 3> PixelAt(const DibHandle& dib, int x, int y) {
    const BitmapInfoHeader* h = DibHeader(dib);
    const int bytes = h->bitCount / 8;
    const std::uint8_t* p =
        DibPixels(dib.Data()) +
        static_cast<std::size_t>(DibRowStride(h->bitCount, h->width)) * (h->height - 1 - y) +
        static_cast<std::size_t>(x) * bytes;
    return {p[2], p[1], p[0]};
}

// A picture of four flat quadrants, each a colour of its own, stored `width` x `height`:
//   +-----+-----+
//   | red |green|
//   +-----+-----+
//   |blue |white|
//   +-----+-----+
std::vector<std::uint8_t> Quadrants(int width, int height) {
    const std::uint8_t colours[4][3] = {{220, 30, 30}, {30, 200, 40}, {30, 40, 210}, {240, 240, 240}};
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            std::memcpy(&rgb[(static_cast<std::size_t>(y) * width + x) * 3],
                        colours[(y < height / 2 ? 0 : 2) + (x < width / 2 ? 0 : 1)], 3);
    return rgb;
}

// The colours at the centres of the four quadrants of a picture, as it comes out.
std::vector<std::array<int, 3>> QuadrantCentres(const DibHandle& dib) {
    const BitmapInfoHeader* h = DibHeader(dib);
    const int w = h->width, ht = h->height;
    return {PixelAt(dib, w / 4, ht / 4), PixelAt(dib, 3 * w / 4, ht / 4), PixelAt(dib, w / 4, 3 * ht / 4),
            PixelAt(dib, 3 * w / 4, 3 * ht / 4)};
}

void ExpectSameColours(const std::vector<std::array<int, 3>>& a, const std::vector<std::array<int, 3>>& b) {
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i)
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(a[i][c], b[i][c], 3) << "quadrant " << i << " channel " << c;
}

TEST(ShrinkOnLoad, EveryOrientationComesOutUprightAtTheScaleOfItsUprightSize) {
    // Stored 320 x 240. Into a 40 x 40 box the upright picture is drawn 40 x 30 (or 30 x 40 when
    // it turns a quarter), so 2/8 of it, 80 x 60 (or 60 x 80) upright, is the smallest decode
    // that is at least 1.5 times that (60 x 45, or 45 x 60).
    TempDir dir;
    const std::vector<std::uint8_t> stored = Quadrants(320, 240);
    for (int orientation = 1; orientation <= 8; ++orientation) {
        SCOPED_TRACE(testing::Message() << "orientation " << orientation);
        const std::string path = dir.File("o" + std::to_string(orientation) + ".jpg");
        WriteJpegPixels(path, 320, 240, 3, stored, 95, orientation);
        const DibHandle full = ReadJpegFile(path);
        const DibHandle shrunk =
            pictest::PictureOrNull(ReadListJpegForTarget(path, kMaxPictureBytes, ShrinkTarget{40, 40, true}));
        ASSERT_TRUE(full);
        ASSERT_TRUE(shrunk);
        const bool turned = orientation >= 5;
        EXPECT_EQ(DibHeader(full)->width, turned ? 240 : 320);
        EXPECT_EQ(DibHeader(shrunk)->width, turned ? 60 : 80);
        EXPECT_EQ(DibHeader(shrunk)->height, turned ? 80 : 60);
        ExpectSameColours(QuadrantCentres(shrunk), QuadrantCentres(full));
    }
}

TEST(ShrinkOnLoad, FourComponentPicturesAreConvertedAtTheSmallerScale) {
    // Stored (inverted) C M Y K quadrants; the smaller decode gives the colours of the full one.
    TempDir dir;
    const int width = 256, height = 192;
    const std::uint8_t inks[4][4] = {
        {255, 40, 60, 250}, {90, 255, 200, 230}, {200, 140, 255, 180}, {10, 250, 250, 255}};
    std::vector<std::uint8_t> cmyk(static_cast<std::size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            std::memcpy(&cmyk[(static_cast<std::size_t>(y) * width + x) * 4],
                        inks[(y < height / 2 ? 0 : 2) + (x < width / 2 ? 0 : 1)], 4);
    const std::string path = dir.File("cmyk.jpg");
    WriteJpegPixels(path, width, height, 4, cmyk, 95);
    const DibHandle full = ReadJpegFile(path);
    const DibHandle shrunk =
        pictest::PictureOrNull(ReadListJpegForTarget(path, kMaxPictureBytes, ShrinkTarget{32, 24, true}));
    ASSERT_TRUE(full);
    ASSERT_TRUE(shrunk);
    EXPECT_EQ(DibHeader(shrunk)->bitCount, 24);
    EXPECT_EQ(DibHeader(shrunk)->width, 64);
    EXPECT_EQ(DibHeader(shrunk)->height, 48);
    ExpectSameColours(QuadrantCentres(shrunk), QuadrantCentres(full));
}

// A scene with what photographs have: a smooth sky, soft round shapes, blocks with fine regular
// detail (windows, railings), thin lines, the softness of a lens, and sensor grain. Made
// from a fixed seed, so every run tests the same pictures.
std::vector<std::uint8_t> PhotoLikeScene(int width, int height, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<double> rgb(static_cast<std::size_t>(width) * height * 3);
    auto at = [&](int x, int y) { return &rgb[(static_cast<std::size_t>(y) * width + x) * 3]; };
    for (int y = 0; y < height; ++y) {
        const double t = static_cast<double>(y) / height;
        for (int x = 0; x < width; ++x) {
            double* p = at(x, y);
            const double s = static_cast<double>(x) / width;
            p[0] = 90 + 100 * t + 20 * s;
            p[1] = 140 + 60 * t;
            p[2] = 230 - 120 * t;
        }
    }
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int blob = 0; blob < 6; ++blob) {
        const double cx = unit(random) * width, cy = unit(random) * height;
        const double r = (0.05 + 0.15 * unit(random)) * std::min(width, height);
        const double colour[3] = {255 * unit(random), 255 * unit(random), 255 * unit(random)};
        const int top = std::max(0, static_cast<int>(cy - r)),
                  bottom = std::min(height, static_cast<int>(cy + r) + 1);
        const int left = std::max(0, static_cast<int>(cx - r)),
                  right = std::min(width, static_cast<int>(cx + r) + 1);
        for (int y = top; y < bottom; ++y)
            for (int x = left; x < right; ++x) {
                const double d = std::hypot(x - cx, y - cy) / r;
                const double a = d < 1 ? 1 - d * d : 0;
                double* p = at(x, y);
                for (int c = 0; c < 3; ++c)
                    p[c] += a * (colour[c] - p[c]);
            }
    }
    for (int block = 0; block < 5; ++block) {
        const int x0 = static_cast<int>(unit(random) * width * 0.8);
        const int y0 = static_cast<int>(height * (0.4 + 0.4 * unit(random)));
        const int bw = static_cast<int>(width * (0.08 + 0.15 * unit(random)));
        const int pitch = 3 + static_cast<int>(unit(random) * 9);
        const double wall = 60 + 150 * unit(random);
        for (int y = y0; y < height; ++y)
            for (int x = x0; x < std::min(width, x0 + bw); ++x) {
                const bool window = (x - x0) % pitch < pitch / 2 && (y - y0) % (pitch + 2) < pitch / 2;
                double* p = at(x, y);
                p[0] = window ? 250 : wall;
                p[1] = window ? 230 : wall * 0.9;
                p[2] = window ? 150 : wall * 0.8;
            }
    }
    for (int line = 0; line < 12; ++line) {
        const int y = static_cast<int>(unit(random) * height);
        for (int x = 0; x < width; ++x)
            for (double* p = at(x, y); p != at(x, y) + 3; ++p)
                *p = 20;
    }
    // A lens and the camera's demosaicing soften every edge over a few pixels: [1 2 1] / 4 across
    // and down.
    std::vector<double> soft(rgb.size());
    for (int pass = 0; pass < 2; ++pass) {
        const std::size_t step = pass == 0 ? 3 : static_cast<std::size_t>(width) * 3;
        const int length = pass == 0 ? width : height;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const int along = pass == 0 ? x : y;
                const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 3;
                for (int c = 0; c < 3; ++c) {
                    const double before = along > 0 ? rgb[i + c - step] : rgb[i + c];
                    const double after = along + 1 < length ? rgb[i + c + step] : rgb[i + c];
                    soft[i + c] = (before + 2 * rgb[i + c] + after) / 4;
                }
            }
        rgb.swap(soft);
    }
    std::normal_distribution<double> grain(0.0, 6.0);
    std::vector<std::uint8_t> out(rgb.size());
    for (std::size_t i = 0; i < rgb.size(); ++i)
        out[i] = static_cast<std::uint8_t>(std::clamp(rgb[i] + grain(random), 0.0, 255.0));
    return out;
}

// PSNR of two 32-bit frames over the B G R bytes.
double Psnr(const DibHandle& a, const DibHandle& b) {
    const BitmapInfoHeader* h = DibHeader(a);
    double sum = 0;
    for (int y = 0; y < h->height; ++y)
        for (int x = 0; x < h->width; ++x) {
            const auto pa = PixelAt(a, x, y), pb = PixelAt(b, x, y);
            for (int c = 0; c < 3; ++c)
                sum += (pa[c] - pb[c]) * (pa[c] - pb[c]);
        }
    const double mse = sum / (3.0 * h->width * h->height);
    return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

TEST(ShrinkOnLoad, FramesStayWithin40DbOfAFullDecodeOnPhotographs) {
    struct Case {
        const char* name;
        int width, height;
        int frameWidth, frameHeight;
        std::int32_t resizeMode;
        unsigned seed;
    } cases[] = {
        {"landscape into a letterboxed frame (4/8, 1.85 times)", 1800, 1200, 576, 324, kResizeLetterbox, 11},
        {"landscape fitted (4/8, exactly 1.5 times)", 1200, 900, 400, 300, kResizeFit, 12},
        {"stretched to another shape (4/8)", 2000, 1000, 320, 180, kResizeStretch, 13},
        {"much smaller (2/8)", 2400, 1800, 280, 210, kResizeFit, 14},
        {"sides not multiples of 8 (4/8, 1.52 times)", 1002, 778, 330, 256, kResizeFit, 15},
        {"smallest scale (1/8, exactly 1.5 times)", 2400, 1800, 200, 150, kResizeFit, 16},
        {"a third smaller: full size, faster inverse DCT", 1920, 1080, 1280, 720, kResizeLetterbox, 17},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = std::string("photo") + std::to_string(c.seed) + ".jpg";
        WriteJpegPixels(dir.File(name), c.width, c.height, 3, PhotoLikeScene(c.width, c.height, c.seed), 92);
        PicturePreparation preparation;
        preparation.folder = dir.File("");
        preparation.targetWidth = c.frameWidth;
        preparation.targetHeight = c.frameHeight;
        preparation.options.resizeMode = c.resizeMode;
        const DibHandle shrunk = pictest::PictureOrNull(ReadPreparedPicture(name, preparation));
        preparation.shrinkOnLoad = false;
        const DibHandle full = pictest::PictureOrNull(ReadPreparedPicture(name, preparation));
        ASSERT_TRUE(shrunk);
        ASSERT_TRUE(full);
        ASSERT_EQ(DibHeader(shrunk)->width, DibHeader(full)->width);
        ASSERT_EQ(DibHeader(shrunk)->height, DibHeader(full)->height);
        const double psnr = Psnr(shrunk, full);
        std::printf("  %-42s %4d x %-4d into %3d x %-3d: %.2f dB\n", c.name, c.width, c.height, c.frameWidth,
                    c.frameHeight, psnr);
        EXPECT_GE(psnr, 40.0);
        // The frames differ a little: the smaller decode was used.
        EXPECT_LT(psnr, 99.0);
    }
}

TEST(ShrinkOnLoad, WithoutItThePictureIsReadInFullAndOtherKindsAsBefore) {
    // The exact setting gives the frame of the full picture resized, byte for byte.
    TempDir dir;
    WriteJpegPixels(dir.File("p.jpg"), 800, 600, 3, PhotoLikeScene(800, 600, 3), 92);
    PicturePreparation preparation;
    preparation.folder = dir.File("");
    preparation.targetWidth = 200;
    preparation.targetHeight = 150;
    preparation.shrinkOnLoad = false;
    const DibHandle exact = pictest::PictureOrNull(ReadPreparedPicture("p.jpg", preparation));
    const DibHandle picture = ReadJpegFile(dir.File("p.jpg"));
    ASSERT_TRUE(exact);
    ASSERT_TRUE(picture);
    const RgbQuad black{};
    const DibHandle resized = ResizeToFrame(picture, 200, 150, kResizeFit, &black, 0);
    ASSERT_EQ(exact.Size(), resized.Size());
    EXPECT_EQ(std::memcmp(exact.Data(), resized.Data(), exact.Size()), 0);
    // Without a frame size nothing is made smaller, whatever the setting.
    preparation.targetWidth = preparation.targetHeight = 0;
    preparation.shrinkOnLoad = true;
    const DibHandle unsized = pictest::PictureOrNull(ReadPreparedPicture("p.jpg", preparation));
    ASSERT_TRUE(unsized);
    ASSERT_EQ(unsized.Size(), picture.Size());
    EXPECT_EQ(std::memcmp(unsized.Data(), picture.Data(), picture.Size()), 0);
}

} // namespace
