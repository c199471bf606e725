// The capture view inside the program's main window: what the window adds to it (the stored
// position, the commands and keys, the recording panes of the status bar, the Setup dialog and
// the areas chosen by Select area or typed in Setup, which the window shows 1:1).
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>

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
    ASSERT_TRUE(QDir(gone).removeRecursively());
    text.clear();
    AnswerNextMessageBox(&text);
    for (int i = 0; i < 10 && startStop->isChecked(); ++i) {
        view->Tick();
        frame->GetDocument()->Recorder().Flush();
    }
    EXPECT_TRUE(QTest::qWaitFor([&] { return !text.isEmpty(); }, 3000));
    EXPECT_EQ(text, "Recording stopped: 3 frames in a row could not be written. Could not write frame '" +
                        gone + "/Frame-0002.jpg': No such file or directory");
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
