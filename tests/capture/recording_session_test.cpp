// The recording session on the in-memory screen with a clock the tests move by hand: what it
// counts, what its timing file says, and when it refuses to start or ends a recording by itself.

#include <gtest/gtest.h>

#include <climits>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "capture/FrameWriters.h"
#include "capture/RecordingSession.h"
#include "capture/SyntheticScreen.h"

namespace fs = std::filesystem;

namespace {

class FakeClock : public RecordingClock {
  public:
    time_point Now() const override { return now_; }
    void Advance(int ms) { now_ += std::chrono::milliseconds(ms); }

  private:
    time_point now_{std::chrono::hours(1)};
};

// A screen that gives no picture while `failing` is set, with the reason a back end would give.
class FlakyScreen : public SyntheticScreen {
  public:
    using SyntheticScreen::SyntheticScreen;
    Result<const ScreenBitmap*> Grab(const CaptureRect& rect) override {
        if (failing)
            return kind == ErrorKind::NotReady ? NoPictureYet() : Error{why, kind};
        return SyntheticScreen::Grab(rect);
    }
    bool failing = false;
    ErrorKind kind = ErrorKind::Failed;
    std::string why = "The X server refused to give the screen's pixels";
};

std::vector<std::string> Lines(const fs::path& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

class RecordingSessionTest : public testing::Test {
  protected:
    RecordingSessionTest() {
        dir = fs::temp_directory_path() / ("session_test_" + std::to_string(::getpid()));
        fs::remove_all(dir);
        settings.OutputFolder = (dir / "new" / "folder").string(); // made at the start
        settings.BaseFileName = "Frame-%04d.png";
        settings.SaveFileType = 2;
        settings.CaptureIfDifferent = 1;
    }
    ~RecordingSessionTest() override { fs::remove_all(dir); }

    // A session over a 40 x 30 screen whose writers are the real ones unless `writers` is given.
    void Open(FrameWriters writers = PictureFileWriters()) {
        auto owned = std::make_unique<FlakyScreen>(40, 30);
        screen = owned.get();
        session = std::make_unique<RecordingSession>(
            std::move(owned), settings, std::move(writers),
            [this](const std::string& text) {
                std::lock_guard lock(mutex);
                status.push_back(text);
            },
            clock, 2);
    }
    // One tick after `ms` milliseconds, with the screen changed first when `change` is set.
    void Tick(int ms, bool change) {
        clock.Advance(ms);
        if (change)
            screen->SetPixel(area.left, area.top, ++shade);
        session->Tick(area);
    }
    std::vector<std::string> Status() {
        std::lock_guard lock(mutex);
        return status;
    }

    fs::path dir;
    CaptureSettings settings;
    FakeClock clock;
    FlakyScreen* screen = nullptr;
    std::unique_ptr<RecordingSession> session;
    CaptureRect area{2, 2, 18, 12};
    std::uint32_t shade = 0;
    std::mutex mutex;
    std::vector<std::string> status;
};

TEST_F(RecordingSessionTest, CountsAndTimingLinesFollowTheClockAndWhatIsOnDisk) {
    Open();
    ASSERT_TRUE(session->Start());
    const bool changes[] = {true, false, false, true, false, true};
    for (bool change : changes)
        Tick(250, change);
    clock.Advance(100);
    session->Stop();

    EXPECT_EQ(session->FramesWritten(), 3u);
    EXPECT_EQ(session->FramesUnchanged(), 3u);
    EXPECT_EQ(session->FramesFailed(), 0u);
    EXPECT_EQ(session->Grabs(), 6u);
    // The written count is what a listing of the folder finds.
    int files = 0;
    for (const auto& entry : fs::directory_iterator(settings.OutputFolder))
        files += entry.path().extension() == ".png";
    EXPECT_EQ(files, 3);
    // Times are the fake clock's, from the start: grabs at 250, 1000 and 1500 ms; end at 1600.
    EXPECT_EQ(Lines(fs::path(settings.OutputFolder) / "Frame.timing"),
              (std::vector<std::string>{"# tessaplume timing 1", "250\tFrame-0000.png",
                                        "1000\tFrame-0001.png", "1500\tFrame-0002.png", "end\t1600"}));
}

TEST_F(RecordingSessionTest, LimitsEndTheRecordingWithoutAnError) {
    struct Case {
        RecordingLimits limits;
        RecordingEnd end;
        std::uint64_t written;
    } cases[] = {
        {{1000, 0}, RecordingEnd::DurationLimit, 4}, // grabs at 250 .. 1000 ms
        {{0, 2}, RecordingEnd::FrameLimit, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.end));
        fs::remove_all(dir);
        settings.FrameCounter = 0;
        Open();
        session->SetLimits(c.limits);
        ASSERT_TRUE(session->Start());
        ASSERT_TRUE(session->EndsAt().has_value() == (c.limits.durationMs > 0));
        for (int i = 0; i < 10 && session->IsRecording(); ++i)
            Tick(250, true);
        EXPECT_FALSE(session->IsRecording());
        EXPECT_EQ(session->EndReason(), c.end);
        EXPECT_FALSE(session->EndError().has_value());
        EXPECT_EQ(session->FramesWritten(), c.written);
        EXPECT_TRUE(RecordingEndText(session->EndReason(), session->EndError()).empty());
    }
}

// The refusal PrepareRecordingFolder gives `folder`, as an ordinary user: root may write into
// any folder, so under root the call is made in a child that has become "nobody".
std::string RefusalAsAUser(const std::string& folder) {
    if (::geteuid() != 0) {
        const Result<void> prepared = PrepareRecordingFolder(folder);
        return prepared ? std::string() : prepared.error().message;
    }
    int out[2];
    if (::pipe(out) != 0)
        return "no pipe";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(out[0]);
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(3);
        const Result<void> prepared = PrepareRecordingFolder(folder);
        const std::string message = prepared ? std::string() : prepared.error().message;
        [[maybe_unused]] const ssize_t n = ::write(out[1], message.data(), message.size());
        ::_exit(0);
    }
    ::close(out[1]);
    std::string message;
    char buffer[512];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
        message.append(buffer, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? message : "the child could not become nobody";
}

TEST_F(RecordingSessionTest, AFolderThatCannotBeWrittenRefusesTheStartWithItsReason) {
    fs::create_directories(dir / "locked");
    ::chmod(dir.c_str(), 0755);
    ::chmod((dir / "locked").c_str(), 0555);
    const struct {
        std::string folder;
        const char* reason;
    } cases[] = {
        {(dir / "locked").string(), "Permission denied"},
        {(dir / "locked" / "below").string(), "Permission denied"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        EXPECT_EQ(RefusalAsAUser(c.folder), "Cannot record into the folder '" + c.folder + "': " + c.reason);
    }
    // The session refuses its start with the same words and does not record.
    if (::geteuid() != 0) {
        settings.OutputFolder = cases[0].folder;
        Open();
        const Result<void> started = session->Start();
        ASSERT_FALSE(started);
        EXPECT_EQ(started.error().message, RefusalAsAUser(cases[0].folder));
        EXPECT_FALSE(session->IsRecording());
    }
    ::chmod((dir / "locked").c_str(), 0755);
}

TEST_F(RecordingSessionTest, APatternWhoseFramesCouldEndInTimingRefusesTheStart) {
    const struct {
        const char* pattern;
        bool refused;
    } cases[] = {
        {"Frame%.0d.timing", true},     // frame 0 would be named Frame.timing
        {"Frame-%d.timing", true},      // frame 2 would take Frame-2.timing
        {"sub/%04d.timing", true},      // in a folder of its own too
        {"Fr%.0dame.timing", true},     // the number may sit anywhere before the ending
        {"Frame-%04d.png", false},      // the usual pattern
        {"Frame.timing-%d.png", false}, // ".timing" inside the name is no ending
        {"Frame-%d.timings", false},
    };
    Open();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        settings.BaseFileName = c.pattern;
        const Result<void> started = session->Start();
        EXPECT_EQ(!started, c.refused);
        if (!started) {
            EXPECT_EQ(started.error().kind, ErrorKind::InvalidArgument);
            EXPECT_NE(started.error().message.find(c.pattern), std::string::npos) << started.error().message;
            EXPECT_FALSE(session->IsRecording());
        }
        session->Stop();
    }
}

TEST_F(RecordingSessionTest, TheCounterNeverWrapsTheRecordingEndsAfterItsLargestNumber) {
    settings.FrameCounter = INT_MAX - 1;
    Open();
    ASSERT_TRUE(session->Start());
    for (int i = 0; i < 4 && session->IsRecording(); ++i)
        Tick(250, true);
    EXPECT_FALSE(session->IsRecording());
    EXPECT_EQ(session->EndReason(), RecordingEnd::NoNumbersLeft);
    const std::string ended = RecordingEndText(session->EndReason(), session->EndError());
    EXPECT_NE(ended.find("2147483647"), std::string::npos) << ended;
    EXPECT_EQ(session->FramesWritten(), 2u);
    std::vector<std::string> frames;
    for (const fs::directory_entry& entry : fs::directory_iterator(settings.OutputFolder))
        if (entry.path().extension() == ".png")
            frames.push_back(entry.path().filename().string());
    std::sort(frames.begin(), frames.end());
    EXPECT_EQ(frames, (std::vector<std::string>{"Frame-2147483646.png", "Frame-2147483647.png"}));
    EXPECT_EQ(settings.FrameCounter, INT_MAX);
}

TEST_F(RecordingSessionTest, NamesTheSystemRefusesEndTheRecordingWithTheReason) {
    const struct {
        std::string pattern;
        RecordingEnd end;
    } cases[] = {
        // The timing file's name (250 + ".timing") is too long before any frame's is tried.
        {std::string(250, 'x') + "-%04d.png", RecordingEnd::TimingFailed},
        // The timing file's name fits, every frame's (264 bytes) is refused.
        {std::string(240, 'x') + "%020d.png", RecordingEnd::WritesFailed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern.size());
        fs::remove_all(dir);
        settings.BaseFileName = c.pattern;
        Open();
        ASSERT_TRUE(session->Start());
        for (int i = 0; i < 2 * kWriteFailuresInARow && session->IsRecording(); ++i) {
            Tick(250, true);
            session->Recorder().Flush();
        }
        EXPECT_FALSE(session->IsRecording());
        EXPECT_EQ(session->EndReason(), c.end);
        EXPECT_EQ(session->FramesWritten(), 0u);
        const std::string ended = RecordingEndText(session->EndReason(), session->EndError());
        EXPECT_NE(ended.find("File name too long"), std::string::npos) << ended;
        // No frame is left in the folder, not even as a hidden file: at most the timing file.
        for (const fs::directory_entry& entry : fs::directory_iterator(settings.OutputFolder))
            EXPECT_EQ(entry.path().extension(), ".timing") << entry.path().filename();
    }
}

TEST_F(RecordingSessionTest, AFileInPlaceOfTheFolderRefusesTheStart) {
    // Works for root too: no permission bit lets a folder be made where a file is.
    fs::create_directories(dir);
    std::ofstream(dir / "taken") << "x";
    settings.OutputFolder = (dir / "taken").string();
    Open();
    const Result<void> started = session->Start();
    ASSERT_FALSE(started);
    EXPECT_NE(started.error().systemError, 0);
    EXPECT_NE(started.error().message.find("Cannot record into the folder '" + settings.OutputFolder + "': "),
              std::string::npos);
}

TEST_F(RecordingSessionTest, WritesThatKeepFailingEndTheRecordingWithTheFileAndTheReason) {
    // Writers that fail as a full disk does from the third frame on, and once before that.
    std::atomic<int> calls = 0;
    FrameWriters writers;
    writers.fill([&](const std::string& path, const DibHandle&, int) -> Result<void> {
        const int n = calls++;
        if (n == 0 || n >= 2)
            return Error{"Output file write error", ErrorKind::WriteFailed, ENOSPC};
        std::ofstream(path) << "frame";
        return Success();
    });
    Open(std::move(writers));
    ASSERT_TRUE(session->Start());
    for (int i = 0; i < 20 && session->IsRecording(); ++i) {
        Tick(200, true);
        session->Recorder().Flush(); // each failure is known before the next tick
    }
    EXPECT_FALSE(session->IsRecording());
    EXPECT_EQ(session->EndReason(), RecordingEnd::WritesFailed);
    EXPECT_EQ(session->FramesWritten(), 1u);
    EXPECT_EQ(session->FramesFailed(), 4u); // one alone, then three in a row
    const std::string last =
        "Could not write frame '" + settings.OutputFolder + "/Frame-0004.png': No space left on device";
    EXPECT_EQ(RecordingEndText(session->EndReason(), session->EndError()),
              "Recording stopped: 3 frames in a row could not be written. " + last);
    const std::vector<std::string> lines = Status();
    EXPECT_NE(std::find(lines.begin(), lines.end(), last), lines.end());

    // A new recording starts with a clean slate.
    ASSERT_TRUE(session->Start());
    EXPECT_TRUE(session->IsRecording());
    EXPECT_EQ(session->EndReason(), RecordingEnd::None);
}

TEST_F(RecordingSessionTest, NoPictureForFiveSecondsIsReportedAndEndsTheRecording) {
    const struct {
        ErrorKind kind;
        const char* toldAtOnce; // a failure that will not pass by waiting is told at once
        const char* toldAfterFiveSeconds;
        const char* ended;
    } cases[] = {
        {ErrorKind::Failed, "The X server refused to give the screen's pixels",
         "The X server refused to give the screen's pixels",
         "Recording stopped: No picture from the screen for 5 s: The X server refused to give the screen's "
         "pixels"},
        // A stream that sends nothing (yet): quiet until it has had its time.
        {ErrorKind::NotReady, "", "No picture from the screen for 5 s",
         "Recording stopped: No picture from the screen for 5 s"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.toldAfterFiveSeconds);
        fs::remove_all(dir);
        Open();
        screen->kind = c.kind;
        ASSERT_TRUE(session->Start());
        Tick(200, true);
        screen->failing = true;
        Tick(200, true);
        EXPECT_EQ(session->GrabProblem(), c.toldAtOnce);
        EXPECT_EQ(session->LatestGrab(), nullptr);
        for (int waited = 200; waited < 4800; waited += 200) {
            Tick(200, true);
            ASSERT_TRUE(session->IsRecording()) << "ended after " << waited << " ms";
        }
        Tick(200, true); // 5 s since the last picture
        EXPECT_FALSE(session->IsRecording());
        EXPECT_EQ(session->EndReason(), RecordingEnd::NoPicture);
        EXPECT_EQ(session->GrabProblem(), c.toldAfterFiveSeconds);
        EXPECT_EQ(RecordingEndText(session->EndReason(), session->EndError()), c.ended);
        EXPECT_EQ(session->FramesWritten(), 1u);

        // Pictures again: the problem is gone.
        screen->failing = false;
        Tick(200, true);
        EXPECT_TRUE(session->GrabProblem().empty());
        EXPECT_NE(session->LatestGrab(), nullptr);
    }
}

TEST_F(RecordingSessionTest, AStreamThatNeverSendsAPictureEndsTheRecordingAfterFiveSeconds) {
    Open();
    screen->failing = true;
    screen->kind = ErrorKind::NotReady;
    ASSERT_TRUE(session->Start());
    for (int i = 0; i < 24; ++i)
        Tick(200, false);
    EXPECT_TRUE(session->IsRecording());
    EXPECT_TRUE(session->GrabProblem().empty());
    Tick(200, false);
    EXPECT_EQ(session->EndReason(), RecordingEnd::NoPicture);
    EXPECT_EQ(session->FramesWritten(), 0u);
}

TEST_F(RecordingSessionTest, ADragShowsThePictureButRecordsNothing) {
    Open();
    ASSERT_TRUE(session->Start());
    clock.Advance(100);
    screen->SetPixel(area.left, area.top, 7);
    EXPECT_NE(session->Tick(area, false), nullptr);
    session->Stop();
    EXPECT_EQ(session->FramesWritten(), 0u);
    EXPECT_EQ(session->Recorder().StoredFrame(), nullptr);
}

} // namespace
