// The pointer's premultiplied picture blended over grabbed pixels.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "capture/PointerOverlay.h"

namespace {

// A 4 x 3 grab of the screen area at 10, 20, rows 20 bytes apart (4 bytes of padding), every
// pixel B G R X = 100, 150, 200, 0.
struct Grab {
    static constexpr std::size_t kStride = 20;
    std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(3 * kStride, 0xEE);
    Grab() {
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 4; ++x)
                std::memcpy(&bytes[y * kStride + x * 4], "\x64\x96\xC8\x00", 4);
    }
    std::uint32_t At(int x, int y) const {
        std::uint32_t p;
        std::memcpy(&p, &bytes[y * kStride + x * 4], 4);
        return p;
    }
};

TEST(PointerOverlay, PremultipliedPixelsAreBlendedWhereThePointerOverlapsTheArea) {
    // A 3 x 2 pointer whose top-left pixel lies one column left of the area and on its top
    // row: its left column falls outside and is left out.
    const std::uint32_t pointer[] = {
        0xFFFFFFFF, 0xFF000000, 0x00000000, // outside; opaque black; transparent
        0xFFFFFFFF, 0x80400000, 0x80102030, // outside; half-covering red 0x40; half grey-blue
    };
    Grab grab;
    BlendPointer(grab.bytes.data(), Grab::kStride, CaptureRect{10, 20, 14, 23},
                 PointerImage{9, 20, 3, 2, pointer});
    const std::uint32_t background = 0x00C89664;
    EXPECT_EQ(grab.At(0, 0), 0x00000000u); // opaque black replaces the pixel
    EXPECT_EQ(grab.At(1, 0), background);  // transparent
    // Half alpha (128) keeps round(c x 127 / 255) of each colour: 200 -> 100, 150 -> 75,
    // 100 -> 50; the pointer's colours are added.
    EXPECT_EQ(grab.At(0, 1), 0x00A44B32u); // red 0x40 + 100, green 0 + 75, blue 0 + 50
    EXPECT_EQ(grab.At(1, 1), 0x00746B62u); // 0x10 + 100, 0x20 + 75, 0x30 + 50
    // Every pixel right of the pointer or below it is as grabbed.
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 4; ++x) {
            if (x > 1 || y > 1) {
                EXPECT_EQ(grab.At(x, y), background) << x << "," << y;
            }
        }
    }
    EXPECT_EQ(grab.bytes[16], 0xEE); // the row padding is not written
}

TEST(PointerOverlay, PointerOutsideTheAreaChangesNothing) {
    const std::uint32_t pointer[] = {0xFF000000, 0xFF000000, 0xFF000000, 0xFF000000};
    for (const PointerImage& p : {PointerImage{8, 20, 2, 2, pointer}, PointerImage{14, 20, 2, 2, pointer},
                                  PointerImage{10, 18, 2, 2, pointer}, PointerImage{10, 23, 2, 2, pointer}}) {
        SCOPED_TRACE(std::to_string(p.left) + "," + std::to_string(p.top));
        Grab grab;
        const std::vector<std::uint8_t> before = grab.bytes;
        BlendPointer(grab.bytes.data(), Grab::kStride, CaptureRect{10, 20, 14, 23}, p);
        EXPECT_EQ(grab.bytes, before);
    }
}

} // namespace
