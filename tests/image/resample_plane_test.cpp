#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "TestPictures.h"
#include "image/Resample.h"
#include "image/ResamplePlanePass.h"

namespace {

// An 8-bit plane with `stride` bytes per row, the bytes past the width included.
struct Plane {
    int width = 0, height = 0, stride = 0;
    std::vector<std::uint8_t> bytes;

    Plane(int w, int h, int s) : width(w), height(h), stride(s), bytes(static_cast<std::size_t>(s) * h) {}
    std::uint8_t& At(int x, int y) { return bytes[static_cast<std::size_t>(y) * stride + x]; }
};

// Random samples, with every fifth row at 255 and every seventh at 0: the highest intermediate
// values (255 << 8) are the ones the signed multiply-adds must get right.
Plane RandomPlane(int width, int height, int stride, std::uint32_t seed) {
    Plane plane(width, height, stride);
    std::mt19937 random(seed);
    for (std::uint8_t& b : plane.bytes)
        b = static_cast<std::uint8_t>(random());
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (y % 5 == 1)
                plane.At(x, y) = 255;
            else if (y % 7 == 3)
                plane.At(x, y) = 0;
    return plane;
}

// The plane as a 24-bit grey picture: the sample in blue, green and red.
DibHandle GreyPicture(Plane& plane) {
    DibHandle dib = DibCreate(plane.width, plane.height, 24);
    for (int y = 0; y < plane.height; ++y) {
        std::uint8_t* row = PixelRow(dib, y);
        for (int x = 0; x < plane.width; ++x)
            row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = plane.At(x, y);
    }
    return dib;
}

struct PlaneCase {
    const char* name;
    int sourceWidth, sourceHeight;
    int canvasWidth, canvasHeight;
    PixelRect dest;
};

// Every case is drawn with both horizontal passes, into a canvas of random bytes with rows wider
// than the canvas: inside the visible part of the rectangle each sample must be StretchDraw's
// blue for the grey picture, everywhere else (row padding included) the byte that was there.
TEST(StretchDrawPlane, MatchesOneChannelOfStretchDrawOfTheGreyPicture) {
    const PlaneCase cases[] = {
        {"1.5x reduction 1920x1080 -> 1280x720", 1920, 1080, 1280, 720, {0, 0, 1280, 720}},
        {"1.5x reduction 960x540 -> 640x360", 960, 540, 640, 360, {0, 0, 640, 360}},
        {"3000x2000 -> 1620x1080", 3000, 2000, 1620, 1080, {0, 0, 1620, 1080}},
        {"2x reduction", 258, 130, 129, 65, {0, 0, 129, 65}},
        // At 1.72:1 the horizontal pass fetches the taps of some eight samples in halves and of
        // others as one window; at 1.9:1 of some as one window and of others by gathers.
        {"1.72x reduction", 172, 100, 100, 58, {0, 0, 100, 58}},
        {"1.9x reduction", 190, 61, 100, 35, {0, 0, 100, 35}},
        {"3.7x reduction (five taps)", 370, 111, 100, 30, {0, 0, 100, 30}},
        {"8x reduction (nine taps)", 400, 240, 50, 30, {0, 0, 50, 30}},
        {"143x reduction, a few samples", 1001, 430, 7, 3, {0, 0, 7, 3}},
        {"one output sample", 37, 29, 1, 1, {0, 0, 1, 1}},
        {"enlargement 37x23 -> 101x61", 37, 23, 101, 61, {0, 0, 101, 61}},
        {"enlargement of a 3x2 plane", 3, 2, 47, 19, {0, 0, 47, 19}},
        {"one source sample", 1, 1, 9, 5, {0, 0, 9, 5}},
        {"odd sizes, reduction in x, enlargement in y", 101, 17, 67, 51, {0, 0, 67, 51}},
        {"offset inside a larger canvas", 263, 190, 200, 150, {17, 23, 131, 97}},
        {"partly outside, top left", 123, 95, 80, 60, {-13, -7, 90, 70}},
        {"partly outside, bottom right", 123, 95, 80, 60, {50, 40, 61, 33}},
        {"outside on every side", 64, 48, 30, 20, {-40, -30, 111, 83}},
        {"wholly outside", 64, 48, 30, 20, {30, 0, 10, 10}},
    };
    for (const PlaneCase& c : cases) {
        SCOPED_TRACE(c.name);
        Plane source = RandomPlane(c.sourceWidth, c.sourceHeight, c.sourceWidth + 3,
                                   static_cast<std::uint32_t>(c.sourceWidth * 7919 + c.sourceHeight));
        DibHandle grey = GreyPicture(source);
        DibHandle reference = DibCreate(c.canvasWidth, c.canvasHeight, 32);
        ASSERT_TRUE(StretchDraw(reference, c.dest, grey, {0, 0, c.sourceWidth, c.sourceHeight}));
        const Plane before = RandomPlane(c.canvasWidth, c.canvasHeight, c.canvasWidth + 5, 12345);

        for (PlanePass pass : {PlanePass::kFastest, PlanePass::kPlain}) {
            SCOPED_TRACE(pass == PlanePass::kFastest ? "fastest pass" : "plain pass");
            Plane canvas = before;
            ASSERT_TRUE(StretchDrawPlaneWith(pass, canvas.bytes.data(), canvas.stride, canvas.width,
                                             canvas.height, c.dest, source.bytes.data(), source.stride,
                                             source.width, source.height));
            int wrong = 0, touched = 0;
            for (int y = 0; y < canvas.height; ++y)
                for (int x = 0; x < canvas.stride; ++x) {
                    const bool inside = x < canvas.width && x >= c.dest.x && x < c.dest.x + c.dest.width &&
                                        y >= c.dest.y && y < c.dest.y + c.dest.height;
                    const std::uint8_t want =
                        inside ? static_cast<std::uint8_t>(GetPixel(reference, x, y))
                               : before.bytes[static_cast<std::size_t>(y) * before.stride + x];
                    const std::uint8_t got = canvas.At(x, y);
                    if (got != want && ++wrong <= 5)
                        ADD_FAILURE() << "sample (" << x << ", " << y << ") is " << int{got} << ", want "
                                      << int{want} << (inside ? "" : " (outside the rectangle)");
                }
            for (std::size_t i = 0; i < canvas.bytes.size(); ++i)
                touched += canvas.bytes[i] != before.bytes[i];
            EXPECT_EQ(wrong, 0);
            // Guards against a reference and a drawing that are both empty.
            if (c.dest.x < c.canvasWidth && c.dest.x + c.dest.width > 0 && c.dest.y < c.canvasHeight &&
                c.dest.y + c.dest.height > 0) {
                EXPECT_GT(touched, 0);
            }
        }
    }
}

// A plane holding one value everywhere keeps it through any geometry, since the weights of every
// sample add up to exactly one.
TEST(StretchDrawPlane, KeepsAFlatPlaneFlat) {
    for (const std::uint8_t value : {std::uint8_t{0}, std::uint8_t{1}, std::uint8_t{128}, std::uint8_t{255}})
        for (PlanePass pass : {PlanePass::kFastest, PlanePass::kPlain}) {
            Plane source(333, 77, 333);
            std::fill(source.bytes.begin(), source.bytes.end(), value);
            Plane canvas(100, 40, 100);
            ASSERT_TRUE(StretchDrawPlaneWith(pass, canvas.bytes.data(), 100, 100, 40, {0, 0, 100, 40},
                                             source.bytes.data(), 333, 333, 77));
            EXPECT_EQ(std::count(canvas.bytes.begin(), canvas.bytes.end(), value), 4000) << int{value};
        }
}

TEST(StretchDrawPlane, RefusesEmptySizesAndLeavesTheCanvasAlone) {
    Plane source = RandomPlane(16, 8, 16, 1);
    const Plane before = RandomPlane(10, 6, 12, 2);
    struct Case {
        const char* name;
        int canvasStride, canvasWidth, canvasHeight;
        PixelRect dest;
        int sourceStride, sourceWidth, sourceHeight;
    } cases[] = {
        {"zero rectangle width", 12, 10, 6, {0, 0, 0, 4}, 16, 16, 8},
        {"negative rectangle height", 12, 10, 6, {0, 0, 4, -1}, 16, 16, 8},
        {"zero canvas width", 12, 0, 6, {0, 0, 4, 4}, 16, 16, 8},
        {"zero canvas height", 12, 10, 0, {0, 0, 4, 4}, 16, 16, 8},
        {"zero source width", 12, 10, 6, {0, 0, 4, 4}, 16, 0, 8},
        {"zero source height", 12, 10, 6, {0, 0, 4, 4}, 16, 16, 0},
        {"canvas stride shorter than a row", 9, 10, 6, {0, 0, 4, 4}, 16, 16, 8},
        {"source stride shorter than a row", 12, 10, 6, {0, 0, 4, 4}, 15, 16, 8},
    };
    for (const Case& c : cases) {
        Plane canvas = before;
        EXPECT_FALSE(StretchDrawPlane(canvas.bytes.data(), c.canvasStride, c.canvasWidth, c.canvasHeight,
                                      c.dest, source.bytes.data(), c.sourceStride, c.sourceWidth,
                                      c.sourceHeight))
            << c.name;
        EXPECT_EQ(canvas.bytes, before.bytes) << c.name;
    }
    Plane canvas = before;
    EXPECT_FALSE(StretchDrawPlane(canvas.bytes.data(), 12, 10, 6, {0, 0, 4, 4}, nullptr, 16, 16, 8));
    EXPECT_FALSE(StretchDrawPlane(nullptr, 12, 10, 6, {0, 0, 4, 4}, source.bytes.data(), 16, 16, 8));
    EXPECT_EQ(canvas.bytes, before.bytes);
}

} // namespace
