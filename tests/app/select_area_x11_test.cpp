// Select area on a real X server, driven by xdotool as a user would drive it: the program's main
// window runs in this process on a private Xvfb server that the test starts (so the still
// picture covers no other test's screen), and xdotool presses the key and drags the mouse.
// Skipped where Xvfb or xdotool is missing. xdotool works in device pixels, so the same drags
// choose the same areas at any QT_SCALE_FACTOR the test is started with.

#include <gtest/gtest.h>

#include <QAction>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "app/CMainFrame.h"
#include "app/CTessaplumeApp.h"
#include "app/Commands.h"
#include "capture/ui/AreaSelectOverlay.h"
#include "capture/ui/CTessaplumeView.h"
#include "support/GuiTestSupport.h"

namespace {

bool serverRunning = false;

bool OnPath(const char* program) {
    return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

// Starts Xvfb and returns its process; `display` gets ":N" through -displayfd.
pid_t StartXvfb(std::string& display) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        fcntl(fds[1], F_SETFD, 0);
        const int devnull = open("/dev/null", O_RDWR);
        dup2(devnull, 1);
        dup2(devnull, 2);
        const std::string fd = std::to_string(fds[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
               "-noreset", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    char c;
    while (pid > 0 && read(fds[0], &c, 1) == 1 && c != '\n')
        display += c;
    close(fds[0]);
    if (display.empty())
        return -1;
    display.insert(0, ":");
    return pid;
}

// Runs xdotool with `arguments` while the event loop goes on, so the window sees the input.
bool Xdotool(const QStringList& arguments) {
    QProcess xdotool;
    xdotool.start("xdotool", arguments);
    if (!xdotool.waitForStarted(5000))
        return false;
    const bool done = QTest::qWaitFor([&] { return xdotool.state() == QProcess::NotRunning; }, 10000);
    QTest::qWait(100); // the last events reach the window
    return done && xdotool.exitCode() == 0;
}

class SelectAreaX11 : public testing::Test {
  protected:
    void SetUp() override {
        if (!serverRunning)
            GTEST_SKIP() << "needs Xvfb and xdotool";
        ClearStoredSettings();
        ASSERT_TRUE(TheApp().InitInstance());
        frame = TheApp().MainFrame();
        view = frame->GetView();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(frame));
        if (const char* scale = std::getenv("QT_SCALE_FACTOR")) {
            ASSERT_EQ(view->devicePixelRatioF(), std::atof(scale));
        }
        frame->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(frame));
    }
    void TearDown() override { TheApp().CloseMainFrame(); }

    // Presses the command's key and waits for the still picture to cover the screen.
    AreaSelectOverlay* OpenSelector() {
        if (!Xdotool({"key", "ctrl+a"}))
            return nullptr;
        if (!QTest::qWaitFor([this] { return view->AreaSelector() != nullptr; }, 5000))
            return nullptr;
        AreaSelectOverlay* selector = view->AreaSelector();
        if (!QTest::qWaitForWindowExposed(selector))
            return nullptr;
        QTest::qWait(100); // painted, and the keyboard taken
        return selector;
    }

    CMainFrame* frame = nullptr;
    CTessaplumeView* view = nullptr;
};

TEST_F(SelectAreaX11, DraggingUpAndLeftChoosesTheAreaAndTheViewShowsIt1To1) {
    AreaSelectOverlay* selector = OpenSelector();
    ASSERT_NE(selector, nullptr);
    // The whole screen, in Qt's scaled units.
    EXPECT_EQ(selector->geometry().topLeft(), QPoint(0, 0));
    EXPECT_EQ(selector->geometry().size() * selector->devicePixelRatioF(), QSize(1280, 1024));
    ASSERT_TRUE(Xdotool({"mousemove", "420", "330", "mousedown", "1", "mousemove", "300", "200", "mousemove",
                         "120", "140", "mouseup", "1"}));
    const CaptureRect expected{120, 140, 420, 330};
    EXPECT_TRUE(QTest::qWaitFor([&] { return view->DeviceSize() == QSize(300, 190); }, 5000))
        << view->DeviceSize().width() << " x " << view->DeviceSize().height();
    EXPECT_EQ(view->CaptureRect, expected) << FormatCaptureRect(view->CaptureRect);
    EXPECT_TRUE(QTest::qWaitFor([this] { return view->AreaSelector() == nullptr; }, 5000));
    EXPECT_GT(view->TimerInterval(), 0);
    // Nothing is stored: as after a drag of the view, Setup stores the position on request.
    EXPECT_FALSE(StoredValue("CaptRect").isValid());
}

TEST_F(SelectAreaX11, EscapeARightClickOrAClickChangeNothing) {
    const struct Case {
        const char* name;
        QStringList input;
    } cases[] = {
        {"Escape", {"key", "Escape"}},
        {"right click", {"mousemove", "500", "400", "click", "3"}},
        {"click", {"mousemove", "500", "400", "click", "1"}},
        {"Escape during a drag",
         {"mousemove", "500", "400", "mousedown", "1", "mousemove", "700", "600", "key", "Escape", "mouseup",
          "1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CaptureRect before = view->CaptureRect;
        const QSize size = view->DeviceSize();
        ASSERT_NE(OpenSelector(), nullptr);
        ASSERT_TRUE(Xdotool(c.input));
        EXPECT_TRUE(QTest::qWaitFor([this] { return view->AreaSelector() == nullptr; }, 5000));
        QTest::qWait(200);
        EXPECT_EQ(view->CaptureRect, before) << FormatCaptureRect(view->CaptureRect);
        EXPECT_EQ(view->DeviceSize(), size);
        frame->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(frame));
    }
}

} // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests))
        return RUN_ALL_TESTS();
    std::string display;
    pid_t server = -1;
    if (OnPath("Xvfb") && OnPath("xdotool"))
        server = StartXvfb(display);
    serverRunning = server > 0;
    // Without a server the application still needs a platform to start on; every test skips.
    qputenv("QT_QPA_PLATFORM", serverRunning ? "xcb" : "offscreen");
    qputenv("DISPLAY", display.c_str());
    qunsetenv("WAYLAND_DISPLAY");
    QTemporaryDir config;
    if (!config.isValid())
        return 2;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    qputenv("HOME", QFile::encodeName(config.path()));
    int result = 0;
    {
        CTessaplumeApp app(argc, argv);
        result = RUN_ALL_TESTS();
    }
    if (server > 0) {
        kill(server, SIGTERM);
        waitpid(server, nullptr, 0);
    }
    return result;
}
