// The capture view at scale factor 2 (Qt's offscreen platform): everything the user sees and
// records is in device pixels.

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QTest>
#include <vector>

#include "CaptureViewHost.h"
#include "capture/SyntheticScreen.h"
#include "capture/ui/AreaSelectOverlay.h"

namespace {

TEST(CaptureViewAtScale2, RectangleFramesPreviewAndDragAreInDevicePixels) {
    auto owned = std::make_unique<SyntheticScreen>(2400, 1800);
    SyntheticScreen* screen = owned.get();
    for (int y = 0; y < screen->Height(); ++y)
        for (int x = 0; x < screen->Width(); ++x)
            screen->SetPixel(x, y, static_cast<std::uint32_t>(x << 12 | y));
    QTemporaryDir folder;
    CaptureViewHost host(std::move(owned), folder.path().toStdString());
    CTessaplumeView* view = host.view.get();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view));
    ASSERT_EQ(view->devicePixelRatioF(), 2.0);

    view->resize(300, 200);
    EXPECT_EQ(view->CaptureRect, (CaptureRect{400, 300, 1000, 700}));
    EXPECT_EQ(host.status, "Capture rectangle = 600 x 400");

    // The preview shows the grab 1:1 in device pixels, and the kept frame is the grab.
    view->Tick();
    const QImage shown = view->grab().toImage();
    ASSERT_EQ(shown.width(), 600);
    for (auto [x, y] : {std::pair{0, 0}, std::pair{1, 0}, std::pair{599, 1}, std::pair{301, 399}}) {
        SCOPED_TRACE(testing::Message() << x << "," << y);
        EXPECT_EQ(shown.pixel(x, y) & 0xFFFFFF, screen->Pixel(400 + x, 300 + y));
    }
    const BitmapInfoHeader* kept = DibHeader(*host.document->Recorder().StoredFrame());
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
}

TEST(CaptureViewAtScale2, SelectAreaChoosesDevicePixels) {
    QTemporaryDir folder;
    CaptureViewHost host(std::make_unique<SyntheticScreen>(2400, 1800), folder.path().toStdString());
    CTessaplumeView* view = host.view.get();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view));
    std::vector<CaptureRect> chosen;
    QObject::connect(view, &CTessaplumeView::AreaChosen, view,
                     [&chosen](const CaptureRect& area) { chosen.push_back(area); });
    view->OnSelectArea();
    AreaSelectOverlay* selector = view->AreaSelector();
    ASSERT_NE(selector, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(selector));
    // Points 50, 30 to 151, 81 are device pixels 100, 60 to 302, 162.
    QTest::mousePress(selector, Qt::LeftButton, {}, QPoint(151, 81));
    QTest::mouseMove(selector, QPoint(90, 50));
    QTest::mouseRelease(selector, Qt::LeftButton, {}, QPoint(50, 30));
    EXPECT_TRUE(QTest::qWaitFor([view] { return view->AreaSelector() == nullptr; }));
    EXPECT_EQ(chosen, std::vector<CaptureRect>{(CaptureRect{100, 60, 302, 162})});
}

} // namespace
