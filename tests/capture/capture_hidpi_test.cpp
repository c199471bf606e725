// The capture view at scale factor 2 (Qt's offscreen platform): everything the user sees and
// records is in device pixels.

#include <gtest/gtest.h>

#include <QStatusBar>
#include <QTest>

#include "../app/GuiTestSupport.h"
#include "app/CMainFrame.h"
#include "app/CTessaplumeApp.h"
#include "capture/SyntheticScreen.h"
#include "capture/ui/AreaSelectOverlay.h"
#include "capture/ui/CTessaplumeDoc.h"
#include "capture/ui/CTessaplumeView.h"

namespace {

TEST(CaptureViewAtScale2, RectangleFramesPreviewAndDragAreInDevicePixels) {
    ClearStoredSettings();
    auto owned = std::make_unique<SyntheticScreen>(2400, 1800);
    SyntheticScreen* screen = owned.get();
    for (int y = 0; y < screen->Height(); ++y)
        for (int x = 0; x < screen->Width(); ++x)
            screen->SetPixel(x, y, static_cast<std::uint32_t>(x << 12 | y));
    ASSERT_TRUE(TheApp().InitInstance(std::move(owned)));
    CMainFrame* frame = TheApp().MainFrame();
    CTessaplumeView* view = frame->GetView();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frame));
    ASSERT_EQ(view->devicePixelRatioF(), 2.0);

    view->resize(300, 200);
    EXPECT_EQ(view->CaptureRect, (CaptureRect{400, 300, 1000, 700}));
    EXPECT_EQ(frame->statusBar()->currentMessage(), "Capture rectangle = 600 x 400");

    // The preview shows the grab 1:1 in device pixels, and the kept frame is the grab.
    view->Tick();
    const QImage shown = view->grab().toImage();
    ASSERT_EQ(shown.width(), 600);
    for (auto [x, y] : {std::pair{0, 0}, std::pair{1, 0}, std::pair{599, 1}, std::pair{301, 399}}) {
        SCOPED_TRACE(testing::Message() << x << "," << y);
        EXPECT_EQ(shown.pixel(x, y) & 0xFFFFFF, screen->Pixel(400 + x, 300 + y));
    }
    const BitmapInfoHeader* kept = DibHeader(*frame->GetDocument()->Recorder().StoredFrame());
    EXPECT_EQ(kept->width, 600);
    EXPECT_EQ(kept->height, 400);

    // The press point of the view shows, after the release, the screen point under the release.
    QTest::mousePress(view, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_EQ(view->DragOrigin, QPoint(20, 20));
    QTest::mouseMove(view, QPoint(30, 25));
    QTest::mouseRelease(view, Qt::LeftButton, {}, QPoint(40, 35));
    const QPoint released = view->mapToGlobal(QPoint(40, 35)) * 2; // the screen's origin is 0, 0
    EXPECT_EQ(view->CaptureRect.left, released.x() - 20);
    EXPECT_EQ(view->CaptureRect.top, released.y() - 20);
    EXPECT_EQ(view->CaptureRect.Width(), 600);
    TheApp().CloseMainFrame();
}

TEST(CaptureViewAtScale2, SelectAreaChoosesDevicePixelsAndTheViewShowsThem1To1) {
    ClearStoredSettings();
    ASSERT_TRUE(TheApp().InitInstance(std::make_unique<SyntheticScreen>(2400, 1800)));
    CMainFrame* frame = TheApp().MainFrame();
    CTessaplumeView* view = frame->GetView();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frame));
    view->OnSelectArea();
    AreaSelectOverlay* selector = view->AreaSelector();
    ASSERT_NE(selector, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(selector));
    // Points 50, 30 to 151, 81 are device pixels 100, 60 to 302, 162.
    QTest::mousePress(selector, Qt::LeftButton, {}, QPoint(151, 81));
    QTest::mouseMove(selector, QPoint(90, 50));
    QTest::mouseRelease(selector, Qt::LeftButton, {}, QPoint(50, 30));
    EXPECT_TRUE(QTest::qWaitFor([view] { return view->AreaSelector() == nullptr; }));
    EXPECT_EQ(view->CaptureRect, (CaptureRect{100, 60, 302, 162}));
    EXPECT_EQ(view->DeviceSize(), QSize(202, 102));
    TheApp().CloseMainFrame();
}

} // namespace
