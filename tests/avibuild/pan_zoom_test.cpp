// The pan and zoom of ">kbe": its window arithmetic and the frames it draws.

#include <climits>
#include <gtest/gtest.h>

#include "avibuild/PanZoom.h"
#include "image/Dib.h"

namespace {

PanZoomArgs Args(int x1, int y1, int w1, int d1, int r1, int x2, int y2, int w2, int d2, int r2, int count) {
    PanZoomArgs a;
    a.picture = "s.jps";
    a.x1 = x1, a.y1 = y1, a.w1 = w1, a.d1 = d1, a.r1 = r1;
    a.x2 = x2, a.y2 = y2, a.w2 = w2, a.d2 = d2, a.r2 = r2;
    a.count = count;
    return a;
}

TEST(PanZoom, WindowKeepsHalfPictureWidthAndMovesUpFromTheBottom) {
    // Frame 1280 x 720, picture 2000 x 1000, ">kbe=s.jps|0,0,0,0,1|100,50,0,0,1|3".
    PanZoomPlan plan;
    ASSERT_TRUE(MakePanZoomPlan(Args(0, 0, 0, 0, 1, 100, 50, 0, 0, 1, 3), 2000, 1000, 1280, 720, plan));
    const int xs[] = {0, 50, 100};
    const int tops[] = {0 - 62, 25 - 75, 50 - 87};
    for (int step = 1; step <= 3; ++step) {
        SCOPED_TRACE(step);
        const PanZoomWindow w = PanZoomWindowAt(plan, step);
        EXPECT_EQ(w.w, 1000);
        EXPECT_EQ(w.h, 1125);
        EXPECT_EQ(w.x, xs[step - 1]);
        EXPECT_EQ(w.top, tops[step - 1]);
        EXPECT_EQ(w.copies, 1);
    }
}

TEST(PanZoom, WidthsGrowGeometricallyAndEndsAreRepeated) {
    // ">kbe=s.jps|0,0,400,0,25|0,0,800,0,25|5": 25 + 1 + 1 + 1 + 25 = 53 frames.
    PanZoomPlan plan;
    ASSERT_TRUE(MakePanZoomPlan(Args(0, 0, 400, 0, 25, 0, 0, 800, 0, 25, 5), 2000, 1000, 640, 480, plan));
    const int widths[] = {400, 476, 566, 673, 800};
    int frames = 0;
    for (int step = 1; step <= 5; ++step) {
        SCOPED_TRACE(step);
        const PanZoomWindow w = PanZoomWindowAt(plan, step);
        EXPECT_EQ(w.w, widths[step - 1]);
        frames += w.copies;
    }
    EXPECT_EQ(frames, 53);
}

TEST(PanZoom, IntegerStepsTruncateTowardZeroThenRaiseNegatives) {
    // x from 0 to -3 over N = 2: (-3 x 1) div 2 = -1, + 0.5 truncated gives 0; d from 5 to 0:
    // 5 + (-5 x 1) div 2 = 3; y from -7 to -7 stays -7, raised to -6.
    PanZoomPlan plan;
    ASSERT_TRUE(MakePanZoomPlan(Args(0, -7, 10, 5, 0, -3, -7, 10, 0, -2, 3), 100, 100, 100, 100, plan));
    const PanZoomWindow w = PanZoomWindowAt(plan, 2);
    EXPECT_EQ(w.x, 0);
    EXPECT_EQ(w.d, 3);
    EXPECT_EQ(w.top, -6);
    EXPECT_EQ(PanZoomWindowAt(plan, 1).copies, 1); // r1 = 0 counts as 1
    EXPECT_EQ(PanZoomWindowAt(plan, 3).copies, 1); // r2 = -2 counts as 1
}

TEST(PanZoom, LinesWithoutADefinedFrameSizeAreRefused) {
    PanZoomPlan plan;
    const PanZoomArgs one = Args(0, 0, 400, 0, 1, 0, 0, 800, 0, 1, 1);
    const PanZoomArgs five = Args(0, 0, 400, 0, 1, 0, 0, 800, 0, 1, 5);
    EXPECT_FALSE(MakePanZoomPlan(one, 2000, 1000, 640, 480, plan)) << "count 1";
    EXPECT_FALSE(MakePanZoomPlan(five, 2000, 1000, 0, 480, plan)) << "no frame width";
    EXPECT_FALSE(MakePanZoomPlan(five, 2000, 1000, 640, 0, plan)) << "no frame height";
    EXPECT_FALSE(MakePanZoomPlan(Args(0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 5), 1, 1, 640, 480, plan)) << "width 0";
    EXPECT_FALSE(MakePanZoomPlan(Args(0, 0, -4, 0, 1, 0, 0, 8, 0, 1, 5), 100, 100, 640, 480, plan))
        << "negative";
}

TEST(PanZoom, FrameShowsEachEyesWindowInItsHalf) {
    // A 4 x 2 side-by-side picture, top row "A B | C D", bottom row "E F | G H" (left eye A B /
    // E F, right eye C D / G H). The window x = 1, w = 1 on a 2 x 2 frame picks B (left) and D
    // (right) on top. d = -1 is raised to 0 like every negative step value and changes nothing;
    // d = -2 becomes -1 and moves the right eye's window to C.
    DibHandle picture = DibCreate(4, 2, 32);
    ASSERT_TRUE(picture);
    const std::uint8_t top[4] = {0xA0, 0xB0, 0xC0, 0xD0};
    const std::uint8_t bottom[4] = {0xE0, 0xF0, 0x10, 0x20};
    std::uint8_t* rows = DibPixels(picture.Data());
    for (int i = 0; i < 4; ++i) {
        rows[16 + 4 * i] = top[i]; // stored second: the top row
        rows[4 * i] = bottom[i];   // stored first: the bottom row
    }
    const struct {
        int d;
        std::uint8_t leftTop, rightTop, leftBottom, rightBottom;
    } cases[] = {{0, 0xB0, 0xD0, 0xF0, 0x20}, {-1, 0xB0, 0xD0, 0xF0, 0x20}, {-2, 0xB0, 0xC0, 0xF0, 0x10}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.d);
        PanZoomPlan plan;
        // FW 2, FH 2: q = 0.5, so a window 1 wide is 2 high.
        ASSERT_TRUE(MakePanZoomPlan(Args(1, 0, 1, c.d, 1, 1, 0, 1, c.d, 1, 2), 4, 2, 2, 2, plan));
        const PanZoomWindow window = PanZoomWindowAt(plan, 1);
        ASSERT_EQ(window.h, 2);
        const DibHandle frame = DrawPanZoomFrame(picture, plan, window);
        ASSERT_TRUE(frame);
        ASSERT_EQ(DibHeader(frame)->width, 2);
        ASSERT_EQ(DibHeader(frame)->height, 2);
        const std::uint8_t* f = DibPixels(frame.Data());
        EXPECT_EQ(f[8 + 0], c.leftTop);
        EXPECT_EQ(f[8 + 4], c.rightTop);
        EXPECT_EQ(f[0], c.leftBottom);
        EXPECT_EQ(f[4], c.rightBottom);
    }
}

TEST(PanZoom, WindowOutsideThePictureIsBlack) {
    DibHandle picture = DibCreate(4, 2, 24);
    ASSERT_TRUE(picture);
    std::fill_n(DibPixels(picture.Data()), 16, std::uint8_t{0xFF});
    for (const int x : {1000, INT_MAX - 1, INT_MAX}) {
        SCOPED_TRACE(x);
        PanZoomPlan plan;
        ASSERT_TRUE(MakePanZoomPlan(Args(x, 0, 1, 0, 1, x, 0, 1, 0, 1, 2), 4, 2, 3, 2, plan));
        const DibHandle frame = DrawPanZoomFrame(picture, plan, PanZoomWindowAt(plan, 1));
        ASSERT_TRUE(frame);
        const std::uint8_t* f = DibPixels(frame.Data());
        for (int i = 0; i < 2 * 3 * 4; ++i)
            ASSERT_EQ(f[i], 0) << i;
    }
}

} // namespace
