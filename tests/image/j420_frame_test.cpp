#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "TestPictures.h"
#include "image/J420Frame.h"
#include "image/Resample.h"

namespace {

// ---- The frame block ----

TEST(J420Frame, DibCreateJ420RefusesSizesThatAreNotWholeColourSamples) {
    struct Case {
        int width, height;
        bool made;
    } const cases[] = {
        {2, 2, true},        {64, 48, true},        {50, 34, true}, {3, 2, false},
        {2, 3, false},       {0, 2, false},         {2, 0, false},  {-2, 2, false},
        {1, 1, false},       {65536, 65536, false}, // 6 GB of planes, past the picture limit
        {1 << 30, 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        DibHandle frame = DibCreateJ420(c.width, c.height);
        EXPECT_EQ(static_cast<bool>(frame), c.made);
        EXPECT_EQ(IsJ420(frame), c.made);
        if (!c.made)
            continue;
        const J420Planes p = J420PlanesOf(frame);
        ASSERT_NE(p.y, nullptr);
        EXPECT_EQ(p.width, c.width);
        EXPECT_EQ(p.height, c.height);
        // The planes are packed one after another and end with the block.
        EXPECT_EQ(p.cb, p.y + c.width * c.height);
        EXPECT_EQ(p.cr, p.cb + (c.width / 2) * (c.height / 2));
        EXPECT_EQ(p.cr + (c.width / 2) * (c.height / 2), frame.Data() + frame.Size());
    }
}

TEST(J420Frame, IsJ420RefusesBlocksThatAreNotSuchFrames) {
    DibHandle good = DibCreateJ420(6, 4);
    ASSERT_TRUE(IsJ420(good));

    const auto copyOf = [](const DibHandle& dib, std::size_t size) {
        DibHandle copy = DibHandle::Allocate(size);
        std::memcpy(copy.Data(), dib.Data(), std::min(size, dib.Size()));
        return copy;
    };
    const auto withHeader = [&](auto change) {
        DibHandle copy = copyOf(good, good.Size());
        change(*reinterpret_cast<BitmapInfoHeader*>(copy.Data()));
        return copy;
    };

    struct Case {
        const char* name;
        DibHandle block;
    };
    Case cases[] = {
        {"empty handle", DibHandle()},
        {"24-bit picture", DibCreate(6, 4, 24)},
        {"32-bit picture", DibCreate(6, 4, 32)},
        {"cut in the Cr plane", copyOf(good, good.Size() - 1)},
        {"cut inside the header", copyOf(good, 20)},
        {"12 bits but no J420 code", withHeader([](BitmapInfoHeader& h) { h.compression = kBiRgb; })},
        {"J420 code but 24 bits", withHeader([](BitmapInfoHeader& h) { h.bitCount = 24; })},
        {"odd width in the header", withHeader([](BitmapInfoHeader& h) { h.width = 5; })},
        {"larger height than the block holds", withHeader([](BitmapInfoHeader& h) { h.height = 6; })},
        {"header size not 40", withHeader([](BitmapInfoHeader& h) { h.size = 108; })},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(IsJ420(c.block));
        EXPECT_EQ(J420PlanesOf(c.block).y, nullptr);
        EXPECT_FALSE(J420ToBgr(c.block));
    }
}

// JFIF's conversion in floating point, as its definition writes it.
std::uint8_t JfifChannel(double v) {
    return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L));
}

TEST(J420Frame, J420ToBgrIsTheJfifConversionWithEachColourSampleForItsTwoByTwoPixels) {
    // 6 x 4: three colour samples across and two down, every sample different, strong colours
    // included so that the clamping is reached.
    constexpr int kWidth = 6, kHeight = 4;
    DibHandle frame = DibCreateJ420(kWidth, kHeight);
    const J420Planes p = J420PlanesOf(frame);
    ASSERT_NE(p.y, nullptr);
    for (int i = 0; i < kWidth * kHeight; ++i)
        p.y[i] = static_cast<std::uint8_t>(10 + 10 * i);
    const std::uint8_t cb[6] = {128, 0, 255, 90, 170, 128};
    const std::uint8_t cr[6] = {128, 255, 0, 200, 60, 30};
    std::memcpy(p.cb, cb, 6);
    std::memcpy(p.cr, cr, 6);

    DibHandle bgr = J420ToBgr(frame);
    ASSERT_TRUE(bgr);
    ASSERT_EQ(DibHeader(bgr)->bitCount, 32);
    ASSERT_EQ(DibHeader(bgr)->width, kWidth);
    ASSERT_EQ(DibHeader(bgr)->height, kHeight);
    int exact = 0;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            SCOPED_TRACE(testing::Message() << "pixel " << x << "," << y);
            const double l = p.y[y * kWidth + x];
            const double b = cb[(y / 2) * 3 + x / 2] - 128.0, r = cr[(y / 2) * 3 + x / 2] - 128.0;
            const int wantR = JfifChannel(l + 1.402 * r);
            const int wantG = JfifChannel(l - 0.344136 * b - 0.714136 * r);
            const int wantB = JfifChannel(l + 1.772 * b);
            // GetPixel reads the picture as seen (top row first) from the bottom-up rows.
            const std::uint32_t got = GetPixel(bgr, x, y);
            const int gotR = (got >> 16) & 255, gotG = (got >> 8) & 255, gotB = got & 255;
            // Fixed point may land one step away where the exact value is within a hair of .5.
            EXPECT_NEAR(gotR, wantR, 1);
            EXPECT_NEAR(gotG, wantG, 1);
            EXPECT_NEAR(gotB, wantB, 1);
            EXPECT_EQ(got >> 24, 0u);
            exact += (gotR == wantR) + (gotG == wantG) + (gotB == wantB);
        }
    EXPECT_GE(exact, 3 * kWidth * kHeight - 4);
    // A neutral sample gives grey equal to the luma: pixel (1, 0) takes Cb = Cr = 128.
    EXPECT_EQ(GetPixel(bgr, 1, 0), Rgb(p.y[1], p.y[1], p.y[1]));
    EXPECT_EQ(GetPixel(bgr, 0, 1), Rgb(p.y[6], p.y[6], p.y[6]));
}

// ---- Planes resized a few rows at a time ----

struct TestPlane {
    int width = 0, height = 0;
    std::vector<std::uint8_t> bytes;
};

TestPlane RandomTestPlane(int width, int height, std::uint32_t seed) {
    TestPlane plane{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height)};
    std::mt19937 random(seed);
    for (std::uint8_t& b : plane.bytes)
        b = static_cast<std::uint8_t>(random());
    return plane;
}

// Hands out rows of whole planes and holds the caller to the supplier's contract: per plane the
// keepFrom never falls, no row below a keepFrom already given is asked for, and no row is asked
// for past the plane. It counts the most rows a decoder would have had to keep at once: from
// the latest keepFrom to the highest row handed out.
class CheckingPlaneRows : public PlaneRowSupplier {
  public:
    explicit CheckingPlaneRows(const TestPlane (&planes)[3], int failAtLumaRow = -1)
        : planes_(planes), failAtLumaRow_(failAtLumaRow) {}

    const std::uint8_t* Row(int plane, int y, int keepFrom) override {
        EXPECT_TRUE(plane >= 0 && plane < 3);
        const TestPlane& p = planes_[plane];
        EXPECT_GE(y, 0);
        EXPECT_LT(y, p.height) << "plane " << plane;
        EXPECT_GE(keepFrom, keptFrom_[plane]) << "keepFrom fell, plane " << plane;
        EXPECT_GE(y, keptFrom_[plane]) << "a row below an earlier keepFrom, plane " << plane;
        EXPECT_LE(keepFrom, y) << "plane " << plane;
        if (plane == 0 && y == failAtLumaRow_)
            return nullptr;
        keptFrom_[plane] = std::max(keptFrom_[plane], keepFrom);
        highest_[plane] = std::max(highest_[plane], y);
        mostKept_[plane] = std::max(mostKept_[plane], highest_[plane] - keptFrom_[plane] + 1);
        return p.bytes.data() + static_cast<std::size_t>(y) * p.width;
    }

    int MostKept(int plane) const { return mostKept_[plane]; }

  private:
    const TestPlane (&planes_)[3];
    int failAtLumaRow_;
    int keptFrom_[3] = {0, 0, 0};
    int highest_[3] = {-1, -1, -1};
    int mostKept_[3] = {0, 0, 0};
};

struct ResizeCase {
    const char* name;
    int width, height;          // the picture (its luma plane)
    int chromaXDiv, chromaYDiv; // the decoder's colour planes: 2 for half size, 1 for full
    int targetWidth, targetHeight, resizeMode;
    int canvasWidth, canvasHeight; // the frame ResizeToFrame's geometry gives
    PixelRect draw;                // where the picture lands in the luma plane
};

// Geometry worked out by hand from the resize modes (fit shrinks the canvas to the picture's
// shape; letterbox centres it; stretch fills the frame); the luma plane is also checked against
// ResizeToFrame of the picture in grey, which holds the hand-made rectangles to the real ones.
const ResizeCase kResizeCases[] = {
    // clang-format off
    {"letterbox 3:1 reduction, bars above and below, 4:2:0", 300, 90, 2, 2, 100, 62, kResizeLetterbox, 100, 62, {0, 16, 100, 30}},
    {"letterbox 3:1 reduction, full-size colour planes", 300, 90, 1, 1, 100, 62, kResizeLetterbox, 100, 62, {0, 16, 100, 30}},
    {"letterbox reduction, bars left and right, 4:2:2", 30, 50, 2, 1, 44, 40, kResizeLetterbox, 44, 40, {10, 0, 24, 40}},
    {"letterbox enlargement of an odd-sized picture, 4:2:0", 13, 10, 2, 2, 60, 40, kResizeLetterbox, 60, 40, {4, 0, 52, 40}},
    {"letterbox enlargement, full-size colour planes", 13, 10, 1, 1, 60, 40, kResizeLetterbox, 60, 40, {4, 0, 52, 40}},
    {"fit: the canvas takes the picture's shape", 200, 100, 2, 2, 64, 48, kResizeFit, 64, 32, {0, 0, 64, 32}},
    {"stretch, odd picture, reduction", 77, 51, 2, 2, 50, 34, kResizeStretch, 50, 34, {0, 0, 50, 34}},
    {"stretch, reduction in x, enlargement in y", 171, 21, 2, 2, 64, 48, kResizeStretch, 64, 48, {0, 0, 64, 48}},
    {"5:1 reduction, fit", 500, 250, 2, 2, 100, 80, kResizeFit, 100, 50, {0, 0, 100, 50}},
    // clang-format on
};

TEST(ResizePlaneRowsToJ420, EachPlaneIsStretchDrawPlaneOfTheWholePlaneBetweenExactBars) {
    std::uint32_t seed = 5;
    for (const ResizeCase& c : kResizeCases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(J420FrameFits(c.width, c.height, c.targetWidth, c.targetHeight, c.resizeMode));
        const int cw = (c.width + c.chromaXDiv - 1) / c.chromaXDiv;
        const int ch = (c.height + c.chromaYDiv - 1) / c.chromaYDiv;
        const TestPlane planes[3] = {RandomTestPlane(c.width, c.height, seed++),
                                     RandomTestPlane(cw, ch, seed++), RandomTestPlane(cw, ch, seed++)};
        const PlaneSize views[3] = {{c.width, c.height}, {cw, ch}, {cw, ch}};
        CheckingPlaneRows rows(planes);
        DibHandle frame = ResizePlaneRowsToJ420(rows, views, c.width, c.height, c.targetWidth, c.targetHeight,
                                                c.resizeMode);
        ASSERT_TRUE(IsJ420(frame));
        const J420Planes out = J420PlanesOf(frame);
        ASSERT_EQ(out.width, c.canvasWidth);
        ASSERT_EQ(out.height, c.canvasHeight);

        // The same planes drawn whole into canvases already holding the bars.
        const int fw = c.canvasWidth, fh = c.canvasHeight;
        std::vector<std::uint8_t> wantY(static_cast<std::size_t>(fw) * fh, 0);
        std::vector<std::uint8_t> wantCb(static_cast<std::size_t>(fw / 2) * (fh / 2), 128);
        std::vector<std::uint8_t> wantCr = wantCb;
        const PixelRect chromaDraw{c.draw.x / 2, c.draw.y / 2, c.draw.width / 2, c.draw.height / 2};
        ASSERT_TRUE(StretchDrawPlane(wantY.data(), fw, fw, fh, c.draw, planes[0].bytes.data(), c.width,
                                     c.width, c.height));
        ASSERT_TRUE(StretchDrawPlane(wantCb.data(), fw / 2, fw / 2, fh / 2, chromaDraw,
                                     planes[1].bytes.data(), cw, cw, ch));
        ASSERT_TRUE(StretchDrawPlane(wantCr.data(), fw / 2, fw / 2, fh / 2, chromaDraw,
                                     planes[2].bytes.data(), cw, cw, ch));
        EXPECT_TRUE(std::equal(wantY.begin(), wantY.end(), out.y)) << "Y plane";
        EXPECT_TRUE(std::equal(wantCb.begin(), wantCb.end(), out.cb)) << "Cb plane";
        EXPECT_TRUE(std::equal(wantCr.begin(), wantCr.end(), out.cr)) << "Cr plane";

        // The luma plane is ResizeToFrame's frame of the picture in grey (black bars).
        DibHandle grey = DibCreate(c.width, c.height, 24);
        for (int y = 0; y < c.height; ++y) {
            std::uint8_t* row = PixelRow(grey, y);
            for (int x = 0; x < c.width; ++x)
                row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = planes[0].bytes[y * c.width + x];
        }
        DibHandle resized = ResizeToFrame(grey, c.targetWidth, c.targetHeight, c.resizeMode, nullptr, 0);
        ASSERT_TRUE(resized);
        ASSERT_EQ(DibHeader(resized)->width, fw);
        ASSERT_EQ(DibHeader(resized)->height, fh);
        int lumaMismatches = 0;
        for (int y = 0; y < fh; ++y)
            for (int x = 0; x < fw; ++x)
                lumaMismatches += (GetPixel(resized, x, y) & 255) != out.y[y * fw + x];
        EXPECT_EQ(lumaMismatches, 0);

        // No more rows are held at once than one canvas row's taps: the source rows it covers
        // and the one it shares with the next.
        for (int plane = 0; plane < 3; ++plane) {
            const int drawHeight = plane == 0 ? c.draw.height : chromaDraw.height;
            const int taps = (views[plane].height + drawHeight - 1) / drawHeight + 1;
            EXPECT_LE(rows.MostKept(plane), taps) << "plane " << plane;
        }
        std::printf("[ kept ] %s: at most %d, %d, %d rows of %d, %d, %d\n", c.name, rows.MostKept(0),
                    rows.MostKept(1), rows.MostKept(2), views[0].height, views[1].height, views[2].height);
    }
}

TEST(ResizePlaneRowsToJ420, NullWhereTheFrameIsNotWholeColourSamplesOrARowCannotBeHad) {
    struct Case {
        const char* name;
        int width, height, targetWidth, targetHeight, resizeMode;
        int failAtLumaRow;
    } const cases[] = {
        {"odd frame width", 77, 51, 51, 34, kResizeStretch, -1},
        {"odd frame height", 77, 51, 50, 35, kResizeStretch, -1},
        // 320 x 96 letterboxed into 100 x 60 lands 30 rows high at row 15.
        {"odd bar offset", 320, 96, 100, 60, kResizeLetterbox, -1},
        // 200 x 100 fitted into 90 x 60 gives a 90 x 45 canvas.
        {"odd fitted height", 200, 100, 90, 60, kResizeFit, -1},
        {"the decoder fails at the first row", 40, 30, 20, 16, kResizeStretch, 0},
        {"the decoder fails in the middle", 40, 30, 20, 16, kResizeStretch, 17},
        {"the decoder fails at the last row", 40, 30, 20, 16, kResizeStretch, 29},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool fits = c.failAtLumaRow >= 0;
        EXPECT_EQ(J420FrameFits(c.width, c.height, c.targetWidth, c.targetHeight, c.resizeMode), fits);
        const int cw = (c.width + 1) / 2, ch = (c.height + 1) / 2;
        const TestPlane planes[3] = {RandomTestPlane(c.width, c.height, 1), RandomTestPlane(cw, ch, 2),
                                     RandomTestPlane(cw, ch, 3)};
        const PlaneSize views[3] = {{c.width, c.height}, {cw, ch}, {cw, ch}};
        CheckingPlaneRows rows(planes, c.failAtLumaRow);
        EXPECT_FALSE(ResizePlaneRowsToJ420(rows, views, c.width, c.height, c.targetWidth, c.targetHeight,
                                           c.resizeMode));
    }
}

} // namespace
