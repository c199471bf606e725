/*
 * Tests the geometry behind picking a capture area, with no window involved. ChosenArea turns a
 * press and a release in device pixels into a rectangle clamped to one screen, or into no area at
 * all. DevicePointAt turns window points into device pixels on a screen with a given origin.
 * FittingArea lowers an area to the room a view leaves. The cases sit in tables, and each one is
 * named by SCOPED_TRACE so a failure shows which case it was.
 */
#include <gtest/gtest.h>

#include <optional>

#include "capture/AreaSelection.h"

// Failures show rectangles as numbers; found by argument lookup, so outside the unnamed namespace.
void PrintTo(const CaptureRect& r, std::ostream* out) {
    *out << FormatCaptureRect(r);
}

namespace {

TEST(AreaSelection, DragsInEveryDirectionAreClampedAndShowable) {
    const CaptureRect screen{0, 0, 1280, 1024};
    const CaptureRect area{100, 60, 300, 250};
    struct Case {
        const char* name;
        DevicePoint press, release;
        double ratio;
        // An empty expected value means no area is chosen. The table shows this for a click, for a
        // drag wholly off the screen, and for a drag with a side of 3 pixels, while 4 is accepted.
        // At ratio 2 the 101 x 51 drag of "odd sizes" comes back as 100 x 50, kept at the smaller
        // corner. At ratio 3 a side of 5 is refused.
        std::optional<CaptureRect> expected;
    } cases[] = {
        {"down right", {100, 60}, {300, 250}, 1, area},
        {"up left", {300, 250}, {100, 60}, 1, area},
        {"up right", {100, 250}, {300, 60}, 1, area},
        {"down left", {300, 60}, {100, 250}, 1, area},
        {"beyond the right and top edges", {1200, 900}, {1500, -40}, 1, CaptureRect{1200, 0, 1280, 900}},
        {"from beyond the top-left corner", {-10, -30}, {50, 70}, 1, CaptureRect{0, 0, 50, 70}},
        {"wholly beyond the screen", {1300, 10}, {1400, 100}, 1, std::nullopt},
        {"a click", {5, 7}, {5, 7}, 1, std::nullopt},
        {"one side too short", {10, 10}, {13, 200}, 1, std::nullopt},
        {"just wide enough", {10, 10}, {14, 200}, 1, CaptureRect{10, 10, 14, 200}},
        {"odd sizes at scale 2", {21, 20}, {122, 71}, 2, CaptureRect{21, 20, 121, 70}},
        {"even sizes at scale 2", {122, 71}, {22, 21}, 2, CaptureRect{22, 21, 122, 71}},
        {"scale 1.5 keeps 300 and lowers 100", {0, 0}, {300, 100}, 1.5, CaptureRect{0, 0, 300, 99}},
        {"too short once showable at scale 3", {0, 0}, {5, 100}, 3, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ChosenArea(c.press, c.release, screen, c.ratio), c.expected);
    }
}

// The point is multiplied by the ratio and the fraction is dropped: 10.4 at 1.5 is 15.6 and gives
// 15, and 0.6 at 1.5 gives 0. The screen origin is then added, so 10 on the monitor at 1280 gives
// 1290.
TEST(AreaSelection, WindowPointsBecomeScreenPixels) {
    struct Case {
        double x, y, ratio;
        DevicePoint origin, expected;
    } cases[] = {
        {300, 250, 1, {0, 0}, {300, 250}},
        {50.5, 20.25, 2, {0, 0}, {101, 40}},
        {10.4, 0.6, 1.5, {0, 0}, {15, 0}},
        {29 / 1.1, 41 / 1.1, 1.1, {0, 0}, {29, 41}}, // device positions divided by the ratio
        {10, 20, 1, {1280, 0}, {1290, 20}},          // a second monitor right of the first
        {-0.5, 3, 2, {0, 0}, {-1, 6}},               // left of the window: clamped later, by the screen
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " at " << c.ratio);
        EXPECT_EQ(DevicePointAt(c.x, c.y, c.ratio, c.origin), c.expected);
    }
}

// The press at window x -40 becomes device x 1240, which lies left of the second monitor, so the
// area's left is clamped to that monitor's edge at 1280.
TEST(AreaSelection, ASecondMonitorsAreaStaysOnIt) {
    const CaptureRect second{1280, 0, 2560, 1024};
    const DevicePoint press = DevicePointAt(-40, 10, 1, {1280, 0});
    EXPECT_EQ(ChosenArea(press, {1400, 300}, second, 1), (CaptureRect{1280, 10, 1400, 300}));
}

// The screen at scale 2 leaves a view of 960 x 468 units (1920 x 936 pixels) once the bars have
// their room: larger areas are lowered to that, keeping their corner, smaller ones stay.
TEST(AreaSelection, AnAreaLargerThanTheRoomIsLoweredToWhatFits) {
    struct Case {
        const char* name;
        CaptureRect area;
        double ratio;
        int roomWidth, roomHeight;
        CaptureRect expected;
    } cases[] = {
        {"the whole screen at scale 2", {0, 0, 1920, 1080}, 2, 960, 468, {0, 0, 1920, 936}},
        {"only too tall", {100, 50, 700, 1050}, 2, 960, 468, {100, 50, 700, 986}},
        {"fits as it is", {100, 50, 400, 250}, 2, 960, 468, {100, 50, 400, 250}},
        {"fits, but odd at scale 2", {100, 50, 401, 251}, 2, 960, 468, {100, 50, 400, 250}},
        {"at scale 1", {10, 20, 1930, 1100}, 1, 1900, 1000, {10, 20, 1910, 1020}},
        {"a room product a hair below its whole number", {0, 0, 200, 200}, 1.4, 45, 45, {0, 0, 63, 63}},
        {"no room at all", {5, 5, 300, 200}, 1, -20, 0, {5, 5, 5, 5}},
    };
    // The room is multiplied by the ratio and the area's corner is kept. In "only too tall", 468
    // units at ratio 2 is 936 pixels, and 50 + 936 gives the bottom edge 986. Negative room gives
    // an empty rectangle at the corner. At ratio 1.4 a room of 45 must give 63, not 62.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FittingArea(c.area, c.ratio, c.roomWidth, c.roomHeight), c.expected);
    }
}

} // namespace
