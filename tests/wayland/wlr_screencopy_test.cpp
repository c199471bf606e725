// The wlr-screencopy back end on a real headless sway session (tests/wayland/sway_session.sh
// starts it): every grab must equal what grim, which nobody here wrote, captures of the same
// output, read back through ImageMagick. Skipped outside a sway session.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "GrabWhenReady.h"
#include "capture/GrabSourceFactory.h"
#include "capture/WlrScreencopy.h"

namespace {

namespace fs = std::filesystem;

int Shell(const std::string& command) {
    return std::system(command.c_str());
}

// The part W x H at X, Y of grim's capture of `output`, as R G B bytes (ImageMagick decodes it).
std::vector<std::uint8_t> GrimRgb(const std::string& output, int x, int y, int w, int h) {
    const fs::path dir = fs::temp_directory_path();
    const std::string png = (dir / "tessaplume-grim.png").string(),
                      rgb = (dir / "tessaplume-grim.rgb").string();
    if (Shell("grim -o " + output + " " + png) != 0)
        return {};
    const std::string crop =
        std::to_string(w) + "x" + std::to_string(h) + "+" + std::to_string(x) + "+" + std::to_string(y);
    if (Shell("convert " + png + " -crop " + crop + " +repage -depth 8 rgb:" + rgb) != 0)
        return {};
    std::ifstream in(rgb, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Options whose grabs wait long enough for any copy of a working compositor, for tests that
// compare the picture with one taken after a change.
WlrScreencopy::Options Patient() {
    WlrScreencopy::Options options;
    options.waitMs = 5000;
    return options;
}

// Waits until two of grim's captures of `output` a moment apart are the same, so the
// compositor has drawn what the earlier tests changed (an output's new size or scale makes
// the pattern window draw again) before a grab is compared.
void WaitForSteadyOutput(const std::string& output) {
    const fs::path dir = fs::temp_directory_path();
    const std::string a = (dir / "tessaplume-steady-a.png").string(),
                      b = (dir / "tessaplume-steady-b.png").string();
    for (int attempt = 0; attempt < 30; ++attempt) {
        usleep(100 * 1000);
        if (Shell("grim -o " + output + " " + a) == 0 &&
            (usleep(100 * 1000), Shell("grim -o " + output + " " + b)) == 0 &&
            Shell("cmp -s " + a + " " + b) == 0)
            return;
    }
}

// Compares the grab with grim's picture of the same output: pixels on the output equal, pixels
// off it black, the fourth byte of every pixel 0.
void ExpectEqualsGrim(const ScreenBitmap& grab, const CaptureRect& rect, const std::string& output, int outW,
                      int outH) {
    ASSERT_EQ(grab.width, rect.Width());
    ASSERT_EQ(grab.height, rect.Height());
    const int x0 = std::max(rect.left, 0), x1 = std::min(rect.right, outW);
    const int y0 = std::max(rect.top, 0), y1 = std::min(rect.bottom, outH);
    std::vector<std::uint8_t> ref;
    if (x0 < x1 && y0 < y1) {
        ref = GrimRgb(output, x0, y0, x1 - x0, y1 - y0);
        ASSERT_EQ(ref.size(), 3u * (x1 - x0) * (y1 - y0)) << "grim or ImageMagick failed";
    }
    int wrong = 0;
    for (int y = 0; y < grab.height; ++y) {
        for (int x = 0; x < grab.width; ++x) {
            const std::uint8_t* p = grab.pixels + y * grab.stride + 4 * x;
            const int sx = rect.left + x, sy = rect.top + y;
            std::uint8_t r = 0, g = 0, b = 0;
            if (sx >= x0 && sx < x1 && sy >= y0 && sy < y1) {
                const std::uint8_t* q = &ref[3 * ((sy - y0) * (x1 - x0) + (sx - x0))];
                r = q[0], g = q[1], b = q[2];
            }
            if ((p[0] != b || p[1] != g || p[2] != r || p[3] != 0) && wrong++ < 5)
                ADD_FAILURE() << "pixel " << x << "," << y << " (screen " << sx << "," << sy << ") is "
                              << int(p[2]) << "," << int(p[1]) << "," << int(p[0]) << "," << int(p[3])
                              << ", grim shows " << int(r) << "," << int(g) << "," << int(b);
        }
    }
    EXPECT_EQ(wrong, 0);
}

class SwaySession : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (std::getenv("SWAYSOCK") == nullptr)
            return;
        // The pattern window covers the whole output; it ends by itself after ten minutes.
        int out[2];
        if (pipe(out) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        char* argv[] = {const_cast<char*>(TESSAPLUME_WAYLAND_PAINTER), const_cast<char*>("pattern"),
                        const_cast<char*>("600"), nullptr};
        if (posix_spawn(&painter_, argv[0], &actions, nullptr, argv, environ) != 0)
            painter_ = 0;
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        char line[16] = {};
        if (read(out[0], line, sizeof line - 1) <= 0)
            std::fprintf(stderr, "the pattern window did not show\n");
        close(out[0]);
    }
    static void TearDownTestSuite() {
        if (painter_ > 0) {
            kill(painter_, SIGTERM);
            waitpid(painter_, nullptr, 0);
            painter_ = 0;
        }
    }
    void SetUp() override {
        if (std::getenv("SWAYSOCK") == nullptr)
            GTEST_SKIP() << "not inside a sway session (tests/wayland/sway_session.sh)";
    }
    static void Output(const std::string& settings) {
        ASSERT_EQ(Shell("swaymsg -q output HEADLESS-1 " + settings), 0);
    }
    static pid_t painter_;
};
pid_t SwaySession::painter_ = 0;

struct GrabCase {
    const char* name;
    CaptureRect rect;
    int scale;
};

class WlrGrab : public SwaySession, public ::testing::WithParamInterface<GrabCase> {};

TEST_P(WlrGrab, EqualsGrimAndIsBlackOffTheOutput) {
    const GrabCase& c = GetParam();
    Output("scale " + std::to_string(c.scale));
    WaitForSteadyOutput("HEADLESS-1");
    auto opened = WlrScreencopy::Open({});
    ASSERT_TRUE(opened) << opened.error().message;
    WlrScreencopy& source = **opened;
    EXPECT_EQ(source.OutputName(), "HEADLESS-1");
    int w = 0, h = 0;
    ASSERT_TRUE(source.ScreenSize(w, h));
    EXPECT_EQ(w, 1920);
    EXPECT_EQ(h, 1080);
    Result<const ScreenBitmap*> grab = GrabWhenReady(source, c.rect);
    ASSERT_TRUE(grab) << grab.error().message;
    ExpectEqualsGrim(**grab, c.rect, "HEADLESS-1", 1920, 1080);
    Output("scale 1");
}

// Rectangles are left, top, right, bottom in device pixels of the 1920 x 1080 output. At scale 2
// the output's logical size is half its pixels, so the whole output is copied and cut.
INSTANTIATE_TEST_SUITE_P(Areas, WlrGrab,
                         ::testing::Values(GrabCase{"Inside", {101, 53, 421, 253}, 1},
                                           GrabCase{"OverBottomRight", {1800, 1000, 2000, 1150}, 1},
                                           GrabCase{"OverTopLeft", {-30, -20, 70, 40}, 1},
                                           GrabCase{"OffTheOutput", {2000, 0, 2050, 50}, 1},
                                           GrabCase{"WholeOutput", {0, 0, 1920, 1080}, 1},
                                           GrabCase{"ScaleTwo", {1501, 903, 1901, 1103}, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SwaySession, FollowsTheOutputsNewSize) {
    auto opened = WlrScreencopy::Open(Patient());
    ASSERT_TRUE(opened) << opened.error().message;
    WlrScreencopy& source = **opened;
    const CaptureRect rect{1200, 600, 1400, 800};
    Result<const ScreenBitmap*> grab = GrabWhenReady(source, rect);
    ASSERT_TRUE(grab) << grab.error().message;
    Output("resolution 1280x720");
    // The pattern window is drawn again at the new size before grim looks.
    Shell("sleep 0.5");
    grab = GrabWhenReady(source, rect);
    ASSERT_TRUE(grab) << grab.error().message;
    int w = 0, h = 0;
    ASSERT_TRUE(source.ScreenSize(w, h));
    EXPECT_EQ(w, 1280);
    EXPECT_EQ(h, 720);
    ExpectEqualsGrim(**grab, rect, "HEADLESS-1", 1280, 720);
    Output("resolution 1920x1080");
    Shell("sleep 0.5");
    grab = GrabWhenReady(source, rect);
    ASSERT_TRUE(grab) << grab.error().message;
    ExpectEqualsGrim(**grab, rect, "HEADLESS-1", 1920, 1080);
}

// Grabs in quick succession have the next copy asked for ahead, into the buffer the last grab
// did not return. Alternating between two areas checks that a copy made ahead for one area is
// never returned for the other and that no grab reads a buffer that is being filled.
TEST_F(SwaySession, QuickGrabsOfAlternatingAreasEachShowTheirOwnArea) {
    Output("scale 1");
    WaitForSteadyOutput("HEADLESS-1");
    auto opened = WlrScreencopy::Open({});
    ASSERT_TRUE(opened) << opened.error().message;
    WlrScreencopy& source = **opened;
    const CaptureRect areas[2] = {{101, 53, 421, 253}, {900, 500, 1220, 700}};
    std::vector<std::uint8_t> expected[2];
    for (int i = 0; i < 2; ++i) {
        expected[i] = GrimRgb("HEADLESS-1", areas[i].left, areas[i].top, 320, 200);
        ASSERT_EQ(expected[i].size(), 3u * 320 * 200) << "grim or ImageMagick failed";
    }
    ASSERT_NE(expected[0], expected[1]) << "the two areas must differ to tell them apart";
    // Runs of the same area let the copies made ahead be taken; each switch drops one.
    const int order[] = {0, 0, 0, 1, 1, 1, 0, 1, 0, 1, 1, 0, 0, 0, 1};
    for (int step = 0; step < static_cast<int>(std::size(order)); ++step) {
        const int i = order[step];
        SCOPED_TRACE("grab " + std::to_string(step) + " of area " + std::to_string(i));
        Result<const ScreenBitmap*> grabbed = GrabWhenReady(source, areas[i]);
        ASSERT_TRUE(grabbed) << grabbed.error().message;
        const ScreenBitmap* grab = *grabbed;
        ASSERT_EQ(grab->width, 320);
        ASSERT_EQ(grab->height, 200);
        int wrong = 0;
        for (int y = 0; y < 200; ++y)
            for (int x = 0; x < 320; ++x) {
                const std::uint8_t* p = grab->pixels + y * grab->stride + 4 * x;
                const std::uint8_t* q = &expected[i][3 * (y * 320 + x)];
                wrong += p[0] != q[2] || p[1] != q[1] || p[2] != q[0];
            }
        EXPECT_EQ(wrong, 0);
    }
}

// sway's process, from its IPC socket's name (sway-ipc.UID.PID.sock); 0 when it cannot be told.
pid_t SwayPid() {
    const char* ipc = std::getenv("SWAYSOCK");
    if (ipc == nullptr)
        return 0;
    const std::string name = fs::path(ipc).filename().string();
    const std::size_t end = name.rfind(".sock");
    const std::size_t start = name.rfind('.', end - 1);
    if (end == std::string::npos || start == std::string::npos)
        return 0;
    return static_cast<pid_t>(std::atoi(name.substr(start + 1, end - start - 1).c_str()));
}

// A compositor that stops answering (here: stopped by a signal) must not hold grabs up: each
// comes back within its bound, with the last picture of its area again, or NotReady for an
// area it has no picture of yet. Once the compositor goes on, grabs show it again.
TEST_F(SwaySession, AStalledCompositorHoldsNoGrabUp) {
    const pid_t sway = SwayPid();
    ASSERT_GT(sway, 0) << "sway's process is not known";
    auto opened = WlrScreencopy::Open({});
    ASSERT_TRUE(opened) << opened.error().message;
    WlrScreencopy& source = **opened;
    const CaptureRect seen{101, 53, 421, 253}, unseen{900, 500, 1220, 700};
    Result<const ScreenBitmap*> grab = GrabWhenReady(source, seen);
    ASSERT_TRUE(grab) << grab.error().message;
    std::vector<std::uint8_t> before((*grab)->pixels, (*grab)->pixels + (*grab)->stride * 200);

    // The whole session goes on afterwards: runuser, which waits for sway when the tests run as
    // root, stops itself when sway stops, and would not end with the session otherwise.
    const pid_t group = getpgid(sway);
    ASSERT_GT(group, 0);
    ASSERT_EQ(kill(sway, SIGSTOP), 0);
    struct Resume {
        pid_t group;
        ~Resume() { killpg(group, SIGCONT); }
    } resume{group};
    // The bound is a tenth of a second; a second leaves room for a busy machine, and is still
    // well below the three seconds a copy may take before it fails.
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE("grab " + std::to_string(i));
        auto start = std::chrono::steady_clock::now();
        grab = source.Grab(seen);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
        ASSERT_TRUE(grab) << grab.error().message;
        EXPECT_TRUE(std::equal(before.begin(), before.end(), (*grab)->pixels)) << "not the last picture";

        start = std::chrono::steady_clock::now();
        grab = source.Grab(unseen);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
        ASSERT_FALSE(grab);
        EXPECT_EQ(grab.error().kind, ErrorKind::NotReady);
        usleep(50 * 1000);
    }
    ASSERT_EQ(killpg(group, SIGCONT), 0);
    // The copy asked for during the stall may still end in failure; then grabs work again.
    Result<const ScreenBitmap*> after = GrabWhenReady(source, unseen);
    for (int i = 0; i < 10 && !after; ++i)
        after = GrabWhenReady(source, unseen);
    ASSERT_TRUE(after) << after.error().message;
    ExpectEqualsGrim(**after, unseen, "HEADLESS-1", 1920, 1080);
}

TEST_F(SwaySession, GrabsTheNamedOutput) {
    // A second output, placed right of the first, shows sway's background colour.
    ASSERT_EQ(Shell("swaymsg -q create_output"), 0);
    ASSERT_EQ(Shell("swaymsg -q output HEADLESS-2 resolution 800x600 position 1920 0"), 0);
    Shell("sleep 0.5");
    WlrScreencopy::Options options;
    options.output = "HEADLESS-2";
    auto opened = WlrScreencopy::Open(options);
    ASSERT_TRUE(opened) << opened.error().message;
    WlrScreencopy& source = **opened;
    int w = 0, h = 0;
    ASSERT_TRUE(source.ScreenSize(w, h));
    EXPECT_EQ(w, 800);
    EXPECT_EQ(h, 600);
    const CaptureRect rect{700, 500, 900, 650};
    Result<const ScreenBitmap*> grab = GrabWhenReady(source, rect);
    ASSERT_TRUE(grab) << grab.error().message;
    ExpectEqualsGrim(**grab, rect, "HEADLESS-2", 800, 600);
    options.output = "NO-SUCH-OUTPUT";
    WlrScreencopy::OpenFailure failure = WlrScreencopy::OpenFailure::None;
    auto missing = WlrScreencopy::Open(options, &failure);
    ASSERT_FALSE(missing);
    EXPECT_EQ(failure, WlrScreencopy::OpenFailure::NoOutput);
    EXPECT_NE(missing.error().message.find("NO-SUCH-OUTPUT"), std::string::npos) << missing.error().message;
}

TEST_F(SwaySession, AutomaticChoiceIsScreencopyOnSway) {
    OpenedGrabSource opened = OpenGrabSource(GrabSourceRequest{});
    ASSERT_TRUE(opened.source) << opened.error.message;
    EXPECT_EQ(opened.backend, CaptureBackend::WlrScreencopy);
    // X11 is not chosen on Wayland: DISPLAY is unset in the session.
    opened = OpenGrabSource(GrabSourceRequest{CaptureBackend::X11, {}, false, {}});
    EXPECT_FALSE(opened.source);
    EXPECT_FALSE(opened.error.message.empty());
}

} // namespace
