#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <vector>

#include "TestPictures.h"
#include "image/Resample.h"

namespace {

struct Box {
    int x = 0, y = 0, width = 0, height = 0;
};

// The smallest box holding every pixel of the given colour.
Box BoundsOf(const DibHandle& dib, std::uint32_t colour) {
    const BitmapInfoHeader* h = DibHeader(dib);
    int x0 = h->width, y0 = h->height, x1 = -1, y1 = -1;
    for (int y = 0; y < h->height; ++y)
        for (int x = 0; x < h->width; ++x)
            if (ColorAt(dib, x, y) == colour) {
                x0 = std::min(x0, x);
                y0 = std::min(y0, y);
                x1 = std::max(x1, x);
                y1 = std::max(y1, y);
            }
    if (x1 < 0)
        return {};
    return {x0, y0, x1 - x0 + 1, y1 - y0 + 1};
}

int CountColour(const DibHandle& dib, std::uint32_t colour) {
    const BitmapInfoHeader* h = DibHeader(dib);
    int n = 0;
    for (int y = 0; y < h->height; ++y)
        for (int x = 0; x < h->width; ++x)
            n += ColorAt(dib, x, y) == colour;
    return n;
}

constexpr std::uint32_t kRed = Rgb(255, 0, 0);
constexpr std::uint32_t kBlue = Rgb(0, 0, 255);

struct GeometryCase {
    const char* name;
    int sourceWidth, sourceHeight, frameWidth, frameHeight, mode, stereo;
    int resultWidth, resultHeight;
    Box left;  // where the red left half of the source lands
    Box right; // where the blue right half lands
};

// The source's left half is red and its right half blue; both halves are drawn whole, so their
// boxes show where the picture went, and everything else must be black bars.
TEST(ResizeToFrame, PlacesThePictureAsTheFrameGeometryAsks) {
    const GeometryCase cases[] = {
        {"letterbox, wide source: bars of 80 rows",
         1000,
         500,
         640,
         480,
         1,
         0,
         640,
         480,
         {0, 80, 320, 320},
         {320, 80, 320, 320}},
        {"letterbox, tall source: bars of 140 columns",
         300,
         400,
         640,
         480,
         1,
         0,
         640,
         480,
         {140, 0, 180, 480},
         {320, 0, 180, 480}},
        {"letterbox, odd difference: extra row to the bottom bar",
         200,
         100,
         641,
         480,
         1,
         0,
         641,
         480,
         {0, 79, 320, 321},
         {320, 79, 321, 321}},
        {"stereo letterbox, wide pair",
         600,
         400,
         640,
         480,
         1,
         1,
         640,
         480,
         {0, 26, 320, 427},
         {320, 26, 320, 427}},
        {"stereo letterbox, tall pair: each view centred in its half",
         600,
         400,
         1280,
         480,
         1,
         1,
         1280,
         480,
         {140, 0, 360, 480},
         {780, 0, 360, 480}},
        {"fit shrinks the frame to the picture",
         1000,
         500,
         640,
         480,
         0,
         0,
         640,
         320,
         {0, 0, 320, 320},
         {320, 0, 320, 320}},
        {"fit snaps a width one short of the frame",
         639,
         480,
         640,
         480,
         0,
         0,
         640,
         480,
         {0, 0, 320, 480},
         {320, 0, 320, 480}},
        {"fit ignores the stereo flag",
         600,
         400,
         1280,
         480,
         0,
         1,
         720,
         480,
         {0, 0, 360, 480},
         {360, 0, 360, 480}},
        {"stretch ignores the aspect and the stereo flag",
         100,
         300,
         640,
         480,
         2,
         1,
         640,
         480,
         {0, 0, 320, 480},
         {320, 0, 320, 480}},
        {"an unknown mode behaves as fit",
         1000,
         500,
         640,
         480,
         7,
         1,
         640,
         320,
         {0, 0, 320, 320},
         {320, 0, 320, 320}},
    };
    for (const GeometryCase& c : cases) {
        SCOPED_TRACE(c.name);
        const DibHandle source = PairPicture(c.sourceWidth, c.sourceHeight, 24, kRed, kBlue);
        const DibHandle result =
            ResizeToFrame(source, c.frameWidth, c.frameHeight, c.mode, nullptr, c.stereo);
        ASSERT_TRUE(result);
        const BitmapInfoHeader* h = DibHeader(result);
        EXPECT_EQ(h->width, c.resultWidth);
        EXPECT_EQ(h->height, c.resultHeight);
        EXPECT_EQ(h->bitCount, 32);
        const Box red = BoundsOf(result, kRed), blue = BoundsOf(result, kBlue);
        // A seam pixel shared by both halves is a mix of the two; the boxes are checked on the
        // pure pixels and the bars by counting black pixels.
        EXPECT_EQ(red.x, c.left.x);
        EXPECT_EQ(red.y, c.left.y);
        EXPECT_EQ(red.height, c.left.height);
        EXPECT_NEAR(red.width, c.left.width, 1);
        EXPECT_EQ(blue.x + blue.width, c.right.x + c.right.width);
        EXPECT_EQ(blue.y, c.right.y);
        EXPECT_EQ(blue.height, c.right.height);
        EXPECT_NEAR(blue.width, c.right.width, 1);
        const int drawn = c.left.width * c.left.height + c.right.width * c.right.height;
        EXPECT_EQ(CountColour(result, 0), c.resultWidth * c.resultHeight - drawn);
    }
}

TEST(ResizeToFrame, PaintsLetterboxBarsWithTheGivenColour) {
    const DibHandle source = UniformPicture(1000, 500, 24, kRed);
    const RgbQuad green{0, 200, 0, 0};
    const DibHandle result = ResizeToFrame(source, 64, 48, 1, &green, 0);
    ASSERT_TRUE(result);
    EXPECT_EQ(ColorAt(result, 10, 0), Rgb(0, 200, 0));
    EXPECT_EQ(ColorAt(result, 10, 47), Rgb(0, 200, 0));
    EXPECT_EQ(ColorAt(result, 10, 24), kRed);
}

// Every source depth is decoded with the right colours and the right orientation: the source has
// four quadrants A B / C D (top row first), and a 2:1 reduction must give A B / C D again.
TEST(ResizeToFrame, ReadsEverySourceDepth) {
    struct DepthCase {
        int bits;
        std::uint32_t a, b, c, d;                         // stored pixel values
        std::uint32_t colourA, colourB, colourC, colourD; // the colours they stand for
    };
    const DepthCase cases[] = {
        {1, 1, 0, 0, 1, Rgb(255, 255, 255), 0, 0, Rgb(255, 255, 255)},
        {4, 15, 5, 10, 0, Rgb(255, 255, 255), Rgb(85, 85, 85), Rgb(170, 170, 170), 0},
        {8, 200, 100, 50, 0, Rgb(200, 200, 200), Rgb(100, 100, 100), Rgb(50, 50, 50), 0},
        // 5-5-5: red in bits 10-14; a full field is full brightness, not 248.
        {16, 0x7C00, 0x03E0, 0x001F, 0x7FFF, kRed, Rgb(0, 255, 0), kBlue, Rgb(255, 255, 255)},
        {24, Rgb(200, 100, 50), Rgb(10, 20, 30), Rgb(1, 2, 3), Rgb(250, 0, 250), Rgb(200, 100, 50),
         Rgb(10, 20, 30), Rgb(1, 2, 3), Rgb(250, 0, 250)},
        {32, 0xFF000000 | Rgb(200, 100, 50), Rgb(10, 20, 30), Rgb(1, 2, 3), Rgb(250, 0, 250),
         Rgb(200, 100, 50), Rgb(10, 20, 30), Rgb(1, 2, 3), Rgb(250, 0, 250)},
    };
    for (const DepthCase& c : cases) {
        SCOPED_TRACE(c.bits);
        DibHandle source = DibCreate(4, 4, c.bits);
        if (c.bits <= 8)
            DibFillGrayTable(source.Data(), static_cast<std::uint16_t>(1 << c.bits));
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x)
                SetPixel(source, x, y, y < 2 ? (x < 2 ? c.a : c.b) : (x < 2 ? c.c : c.d));
        const DibHandle result = ResizeToFrame(source, 2, 2, 2, nullptr, 0);
        ASSERT_TRUE(result);
        EXPECT_EQ(ColorAt(result, 0, 0), c.colourA);
        EXPECT_EQ(ColorAt(result, 1, 0), c.colourB);
        EXPECT_EQ(ColorAt(result, 0, 1), c.colourC);
        EXPECT_EQ(ColorAt(result, 1, 1), c.colourD);
        EXPECT_EQ(GetPixel(result, 0, 0) >> 24, 0u); // the fourth byte of a made picture is 0
    }
}

TEST(StretchDraw, AveragesWholeAndPartialPixels) {
    // 2:1 reduction of a one-pixel checkerboard: every result pixel is the mean grey.
    DibHandle checker = DibCreate(4, 4, 24);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            SetPixel(checker, x, y, (x + y) % 2 ? Rgb(255, 255, 255) : 0);
    const DibHandle half = ResizeToFrame(checker, 2, 2, 2, nullptr, 0);
    ASSERT_TRUE(half);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x)
            EXPECT_NEAR(GetPixel(half, x, y) & 0xFF, 127.5, 0.5);

    // 3 -> 2 columns: each result pixel covers one and a half source pixels, so its colour is
    // (2 x first + second) / 3 and (second + 2 x third) / 3.
    DibHandle row = DibCreate(3, 1, 24);
    SetPixel(row, 0, 0, Rgb(255, 0, 0));
    SetPixel(row, 1, 0, Rgb(90, 0, 0));
    SetPixel(row, 2, 0, Rgb(0, 0, 0));
    const DibHandle narrowed = ResizeToFrame(row, 2, 1, 2, nullptr, 0);
    ASSERT_TRUE(narrowed);
    EXPECT_EQ(ColorAt(narrowed, 0, 0), Rgb(200, 0, 0));
    EXPECT_EQ(ColorAt(narrowed, 1, 0), Rgb(30, 0, 0));

    // The same in the vertical direction, with the top row first.
    DibHandle column = DibCreate(1, 3, 24);
    SetPixel(column, 0, 0, Rgb(0, 255, 0));
    SetPixel(column, 0, 1, Rgb(0, 90, 0));
    const DibHandle shortened = ResizeToFrame(column, 1, 2, 2, nullptr, 0);
    ASSERT_TRUE(shortened);
    EXPECT_EQ(ColorAt(shortened, 0, 0), Rgb(0, 200, 0));
    EXPECT_EQ(ColorAt(shortened, 0, 1), Rgb(0, 30, 0));
}

// Wide pictures go through the vectorised passes, several pixels at a time with the ends of rows
// one by one; their bytes stay those recorded from the arithmetic done pixel by pixel. Random
// pixels; reductions that take one to three source pixels per result pixel and some that take five
// or six, an enlargement, odd sizes; 24- and 32-bit sources.
TEST(StretchDraw, WideRowsKeepTheirBytes) {
    const struct {
        int sourceWidth, sourceHeight, bits, width, height;
        std::uint64_t hash;
    } cases[] = {
        {1920, 1080, 24, 1280, 720, 5675005095797720209ull}, {1003, 61, 32, 334, 20, 6266127252606961040ull},
        {641, 50, 24, 603, 47, 6144210666668826382ull},      {150, 40, 32, 451, 121, 14810003038901913234ull},
        {1921, 7, 24, 1283, 5, 12880556582030904276ull},     {1003, 61, 24, 197, 13, 10023737228176892516ull},
        {998, 31, 32, 221, 7, 2928276593853767109ull},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.sourceWidth) + "x" + std::to_string(c.sourceHeight) + " " +
                     std::to_string(c.bits) + " bits to " + std::to_string(c.width) + "x" +
                     std::to_string(c.height));
        DibHandle source = DibCreate(c.sourceWidth, c.sourceHeight, c.bits);
        std::uint32_t seed = static_cast<std::uint32_t>(c.sourceWidth * 7 + c.bits);
        for (std::int64_t i = 0; i < DibImageSize(c.bits, c.sourceWidth, c.sourceHeight); ++i) {
            seed = seed * 1664525u + 1013904223u;
            DibPixels(source.Data())[i] = static_cast<std::uint8_t>(seed >> 24);
        }
        const DibHandle out = ResizeToFrame(source, c.width, c.height, 2, nullptr, 0);
        ASSERT_TRUE(out);
        std::uint64_t hash = 0xcbf29ce484222325ull; // 64-bit FNV-1a of the pixel rows
        const std::uint8_t* pixels = DibPixels(out.Data());
        for (std::int64_t i = 0; i < DibImageSize(32, c.width, c.height); ++i)
            hash = (hash ^ pixels[i]) * 0x100000001b3ull;
        EXPECT_EQ(hash, c.hash);
    }
}

TEST(StretchDraw, CountsSourceAreaOutsideThePictureAsBlack) {
    const DibHandle source = UniformPicture(2, 2, 24, Rgb(200, 200, 200));
    DibHandle canvas = DibCreate(2, 1, 32);
    // The source rectangle is twice the picture's width: its right half lies outside.
    ASSERT_TRUE(StretchDraw(canvas, {0, 0, 1, 1}, source, {0, 0, 4, 2}));
    EXPECT_EQ(ColorAt(canvas, 0, 0), Rgb(100, 100, 100));
    EXPECT_EQ(ColorAt(canvas, 1, 0), 0u);
}

// Source windows far outside the picture, up to the ends of the int range, draw black where they
// miss the picture and the picture where they reach it, and finish at once.
TEST(StretchDraw, DrawsWindowsAtTheEndsOfTheIntRangeAsBlack) {
    constexpr int kMax = std::numeric_limits<int>::max();
    constexpr int kMin = std::numeric_limits<int>::min();
    struct WindowCase {
        const char* name;
        PixelRect window;
        std::uint32_t left, right; // the two canvas pixels afterwards
    };
    const WindowCase cases[] = {
        {"window starting just below INT_MAX", {kMax - 1, 0, 2, 2}, 0, 0},
        {"window reaching past INT_MAX", {kMax - 3, 0, 100, 2}, 0, 0},
        {"window of INT_MAX pixels: the picture's share rounds to nothing", {0, 0, kMax, 2}, 0, 0},
        {"window starting at INT_MIN", {kMin, 0, 4, 2}, 0, 0},
        {"window from INT_MIN reaching into the picture", {kMin, 0, kMax, 2}, 0, 0},
        {"window below the picture, far down", {0, kMax - 2, 2, 2}, 0, 0},
        {"window half left of the picture", {-2, 0, 4, 2}, 0, kRed},
    };
    const DibHandle source = UniformPicture(2, 2, 24, kRed);
    for (const WindowCase& c : cases) {
        SCOPED_TRACE(c.name);
        DibHandle canvas = UniformPicture(2, 1, 32, Rgb(9, 9, 9));
        ASSERT_TRUE(StretchDraw(canvas, {0, 0, 2, 1}, source, c.window));
        EXPECT_EQ(ColorAt(canvas, 0, 0), c.left);
        EXPECT_EQ(ColorAt(canvas, 1, 0), c.right);
    }
}

TEST(ResizeToFrame, NullForAPictureItCannotRead) {
    EXPECT_FALSE(ResizeToFrame(DibCreate(8, 8, 8, 1), 64, 48, 0, nullptr, 0)); // run-length pixels
    EXPECT_FALSE(ResizeToFrame(DibHandle{}, 64, 48, 0, nullptr, 0));
}

} // namespace

namespace {

// Hands out the rows of a 24-bit picture top-down, as a decoder would, and notes what it was
// asked for; it can be made to fail at one row.
class PictureRows final : public PictureRowSupplier {
  public:
    PictureRows(const DibHandle& picture, int failAt = -1) : picture_(picture), failAt_(failAt) {}
    bool NextRow(std::uint8_t* bgr) override {
        const BitmapInfoHeader* h = DibHeader(picture_);
        if (next_ >= h->height || next_ == failAt_) {
            ++refused_;
            return false;
        }
        const std::size_t stride = static_cast<std::size_t>(DibRowStride(24, h->width));
        std::memcpy(bgr, DibPixels(picture_.Data()) + stride * (h->height - 1 - next_),
                    static_cast<std::size_t>(h->width) * 3);
        ++next_;
        return true;
    }
    int given() const { return next_; }
    int refused() const { return refused_; }

  private:
    const DibHandle& picture_;
    int failAt_;
    int next_ = 0;
    int refused_ = 0;
};

// A 24-bit picture whose every pixel differs from its neighbours.
DibHandle Varied(int width, int height) {
    DibHandle dib = DibCreate(width, height, 24);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            SetPixel(dib, x, y,
                     Rgb(static_cast<std::uint8_t>(x * 37 + y * 11), static_cast<std::uint8_t>(x * y + 5),
                         static_cast<std::uint8_t>(200 - x * 3 + y * 29)));
    return dib;
}

TEST(ResizeRowsToFrame, MakesTheFrameOfResizeToFrameFromRowsAskedForOnceInOrder) {
    struct Case {
        int width, height, frameWidth, frameHeight, mode;
    } cases[] = {
        {61, 47, 20, 20, kResizeLetterbox}, {61, 47, 20, 20, kResizeFit}, {61, 47, 17, 31, kResizeStretch},
        {40, 90, 30, 20, kResizeLetterbox}, {13, 9, 40, 30, kResizeFit},  // enlarged
        {300, 2, 50, 50, kResizeLetterbox}, {7, 7, 7, 7, kResizeStretch}, // one row of taps
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " into " << c.frameWidth << "x"
                                        << c.frameHeight << " mode " << c.mode);
        const DibHandle picture = Varied(c.width, c.height);
        const RgbQuad bars{10, 20, 30, 0};
        const DibHandle whole = ResizeToFrame(picture, c.frameWidth, c.frameHeight, c.mode, &bars, 0);
        PictureRows rows(picture);
        const DibHandle streamed =
            ResizeRowsToFrame(rows, c.width, c.height, c.frameWidth, c.frameHeight, c.mode, &bars);
        ASSERT_TRUE(whole);
        ASSERT_TRUE(streamed);
        ASSERT_EQ(whole.Size(), streamed.Size());
        EXPECT_EQ(std::memcmp(whole.Data(), streamed.Data(), whole.Size()), 0);
        EXPECT_LE(rows.given(), c.height);
        EXPECT_EQ(rows.refused(), 0);
    }
}

TEST(ResizeRowsToFrame, NullWhenARowCannotBeHad) {
    const DibHandle picture = Varied(64, 48);
    for (int failAt : {0, 20, 47}) {
        PictureRows rows(picture, failAt);
        EXPECT_FALSE(ResizeRowsToFrame(rows, 64, 48, 16, 12, kResizeFit, nullptr)) << failAt;
        // Nothing is asked for after the failure.
        EXPECT_EQ(rows.refused(), 1);
    }
    PictureRows rows(picture);
    EXPECT_FALSE(ResizeRowsToFrame(rows, 0, 48, 16, 12, kResizeFit, nullptr));
    EXPECT_FALSE(ResizeRowsToFrame(rows, 64, 48, 0, 12, kResizeFit, nullptr));
    EXPECT_EQ(rows.given(), 0);
}

} // namespace
