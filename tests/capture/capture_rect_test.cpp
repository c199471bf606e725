/*
 * Tests the rectangle's text form and its arithmetic at the int limits. ParseCaptureRect reads
 * comma-separated pieces into a rectangle that already has values, and FormatCaptureRect writes a
 * form that reads back unchanged. Width, Offset, MoveTo and SetSize saturate at the int limits
 * instead of wrapping.
 */
#include <gtest/gtest.h>

#include "capture/CaptureRect.h"

namespace {

TEST(CaptureRectText, ParsesPiecesLikeTheStoredForm) {
    const CaptureRect before{1, 2, 3, 4};
    struct Case {
        const char* text;
        CaptureRect expected;
    } cases[] = {
        {"400, 300, 500, 300 )", {400, 300, 500, 300}},
        {"10,20", {10, 20, 3, 4}},
        {",,5,6,7", {5, 6, 7, 4}},
        {"a,b,c,d", {0, 0, 0, 0}},
        {"-7,+8, \t9x,12,99", {-7, 8, 9, 12}},
        {"", {1, 2, 3, 4}},
        {",,,", {1, 2, 3, 4}},
        {"99999999999,-99999999999,2147483647,-2147483648",
         {2147483647, -2147483647 - 1, 2147483647, -2147483647 - 1}},
    };
    // Every case starts from {1, 2, 3, 4}. An empty or missing piece keeps the earlier value, and
    // a fifth piece is ignored. A piece without digits sets 0, a number followed by other
    // characters ("9x") keeps its digits, and values outside the int range are clamped to its
    // limits.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        CaptureRect rect = before;
        ParseCaptureRect(c.text, rect);
        EXPECT_EQ(rect, c.expected);
    }
}

TEST(CaptureRectText, FormatReadsBack) {
    const CaptureRect rect{-12, 0, 1920, 1080};
    EXPECT_EQ(FormatCaptureRect(rect), "-12,0,1920,1080");
    CaptureRect back{};
    ParseCaptureRect(FormatCaptureRect(rect), back);
    EXPECT_EQ(back, rect);
}

// The full-range width would be 2^32 - 1, so it is capped at INT_MAX, and moving left from INT_MIN
// leaves the left edge where it is.
TEST(CaptureRectText, ExtremeRectanglesSaturateInsteadOfOverflowing) {
    CaptureRect rect{-2147483647 - 1, 0, 2147483647, 10};
    EXPECT_EQ(rect.Width(), 2147483647);
    rect.Offset(-1, 0);
    EXPECT_EQ(rect.left, -2147483647 - 1);
    rect = CaptureRect{10, 20, 30, 60};
    rect.MoveTo(-5, 7);
    EXPECT_EQ(rect, (CaptureRect{-5, 7, 15, 47}));
    rect.SetSize(640, 480);
    EXPECT_EQ(rect, (CaptureRect{-5, 7, 635, 487}));
}

TEST(CaptureRectText, StoredCornersNearTheIntLimitKeepTheViewSize) {
    constexpr int kMax = 2147483647, kMin = -2147483647 - 1;
    struct Case {
        CaptureRect stored;
        CaptureRect sized; // after SetSize(500, 400)
    } cases[] = {
        {{kMax - 10, kMax - 3, 0, 0}, {kMax - 500, kMax - 400, kMax, kMax}},
        {{kMax, 300, 0, 0}, {kMax - 500, 300, kMax, 700}},
        {{kMin, kMin, 0, 0}, {kMin, kMin, kMin + 500, kMin + 400}},
        {{400, 300, 500, 300}, {400, 300, 900, 700}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(FormatCaptureRect(c.stored));
        CaptureRect rect = c.stored;
        // Where left + 500 would pass kMax, the left edge is pulled back to kMax - 500 so the size
        // still fits. At kMin the rectangle grows to the right as usual.
        rect.SetSize(500, 400);
        EXPECT_EQ(rect, c.sized);
        // The move commands keep the size at the edge of the range and can bring it back.
        for (auto [dx, dy] :
             {std::pair{1, 1}, std::pair{-1, -1}, std::pair{kMax, kMax}, std::pair{kMin, kMin}}) {
            rect.Offset(dx, dy);
            EXPECT_EQ(rect.Width(), 500);
            EXPECT_EQ(rect.Height(), 400);
        }
    }
    // After SetSize the left edge is kMax - 500, so a move of -1 shifts both edges down by one.
    CaptureRect far{kMax - 10, kMax - 10, 0, 0};
    far.SetSize(500, 400);
    far.Offset(-1, -1);
    EXPECT_EQ(far, (CaptureRect{kMax - 501, kMax - 401, kMax - 1, kMax - 1}));
}

} // namespace
