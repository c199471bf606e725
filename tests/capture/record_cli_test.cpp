// tessaplume-record against a private Xvfb server of its own (the pointer is moved, which must
// not disturb other tests): its frames are compared with ImageMagick's import of the same area,
// and its timing file is rebuilt by tessaplume-build and read back with ffprobe.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <xcb/xcb.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

const std::string kRecord = std::string(TESSAPLUME_BINARY_DIR) + "/src/capture/cli/tessaplume-record";
const std::string kBuild = std::string(TESSAPLUME_BINARY_DIR) + "/src/avibuild/cli/tessaplume-build";

bool OnPath(const char* program) {
    return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

// Runs a shell command; its standard output, and its exit status in `status`.
std::string Shell(const std::string& command, int* status = nullptr) {
    std::string out;
    std::FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return out;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, n);
    const int raw = pclose(pipe);
    if (status != nullptr)
        *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return out;
}

// A child process started from an argument list; ended and reaped when the object goes.
class Child {
  public:
    explicit Child(const std::vector<std::string>& args, const std::string& errFile = "/dev/null") {
        pid_ = fork();
        if (pid_ == 0) {
            std::vector<char*> argv;
            for (const std::string& a : args)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            if (std::freopen(errFile.c_str(), "w", stderr) == nullptr)
                _exit(126);
            execv(argv[0], argv.data());
            _exit(127);
        }
    }
    ~Child() {
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            Wait();
        }
    }
    void Signal(int sig) { kill(pid_, sig); }
    // The exit status, or 128 + the signal that ended it.
    int Wait() {
        int raw = 0;
        waitpid(pid_, &raw, 0);
        reaped_ = true;
        return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    }
    pid_t Pid() const { return pid_; }

  private:
    pid_t pid_ = -1;
    bool reaped_ = false;
};

// A private Xvfb server; DISPLAY points at it for this process and its children.
class PrivateServer {
  public:
    bool Start() {
        int fds[2];
        if (pipe(fds) != 0)
            return false;
        pid_ = fork();
        if (pid_ == 0) {
            close(fds[0]);
            if (std::freopen("/dev/null", "w", stderr) == nullptr)
                _exit(126);
            const std::string fd = std::to_string(fds[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "640x480x24", "-nolisten", "tcp",
                   "-noreset", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        std::string number;
        char c;
        while (read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        close(fds[0]);
        if (number.empty())
            return false;
        setenv("DISPLAY", (":" + number).c_str(), 1);
        return true;
    }
    ~PrivateServer() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }

  private:
    pid_t pid_ = -1;
};

// An override-redirect window whose whole content is replaced by one request, so a grab sees
// either the old picture or the new one.
class PaintedWindow {
  public:
    PaintedWindow(xcb_connection_t* c, int x, int y, int w, int h) : c_(c), w_(w), h_(h) {
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
        window_ = xcb_generate_id(c_);
        const std::uint32_t values[] = {1};
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, window_, screen->root, static_cast<std::int16_t>(x),
                          static_cast<std::int16_t>(y), static_cast<std::uint16_t>(w),
                          static_cast<std::uint16_t>(h), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          screen->root_visual, XCB_CW_OVERRIDE_REDIRECT, values);
        xcb_map_window(c_, window_);
        gc_ = xcb_generate_id(c_);
        xcb_create_gc(c_, gc_, window_, 0, nullptr);
        Sync();
    }
    // Fills the window with a picture that differs in every row and column and from `seed` to
    // seed.
    void Paint(int seed) {
        std::vector<std::uint32_t> pixels;
        for (int y = 0; y < h_; ++y)
            for (int x = 0; x < w_; ++x)
                pixels.push_back(static_cast<std::uint32_t>((x * 7 + seed * 50) & 0xFF) << 16 |
                                 static_cast<std::uint32_t>((y * 5 + seed * 90) & 0xFF) << 8 |
                                 static_cast<std::uint32_t>((x * y + seed * 30) & 0xFF));
        xcb_put_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, window_, gc_, static_cast<std::uint16_t>(w_),
                      static_cast<std::uint16_t>(h_), 0, 0, 0, 24,
                      static_cast<std::uint32_t>(pixels.size() * 4),
                      reinterpret_cast<const std::uint8_t*>(pixels.data()));
        Sync();
    }
    void Fill(std::uint32_t colour) {
        std::vector<std::uint32_t> pixels(static_cast<std::size_t>(w_) * h_, colour);
        xcb_put_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, window_, gc_, static_cast<std::uint16_t>(w_),
                      static_cast<std::uint16_t>(h_), 0, 0, 0, 24,
                      static_cast<std::uint32_t>(pixels.size() * 4),
                      reinterpret_cast<const std::uint8_t*>(pixels.data()));
        Sync();
    }

  private:
    void Sync() { std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }
    xcb_connection_t* c_;
    xcb_window_t window_ = 0;
    xcb_gcontext_t gc_ = 0;
    int w_, h_;
};

class RecordCliTest : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (!OnPath("Xvfb") || !OnPath("import") || !OnPath("compare") || !OnPath("xdotool") ||
            !OnPath("ffprobe"))
            return;
        server = new PrivateServer;
        if (!server->Start())
            return;
        connection = xcb_connect(nullptr, nullptr);
        ready = xcb_connection_has_error(connection) == 0;
    }
    static void TearDownTestSuite() {
        if (connection != nullptr)
            xcb_disconnect(connection);
        connection = nullptr;
        delete server;
        server = nullptr;
    }
    void SetUp() override {
        if (!ready)
            GTEST_SKIP() << "needs Xvfb, ImageMagick, xdotool and ffprobe";
        folder = fs::path(TESSAPLUME_BINARY_DIR) / "record-cli" /
                 testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(folder);
        fs::create_directories(folder);
    }
    // ImageMagick's picture of a screen area, as a PNG file.
    std::string Import(const std::string& geometry, const std::string& name) {
        fs::create_directories(folder / "ref");
        const std::string path = (folder / "ref" / name).string();
        int status = -1;
        Shell("import -window root -crop " + geometry + " +repage " + path, &status);
        EXPECT_EQ(status, 0) << "import failed";
        return path;
    }
    // The number of pixels in which two pictures differ (ImageMagick's absolute error count).
    static long DifferentPixels(const std::string& a, const std::string& b) {
        const std::string out = Shell("compare -metric AE " + a + " " + b + " null: 2>&1");
        return std::atol(out.c_str());
    }
    std::vector<std::string> Files(const std::string& extension) {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder))
            if (entry.path().extension() == extension)
                names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    std::string Read(const fs::path& path) {
        std::ifstream in(path);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    static inline PrivateServer* server = nullptr;
    static inline xcb_connection_t* connection = nullptr;
    static inline bool ready = false;
    fs::path folder;
};

TEST_F(RecordCliTest, FramesOfAChangingWindowEqualImportOfTheArea) {
    PaintedWindow window(connection, 40, 30, 200, 150);
    window.Paint(0);
    const std::string geometry = "120x90+70+50"; // inside the window
    const std::string err = (folder / "stderr.txt").string();
    std::vector<std::string> references;
    {
        Child recorder({kRecord, "-g", geometry, "-d", "20", "-t", "png", folder.string()}, err);
        for (int state = 0; state < 3; ++state) {
            if (state > 0)
                window.Paint(state);
            std::this_thread::sleep_for(400ms);
            references.push_back(Import(geometry, "import-" + std::to_string(state) + ".png"));
        }
        recorder.Signal(SIGINT);
        EXPECT_EQ(recorder.Wait(), 130);
    }
    const std::vector<std::string> frames = Files(".png");
    ASSERT_EQ(frames, (std::vector<std::string>{"Frame-0000.png", "Frame-0001.png", "Frame-0002.png"}))
        << Read(err);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(frames[i]);
        EXPECT_EQ(Shell("identify -format %wx%h " + (folder / frames[i]).string()), "120x90");
        EXPECT_EQ(DifferentPixels((folder / frames[i]).string(), references[i]), 0);
    }
    EXPECT_NE(Read(err).find("3 frames written, "), std::string::npos) << Read(err);
    // The timing file lists the three frames in order.
    const std::string timing = Read(folder / "Frame.timing");
    EXPECT_EQ(timing.rfind("# tessaplume timing 1\n", 0), 0u) << timing;
    EXPECT_LT(timing.find("\tFrame-0000.png\n"), timing.find("\tFrame-0001.png\n"));
    EXPECT_LT(timing.find("\tFrame-0001.png\n"), timing.find("\tFrame-0002.png\n"));
    EXPECT_NE(timing.find("\nend\t"), std::string::npos);
}

TEST_F(RecordCliTest, ExistingFilesAreNeverOverwritten) {
    PaintedWindow window(connection, 0, 0, 64, 64);
    window.Paint(5);
    for (const char* name : {"Shot-0001.bmp", "Shot.timing"})
        std::ofstream(folder / name) << "keep me";
    int status = -1;
    Shell(kRecord + " -g 16x16+0+0 -d 10 --keep-unchanged -n 3 -p Shot-%04d.bmp " + folder.string() + " 2>&1",
          &status);
    EXPECT_EQ(status, 0); // the frame limit is a normal end
    EXPECT_EQ(Files(".bmp"),
              (std::vector<std::string>{"Shot-0000.bmp", "Shot-0001.bmp", "Shot-0002.bmp", "Shot-0003.bmp"}));
    EXPECT_EQ(Read(folder / "Shot-0001.bmp"), "keep me");
    EXPECT_EQ(Read(folder / "Shot.timing"), "keep me");
    const std::string timing = Read(folder / "Shot-2.timing");
    EXPECT_NE(timing.find("\tShot-0003.bmp\n"), std::string::npos) << timing;
    EXPECT_EQ(timing.find("\tShot-0001.bmp\n"), std::string::npos) << timing;
    // A duration limit ends a recording of an unchanging area with one frame.
    Shell(kRecord + " -g 16x16+0+0 -d 10 -D 0.3 -p Still-%d.png " + folder.string() + " 2>&1", &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(Files(".png"), std::vector<std::string>{"Still-0.png"});
}

TEST_F(RecordCliTest, RecordingsThatCannotBeMadeOrGoOnEndWithTheirReason) {
    PaintedWindow window(connection, 0, 0, 64, 64);
    window.Paint(3);
    const struct {
        std::string options;
        int status;
        std::string message; // a part of what standard error says
        std::vector<std::string> frames;
    } cases[] = {
        // Refused before anything is recorded.
        {"-p sub/F-%d.png", 2, "a file name, without \"/\"", {}},
        {"-p 'F-%d\n.png'", 2, "without a line break", {}},
        {"-p F%.0d.timing", 2, "must not end in \".timing\"", {}},
        {"-g 20000x20000+0+0", 2, "at most 268435456 pixels", {}},
        // The frame with the largest number is written; the next one would have none.
        {"-c 2147483647 -n 5 -p F-%d.png", 1, "The frame counter reached 2147483647", {"F-2147483647.png"}},
        // A name the system refuses (259 bytes).
        {"-n 5 -p " + std::string(250, 'x') + "-%04d.png", 1, "File name too long", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options.substr(0, 40));
        fs::remove_all(folder);
        fs::create_directories(folder);
        int status = -1;
        const std::string err = Shell(kRecord + " -g 16x16+0+0 -d 10 --keep-unchanged " + c.options + " " +
                                          folder.string() + " 2>&1",
                                      &status);
        EXPECT_EQ(status, c.status) << err;
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
        EXPECT_EQ(Files(".png"), c.frames);
    }
}

TEST_F(RecordCliTest, PointerIsDrawnWhereItIsOnlyWhenAsked) {
    PaintedWindow window(connection, 300, 200, 200, 200);
    window.Fill(0x336699);
    const std::string geometry = "160x160+320+220";
    struct Case {
        const char* name;
        int pointerX, pointerY; // on the screen
        bool pointer;
    } cases[] = {
        {"without", 400, 300, false},
        {"centre", 400, 300, true},
        {"corner", 340, 240, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Shell("xdotool mousemove " + std::to_string(c.pointerX) + " " + std::to_string(c.pointerY));
        const std::string prefix = std::string(c.name) + "-%d.png";
        int status = -1;
        std::string command = kRecord + " -g " + geometry + " -n 1 -p " + prefix +
                              (c.pointer ? " --pointer " : " ") + folder.string() + " 2>&1";
        const std::string out = Shell(command, &status);
        ASSERT_EQ(status, 0) << out;
        const std::string frame = (folder / (std::string(c.name) + "-0.png")).string();
        const std::string reference = Import(geometry, std::string(c.name) + ".png");
        // A picture of the pixels that differ from import, which never shows the pointer.
        const std::string difference = (folder / "ref" / (std::string(c.name) + "-diff.png")).string();
        Shell("compare -metric AE " + frame + " " + reference +
              " -compose src -highlight-color white -lowlight-color black " + difference + " 2>/dev/null");
        const long different = DifferentPixels(frame, reference);
        if (!c.pointer) {
            EXPECT_EQ(different, 0);
            continue;
        }
        EXPECT_GT(different, 20) << "no pointer in the frame";
        // Every changed pixel lies near the pointer's hot spot: the frame is import's picture
        // with the pointer on it, at the place where it is.
        const std::string box = Shell("convert " + difference + " -format %@ info:");
        int w = 0, h = 0, x = 0, y = 0;
        ASSERT_EQ(std::sscanf(box.c_str(), "%dx%d+%d+%d", &w, &h, &x, &y), 4) << box;
        const int hotX = c.pointerX - 320, hotY = c.pointerY - 220;
        EXPECT_LE(w, 64);
        EXPECT_LE(h, 64);
        EXPECT_LE(x, hotX);
        EXPECT_LE(y, hotY);
        EXPECT_GE(x + w, hotX);
        EXPECT_GE(y + h, hotY);
        EXPECT_LT(hotX - x, 32);
        EXPECT_LT(hotY - y, 32);
    }
}

// The times at which the video's picture changes (and 0 for the first): where the checksum of
// a frame's data differs from the one before.
std::vector<double> ChangeTimes(const std::string& avi) {
    std::vector<double> times;
    std::istringstream lines(Shell("ffprobe -v error -select_streams v:0 -show_data_hash md5 "
                                   "-show_entries packet=pts_time,data_hash -of csv=p=0 " +
                                   avi));
    std::string line, last;
    while (std::getline(lines, line)) {
        const std::size_t comma = line.find(',');
        if (comma == std::string::npos)
            continue;
        const std::string hash = line.substr(comma + 1);
        if (hash != last)
            times.push_back(std::atof(line.c_str()));
        last = hash;
    }
    return times;
}

TEST_F(RecordCliTest, TimingFileRebuildsTheRecordingInRealTime) {
    PaintedWindow window(connection, 0, 0, 48, 32);
    window.Paint(0);
    // One frame period: 250 ms. The changes fall on period boundaries, so the video shows them
    // exactly at their times as long as the recorder sees them within half a period, and
    // within one period for any lag up to one and a half periods.
    const int rate = 4;
    // Changes, in milliseconds after the recording started: the moment its first frame (the
    // window as painted) appears on disk, a few milliseconds after its start.
    const std::vector<int> changes = {0, 500, 1250, 2000, 2500};
    const int stop = 3250;
    {
        Child recorder({kRecord, "-g", "48x32+0+0", "-d", "10", "-t", "png", folder.string()});
        const Clock::time_point launched = Clock::now();
        while (!fs::exists(folder / "Frame-0000.png") && Clock::now() - launched < 20s)
            std::this_thread::sleep_for(2ms);
        const Clock::time_point started = Clock::now();
        for (std::size_t i = 1; i < changes.size(); ++i) {
            std::this_thread::sleep_until(started + std::chrono::milliseconds(changes[i]));
            window.Paint(static_cast<int>(i));
        }
        std::this_thread::sleep_until(started + std::chrono::milliseconds(stop));
        recorder.Signal(SIGTERM);
        EXPECT_EQ(recorder.Wait(), 143);
    }
    ASSERT_EQ(Files(".png").size(), changes.size());
    const std::string avi = (folder / "real-time.avi").string();
    int status = -1;
    const std::string out = Shell(kBuild + " -r " + std::to_string(rate) + " --timing " +
                                      (folder / "Frame.timing").string() + " -o " + avi + " 2>&1",
                                  &status);
    ASSERT_EQ(status, 0) << out;
    const std::vector<double> keys = ChangeTimes(avi);
    ASSERT_EQ(keys.size(), changes.size()) << Read(folder / "Frame.timing");
    const double period = 1.0 / rate;
    for (std::size_t i = 0; i < changes.size(); ++i)
        EXPECT_NEAR(keys[i], changes[i] / 1000.0, period) << "frame " << i;
    const double length =
        std::atof(Shell("ffprobe -v error -show_entries format=duration -of csv=p=0 " + avi).c_str());
    EXPECT_NEAR(length, stop / 1000.0, period);
}

// A recording straight into a video file: the picture changes where the window did, the video
// lasts as long as the recording, and a stop signal leaves a complete file under its own name
// (the file is written under another name until then). Containers that keep frame times store
// one frame per change; AVI repeats frames at the grab rate.
TEST_F(RecordCliTest, AClipShowsTheChangesAtTheirTimesAndIsCompleteAfterAStopSignal) {
    const struct {
        const char* name;
        int signal;
    } cases[] = {{"clip.avi", SIGINT},
                 {"clip.mp4", SIGTERM},
                 {"clip.webm", SIGINT},
                 {"clip.mkv", SIGTERM},
                 {"clip.gif", SIGINT}};
    // Changes in milliseconds after the first one; the recording's start is not seen from here.
    const std::vector<int> changes = {0, 600, 1000};
    const int stop = 1600;
    const double period = 0.040; // -d 40
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PaintedWindow window(connection, 0, 0, 64, 48);
        window.Paint(0);
        const std::string clip = (folder / c.name).string();
        const std::string err = (folder / (std::string(c.name) + ".txt")).string();
        Clock::time_point first;
        {
            Child recorder({kRecord, "-g", "64x48+0+0", "-d", "40", "-o", clip}, err);
            std::this_thread::sleep_for(700ms);
            first = Clock::now();
            for (std::size_t i = 0; i < changes.size(); ++i) {
                std::this_thread::sleep_until(first + std::chrono::milliseconds(changes[i]));
                window.Paint(static_cast<int>(i) + 1);
            }
            std::this_thread::sleep_until(first + std::chrono::milliseconds(stop));
            recorder.Signal(c.signal);
            const int status = recorder.Wait();
            EXPECT_EQ(status, 128 + c.signal) << Read(err);
        }
        std::vector<std::string> left;
        for (const auto& entry : fs::directory_iterator(folder))
            if (entry.path().filename().string().rfind(c.name, 0) == 0 && entry.path().extension() != ".txt")
                left.push_back(entry.path().filename().string());
        EXPECT_EQ(left, std::vector<std::string>{c.name});
        std::vector<double> keys = ChangeTimes(clip);
        std::sort(keys.begin(), keys.end());
        ASSERT_EQ(keys.size(), changes.size() + 1) << Read(err);
        // From the first change on, each one is where it was made, within a grab period and the
        // time a paint takes to reach the screen.
        for (std::size_t i = 1; i < changes.size(); ++i)
            EXPECT_NEAR(keys[i + 1] - keys[1], changes[i] / 1000.0, period + 0.03) << "change " << i;
        const double length =
            std::atof(Shell("ffprobe -v error -show_entries format=duration -of csv=p=0 " + clip).c_str());
        EXPECT_NEAR(length - keys[1], stop / 1000.0, 2 * period + 0.03);
    }
}

} // namespace
