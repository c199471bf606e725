#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "avibuild/BgrToYuv420.h"

namespace {

struct Bgr {
    int b, g, r;
};

// The full-range conversion in floating point, as the JPEG file format defines it.
double Luma(Bgr p) {
    return 0.299 * p.r + 0.587 * p.g + 0.114 * p.b;
}
double Cb(Bgr p) {
    return 128 - 0.168736 * p.r - 0.331264 * p.g + 0.5 * p.b;
}
double Cr(Bgr p) {
    return 128 + 0.5 * p.r - 0.418688 * p.g - 0.081312 * p.b;
}

// A 4 x 2 picture: two 2 x 2 blocks, each given as its top-left, top-right, bottom-left and
// bottom-right pixel, every pixel different so that a swapped row, column or channel shows.
struct Case {
    const char* name;
    Bgr block[2][4];
};

TEST(BgrToYuvj420, MatchesTheFullRangeConversionWithinOneStep) {
    const Case cases[] = {
        {"white and black",
         {{{255, 255, 255}, {255, 255, 255}, {255, 255, 255}, {255, 255, 255}},
          {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}}}},
        {"pure blue and pure red",
         {{{255, 0, 0}, {255, 0, 0}, {255, 0, 0}, {255, 0, 0}},
          {{0, 0, 255}, {0, 0, 255}, {0, 0, 255}, {0, 0, 255}}}},
        {"mixed blocks",
         {{{10, 200, 30}, {250, 5, 60}, {0, 128, 255}, {90, 90, 90}},
          {{1, 2, 3}, {200, 100, 50}, {255, 0, 255}, {40, 220, 130}}}},
    };
    for (const Case& c : cases) {
        for (int bytes : {3, 4}) {
            SCOPED_TRACE(testing::Message() << c.name << ", " << bytes << " bytes a pixel");
            // Stored bottom-up as a DIB: the top row is the second in memory, reached with a
            // negative stride. The fourth byte of 32-bit pixels is junk the conversion must ignore.
            const int stride = 4 * bytes + 4;
            std::vector<std::uint8_t> dib(2 * stride, 0xEE);
            for (int block = 0; block < 2; ++block)
                for (int i = 0; i < 4; ++i) {
                    const int x = 2 * block + i % 2, y = i / 2;
                    std::uint8_t* p = dib.data() + (1 - y) * stride + x * bytes;
                    p[0] = static_cast<std::uint8_t>(c.block[block][i].b);
                    p[1] = static_cast<std::uint8_t>(c.block[block][i].g);
                    p[2] = static_cast<std::uint8_t>(c.block[block][i].r);
                }
            std::uint8_t y[2][8] = {}, cb[2] = {}, cr[2] = {};
            std::uint8_t* const planes[3] = {&y[0][0], cb, cr};
            const int lineSizes[3] = {8, 2, 2};
            ASSERT_TRUE(BgrToYuvj420(dib.data() + stride, -stride, bytes, 4, 2, planes, lineSizes));
            for (int block = 0; block < 2; ++block) {
                double meanCb = 0, meanCr = 0;
                for (int i = 0; i < 4; ++i) {
                    const Bgr p = c.block[block][i];
                    EXPECT_NEAR(y[i / 2][2 * block + i % 2], Luma(p), 0.51) << "pixel " << i;
                    meanCb += Cb(p) / 4;
                    meanCr += Cr(p) / 4;
                }
                // Pure blue and pure red give 255.5, which saturates.
                EXPECT_NEAR(cb[block], std::min(meanCb, 255.0), 0.51) << "block " << block;
                EXPECT_NEAR(cr[block], std::min(meanCr, 255.0), 0.51) << "block " << block;
            }
            EXPECT_EQ(y[0][4], 0) << "nothing written past the row";
        }
    }
}

TEST(BgrToYuvj420, RefusesOddSizesAndOtherPixelSizes) {
    std::vector<std::uint8_t> pixels(64, 0);
    std::uint8_t plane[64] = {};
    std::uint8_t* const planes[3] = {plane, plane, plane};
    const int lineSizes[3] = {8, 4, 4};
    struct Refused {
        int width, height, bytes;
    };
    for (const Refused r : {Refused{3, 2, 4}, Refused{2, 3, 4}, Refused{0, 2, 4}, Refused{2, 2, 2}}) {
        SCOPED_TRACE(testing::Message() << r.width << " x " << r.height << ", " << r.bytes << " bytes");
        EXPECT_FALSE(BgrToYuvj420(pixels.data(), 16, r.bytes, r.width, r.height, planes, lineSizes));
    }
}

} // namespace
