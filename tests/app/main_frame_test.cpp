/*
 * Tests of the main window on an 800 by 600 synthetic screen. Each test gets a fresh application
 * from the fixture, with stored settings cleared, and the window is closed again afterwards. The
 * tests check the opening geometry and how the title follows the recording state. They also check
 * the order of menus and tool bar, which commands are disabled, the prompts and tool tips, how
 * status messages are replaced, including messages sent from another thread, and how the About box
 * lays out its credits when resized.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QScrollBar>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <thread>

#include "app/CAboutDlg.h"
#include "app/CMainFrame.h"
#include "app/CTessaplumeApp.h"
#include "app/Commands.h"
#include "capture/SyntheticScreen.h"
#include "capture/ui/CTessaplumeView.h"
#include "support/GuiTestSupport.h"

namespace {

class MainFrameTest : public testing::Test {
  protected:
    // Settings are cleared before InitInstance, so every test starts with no stored settings,
    // whatever an earlier test stored.
    void SetUp() override {
        ClearStoredSettings();
        ASSERT_TRUE(TheApp().InitInstance(std::make_unique<SyntheticScreen>(800, 600)));
        frame = TheApp().MainFrame();
    }
    // Closing the frame here lets the next SetUp's InitInstance build a new one.
    void TearDown() override { TheApp().CloseMainFrame(); }
    // The status bar's current text, which the tests compare against.
    QString Status() const { return frame->statusBar()->currentMessage(); }
    CMainFrame* frame = nullptr;
};

// This geometry is the one used with no stored settings. The global MainFrameInstance must point
// at the same frame the application returns.
TEST_F(MainFrameTest, OpensAt200200With500By400) {
    EXPECT_EQ(frame->pos(), QPoint(200, 200));
    EXPECT_EQ(frame->size(), QSize(500, 400));
    EXPECT_EQ(MainFrameInstance, frame);
}

TEST_F(MainFrameTest, TitleFollowsTheRecordingState) {
    EXPECT_EQ(frame->windowTitle(), "Tessaplume <inactive>");
    // Triggering the same action a second time stops saving again.
    frame->Action(ID_CAPTURE_STARTSTOP)->trigger();
    EXPECT_EQ(frame->windowTitle(), "Tessaplume <active>");
    EXPECT_EQ(Status(), "Saving frames...");
    // The still picture of Select area would be recorded: the command waits for the end.
    EXPECT_FALSE(frame->Action(ID_SELECT_AREA)->isEnabled());
    // Even when called directly, past the disabled action, Select area opens no selector while
    // frames are being saved.
    frame->GetView()->OnSelectArea();
    EXPECT_EQ(frame->GetView()->AreaSelector(), nullptr);
    frame->Action(ID_CAPTURE_STARTSTOP)->trigger();
    EXPECT_EQ(frame->windowTitle(), "Tessaplume <inactive>");
    EXPECT_TRUE(frame->Action(ID_SELECT_AREA)->isEnabled());
    EXPECT_EQ(Status(), "Saving stopped");
}

TEST_F(MainFrameTest, MenusAndToolBarHoldTheCommandsInOrder) {
    QStringList menus;
    // Builds one line per menu, "title: item|item", with separators as "-". Comparing the whole
    // joined text checks the order, the mnemonics and the shortcut texts, and shows all of them
    // when it fails.
    for (QAction* menu : frame->menuBar()->actions()) {
        QStringList items;
        for (QAction* item : menu->menu()->actions())
            items << (item->isSeparator() ? "-" : item->text());
        menus << menu->text() + ": " + items.join("|");
    }
    EXPECT_EQ(menus.join("\n").toStdString(),
              "&File: S&tart / stop capture|&Build an AVI file...|&Export recording...|Save frame "
              "&As...|-|&Setup...|-|E&xit\n"
              "&Edit: &Undo\tCtrl+Z|-|Cu&t\tCtrl+X|&Copy\tCtrl+C|&Paste\tCtrl+V\n"
              "&View: &Toolbar|&Status Bar|-|Select &area\n"
              "&Help: &About Tessaplume...");

    // Each tool bar action carries its command id in data(). Separators are recorded as 0 so their
    // positions are checked too.
    std::vector<int> bar;
    for (QAction* a : frame->findChild<QToolBar*>()->actions())
        bar.push_back(a->isSeparator() ? 0 : a->data().toInt());
    EXPECT_EQ(
        bar, (std::vector<int>{32774, 0, 32775, 32776, 57634, 0, 32777, 1000, 1001, 32772, 32773, 0, 57664}));
}

TEST_F(MainFrameTest, EditCommandsAndTheCopyButtonAreDisabled) {
    for (int id : {ID_EDIT_UNDO, ID_EDIT_CUT, ID_EDIT_COPY, ID_EDIT_PASTE}) {
        SCOPED_TRACE(id);
        EXPECT_FALSE(frame->Action(id)->isEnabled());
    }
    // The tool bar's own button for Copy is checked as well as the action, so a button left
    // enabled is caught.
    auto* copyButton = qobject_cast<QToolButton*>(
        frame->findChild<QToolBar*>()->widgetForAction(frame->Action(ID_EDIT_COPY)));
    ASSERT_NE(copyButton, nullptr);
    EXPECT_FALSE(copyButton->isEnabled());
    EXPECT_TRUE(frame->Action(ID_SETUP)->isEnabled());
}

TEST_F(MainFrameTest, PromptsAndToolTipsComeFromTheCommandTable) {
    struct Case {
        int id;
        const char* prompt;
        const char* tip;
    } cases[] = {
        {1000, "Move capture toward the left", "Move left"},
        {1001, "Move capture toward the right", "Move right"},
        {32772, "Move capture up", "Move up"},
        {32773, "Move capture down", "Move down"},
        {32774, "Start or stop saving frames", "Start / stop"},
        {32775, "Setup", "Setup"},
        {32776, "Build an AVI file from a set of pictures", "Build avi file"},
        {32778, "Make an MP4, WebM, MKV or GIF clip of a recording, with its real timing",
         "Export recording"},
        {57604, "Save the current capture in a file", "Save frame as"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(frame->Action(c.id)->statusTip(), c.prompt);
        EXPECT_EQ(frame->Action(c.id)->toolTip(), c.tip);
    }
    // Save frame As also has Ctrl+S as its shortcut.
    EXPECT_EQ(frame->Action(ID_FILE_SAVE_AS)->shortcut(), QKeySequence("Ctrl+S"));
}

// A plain message survives processEvents. A status tip replaces it, and an empty tip brings back
// "Ready" rather than the earlier message.
TEST_F(MainFrameTest, StatusMessageStaysUntilAPromptThenReadyReturns) {
    ShowStatusMessage("Saving stopped");
    QCoreApplication::processEvents();
    EXPECT_EQ(Status(), "Saving stopped");
    QStatusTipEvent hover("Move capture up");
    QCoreApplication::sendEvent(frame, &hover);
    EXPECT_EQ(Status(), "Move capture up");
    QStatusTipEvent leave("");
    QCoreApplication::sendEvent(frame, &leave);
    EXPECT_EQ(Status(), "Ready");
}

TEST_F(MainFrameTest, StatusMessagesFromAnotherThreadArrive) {
    // The join and the processEvents before the check let a message sent from the worker thread
    // reach the status bar.
    std::thread worker([] { ShowStatusMessage("from the writer"); });
    worker.join();
    QCoreApplication::processEvents();
    EXPECT_EQ(Status(), "from the writer");
}

TEST_F(MainFrameTest, AboutBoxShowsVersionAndBuildDateAndGrowsOnlyInItsCredits) {
    CAboutDlg about(QString::fromStdString(TheApp().VersionText), frame);
    // The date part has the compiler date form "Mmm dd yyyy", with the day padded by a space, as
    // in "Dec  6 2008".
    const QRegularExpression line("^Tessaplume Version 1\\.36 - [A-Z][a-z]{2} [ 123]\\d \\d{4}$");
    EXPECT_TRUE(line.match(about.VersionLine()).hasMatch()) << about.VersionLine().toStdString();
    EXPECT_EQ(AboutVersionLine("1.36", "Dec  6 2008"), "Tessaplume Version 1.36 - Dec  6 2008");

    const QString credits = about.CreditsBox()->toPlainText();
    for (const char* part :
         {"The JPEG library\n================", "Independent JPEG Group",
          "The PNG library\n===============", "The zlib library\n================", "Qt", "libavcodec"})
        EXPECT_TRUE(credits.contains(part)) << part;

    // The dialog must be shown before the resizes below so that its layout sets real heights.
    about.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&about));
    QWidget* top = about.findChild<QWidget*>("topBlock");
    const int topHeight = top->height(), creditsHeight = about.CreditsBox()->height();
    // All 150 extra pixels must go to the credits box, and topBlock keeps its height.
    about.resize(about.width(), about.height() + 150);
    QCoreApplication::processEvents();
    EXPECT_EQ(top->height(), topHeight);
    EXPECT_EQ(about.CreditsBox()->height(), creditsHeight + 150);
    // Even at a height of 10, the credits box keeps at least 50 pixels.
    about.resize(about.width(), 10);
    QCoreApplication::processEvents();
    EXPECT_GE(about.CreditsBox()->height(), 50);

    // The licence lines wrap inside the box: no horizontal scroll bar, and a wider dialog
    // leaves the box as wide as it was.
    EXPECT_FALSE(about.CreditsBox()->horizontalScrollBar()->isVisible());
    // A maximum of 0 means there is no horizontal scroll range at all, not just a hidden bar.
    EXPECT_EQ(about.CreditsBox()->horizontalScrollBar()->maximum(), 0);
    const int creditsWidth = about.CreditsBox()->width();
    // Making the dialog 300 pixels wider must leave the credits box as wide as before.
    about.resize(about.width() + 300, about.height());
    QCoreApplication::processEvents();
    EXPECT_EQ(about.CreditsBox()->width(), creditsWidth);
}

} // namespace
