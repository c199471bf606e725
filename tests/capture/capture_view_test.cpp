// The capture view and its document without the desktop program: the preview, recording,
// dragging, Select area and "Save frame As...". The program's window around them is tested in
// tests/app.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QTemporaryDir>
#include <QTest>
#include <chrono>
#include <cstring>
#include <vector>

#include "CaptureViewHost.h"
#include "capture/SyntheticScreen.h"
#include "capture/ui/AreaSelectOverlay.h"
#include "capture/ui/CTessaplumeDoc.h"
#include "capture/ui/CTessaplumeView.h"
#include "imagefile/PngFile.h"
#include "support/GuiTestSupport.h"

namespace {

class CaptureViewTest : public testing::Test {
  protected:
    void SetUp() override {
        auto screen = std::make_unique<SyntheticScreen>(1200, 900);
        this->screen = screen.get();
        host = std::make_unique<CaptureViewHost>(std::move(screen), folder.path().toStdString());
        view = host->view.get();
        doc = host->document.get();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view));
        host->settings.BaseFileName = "Frame-%04d.png";
        host->settings.SaveFileType = 2;
    }
    void TearDown() override { host.reset(); }
    QString Status() const { return host->status; }
    // The frame files (the recording's timing file is left out).
    QStringList Files() const {
        doc->Recorder().Flush();
        return QDir(folder.path()).entryList({"*.png", "*.jpg", "*.bmp"}, QDir::Files, QDir::Name);
    }
    // Gives every pixel of the screen a colour of its own.
    void PaintDistinctPixels() {
        for (int y = 0; y < screen->Height(); ++y)
            for (int x = 0; x < screen->Width(); ++x)
                screen->SetPixel(x, y, static_cast<std::uint32_t>(x << 12 | y));
    }
    // The top-left pixel of the last kept frame (rows are stored bottom-up).
    std::uint32_t StoredTopLeft() {
        const DibHandle* stored = doc->Recorder().StoredFrame();
        if (stored == nullptr)
            return 0xFFFFFFFF;
        const BitmapInfoHeader* h = DibHeader(*stored);
        std::uint32_t p;
        std::memcpy(&p, DibPixels(stored->Data()) + static_cast<std::size_t>(h->height - 1) * h->width * 4,
                    4);
        return p & 0xFFFFFF;
    }

    QTemporaryDir folder;
    SyntheticScreen* screen = nullptr;
    std::unique_ptr<CaptureViewHost> host;
    CTessaplumeView* view = nullptr;
    CTessaplumeDoc* doc = nullptr;
};

TEST_F(CaptureViewTest, ResizeKeepsTheCornerAndReportsTheSize) {
    view->resize(640, 480);
    EXPECT_EQ(view->CaptureRect, (CaptureRect{400, 300, 1040, 780}));
    EXPECT_EQ(Status(), "Capture rectangle = 640 x 480");
}

TEST_F(CaptureViewTest, StaticScreenWritesOneFileAfterStartThenOnlyChanges) {
    PaintDistinctPixels();
    view->Tick(); // kept, not written
    view->OnCaptureStartStop();
    for (int i = 0; i < 3; ++i)
        view->Tick();
    EXPECT_EQ(Files(), QStringList{"Frame-0000.png"});
    EXPECT_EQ(Status(), "Saving frame '" + folder.path() + "/Frame-0000.png'...");

    screen->SetPixel(view->CaptureRect.left + 3, view->CaptureRect.top + 2, 0xFFFFFF);
    view->Tick();
    view->Tick();
    EXPECT_EQ(Files(), (QStringList{"Frame-0000.png", "Frame-0001.png"}));
    // The desktop program's recordings have their timing file too.
    view->OnCaptureStartStop();
    QFile timing(folder.path() + "/Frame.timing");
    ASSERT_TRUE(timing.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(timing.readAll()).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 4);
    EXPECT_TRUE(lines[1].endsWith("\tFrame-0000.png")) << lines[1].toStdString();
    EXPECT_TRUE(lines[2].endsWith("\tFrame-0001.png")) << lines[2].toStdString();
    EXPECT_TRUE(lines[3].startsWith("end\t")) << lines[3].toStdString();

    DibHandle written = ReadPngFile((folder.path() + "/Frame-0001.png").toStdString());
    ASSERT_TRUE(written);
    EXPECT_EQ(DibHeader(written)->width, view->width());
    EXPECT_EQ(DibHeader(written)->height, view->height());
}

TEST_F(CaptureViewTest, TransposeSwapsTheShownHalvesButNotTheFrames) {
    host->settings.Transpose = 1;
    host->settings.CaptureIfDifferent = 0;
    view->resize(101, 40);
    PaintDistinctPixels();
    view->OnCaptureStartStop();
    view->Tick();
    const QImage shown = view->grab().toImage();
    const CaptureRect r = view->CaptureRect;
    for (int y : {0, 39}) {
        for (int x : {0, 49, 50, 99}) {
            SCOPED_TRACE(testing::Message() << x << "," << y);
            const int source = x < 50 ? x + 50 : x - 50;
            EXPECT_EQ(shown.pixel(x, y) & 0xFFFFFF, screen->Pixel(r.left + source, r.top + y));
        }
    }
    // The recorded frame is the grab as it is: its top-left pixel is the screen's.
    EXPECT_EQ(StoredTopLeft(), screen->Pixel(r.left, r.top));
}

TEST_F(CaptureViewTest, DragMovesTheRectangleAndHandsNoFrameOnUntilRelease) {
    host->settings.CaptureIfDifferent = 0;
    PaintDistinctPixels();
    view->OnCaptureStartStop();
    view->Tick();
    const CaptureRect start = view->CaptureRect;
    QTest::mousePress(view, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_FALSE(view->IsRecording());
    EXPECT_EQ(Status(), "Saving stopped");

    QTest::mouseMove(view, QPoint(30, 25));
    EXPECT_EQ(view->FocusRect, view->CaptureRect);
    EXPECT_NE(view->CaptureRect, start);
    view->Tick();
    EXPECT_EQ(StoredTopLeft(), screen->Pixel(start.left, start.top));

    QTest::mouseRelease(view, Qt::LeftButton, {}, QPoint(40, 35));
    const QPoint released = view->mapToGlobal(QPoint(40, 35));
    EXPECT_EQ(view->CaptureRect.left, released.x() - 10);
    EXPECT_EQ(view->CaptureRect.top, released.y() - 10);
    EXPECT_EQ(view->CaptureRect.Width(), view->width());
    view->Tick();
    EXPECT_EQ(StoredTopLeft(), screen->Pixel(view->CaptureRect.left, view->CaptureRect.top));
    // The press ended the recording: nothing was written after it.
    EXPECT_EQ(Files().size(), 1u);
}

// During a drag the rectangle is outlined on the screen by a window of its own where windows can
// be placed; on Wayland they cannot, and the view draws a dotted outline along its own edge (its
// picture is the rectangle's content). Run here on Qt's offscreen platform and, by the
// wayland_outline entry, as a native client of a headless sway session.
TEST_F(CaptureViewTest, DragOutlineIsAWindowOrOnWaylandTheViewsDottedEdge) {
    const bool wayland = QGuiApplication::platformName().startsWith("wayland");
    constexpr std::uint32_t kScreen = 0x336699;
    screen->Fill(kScreen);
    QTest::mousePress(view, Qt::LeftButton, {}, QPoint(10, 10));
    QTest::mouseMove(view, QPoint(30, 25));
    ASSERT_EQ(view->FocusRect, view->CaptureRect);
    int outlineWindows = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        outlineWindows += w != view && w->isVisible() && w->inherits("OutlineOverlay");
    EXPECT_EQ(outlineWindows, wayland ? 0 : 1);

    // Read as the desktop shows it: where the window's own pixels are not opaque the desktop
    // would show through (a Wayland window's buffer has an alpha channel, the offscreen one not).
    const QImage shown = view->grab().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_GT(shown.width(), 4);
    int dots[2] = {0, 0}; // black and white pixels along the top and left edges
    int other = 0;
    auto edge = [&](int x, int y) {
        const std::uint32_t p = shown.pixel(x, y) & 0xFFFFFF;
        dots[0] += p == 0;
        dots[1] += p == 0xFFFFFF;
        other += p != 0 && p != 0xFFFFFF;
    };
    for (int x = 0; x < shown.width(); ++x)
        edge(x, 0);
    for (int y = 1; y < shown.height(); ++y)
        edge(0, y);
    if (wayland) {
        EXPECT_EQ(other, 0);
        EXPECT_GT(dots[0], 10);
        EXPECT_GT(dots[1], 10);
    } else {
        EXPECT_EQ(dots[0] + dots[1], 0);
    }
    // Inside the edge the picture is the rectangle's content, opaque.
    EXPECT_EQ(shown.pixel(shown.width() / 2, shown.height() / 2) & 0xFFFFFF, kScreen);
    QTest::mouseRelease(view, Qt::LeftButton, {}, QPoint(30, 25));
    EXPECT_EQ(view->FocusRect.Width(), 0);
}

// Select area shows the whole screen still, 1:1 from its corner and opaque, and the view tells
// the area drawn on it (the main window then makes it the capture rectangle). Run here and, by
// the wayland_select_area entry, as a native client of a headless sway session, where the window
// is a full-screen one and the picture is the stream's.
TEST_F(CaptureViewTest, SelectAreaShowsTheStillScreenAndTellsTheAreaDrawnOnIt) {
    const bool wayland = QGuiApplication::platformName().startsWith("wayland");
    PaintDistinctPixels(); // the fourth byte of every pixel stays 0, as in real grabs
    std::vector<CaptureRect> chosen;
    QObject::connect(view, &CTessaplumeView::AreaChosen, view,
                     [&chosen](const CaptureRect& area) { chosen.push_back(area); });
    view->OnSelectArea();
    AreaSelectOverlay* selector = view->AreaSelector();
    ASSERT_NE(selector, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(selector));
    screen->Fill(0); // still: later changes of the screen are not shown
    QTest::mousePress(selector, Qt::LeftButton, {}, QPoint(300, 200));
    QTest::mouseMove(selector, QPoint(120, 90));
    const QImage shown = selector->grab().toImage().convertToFormat(QImage::Format_RGB32);
    for (auto [x, y] : {std::pair{120, 90}, std::pair{150, 91}, std::pair{299, 199}}) {
        SCOPED_TRACE(testing::Message() << x << "," << y);
        EXPECT_EQ(shown.pixel(x, y) & 0xFFFFFF, static_cast<std::uint32_t>(x << 12 | y));
    }
    QTest::mouseRelease(selector, Qt::LeftButton, {}, QPoint(100, 80));
    EXPECT_TRUE(QTest::qWaitFor([this] { return view->AreaSelector() == nullptr; }));
    ASSERT_EQ(chosen.size(), 1u);
    EXPECT_EQ(chosen[0].left, 100);
    EXPECT_EQ(chosen[0].top, 80);
    if (!wayland)
        EXPECT_EQ(chosen[0], (CaptureRect{100, 80, 300, 200}));
}

TEST_F(CaptureViewTest, ASecondRecordingIntoTheSameFolderFollowsTheFirst) {
    PaintDistinctPixels();
    for (int recording = 0; recording < 2; ++recording) {
        view->OnCaptureStartStop();
        view->Tick();
        view->OnCaptureStartStop();
        host->settings.FrameCounter = 0; // as at the next start of the program
    }
    EXPECT_EQ(Files(), (QStringList{"Frame-0000.png", "Frame-0001.png"}));
}

TEST_F(CaptureViewTest, SaveFrameAsAsksBeforeReplacingTheNameItCompletes) {
    view->Tick();
    const QString existing = folder.path() + "/shot.png";
    {
        QFile file(existing);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("earlier");
    }
    for (bool replace : {false, true}) {
        SCOPED_TRACE(replace);
        QString question;
        // "shot" typed with the PNG filter: the dialog checks "shot", the program "shot.png".
        WhenModalOpens<QFileDialog>([&](QFileDialog* dialog) {
            WhenModalOpens<QMessageBox>([&](QMessageBox* box) {
                question = box->text();
                box->button(replace ? QMessageBox::Yes : QMessageBox::No)->click();
            });
            dialog->selectNameFilter("PNG pictures (*.png)");
            dialog->selectFile(folder.path() + "/shot");
            QMetaObject::invokeMethod(dialog, "accept");
        });
        doc->OnFileSaveAs(view);
        EXPECT_EQ(question, "'" + existing + "' already exists.\nDo you want to replace it?");
        QFile file(existing);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll().startsWith("earlier"), !replace);
    }
}

// A screen that fails while `failing` is set, as a lost or refusing server does.
class FailingScreen : public SyntheticScreen {
  public:
    using SyntheticScreen::SyntheticScreen;
    Result<const ScreenBitmap*> Grab(const CaptureRect& rect) override {
        ++grabs;
        if (failing)
            return kind == ErrorKind::NotReady ? NoPictureYet()
                                               : Error{"The X server refused to give the screen's pixels"};
        return SyntheticScreen::Grab(rect);
    }
    bool failing = true;
    ErrorKind kind = ErrorKind::Failed;
    int grabs = 0;
};

TEST(CaptureViewFailures, AFailedGrabIsReportedOnceAndTheNextGrabIsTried) {
    auto owned = std::make_unique<FailingScreen>(1200, 900);
    FailingScreen* screen = owned.get();
    QTemporaryDir folder;
    CaptureViewHost host(std::move(owned), folder.path().toStdString());
    host.settings.SaveFileType = 0;
    CTessaplumeView* view = host.view.get();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view));
    view->Tick();
    const int grabs = screen->grabs;
    EXPECT_EQ(host.status, "The X server refused to give the screen's pixels");
    host.status = "something else";
    view->Tick();
    EXPECT_EQ(host.status, "something else"); // not repeated at every tick
    view->OnCaptureStartStop();
    screen->failing = false;
    view->Tick();
    host.document->Recorder().Flush();
    EXPECT_EQ(QDir(folder.path()).entryList({"*.jpg"}, QDir::Files), QStringList{"Frame-0000.jpg"});
    EXPECT_EQ(screen->grabs, grabs + 2);
}

// A screen that never sends a picture (a stream whose node delivers nothing), run by the view's
// own timer: every tick comes back at once and the view paints black, the problem is told once
// its time is up, and a recording that was started ends with a message.
TEST(CaptureViewFailures, AScreenWithoutPicturesIsToldAfterFiveSecondsAndEndsTheRecording) {
    auto owned = std::make_unique<FailingScreen>(1200, 900);
    FailingScreen* screen = owned.get();
    screen->kind = ErrorKind::NotReady;
    QTemporaryDir folder;
    CaptureViewHost host(std::move(owned), folder.path().toStdString());
    CTessaplumeView* view = host.view.get();
    QString failure;
    QObject::connect(view, &CTessaplumeView::RecordingFailed, view,
                     [&](const QString& text) { failure = text; });
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view));
    view->OnCaptureStartStop();
    ASSERT_TRUE(host.document->IsRecording());
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !failure.isEmpty(); }, 8000));
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_GE(took, std::chrono::milliseconds(4900));
    EXPECT_LT(took, std::chrono::seconds(7));
    EXPECT_EQ(failure, "Recording stopped: No picture from the screen for 5 s");
    EXPECT_EQ(host.status, "No picture from the screen for 5 s");
    EXPECT_FALSE(host.document->IsRecording());
    // The timer kept its rate all along: no tick waited for the screen.
    EXPECT_GE(screen->grabs, 20);
    const QImage shown = view->grab().toImage();
    EXPECT_EQ(shown.pixel(shown.width() / 2, shown.height() / 2) & 0xFFFFFF, 0u);
}

} // namespace
