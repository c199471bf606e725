// The desktop program recording on real X servers that the test starts itself: Xvfb at several
// scale factors, and X.Org with the dummy video driver for screen size changes (RandR). Frames
// are compared with ImageMagick's `import` of the same screen area, and read back with
// ImageMagick too.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <xcb/xcb.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A child process, ended (SIGTERM, then waited for) when the object goes.
class Child {
  public:
    Child() = default;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() { Stop(); }

    // Starts `argv` with `env` added to this process's environment. `keepFd` stays open in the
    // child (for -displayfd).
    bool Start(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {},
               int keepFd = -1) {
        pid_ = fork();
        if (pid_ < 0)
            return false;
        if (pid_ == 0) {
            for (const auto& [name, value] : env)
                setenv(name.c_str(), value.c_str(), 1);
            if (keepFd >= 0)
                fcntl(keepFd, F_SETFD, 0);
            const int devnull = open("/dev/null", O_RDWR);
            dup2(devnull, 0);
            if (std::getenv("TESSAPLUME_TEST_VERBOSE") == nullptr) {
                dup2(devnull, 1);
                dup2(devnull, 2);
            }
            std::vector<char*> args;
            for (const std::string& a : argv)
                args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            execvp(args[0], args.data());
            _exit(127);
        }
        return true;
    }
    void Stop() {
        if (pid_ <= 0)
            return;
        kill(pid_, SIGTERM);
        int status = 0;
        for (int i = 0; i < 100 && waitpid(pid_, &status, WNOHANG) == 0; ++i)
            std::this_thread::sleep_for(20ms);
        if (waitpid(pid_, &status, WNOHANG) == 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
        }
        pid_ = -1;
    }
    bool Running() const { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }

  private:
    pid_t pid_ = -1;
};

// An X server of the test's own; the display number comes back through -displayfd.
class Server {
  public:
    bool Start(std::vector<std::string> argv) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            return false;
        argv.push_back("-displayfd");
        argv.push_back(std::to_string(fds[1]));
        const bool started = child_.Start(argv, {}, fds[1]);
        close(fds[1]);
        std::string number;
        char c;
        while (started && read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        close(fds[0]);
        if (number.empty())
            return false;
        display_ = ":" + number;
        return true;
    }
    const std::string& Display() const { return display_; }

  private:
    Child child_;
    std::string display_;
};

std::string Output(const std::string& command) {
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        std::size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
            out.append(buffer, n);
        pclose(pipe);
    }
    return out;
}

bool Shell(const std::string& command) {
    return std::system(command.c_str()) == 0;
}

struct Picture {
    int width = 0;
    int height = 0;
    std::string rgb; // 3 bytes a pixel, top row first, as ImageMagick reads the file
    std::string Pixel(int x, int y) const {
        return rgb.substr((static_cast<std::size_t>(y) * width + x) * 3, 3);
    }
};

Picture ReadWithImageMagick(const fs::path& file) {
    Picture p;
    std::sscanf(Output("identify -format '%w %h' '" + file.string() + "' 2>/dev/null").c_str(), "%d %d",
                &p.width, &p.height);
    p.rgb = Output("convert '" + file.string() + "' -depth 8 rgb:- 2>/dev/null");
    return p;
}

// `import` of the screen area x, y, w, h.
Picture Import(const std::string& display, int x, int y, int w, int h, const fs::path& file) {
    Shell("DISPLAY=" + display + " import -window root -crop " + std::to_string(w) + "x" + std::to_string(h) +
          "+" + std::to_string(x) + "+" + std::to_string(y) + " +repage '" + file.string() + "'");
    return ReadWithImageMagick(file);
}

// A pattern in which no two nearby pixels, rows or columns are alike.
std::uint32_t PatternPixel(int x, int y) {
    return static_cast<std::uint32_t>(((x * 5) & 0xFF) << 16 | ((y * 3) & 0xFF) << 8 |
                                      ((x ^ (y * 7)) & 0xFF));
}

// An override-redirect window showing the pattern; it stays while the connection is open.
class PatternWindow {
  public:
    bool Open(const std::string& display, int x, int y, int w, int h) {
        c_ = xcb_connect(display.c_str(), nullptr);
        if (xcb_connection_has_error(c_) != 0)
            return false;
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
        const xcb_window_t window = xcb_generate_id(c_);
        const std::uint32_t values[] = {1, XCB_EVENT_MASK_EXPOSURE};
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, window, screen->root, static_cast<std::int16_t>(x),
                          static_cast<std::int16_t>(y), static_cast<std::uint16_t>(w),
                          static_cast<std::uint16_t>(h), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          screen->root_visual, XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
        xcb_map_window(c_, window);
        xcb_flush(c_);
        while (xcb_generic_event_t* event = xcb_wait_for_event(c_)) {
            const bool exposed = (event->response_type & 0x7f) == XCB_EXPOSE;
            std::free(event);
            if (exposed)
                break;
        }
        const xcb_gcontext_t gc = xcb_generate_id(c_);
        xcb_create_gc(c_, gc, window, 0, nullptr);
        // In strips that fit a request of the core protocol.
        constexpr int kRows = 16;
        std::vector<std::uint32_t> strip;
        for (int top = 0; top < h; top += kRows) {
            const int rows = std::min(kRows, h - top);
            strip.clear();
            for (int yy = top; yy < top + rows; ++yy)
                for (int xx = 0; xx < w; ++xx)
                    strip.push_back(PatternPixel(xx, yy));
            xcb_put_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, window, gc, static_cast<std::uint16_t>(w),
                          static_cast<std::uint16_t>(rows), 0, static_cast<std::int16_t>(top), 0, 24,
                          static_cast<std::uint32_t>(strip.size() * 4),
                          reinterpret_cast<const std::uint8_t*>(strip.data()));
        }
        std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
        return true;
    }
    ~PatternWindow() {
        if (c_ != nullptr)
            xcb_disconnect(c_);
    }

  private:
    xcb_connection_t* c_ = nullptr;
};

// A settings folder and an output folder for one run of the program.
class ProgramRun {
  public:
    explicit ProgramRun(const std::string& name) {
        root_ = fs::path(TESSAPLUME_BINARY_DIR) / "x11-session" / name;
        fs::remove_all(root_);
        fs::create_directories(root_ / "config" / "Velmorant");
        fs::create_directories(root_ / "frames");
    }
    void WriteSettings(const std::string& captRect, int captureIfDifferent, int delay = 50) {
        std::ofstream(root_ / "config" / "Velmorant" / "Tessaplume.conf")
            << "[Settings]\nOutputFolder=" << Frames().string() << "\nBaseFileName=Frame-%04d.png\n"
            << "SaveFileType=2\nDelay=" << delay << "\nCaptureIfDifferent=" << captureIfDifferent << "\nCaptRect=\""
            << captRect << "\"\nCaptureBackend=x11\n";
    }
    bool StartProgram(const std::string& display, std::map<std::string, std::string> env = {}) {
        env["DISPLAY"] = display;
        env["QT_QPA_PLATFORM"] = "xcb";
        env["XDG_CONFIG_HOME"] = (root_ / "config").string();
        env["XDG_RUNTIME_DIR"] = root_.string();
        return program_.Start(
            {std::string(TESSAPLUME_BINARY_DIR) + "/src/app/tessaplume", "--start-recording"}, env);
    }
    void StopProgram() { program_.Stop(); }
    fs::path Frames() const { return root_ / "frames"; }
    fs::path File(const std::string& name) const { return root_ / name; }
    std::vector<fs::path> FrameFiles() const {
        std::vector<fs::path> files;
        for (const auto& entry : fs::directory_iterator(Frames()))
            if (entry.path().extension() == ".png") // not the timing file
                files.push_back(entry.path());
        std::sort(files.begin(), files.end());
        return files;
    }
    // Waits until at least `count` frames are written (or a few seconds pass).
    bool WaitForFrames(std::size_t count) const {
        for (int i = 0; i < 300; ++i) {
            if (FrameFiles().size() >= count)
                return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }
    // A frame that is surely complete: all but the newest, which may still be being written.
    Picture SettledFrame() const {
        const std::vector<fs::path> files = FrameFiles();
        return files.size() < 2 ? Picture{} : ReadWithImageMagick(files[files.size() - 2]);
    }

  private:
    fs::path root_;
    Child program_;
};

bool Have(const char* program) {
    return Shell(std::string("command -v ") + program + " >/dev/null 2>&1");
}

// ---- Scale factors on Xvfb ----

struct ScaleCase {
    const char* name;
    const char* qtScaleFactor; // null: not set
    int xftDpi;                // 0: not set
    double ratio;              // device pixels per point the program must use
};

class X11Scale : public testing::TestWithParam<ScaleCase> {
  protected:
    static void SetUpTestSuite() {
        if (!Have("Xvfb") || !Have("import"))
            return;
        server_ = new Server;
        if (!server_->Start({"Xvfb", "-screen", "0", "2560x1600x24", "-nolisten", "tcp", "-noreset"})) {
            delete server_;
            server_ = nullptr;
        }
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override {
        if (server_ == nullptr)
            GTEST_SKIP() << "Xvfb or ImageMagick is missing";
    }
    static inline Server* server_ = nullptr;
};

TEST_P(X11Scale, FramesAreTheScreenInDevicePixels) {
    const ScaleCase& c = GetParam();
    const std::string display = server_->Display();
    // The area lies right of the program's window (200, 200, 500 x 400 points, so up to 1200
    // device pixels at scale 2).
    constexpr int kLeft = 1500, kTop = 200;
    PatternWindow pattern;
    ASSERT_TRUE(pattern.Open(display, 1300, 100, 1250, 1100));
    if (c.xftDpi != 0) {
        ASSERT_TRUE(
            Shell("echo 'Xft.dpi: " + std::to_string(c.xftDpi) + "' | DISPLAY=" + display + " xrdb -merge"));
    }
    ProgramRun run(c.name);
    run.WriteSettings(std::to_string(kLeft) + "," + std::to_string(kTop) + ",0,0", 1);
    std::map<std::string, std::string> env;
    if (c.qtScaleFactor != nullptr)
        env["QT_SCALE_FACTOR"] = c.qtScaleFactor;
    ASSERT_TRUE(run.StartProgram(display, env));
    const bool written = run.WaitForFrames(1);
    std::this_thread::sleep_for(500ms); // the first frame's file is complete by then
    run.StopProgram();
    if (c.xftDpi != 0)
        Shell("DISPLAY=" + display + " xrdb -remove");
    ASSERT_TRUE(written) << "no frame was recorded";

    const Picture frame = ReadWithImageMagick(run.FrameFiles().front());
    // The view is as wide as the 500-point window: that many device pixels.
    EXPECT_EQ(frame.width, static_cast<int>(500 * c.ratio + 0.5));
    ASSERT_GT(frame.height, 0);
    const Picture screen = Import(display, kLeft, kTop, frame.width, frame.height, run.File("import.png"));
    ASSERT_EQ(screen.width, frame.width);
    ASSERT_EQ(screen.height, frame.height);
    EXPECT_TRUE(frame.rgb == screen.rgb) << "the frame differs from the screen";
}

INSTANTIATE_TEST_SUITE_P(ScaleFactors, X11Scale,
                         testing::Values(ScaleCase{"scale1", nullptr, 0, 1.0},
                                         ScaleCase{"QtScaleFactor2", "2", 0, 2.0},
                                         ScaleCase{"XftDpi144", nullptr, 144, 1.5}),
                         [](const testing::TestParamInfo<ScaleCase>& info) { return info.param.name; });

// ---- A window that is hidden while it records ----

// The times of the frames a timing file lists, and their names.
std::vector<std::pair<long, std::string>> TimingLines(const fs::path& path) {
    std::vector<std::pair<long, std::string>> frames;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        const std::size_t tab = line.find('\t');
        if (line.empty() || line[0] == '#' || tab == std::string::npos || line.rfind("end", 0) == 0)
            continue;
        frames.emplace_back(std::stol(line.substr(0, tab)), line.substr(tab + 1));
    }
    return frames;
}

TEST(X11HiddenWindow, RecordingKeepsItsRateWhileTheWindowIsUnmapped) {
    if (!Have("Xvfb") || !Have("xdotool") || !Have("xwininfo"))
        GTEST_SKIP() << "needs Xvfb, xdotool and xwininfo";
    Server server;
    ASSERT_TRUE(server.Start({"Xvfb", "-screen", "0", "1600x1200x24", "-nolisten", "tcp", "-noreset"}));
    const std::string display = server.Display();
    ProgramRun run("hidden");
    // Every grab is written, so the frames on disk are the ticks of the timer.
    constexpr int kDelay = 200;
    run.WriteSettings("900,100,0,0", 0, kDelay);
    ASSERT_TRUE(run.StartProgram(display));
    ASSERT_TRUE(run.WaitForFrames(3));
    const std::string window =
        Output("DISPLAY=" + display + " xdotool search --onlyvisible --name '^Tessaplume <active>' | head -1");
    ASSERT_FALSE(window.empty()) << "the main window was not found";
    ASSERT_TRUE(Shell("DISPLAY=" + display + " xdotool windowunmap --sync " + window));
    EXPECT_NE(Output("DISPLAY=" + display + " xwininfo -id " + window).find("IsUnMapped"), std::string::npos);
    const std::size_t before = run.FrameFiles().size();
    std::this_thread::sleep_for(5s);
    const std::size_t hidden = run.FrameFiles().size() - before;
    ASSERT_TRUE(Shell("DISPLAY=" + display + " xdotool windowmap --sync " + window));
    std::this_thread::sleep_for(1s);
    run.StopProgram();

    // About 25 frames came while nothing of the window could be seen.
    EXPECT_GE(hidden, 22u);
    EXPECT_LE(hidden, 28u);
    // The timing file lists every frame, at the Delay rate within 10 %, without a hole.
    const auto frames = TimingLines(run.Frames() / "Frame.timing");
    ASSERT_GE(frames.size(), 30u);
    const double period = double(frames.back().first - frames.front().first) / double(frames.size() - 1);
    EXPECT_NEAR(period, kDelay, kDelay * 0.1);
    for (std::size_t i = 1; i < frames.size(); ++i)
        EXPECT_LT(frames[i].first - frames[i - 1].first, 2 * kDelay) << "a hole before " << frames[i].second;
    std::vector<std::string> listed;
    for (const auto& f : frames) {
        EXPECT_TRUE(fs::exists(run.Frames() / f.second)) << f.second;
        listed.push_back(f.second);
    }
    // Only a frame still being written when the program was ended may be missing from the list.
    int unlisted = 0;
    for (const fs::path& file : run.FrameFiles())
        unlisted += std::find(listed.begin(), listed.end(), file.filename().string()) == listed.end();
    EXPECT_LE(unlisted, 1);
}

// ---- Screen size changes on X.Org with the dummy driver ----

constexpr const char* kDummyConfig = R"(Section "ServerFlags"
  Option "AutoAddDevices" "false"
  Option "AutoAddGPU" "false"
  Option "DontVTSwitch" "true"
EndSection
Section "Device"
  Identifier "dummy"
  Driver "dummy"
  VideoRam 256000
EndSection
Section "Monitor"
  Identifier "monitor"
  HorizSync 5.0-1000.0
  VertRefresh 5.0-200.0
  Modeline "1920x1080" 148.50 1920 2008 2052 2200 1080 1084 1089 1125 +hsync +vsync
  Modeline "1280x800" 83.50 1280 1352 1480 1680 800 803 809 831 -hsync +vsync
EndSection
Section "Screen"
  Identifier "screen"
  Device "dummy"
  Monitor "monitor"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
    Modes "1920x1080" "1280x800"
    Virtual 1920 1080
  EndSubSection
EndSection
)";

TEST(X11ScreenSizeChange, RecordingFollowsTheNewSizeWithBlackOutside) {
    if (geteuid() != 0 || !Have("Xorg") || !Have("xrandr") || !Have("import") ||
        !fs::exists("/usr/lib/xorg/modules/drivers/dummy_drv.so"))
        GTEST_SKIP() << "needs root, X.Org with the dummy driver, xrandr and ImageMagick";
    ProgramRun run("resize");
    std::ofstream(run.File("xorg.conf")) << kDummyConfig;
    Server server;
    ASSERT_TRUE(server.Start({"Xorg", "-config", run.File("xorg.conf").string(), "-noreset", "-nolisten",
                              "tcp", "-logfile", run.File("xorg.log").string(), "-novtswitch", "-sharevts"}))
        << "X.Org did not start; see " << run.File("xorg.log");
    const std::string display = server.Display();
    // The area reaches from x 1000 to beyond 1280, the width the screen shrinks to.
    constexpr int kLeft = 1000, kTop = 100, kNewWidth = 1280;
    PatternWindow pattern;
    ASSERT_TRUE(pattern.Open(display, 900, 50, 1000, 800));
    run.WriteSettings(std::to_string(kLeft) + "," + std::to_string(kTop) + ",0,0", 0);
    ASSERT_TRUE(run.StartProgram(display));
    ASSERT_TRUE(run.WaitForFrames(3));

    const Picture before = run.SettledFrame();
    ASSERT_GT(before.width, kNewWidth - kLeft);
    EXPECT_TRUE(before.rgb ==
                Import(display, kLeft, kTop, before.width, before.height, run.File("a.png")).rgb);

    ASSERT_TRUE(Shell("DISPLAY=" + display + " xrandr -s 1280x800"));
    std::this_thread::sleep_for(500ms);
    const std::size_t afterShrink = run.FrameFiles().size();
    ASSERT_TRUE(run.WaitForFrames(afterShrink + 5)) << "frames stopped after the screen shrank";
    const Picture shrunk = run.SettledFrame();
    ASSERT_EQ(shrunk.width, before.width);
    const int inside = kNewWidth - kLeft;
    const Picture visible = Import(display, kLeft, kTop, inside, shrunk.height, run.File("b.png"));
    ASSERT_EQ(visible.width, inside);
    int wrongInside = 0, notBlackOutside = 0;
    for (int y = 0; y < shrunk.height; ++y) {
        for (int x = 0; x < shrunk.width; ++x) {
            if (x < inside)
                wrongInside += shrunk.Pixel(x, y) != visible.Pixel(x, y);
            else
                notBlackOutside += shrunk.Pixel(x, y) != std::string(3, '\0');
        }
    }
    EXPECT_EQ(wrongInside, 0);
    EXPECT_EQ(notBlackOutside, 0);

    ASSERT_TRUE(Shell("DISPLAY=" + display + " xrandr -s 1920x1080"));
    std::this_thread::sleep_for(500ms);
    ASSERT_TRUE(run.WaitForFrames(run.FrameFiles().size() + 5)) << "frames stopped after the screen grew";
    const Picture grown = run.SettledFrame();
    EXPECT_TRUE(grown.rgb == Import(display, kLeft, kTop, grown.width, grown.height, run.File("c.png")).rgb)
        << "the part beyond the old size is not shown again";
    run.StopProgram();
}

} // namespace
