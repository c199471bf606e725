// The ScreenCast portal back end against a stand-in portal on a private session bus that hands
// out a real PipeWire node from a real PipeWire daemon (tests/wayland/portal_session.sh starts
// the bus and the daemon; each test starts its own stand-in). Only the consent dialog is stood
// in. Skipped outside such a session.

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "GrabWhenReady.h"
#include "TestPattern.h"
#include "capture/GrabSourceFactory.h"
#include "capture/PortalScreenCast.h"

namespace {

constexpr int kStreamW = 640, kStreamH = 480;

class PortalSession : public ::testing::Test {
  protected:
    void SetUp() override {
        if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr ||
            std::string(std::getenv("DBUS_SESSION_BUS_ADDRESS")).find("tessaplume-portal") ==
                std::string::npos)
            GTEST_SKIP() << "not inside a private portal session (tests/wayland/portal_session.sh)";
        log_ = std::string(std::getenv("XDG_RUNTIME_DIR")) + "/standin-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".log";
    }
    void TearDown() override { StopStandin(); }

    void StartStandin(std::vector<std::string> args) {
        int out[2];
        ASSERT_EQ(pipe(out), 0);
        args.insert(args.begin(), {TESSAPLUME_PORTAL_STANDIN, "--log", log_, "--size",
                                   std::to_string(kStreamW) + "x" + std::to_string(kStreamH)});
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        ASSERT_EQ(posix_spawn(&standin_, argv[0], &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        char line[16] = {};
        const bool ready = read(out[0], line, sizeof line - 1) > 0;
        close(out[0]);
        ASSERT_TRUE(ready) << "the stand-in portal did not start";
    }
    void StopStandin() {
        if (standin_ > 0) {
            kill(standin_, SIGTERM);
            waitpid(standin_, nullptr, 0);
            standin_ = 0;
        }
    }
    // The stand-in's log: one "dialog" line for every time the user would have been asked.
    std::vector<std::string> Log() const {
        std::vector<std::string> lines;
        std::ifstream in(log_);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
    int Dialogs() const {
        int n = 0;
        for (const std::string& line : Log())
            n += line == "dialog";
        return n;
    }

    pid_t standin_ = 0;
    std::string log_;
};

GrabSourceRequest PortalRequestWith(const std::string& token, bool pointer = false) {
    GrabSourceRequest request;
    request.backend = CaptureBackend::Portal;
    request.restoreToken = token;
    request.pointer = pointer;
    return request;
}

TEST_F(PortalSession, FramesAreTheStreamsPixels) {
    StartStandin({"--dialog", "approve"});
    OpenedGrabSource opened = OpenGrabSource(PortalRequestWith({}, true));
    ASSERT_TRUE(opened.source) << opened.error.message;
    EXPECT_EQ(opened.backend, CaptureBackend::Portal);
    EXPECT_FALSE(opened.restoreToken.empty());
    // The pointer is asked for as part of the picture.
    EXPECT_EQ(Log().front(), "start restored=0 cursor_mode=2");

    struct Case {
        const char* name;
        CaptureRect rect;
    };
    const Case cases[] = {{"inside", {101, 53, 331, 197}},
                          {"over the bottom right edge", {600, 450, 700, 500}},
                          {"over the top left edge", {-7, -3, 20, 10}},
                          {"off the stream", {700, 0, 720, 10}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Result<const ScreenBitmap*> grabbed = GrabWhenReady(*opened.source, c.rect);
        ASSERT_TRUE(grabbed) << grabbed.error().message;
        const ScreenBitmap* grab = *grabbed;
        ASSERT_EQ(grab->width, c.rect.Width());
        ASSERT_EQ(grab->height, c.rect.Height());
        int wrong = 0;
        for (int y = 0; y < grab->height; ++y) {
            for (int x = 0; x < grab->width; ++x) {
                const int sx = c.rect.left + x, sy = c.rect.top + y;
                const bool on = sx >= 0 && sx < kStreamW && sy >= 0 && sy < kStreamH;
                const std::uint32_t want = on ? PatternPixel(sx, sy) : 0;
                std::uint32_t got;
                std::memcpy(&got, grab->pixels + y * grab->stride + 4 * x, 4);
                if (got != want && wrong++ < 3)
                    ADD_FAILURE() << "pixel " << sx << "," << sy << " is " << std::hex << got
                                  << ", the stream has " << want;
            }
        }
        EXPECT_EQ(wrong, 0);
    }
    int w = 0, h = 0;
    ASSERT_TRUE(opened.source->ScreenSize(w, h));
    EXPECT_EQ(w, kStreamW);
    EXPECT_EQ(h, kStreamH);
}

// The monitor's mode changes while frames are taken: the stream is negotiated again at the new
// size, the source follows it, and grabs keep coming with black where the stream no longer reaches.
TEST_F(PortalSession, FollowsTheStreamsNewSize) {
    constexpr int kNewW = 320, kNewH = 200;
    StartStandin(
        {"--dialog", "approve", "--resize-on-signal", std::to_string(kNewW) + "x" + std::to_string(kNewH)});
    OpenedGrabSource opened = OpenGrabSource(PortalRequestWith({}));
    ASSERT_TRUE(opened.source) << opened.error.message;
    const CaptureRect rect{280, 150, 380, 250}; // crosses the new right and bottom edges
    Result<const ScreenBitmap*> grabbed = GrabWhenReady(*opened.source, rect);
    ASSERT_TRUE(grabbed) << grabbed.error().message;
    ASSERT_EQ(kill(standin_, SIGUSR1), 0);
    int w = 0, h = 0;
    for (int i = 0; i < 100 && !(opened.source->ScreenSize(w, h) && w == kNewW && h == kNewH); ++i) {
        grabbed = opened.source->Grab(rect);
        ASSERT_TRUE(grabbed) << grabbed.error().message;
        usleep(50 * 1000);
    }
    ASSERT_EQ(w, kNewW);
    ASSERT_EQ(h, kNewH);
    // The next frames are of the new size; a few may still be under way.
    int wrong = 0;
    for (int attempt = 0; attempt < 20; ++attempt) {
        usleep(50 * 1000);
        grabbed = opened.source->Grab(rect);
        ASSERT_TRUE(grabbed) << grabbed.error().message;
        const ScreenBitmap* grab = *grabbed;
        wrong = 0;
        for (int y = 0; y < grab->height; ++y)
            for (int x = 0; x < grab->width; ++x) {
                const int sx = rect.left + x, sy = rect.top + y;
                const std::uint32_t want = sx < kNewW && sy < kNewH ? PatternPixel(sx, sy) : 0;
                std::uint32_t got;
                std::memcpy(&got, grab->pixels + y * grab->stride + 4 * x, 4);
                wrong += got != want;
            }
        if (wrong == 0)
            break;
    }
    EXPECT_EQ(wrong, 0) << "pixels differ from the resized stream";
    EXPECT_EQ(Log().back(), "resized 320x200");
}

TEST_F(PortalSession, RestoreTokenSkipsTheDialogOnce) {
    StartStandin({"--dialog", "approve"});
    OpenedGrabSource first = OpenGrabSource(PortalRequestWith({}));
    ASSERT_TRUE(first.source) << first.error.message;
    ASSERT_FALSE(first.restoreToken.empty());
    EXPECT_EQ(Dialogs(), 1);
    first.source.reset();

    // The stored token brings the same monitor back without asking, and a new token replaces it.
    OpenedGrabSource second = OpenGrabSource(PortalRequestWith(first.restoreToken));
    ASSERT_TRUE(second.source) << second.error.message;
    EXPECT_EQ(Dialogs(), 1);
    EXPECT_FALSE(second.restoreToken.empty());
    EXPECT_NE(second.restoreToken, first.restoreToken);
    Result<const ScreenBitmap*> grabbed = GrabWhenReady(*second.source, {0, 0, 8, 8});
    ASSERT_TRUE(grabbed) << grabbed.error().message;
    second.source.reset();

    // A token the portal no longer knows makes it ask again.
    OpenedGrabSource third = OpenGrabSource(PortalRequestWith(first.restoreToken));
    ASSERT_TRUE(third.source) << third.error.message;
    EXPECT_EQ(Dialogs(), 2);
}

// xdg-desktop-portal refuses a restore token that is not a UUID (a token file cut short or
// edited by hand) at SelectSources, before any dialog. The user is then asked as if no token had
// been stored, and the portal's new token comes back to replace the bad one.
TEST_F(PortalSession, AMalformedStoredTokenAsksTheUserAgain) {
    StartStandin({"--dialog", "approve"});
    const std::string malformed = "70b119ee-8f75-47a4";
    OpenedGrabSource opened = OpenGrabSource(PortalRequestWith(malformed));
    ASSERT_TRUE(opened.source) << opened.error.message;
    const std::vector<std::string> log = Log();
    EXPECT_NE(std::find(log.begin(), log.end(), "refused token " + malformed), log.end());
    EXPECT_EQ(Dialogs(), 1);
    EXPECT_FALSE(opened.restoreToken.empty());
    EXPECT_NE(opened.restoreToken, malformed);
    Result<const ScreenBitmap*> grabbed = GrabWhenReady(*opened.source, {0, 0, 8, 8});
    ASSERT_TRUE(grabbed) << grabbed.error().message;
}

TEST_F(PortalSession, RefusalsAndMissingPiecesGiveAReasonWithoutHanging) {
    struct Case {
        const char* name;
        std::vector<std::string> standin; // empty: no portal at all
        const char* words;                // part of the message the status bar shows
    };
    const Case cases[] = {{"cancelled", {"--dialog", "cancel"}, "cancelled"},
                          {"refused", {"--dialog", "refuse"}, "refused"},
                          {"no portal", {}, "not available"},
                          {"no PipeWire", {"--dialog", "approve", "--broken-remote"}, "PipeWire"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.standin.empty())
            StartStandin(c.standin);
        const auto start = std::chrono::steady_clock::now();
        OpenedGrabSource opened = OpenGrabSource(PortalRequestWith({}));
        const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_FALSE(opened.source);
        EXPECT_NE(opened.error.message.find(c.words), std::string::npos) << opened.error.message;
        EXPECT_LT(seconds, 8.0);
        StopStandin();
    }
}

TEST_F(PortalSession, AnUnansweredDialogEndsAtTheTimeout) {
    StartStandin({"--dialog", "silent"});
    PortalRequest request;
    request.consentTimeoutMs = 1000;
    Result<std::unique_ptr<PortalScreenCast>> cast = PortalScreenCast::Open(request);
    ASSERT_FALSE(cast);
    EXPECT_NE(cast.error().message.find("did not answer"), std::string::npos) << cast.error().message;
}

// tessaplume-record keeps the portal's restore token (by default under XDG_STATE_HOME, which
// the portal session points into its own folder): the second run hands the stored token to the
// portal, which then shows no dialog, and the fresh token it gives back is stored for the next.
TEST_F(PortalSession, TheRecorderReusesAndRenewsTheRestoreToken) {
    StartStandin({"--dialog", "approve"});
    const std::string runtime = std::getenv("XDG_RUNTIME_DIR");
    const char* state = std::getenv("XDG_STATE_HOME");
    ASSERT_NE(state, nullptr);
    const std::string tokenFile = std::string(state) + "/tessaplume/record-portal-token";
    std::remove(tokenFile.c_str());
    auto storedToken = [&] {
        std::ifstream in(tokenFile);
        std::string token;
        std::getline(in, token);
        return token;
    };
    // The last token the stand-in handed out, from its "gave token T" lines.
    auto lastGiven = [&] {
        std::string token;
        for (const std::string& line : Log())
            if (line.rfind("gave token ", 0) == 0)
                token = line.substr(11);
        return token;
    };
    auto record = [&](int run) {
        const std::string folder = runtime + "/record-run-" + std::to_string(run);
        const std::string command = std::string(TESSAPLUME_RECORD) +
                                    " --backend portal -n 1 -g 16x16+0+0 -d 50 " + folder + " 2>" + folder +
                                    ".err";
        const int status = std::system(command.c_str());
        std::ifstream err(folder + ".err");
        const std::string messages((std::istreambuf_iterator<char>(err)), std::istreambuf_iterator<char>());
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << messages;
    };

    record(1);
    const std::string first = storedToken();
    EXPECT_FALSE(first.empty());
    EXPECT_EQ(first, lastGiven());
    EXPECT_EQ(Dialogs(), 1);

    record(2);
    const std::vector<std::string> log = Log();
    EXPECT_NE(std::find(log.begin(), log.end(), "received token " + first), log.end())
        << "the second run did not pass the stored token";
    EXPECT_EQ(Dialogs(), 1) << "the second run asked the user again";
    const std::string second = storedToken();
    EXPECT_FALSE(second.empty());
    EXPECT_NE(second, first);
    EXPECT_EQ(second, lastGiven());
}

// The stream's first frame comes a moment after the portal hands it over; tessaplume-record's
// recording starts with that picture instead of losing its first grab and waiting a whole delay
// for the next.
TEST_F(PortalSession, TheRecordersFirstFrameIsNotADelayLate) {
    StartStandin({"--dialog", "approve"});
    const std::string folder = std::string(std::getenv("XDG_RUNTIME_DIR")) + "/record-first-frame";
    const std::string command = std::string(TESSAPLUME_RECORD) +
                                " --backend portal -g 16x16+0+0 -d 3000 -n 1 " + folder + " 2>" + folder +
                                ".err";
    const int status = std::system(command.c_str());
    std::ifstream err(folder + ".err");
    const std::string messages((std::istreambuf_iterator<char>(err)), std::istreambuf_iterator<char>());
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << messages;
    // "# tessaplume timing 1", then "MS<tab>Frame-0000.jpg".
    std::ifstream timing(folder + "/Frame.timing");
    std::string header, line;
    std::getline(timing, header);
    std::getline(timing, line);
    ASSERT_EQ(line.substr(line.find('\t') + 1), "Frame-0000.jpg") << line;
    EXPECT_LT(std::stol(line), 1000) << "the first frame was grabbed " << line.substr(0, line.find('\t'))
                                     << " ms after the start";
}

// A monitor's node that agrees on a format but never sends a frame (as some desktops' portals
// give): the source opens, and every grab comes back at once saying so, instead of holding up
// the program that grabs.
TEST_F(PortalSession, AStreamWithoutFramesOpensAndEachGrabReturnsAtOnce) {
    StartStandin({"--dialog", "approve", "--no-frames"});
    const auto start = std::chrono::steady_clock::now();
    OpenedGrabSource opened = OpenGrabSource(PortalRequestWith({}));
    ASSERT_TRUE(opened.source) << opened.error.message;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
    int w = 0, h = 0;
    ASSERT_TRUE(opened.source->ScreenSize(w, h)); // the format was agreed on
    EXPECT_EQ(w, kStreamW);
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE("grab " + std::to_string(i));
        const auto before = std::chrono::steady_clock::now();
        Result<const ScreenBitmap*> grab = opened.source->Grab({0, 0, 64, 64});
        EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(100));
        ASSERT_FALSE(grab);
        EXPECT_EQ(grab.error().kind, ErrorKind::NotReady);
        EXPECT_EQ(grab.error().message, "No picture from the screen yet");
        usleep(50 * 1000);
    }
}

// tessaplume-record on such a node does not run on silently: 5 s without a picture end the
// recording with the reason and exit status 1.
TEST_F(PortalSession, TheRecorderGivesUpOnAStreamWithoutFrames) {
    StartStandin({"--dialog", "approve", "--no-frames"});
    const std::string folder = std::string(std::getenv("XDG_RUNTIME_DIR")) + "/record-no-frames";
    const std::string command = std::string(TESSAPLUME_RECORD) +
                                " --backend portal -g 16x16+0+0 -d 100 -D 60 " + folder + " 2>" + folder +
                                ".err";
    const auto start = std::chrono::steady_clock::now();
    const int status = std::system(command.c_str());
    const auto took = std::chrono::steady_clock::now() - start;
    std::ifstream err(folder + ".err");
    const std::string messages((std::istreambuf_iterator<char>(err)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << messages;
    EXPECT_NE(messages.find("tessaplume-record: Recording stopped: No picture from the screen for 5 s\n"),
              std::string::npos)
        << messages;
    EXPECT_NE(messages.find("0 frames written"), std::string::npos) << messages;
    // Five seconds of trying after the stream was opened, not the whole minute asked for.
    EXPECT_LT(took, std::chrono::seconds(20));
}

} // namespace
