#include <gtest/gtest.h>

#include <cstring>

#include "image/PixelRows.h"

namespace {

// Each rule at the values where the rules part: its ends, the first steps and the top.
TEST(Widening, EachRuleGivesItsOwnLevels) {
    struct Case {
        Widening rule;
        const char* name;
        int levels[7]; // for v = 0, 1, 2, 3, 4, 30, 31
    } cases[] = {
        {Widening::Replicate, "replicate", {0, 8, 16, 24, 33, 247, 255}},
        {Widening::ShiftBy3, "shift by 3", {0, 8, 16, 24, 32, 240, 248}},
        {Widening::Rgb555Level, "JPEG writer's table", {0, 16, 24, 32, 40, 248, 255}},
        {Widening::Rounded, "rounded", {0, 8, 16, 25, 33, 247, 255}},
    };
    const int values[7] = {0, 1, 2, 3, 4, 30, 31};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (int i = 0; i < 7; ++i) {
            EXPECT_EQ(Widen(static_cast<std::uint32_t>(values[i]), 5, c.rule), c.levels[i])
                << "v " << values[i];
            // A whole 16-bit row through ExpandRow takes the same rule for all three fields.
            DibHandle dib = DibCreate(1, 1, 16);
            const auto w = static_cast<std::uint16_t>(values[i] << 10 | (31 - values[i]) << 5 | values[i]);
            std::memcpy(DibPixels(dib.Data()), &w, 2);
            std::uint8_t bgrx[4];
            ExpandRow(*ReadLayout(dib), 0, 0, 1, bgrx, c.rule);
            EXPECT_EQ(bgrx[0], c.levels[i]);
            EXPECT_EQ(bgrx[1], Widen(static_cast<std::uint32_t>(31 - values[i]), 5, c.rule));
            EXPECT_EQ(bgrx[2], c.levels[i]);
            EXPECT_EQ(bgrx[3], 0);
        }
    }
}

TEST(Widening, BitFieldMasksOfOtherWidths) {
    // 6-bit green of 5-6-5: replicate 63 -> 255, 1 -> 4, 32 -> 130; rounded 31 -> 125.
    const MaskField green(0x07E0);
    EXPECT_EQ(green.Extract(63u << 5), 255);
    EXPECT_EQ(green.Extract(1u << 5), 4);
    EXPECT_EQ(green.Extract(32u << 5), 130);
    EXPECT_EQ(green.Extract(32u << 5, Widening::Rounded), 130);
    EXPECT_EQ(green.Extract(31u << 5, Widening::Rounded), 125);
    // A 10-bit field keeps its top 8 bits (3 -> 0), but rounded scales it: 3 x 255 / 1023 -> 1.
    const MaskField wide(0x3FF);
    EXPECT_EQ(wide.Extract(0x3FF), 255);
    EXPECT_EQ(wide.Extract(0x3), 0);
    EXPECT_EQ(wide.Extract(0x3, Widening::Rounded), 1);
    EXPECT_EQ(wide.Extract(0x3FF, Widening::Rounded), 255);
    // A mask with a gap (bits 0 and 2) is scaled by its own largest value, 5.
    EXPECT_EQ(MaskField(0x5).Extract(0x5, Widening::Rounded), 255);
    EXPECT_EQ(MaskField(0x5).Extract(0x4, Widening::Rounded), 204);
    EXPECT_EQ(MaskField(0).Extract(0xFFFFFFFF), 0);
}

TEST(ReadLayout, RefusesBlocksShorterThanTheirRowsAndTopDownUnlessAsked) {
    DibHandle dib = DibCreate(3, 2, 24);
    ASSERT_TRUE(ReadLayout(dib));
    EXPECT_EQ(ReadLayout(dib)->stride, 12u);
    EXPECT_EQ(ReadLayout(dib)->StoredRow(0), 1);

    DibHandle shortBlock = DibCreate(3, 2, 24);
    DibHeader(shortBlock)->height = 3; // one row more than the block holds
    EXPECT_FALSE(ReadLayout(shortBlock));

    DibHeader(dib)->height = -2;
    EXPECT_FALSE(ReadLayout(dib));
    const auto topDown = ReadLayout(dib, RowOrder::Either);
    ASSERT_TRUE(topDown);
    EXPECT_EQ(topDown->height, 2);
    EXPECT_EQ(topDown->StoredRow(0), 0);
    DibHeader(dib)->height = INT32_MIN;
    EXPECT_FALSE(ReadLayout(dib, RowOrder::Either));
}

} // namespace
