// The capture view inside the program's main window: what the window adds to it (the stored
// position, the commands and keys, the recording panes of the status bar, the Setup dialog and
// the areas chosen by Select area or typed in Setup, which the window shows 1:1).
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "app/CMainFrame.h"
#include "app/CTessaplumeApp.h"
#include "app/Commands.h"
#include "app/MessageStatusBar.h"
#include "capture/SyntheticScreen.h"
#include "capture/ui/AreaSelectOverlay.h"
#include "capture/ui/CSetupDlg.h"
#include "capture/ui/CTessaplumeDoc.h"
#include "capture/ui/CTessaplumeView.h"
#include "support/GuiTestSupport.h"

namespace {

class MainFrameCaptureTest : public testing::Test {
  protected:
    void SetUp() override {
        ClearStoredSettings();
        auto screen = std::make_unique<SyntheticScreen>(1200, 900);
        this->screen = screen.get();
        ASSERT_TRUE(TheApp().InitInstance(std::move(screen)));
        frame = TheApp().MainFrame();
        view = frame->GetView();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(frame));
        TheApp().Settings().OutputFolder = folder.path().toStdString();
    }
    void TearDown() override { TheApp().CloseMainFrame(); }
    QString Status() const { return frame->statusBar()->currentMessage(); }
    void PaintDistinctPixels() {
        for (int y = 0; y < screen->Height(); ++y)
            for (int x = 0; x < screen->Width(); ++x)
                screen->SetPixel(x, y, static_cast<std::uint32_t>(x << 12 | y));
    }

    QTemporaryDir folder;
    SyntheticScreen* screen = nullptr;
    CMainFrame* frame = nullptr;
    CTessaplumeView* view = nullptr;
};

TEST_F(MainFrameCaptureTest, StartsAtTheStoredPositionWithTheSizeOfTheView) {
    EXPECT_EQ(view->CaptureRect.left, 400);
    EXPECT_EQ(view->CaptureRect.top, 300);
    EXPECT_EQ(view->CaptureRect.Width(), view->width());
    EXPECT_EQ(view->CaptureRect.Height(), view->height());
    EXPECT_EQ(view->TimerInterval(), 200);
}

TEST_F(MainFrameCaptureTest, ControlArrowsMoveOnePixelEach) {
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

TEST_F(MainFrameCaptureTest, WhileRecordingTheButtonIsPressedAndTheStatusBarCounts) {
    QAction* startStop = frame->Action(ID_CAPTURE_STARTSTOP);
    auto* info = frame->findChild<QLabel*>("recordingInfo");
    ASSERT_NE(info, nullptr);
    PaintDistinctPixels();
    EXPECT_FALSE(startStop->isChecked());
    EXPECT_TRUE(info->text().isEmpty());

    startStop->trigger();
    EXPECT_TRUE(startStop->isChecked());
    for (int i = 0; i < 3; ++i)
        view->Tick();  // the screen does not change: one frame written, the rest left out
    QTest::qWait(700); // the progress is refreshed twice a second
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

// The area drawn in Select area becomes the capture rectangle, and the window is resized so that
// the view shows it 1:1.
TEST_F(MainFrameCaptureTest, SelectedAreaIsCapturedAndShownOneToOne) {
    view->OnSelectArea();
    AreaSelectOverlay* selector = view->AreaSelector();
    ASSERT_NE(selector, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(selector));
    QTest::mousePress(selector, Qt::LeftButton, {}, QPoint(300, 200));
    QTest::mouseMove(selector, QPoint(120, 90));
    QTest::mouseRelease(selector, Qt::LeftButton, {}, QPoint(100, 80));
    EXPECT_TRUE(QTest::qWaitFor([this] { return view->AreaSelector() == nullptr; }));
    EXPECT_EQ(view->CaptureRect, (CaptureRect{100, 80, 300, 200}));
    EXPECT_TRUE(QTest::qWaitFor([this] { return view->DeviceSize() == QSize(200, 120); }, 2000));
}

TEST_F(MainFrameCaptureTest, SetupOkRestartsTheTimerAndStoresThePositionOnRequest) {
    for (bool savePosition : {false, true}) {
        SCOPED_TRACE(savePosition);
        ClearStoredSettings();
        view->CaptureRect = {7, 8, 207, 108};
        WhenModalOpens<CSetupDlg>([savePosition](CSetupDlg* d) {
            d->findChild<QLineEdit*>("delay")->setText("1000");
            d->findChild<QAbstractButton*>("savePosition")->setChecked(savePosition);
            d->accept();
        });
        frame->OnSetup();
        EXPECT_EQ(view->TimerInterval(), 1000);
        EXPECT_EQ(StoredValue("Delay").toInt(), 1000);
        EXPECT_EQ(StoredValue("CaptRect").toString(), savePosition ? QString("7,8,207,108") : QString());
    }
}

TEST_F(MainFrameCaptureTest, SetupTypedAreaMovesTheRectangleAndResizesTheView) {
    WhenModalOpens<CSetupDlg>([](CSetupDlg* d) {
        d->findChild<QLineEdit*>("areaX")->setText("30");
        d->findChild<QLineEdit*>("areaY")->setText("40");
        d->findChild<QLineEdit*>("areaWidth")->setText("320");
        d->findChild<QLineEdit*>("areaHeight")->setText("210");
        d->findChild<QAbstractButton*>("savePosition")->setChecked(true);
        d->accept();
    });
    frame->OnSetup();
    EXPECT_TRUE(QTest::qWaitFor([this] { return view->DeviceSize() == QSize(320, 210); }, 2000));
    EXPECT_EQ(view->CaptureRect, (CaptureRect{30, 40, 350, 250}));
    EXPECT_EQ(StoredValue("CaptRect").toString(), "30,40,350,250");

    // The screen's own size bounds the typed area.
    QString message;
    WhenModalOpens<CSetupDlg>([&message](CSetupDlg* d) {
        d->findChild<QLineEdit*>("areaWidth")->setText("1180");
        AnswerNextMessageBox(&message);
        d->accept();
        d->reject();
    });
    frame->OnSetup();
    EXPECT_EQ(message, "Please enter an integer between 4 and 1170.");
    EXPECT_EQ(view->CaptureRect, (CaptureRect{30, 40, 350, 250}));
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
TEST_F(MainFrameCaptureTest, SelectAreaAndATypedSetupAreaSetTheCaptureSize) {
    const QSize wanted(300, 200);
    TheApp().Settings().BaseFileName = "Frame-%04d.png";
    TheApp().Settings().SaveFileType = 2;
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
    view->Tick();
    frame->Action(ID_CAPTURE_STARTSTOP)->trigger();
    ASSERT_EQ(QDir(folder.path()).entryList({"*.png"}, QDir::Files), QStringList{"Frame-0000.png"});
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
TEST_F(MainFrameCaptureTest, AnAreaLargerThanTheScreenIsLoweredUntilTheWindowFits) {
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

TEST_F(MainFrameCaptureTest, ASizeTheDesktopOrTheWindowRefusesIsToldAndTheRectangleFollowsTheView) {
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

// A recording is refused when its folder cannot be made, and ends by itself when frames keep
// failing; either way a message box says why, with the folder or file and the system's reason.
TEST_F(MainFrameCaptureTest, ARecordingThatCannotStartOrGoOnSaysWhyInAMessageBox) {
    QAction* startStop = frame->Action(ID_CAPTURE_STARTSTOP);
    TheApp().Settings().CaptureIfDifferent = 0;
    PaintDistinctPixels();
    // A file where the folder should be.
    const QString file = folder.path() + "/plain-file";
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    TheApp().Settings().OutputFolder = (file + "/frames").toStdString();
    QString text;
    AnswerNextMessageBox(&text);
    startStop->trigger();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !text.isEmpty(); }, 3000));
    EXPECT_EQ(text, "Cannot record into the folder '" + file + "/frames': Not a directory");
    EXPECT_FALSE(startStop->isChecked());
    EXPECT_EQ(frame->windowTitle(), "Tessaplume <inactive>");

    // A folder that goes away during the recording: three failed frames end it.
    const QString gone = folder.path() + "/gone";
    TheApp().Settings().OutputFolder = gone.toStdString();
    startStop->trigger();
    ASSERT_TRUE(startStop->isChecked());
    view->Tick(); // the first frame and the timing file are made
    frame->GetDocument()->Recorder().Flush();
    ASSERT_TRUE(QDir(gone).removeRecursively());
    text.clear();
    AnswerNextMessageBox(&text);
    for (int i = 0; i < 10 && startStop->isChecked(); ++i) {
        view->Tick();
        frame->GetDocument()->Recorder().Flush();
    }
    EXPECT_TRUE(QTest::qWaitFor([&] { return !text.isEmpty(); }, 3000));
    EXPECT_EQ(text, "Recording stopped: 3 frames in a row could not be written. Could not write frame '" +
                        gone + "/Frame-0003.jpg': No such file or directory");
    EXPECT_FALSE(startStop->isChecked());
    EXPECT_EQ(frame->windowTitle(), "Tessaplume <inactive>");
    EXPECT_EQ(frame->statusBar()->currentMessage(), text); // kept after the box is closed
}

// At the window's default width a long message is shown elided in the middle, whole in the tool
// tip; the lock-key panes of a screen that cannot tell them take no room.
TEST_F(MainFrameCaptureTest, LongStatusMessagesElideInTheMiddleWithTheWholeTextInTheToolTip) {
    auto* bar = qobject_cast<MessageStatusBar*>(frame->statusBar());
    ASSERT_NE(bar, nullptr);
    for (QLabel* label : bar->findChildren<QLabel*>())
        EXPECT_TRUE(label->objectName() == "recordingInfo" || !label->isVisible())
            << label->text().toStdString();
    const QString longText =
        "Could not write frame '" + QString(120, 'x') + "/Frame-0042.jpg': No space left on device";
    frame->SetMessageText(longText);
    EXPECT_EQ(bar->currentMessage(), longText);
    const QString shown = bar->ShownMessage();
    EXPECT_TRUE(shown.startsWith("Could not write")) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith("No space left on device")) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
    EXPECT_LE(bar->fontMetrics().horizontalAdvance(shown), bar->MessageArea().width());
    EXPECT_EQ(bar->toolTip(), longText);
    frame->SetMessageText("Saving stopped");
    EXPECT_EQ(bar->ShownMessage(), "Saving stopped");
    EXPECT_TRUE(bar->toolTip().isEmpty());
}

TEST(MainFrameStart, StartRecordingOptionRecordsFromTheStart) {
    ClearStoredSettings();
    ASSERT_TRUE(
        TheApp().InitInstance(std::make_unique<SyntheticScreen>(640, 480), StartOptions{true, false}));
    CMainFrame* frame = TheApp().MainFrame();
    EXPECT_TRUE(frame->GetView()->IsRecording());
    EXPECT_EQ(frame->windowTitle(), "Tessaplume <active>");
    EXPECT_TRUE(frame->Action(ID_CAPTURE_STARTSTOP)->isChecked());
    frame->GetView()->OnCaptureStartStop();
    TheApp().CloseMainFrame();
}

} // namespace
