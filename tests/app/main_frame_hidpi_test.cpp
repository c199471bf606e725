// The main window at scale factor 2 (Qt's offscreen platform): an area chosen in device pixels is
// shown 1:1 in device pixels.

#include <gtest/gtest.h>

#include <QTest>

#include "app/CMainFrame.h"
#include "app/CTessaplumeApp.h"
#include "capture/SyntheticScreen.h"
#include "capture/ui/AreaSelectOverlay.h"
#include "capture/ui/CTessaplumeView.h"
#include "support/GuiTestSupport.h"

namespace {

TEST(MainFrameAtScale2, SelectedAreaIsShownOneToOneInDevicePixels) {
    ClearStoredSettings();
    ASSERT_TRUE(TheApp().InitInstance(std::make_unique<SyntheticScreen>(2400, 1800)));
    CMainFrame* frame = TheApp().MainFrame();
    CTessaplumeView* view = frame->GetView();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frame));
    ASSERT_EQ(view->devicePixelRatioF(), 2.0);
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
