/*
 * Checks the fixed anaglyph matrix entry by entry and by the colours it gives, then checks
 * matrices built from hue, saturation and scale by their effect on chosen colours. Apply packs a
 * colour in blue, green, red order with a guard fourth byte that ApplyColorMatrix must leave
 * alone. Built sets all three parameters before calling BuildColorMatrix.
 */
#include <gtest/gtest.h>

#include <array>

#include "image/ColorMatrix.h"

namespace {

struct Colour {
    int r, g, b;
};

Colour Apply(const ColorMatrix& m, Colour c) {
    // Blue comes first, matching the order the result is read back in.
    std::uint8_t bgr[4] = {static_cast<std::uint8_t>(c.b), static_cast<std::uint8_t>(c.g),
                           static_cast<std::uint8_t>(c.r), 0x5A};
    ApplyColorMatrix(m, bgr);
    EXPECT_EQ(bgr[3], 0x5A) << "the byte after the pixel must not be touched";
    return {bgr[2], bgr[1], bgr[0]};
}

ColorMatrix Built(int hue, int saturation, int scale) {
    ColorMatrix m;
    m.hueAngle = hue;
    m.saturation = saturation;
    m.scale = scale;
    BuildColorMatrix(m);
    return m;
}

TEST(ColorMatrix, AnaglyphMatrixHasTheStoredFixedPointValues) {
    // Row y holds what input channel y adds to each output channel, with 65536 as one: the red
    // column sums to 47411 + 15975 + 2149 = 65535, just under one.
    const std::int32_t expected[4][4] = {
        {47411, 8089, 8089, 0},
        {15975, 55296, 15975, 0},
        {2149, 2149, 41471, 0},
        {0, 0, 0, 65536},
    };
    const ColorMatrix& m = AnaglyphColorMatrix();
    EXPECT_EQ(m.saturation, -40);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(m.fixedMatrix[y][x], expected[y][x]) << "entry [" << y << "][" << x << "]";
}

TEST(ColorMatrix, AnaglyphMatrixAdjustsColours) {
    const struct {
        Colour in, out;
    } cases[] = {
        {{255, 255, 255}, {254, 254, 254}}, // each column sums to 65535 or 65534, truncated
        {{0, 0, 0}, {0, 0, 0}},
        {{255, 0, 0}, {184, 31, 31}},
        {{0, 255, 0}, {62, 215, 62}},
        {{0, 0, 255}, {8, 8, 161}},
        {{128, 128, 128}, {127, 127, 127}},
        {{200, 100, 50}, {170, 110, 80}},
    };
    // Each output is the weighted sum divided by 65536 and truncated: red 255 gives 255 × 47411 /
    // 65536 ≈ 184.5, so 184 red, and 255 × 8089 / 65536 ≈ 31.5, so 31 green and blue.
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.in.r << "," << c.in.g << "," << c.in.b);
        const Colour out = Apply(AnaglyphColorMatrix(), c.in);
        EXPECT_EQ(out.r, c.out.r);
        EXPECT_EQ(out.g, c.out.g);
        EXPECT_EQ(out.b, c.out.b);
    }
}

TEST(ColorMatrix, ParametersActAsNamed) {
    // Saturation -100 leaves only the weighted luminance: every colour becomes a grey.
    const ColorMatrix grey = Built(0, -100, 0);
    for (Colour c : {Colour{255, 0, 0}, Colour{10, 200, 30}, Colour{0, 0, 255}}) {
        const Colour out = Apply(grey, c);
        EXPECT_EQ(out.r, out.g);
        EXPECT_EQ(out.g, out.b);
    }
    EXPECT_EQ(Apply(grey, {0, 255, 0}).g, 155); // 0.6094 x 255, truncated

    // Scale 100 doubles every channel (up to the rounding of the rotations), then clamps.
    const Colour doubled = Apply(Built(0, 0, 100), {100, 50, 200});
    EXPECT_NEAR(doubled.r, 200, 1);
    EXPECT_NEAR(doubled.g, 100, 1);
    EXPECT_EQ(doubled.b, 255);

    // A third of a turn about the grey axis cycles the primaries: red -> green -> blue -> red.
    const ColorMatrix turned = Built(120, 0, 0);
    const Colour fromRed = Apply(turned, {255, 0, 0});
    const Colour fromGreen = Apply(turned, {0, 255, 0});
    const Colour fromBlue = Apply(turned, {0, 0, 255});
    EXPECT_NEAR(fromRed.g, 255, 1);
    EXPECT_NEAR(fromGreen.b, 255, 1);
    EXPECT_NEAR(fromBlue.r, 255, 1);
    // Each primary must land wholly on the next one, so every other channel stays at 0.
    EXPECT_EQ(fromRed.r + fromRed.b + fromGreen.r + fromGreen.g + fromBlue.g + fromBlue.b, 0);
}

TEST(ColorMatrix, LargeScalesClampInsteadOfWrapping) {
    // At scale 20000 a white channel would far exceed 255; it must clamp there rather than wrap to
    // a small value.
    const Colour out = Apply(Built(0, 0, 20000), {255, 255, 255});
    EXPECT_EQ(out.r, 255);
    EXPECT_EQ(out.g, 255);
    EXPECT_EQ(out.b, 255);
}

} // namespace
