#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <cstring>

#include "../app/GuiTestSupport.h"
#include "app/CMainFrame.h"
#include "app/CTessaplumeApp.h"
#include "app/Commands.h"
#include "capture/SyntheticScreen.h"
#include "capture/ui/AreaSelectOverlay.h"
#include "capture/ui/CSetupDlg.h"
#include "capture/ui/CTessaplumeDoc.h"
#include "capture/ui/CTessaplumeView.h"
#include "imagefile/PngFile.h"

namespace {

class CaptureViewTest : public testing::Test {
  protected:
    void SetUp() override {
        ClearStoredSettings();
        auto screen = std::make_unique<SyntheticScreen>(1200, 900);
        this->screen = screen.get();
        ASSERT_TRUE(TheApp().InitInstance(std::move(screen)));
        frame = TheApp().MainFrame();
        view = frame->GetView();
        doc = frame->GetDocument();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(frame));
        TheApp().OutputFolder = folder.path().toStdString();
        TheApp().BaseFileName = "Frame-%04d.png";
        TheApp().SaveFileType = 2;
    }
    void TearDown() override { TheApp().CloseMainFrame(); }
    QString Status() const { return frame->statusBar()->currentMessage(); }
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
    CMainFrame* frame = nullptr;
    CTessaplumeView* view = nullptr;
    CTessaplumeDoc* doc = nullptr;
};

TEST_F(CaptureViewTest, StartsAtTheStoredPositionWithTheSizeOfTheView) {
    EXPECT_EQ(view->CaptureRect.left, 400);
    EXPECT_EQ(view->CaptureRect.top, 300);
    EXPECT_EQ(view->CaptureRect.Width(), view->width());
    EXPECT_EQ(view->CaptureRect.Height(), view->height());
    EXPECT_EQ(view->TimerInterval(), 200);
}

TEST_F(CaptureViewTest, ResizeKeepsTheCornerAndReportsTheSize) {
    view->resize(640, 480);
    EXPECT_EQ(view->CaptureRect, (CaptureRect{400, 300, 1040, 780}));
    EXPECT_EQ(Status(), "Capture rectangle = 640 x 480");
}

TEST_F(CaptureViewTest, ControlArrowsMoveOnePixelEach) {
    frame->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(frame));
    const CaptureRect start = view->CaptureRect;
    for (int i = 0; i < 4; ++i)
        QTest::keyClick(frame, Qt::Key_Left, Qt::ControlModifier);
    QTest::keyClick(frame, Qt::Key_Down, Qt::ControlModifier);
    QTest::keyClick(frame, Qt::Key_Up, Qt::ControlModifier);
    QTest::keyClick(frame, Qt::Key_Up, Qt::ControlModifier);
    QTest::keyClick(frame, Qt::Key_Right, Qt::ControlModifier);
    CaptureRect expected = start;
    expected.Offset(-3, -1);
    EXPECT_EQ(view->CaptureRect, expected);
}

TEST_F(CaptureViewTest, StaticScreenWritesOneFileAfterStartThenOnlyChanges) {
    PaintDistinctPixels();
    view->repaint(); // kept, not written
    frame->Action(ID_CAPTURE_STARTSTOP)->trigger();
    for (int i = 0; i < 3; ++i)
        view->repaint();
    EXPECT_EQ(Files(), QStringList{"Frame-0000.png"});
    EXPECT_EQ(Status(), "Saving frame '" + folder.path() + "/Frame-0000.png'...");

    screen->SetPixel(view->CaptureRect.left + 3, view->CaptureRect.top + 2, 0xFFFFFF);
    view->repaint();
    view->repaint();
    EXPECT_EQ(Files(), (QStringList{"Frame-0000.png", "Frame-0001.png"}));
    // The desktop program's recordings have their timing file too.
    frame->Action(ID_CAPTURE_STARTSTOP)->trigger();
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
    TheApp().Transpose = 1;
    TheApp().CaptureIfDifferent = 0;
    view->resize(101, 40);
    PaintDistinctPixels();
    frame->Action(ID_CAPTURE_STARTSTOP)->trigger();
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
    TheApp().CaptureIfDifferent = 0;
    PaintDistinctPixels();
    frame->Action(ID_CAPTURE_STARTSTOP)->trigger();
    view->repaint();
    const CaptureRect start = view->CaptureRect;
    QTest::mousePress(view, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_EQ(frame->windowTitle(), "Tessaplume <inactive>");
    EXPECT_EQ(Status(), "Saving stopped");

    QTest::mouseMove(view, QPoint(30, 25));
    EXPECT_EQ(view->FocusRect, view->CaptureRect);
    EXPECT_NE(view->CaptureRect, start);
    view->repaint();
    EXPECT_EQ(StoredTopLeft(), screen->Pixel(start.left, start.top));

    QTest::mouseRelease(view, Qt::LeftButton, {}, QPoint(40, 35));
    const QPoint released = view->mapToGlobal(QPoint(40, 35));
    EXPECT_EQ(view->CaptureRect.left, released.x() - 10);
    EXPECT_EQ(view->CaptureRect.top, released.y() - 10);
    EXPECT_EQ(view->CaptureRect.Width(), view->width());
    view->repaint();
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
        outlineWindows += w != frame && w->isVisible() && w->inherits("OutlineOverlay");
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

// Select area shows the whole screen still, 1:1 from its corner and opaque, and the area drawn
// on it becomes the capture rectangle. Run here and, by the wayland_select_area entry, as a
// native client of a headless sway session, where the window is a full-screen one and the
// picture is the stream's. There only the corner is checked at once: the compositor's answer to
// the new window size comes later, and the next test waits for it.
TEST_F(CaptureViewTest, SelectAreaShowsTheStillScreenAndTheAreaDrawnOnItIsCaptured) {
    const bool wayland = QGuiApplication::platformName().startsWith("wayland");
    PaintDistinctPixels(); // the fourth byte of every pixel stays 0, as in real grabs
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
    EXPECT_EQ(view->CaptureRect.left, 100);
    EXPECT_EQ(view->CaptureRect.top, 80);
    if (!wayland) {
        EXPECT_EQ(view->CaptureRect, (CaptureRect{100, 80, 300, 200}));
        EXPECT_EQ(view->DeviceSize(), QSize(200, 120));
    }
}

// Long enough for a desktop's answers to a new window size to arrive, and to be answered: the
// size checked after it is the one that stays.
void WaitForTheDesktopsAnswer() {
    QTest::qWait(4500);
}

// Select area and a typed Setup area set the capture size, and the frames have it. Run here
// and, by the wayland_capture_size entry, as a native client of a headless sway session, where
// the compositor refocuses the main window as the other window closes and sends with that the
// size it knew before.
TEST_F(CaptureViewTest, SelectAreaAndATypedSetupAreaSetTheCaptureSize) {
    const QSize wanted(300, 200);
    view->OnSelectArea();
    AreaSelectOverlay* selector = view->AreaSelector();
    ASSERT_NE(selector, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowActive(selector, 10000));
    QTest::mousePress(selector, Qt::LeftButton, {}, QPoint(100, 80));
    QTest::mouseMove(selector, QPoint(250, 200));
    // A frame of the main window just handed over, as the preview timer does: on Wayland the
    // window then waits for the compositor's go-ahead before it paints at the new size, and the
    // compositor's configure for the returning focus comes first.
    view->repaint();
    QTest::mouseRelease(selector, Qt::LeftButton, {}, QPoint(400, 280));
    EXPECT_TRUE(QTest::qWaitFor([this] { return view->AreaSelector() == nullptr; }));
    WaitForTheDesktopsAnswer();
    EXPECT_EQ(view->DeviceSize(), wanted);
    EXPECT_EQ(view->CaptureRect, (CaptureRect{100, 80, 400, 280}));
    EXPECT_EQ(Status(), "Capture rectangle = 300 x 200");

    frame->Action(ID_CAPTURE_STARTSTOP)->trigger();
    view->repaint();
    frame->Action(ID_CAPTURE_STARTSTOP)->trigger();
    ASSERT_EQ(Files(), QStringList{"Frame-0000.png"});
    EXPECT_EQ(QImage(folder.filePath("Frame-0000.png")).size(), wanted);

    // Another size first (a plain resize would not do: on Wayland the configure that comes as
    // the dialog takes the focus would undo it), then the same size typed in Setup.
    frame->ShowCaptureArea({0, 0, 400, 250});
    WaitForTheDesktopsAnswer();
    ASSERT_EQ(view->DeviceSize(), QSize(400, 250));
    WhenModalOpens<CSetupDlg>([this](CSetupDlg* d) {
        // Accepted once the dialog has the focus, so that its close hands the focus back.
        QTest::qWaitForWindowActive(d, 10000);
        d->findChild<QLineEdit*>("areaX")->setText("30");
        d->findChild<QLineEdit*>("areaY")->setText("40");
        d->findChild<QLineEdit*>("areaWidth")->setText("300");
        d->findChild<QLineEdit*>("areaHeight")->setText("200");
        frame->GetView()->repaint();
        d->accept();
    });
    frame->OnSetup();
    WaitForTheDesktopsAnswer();
    EXPECT_EQ(view->DeviceSize(), wanted);
    EXPECT_EQ(view->CaptureRect, (CaptureRect{30, 40, 330, 240}));
    EXPECT_EQ(Status(), "Capture rectangle = 300 x 200");
}

// An area larger than the screen leaves room for is lowered until the whole window, bars
// included, fits the screen. Run here (800 x 600) and, by the wayland_capture_fit entry, on a
// headless sway output of 1920 x 1080 pixels at scale 2.
TEST_F(CaptureViewTest, AnAreaLargerThanTheScreenIsLoweredUntilTheWindowFits) {
    const QRect room = frame->screen()->availableGeometry();
    const qreal ratio = view->devicePixelRatioF();
    const QSize bars = frame->frameGeometry().size() - view->size();
    frame->ShowCaptureArea({0, 0, 4000, 3000});
    WaitForTheDesktopsAnswer();
    EXPECT_EQ(frame->frameGeometry().size(), room.size());
    // Where a window places itself (not on Wayland), it moved back onto the screen from 200, 200.
    if (!QGuiApplication::platformName().startsWith("wayland"))
        EXPECT_TRUE(room.contains(frame->frameGeometry()));
    const QSize expected = (room.size() - bars) * ratio;
    EXPECT_EQ(view->DeviceSize(), expected);
    EXPECT_EQ(view->CaptureRect, (CaptureRect{0, 0, expected.width(), expected.height()}));
    EXPECT_EQ(Status(), QString("Capture rectangle = %1 x %2").arg(expected.width()).arg(expected.height()));
}

// A desktop that insists on its own size for the window, as a compositor does that answers
// every new size with a configure of its own: the window is put back to `size` whenever it
// takes another.
class InsistingDesktop : public QObject {
  public:
    InsistingDesktop(QWidget* window, QSize size) : window_(window), size_(size) {
        window->installEventFilter(this);
    }
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Resize && window_->size() != size_)
            QTimer::singleShot(0, window_, [window = window_, size = size_] { window->resize(size); });
        return false;
    }

  private:
    QWidget* window_;
    QSize size_;
};

TEST_F(CaptureViewTest, ASizeTheDesktopOrTheWindowRefusesIsToldAndTheRectangleFollowsTheView) {
    {
        InsistingDesktop desktop(frame, frame->size());
        frame->ShowCaptureArea({100, 80, 400, 280});
        EXPECT_TRUE(QTest::qWaitFor([this] { return Status().startsWith("The desktop"); }, 10000));
    }
    const QSize kept = view->DeviceSize();
    EXPECT_NE(kept, QSize(300, 200));
    EXPECT_EQ(Status(), QString("The desktop kept the window at %1 x %2; capture rectangle = %3 x %4")
                            .arg(frame->width())
                            .arg(frame->height())
                            .arg(kept.width())
                            .arg(kept.height()));
    EXPECT_EQ(view->CaptureRect, (CaptureRect{100, 80, 100 + kept.width(), 80 + kept.height()}));

    // Narrower than the menu bar's own width, the window stops at its smallest size.
    frame->ShowCaptureArea({100, 80, 110, 280});
    EXPECT_GT(view->DeviceSize().width(), 10);
    EXPECT_EQ(view->CaptureRect.Width(), view->DeviceSize().width());
    EXPECT_EQ(Status(), QString("The window cannot be made that size; capture rectangle = %1 x 200")
                            .arg(view->DeviceSize().width()));
}

TEST_F(CaptureViewTest, WhileRecordingTheButtonIsPressedAndTheStatusBarCounts) {
    QAction* startStop = frame->Action(ID_CAPTURE_STARTSTOP);
    auto* info = frame->findChild<QLabel*>("recordingInfo");
    ASSERT_NE(info, nullptr);
    PaintDistinctPixels();
    EXPECT_FALSE(startStop->isChecked());
    EXPECT_TRUE(info->text().isEmpty());

    startStop->trigger();
    EXPECT_TRUE(startStop->isChecked());
    for (int i = 0; i < 3; ++i)
        view->repaint(); // the screen does not change: one frame written, the rest left out
    QTest::qWait(700);   // the progress is refreshed twice a second
    const QString text = info->text();
    EXPECT_TRUE(text.startsWith("Recording 0:00:0")) << text.toStdString();
    EXPECT_TRUE(text.contains(" - 1 frame written, ")) << text.toStdString();
    const int unchanged = text.section(", ", 1).section(' ', 0, 0).toInt();
    EXPECT_GE(unchanged, 2) << text.toStdString();

    // A press in the view ends the recording: the button comes up and the counts go.
    QTest::mousePress(view, Qt::LeftButton, {}, QPoint(10, 10));
    QTest::mouseRelease(view, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_FALSE(startStop->isChecked());
    EXPECT_TRUE(info->text().isEmpty());
    startStop->trigger();
    EXPECT_TRUE(startStop->isChecked());
    startStop->trigger();
    EXPECT_FALSE(startStop->isChecked());
}

TEST_F(CaptureViewTest, ASecondRecordingIntoTheSameFolderFollowsTheFirst) {
    PaintDistinctPixels();
    for (int recording = 0; recording < 2; ++recording) {
        frame->Action(ID_CAPTURE_STARTSTOP)->trigger();
        view->repaint();
        frame->Action(ID_CAPTURE_STARTSTOP)->trigger();
        TheApp().FrameCounter = 0; // as at the next start of the program
    }
    EXPECT_EQ(Files(), (QStringList{"Frame-0000.png", "Frame-0001.png"}));
}

TEST_F(CaptureViewTest, SaveFrameAsAsksBeforeReplacingTheNameItCompletes) {
    view->repaint();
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
        frame->Action(ID_FILE_SAVE_AS)->trigger();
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
    const ScreenBitmap* Grab(const CaptureRect& rect) override {
        ++grabs;
        return failing ? nullptr : SyntheticScreen::Grab(rect);
    }
    std::string LastError() const override {
        return failing ? "The X server refused to give the screen's pixels" : "";
    }
    bool failing = true;
    int grabs = 0;
};

TEST(CaptureViewFailures, AFailedGrabIsReportedOnceAndTheNextGrabIsTried) {
    ClearStoredSettings();
    auto owned = std::make_unique<FailingScreen>(1200, 900);
    FailingScreen* screen = owned.get();
    ASSERT_TRUE(TheApp().InitInstance(std::move(owned), StartOptions{true, false}));
    QTemporaryDir folder;
    TheApp().OutputFolder = folder.path().toStdString();
    TheApp().SaveFileType = 0;
    CMainFrame* frame = TheApp().MainFrame();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frame));
    EXPECT_EQ(frame->windowTitle(), "Tessaplume <active>"); // --start-recording
    frame->GetView()->repaint();
    const int grabs = screen->grabs;
    EXPECT_EQ(frame->statusBar()->currentMessage(), "The X server refused to give the screen's pixels");
    frame->statusBar()->showMessage("something else");
    frame->GetView()->repaint();
    EXPECT_EQ(frame->statusBar()->currentMessage(), "something else"); // not repeated at every tick
    screen->failing = false;
    frame->GetView()->repaint();
    frame->GetDocument()->Recorder().Flush();
    EXPECT_EQ(QDir(folder.path()).entryList({"*.jpg"}, QDir::Files), QStringList{"Frame-0000.jpg"});
    EXPECT_EQ(screen->grabs, grabs + 2);
    TheApp().CloseMainFrame();
}

} // namespace
