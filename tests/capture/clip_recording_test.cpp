// Recording into one clip: the writer thread between the grabs and the encoder (what it drops
// when the encoder is behind, what a failed frame does) and the recording session's rules for a
// clip, on the in-memory screen with a clock the tests move by hand.

#include <gtest/gtest.h>

#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "capture/ClipWriterThread.h"
#include "capture/FrameWriters.h"
#include "capture/RecordingSession.h"
#include "capture/SyntheticScreen.h"
#include "image/Dib.h"

namespace fs = std::filesystem;

namespace {

// What a clip was given, shared between the test and the output the session owns.
struct ClipLog {
    std::mutex mutex;
    std::condition_variable changed;
    bool gateOpen = true; // while false, Write waits inside the "encoder"
    bool inWrite = false;
    std::vector<std::pair<int, std::int64_t>> frames; // a frame's mark and its time
    std::optional<std::int64_t> end;
    bool openFails = false;
    int failWrite = -1; // the write (from 0) that fails
    bool finishFails = false;
    int writes = 0;
};

// A frame's mark: the first byte of its pixels, the blue of a filled screen.
int Mark(const DibHandle& frame) {
    return DibPixels(frame.Data())[0];
}

class FakeClip : public ClipOutput {
  public:
    FakeClip(ClipLog& log, std::string path) : log_(log), path_(std::move(path)) {}
    Result<void> Open() override {
        if (log_.openFails)
            return Error{"Cannot create file", ErrorKind::WriteFailed, EACCES};
        return Success();
    }
    Result<void> Write(std::shared_ptr<const DibHandle> frame, std::int64_t milliseconds) override {
        std::unique_lock lock(log_.mutex);
        log_.inWrite = true;
        log_.changed.notify_all();
        log_.changed.wait(lock, [this] { return log_.gateOpen; });
        log_.inWrite = false;
        if (log_.writes++ == log_.failWrite)
            return Error{"Output file write error", ErrorKind::WriteFailed, ENOSPC};
        log_.frames.emplace_back(Mark(*frame), milliseconds);
        return Success();
    }
    Result<void> Finish(std::int64_t milliseconds) override {
        std::lock_guard lock(log_.mutex);
        log_.end = milliseconds;
        if (log_.finishFails)
            return Error{"Cannot write the index", ErrorKind::WriteFailed, ENOSPC};
        return Success();
    }
    const std::string& Path() const override { return path_; }
    std::string KeptPath() const override { return path_ + ".partial"; }

  private:
    ClipLog& log_;
    std::string path_;
};

std::shared_ptr<const DibHandle> MarkedFrame(int mark) {
    DibHandle frame = DibCreate(4, 2, 24);
    DibPixels(frame.Data())[0] = static_cast<std::uint8_t>(mark);
    return std::make_shared<const DibHandle>(std::move(frame));
}

TEST(ClipWriterThreadTest, WhenTheEncoderIsBehindTheNewestWaitingFrameGivesWayToTheNewOne) {
    ClipLog log;
    log.gateOpen = false;
    ClipWriterThread writer(std::make_unique<FakeClip>(log, "clip.mp4"), 2);
    writer.Push(MarkedFrame(1), 0);
    {
        // Frame 1 is inside the encoder; 2 and 3 fill the queue; 4 and then 5 take 3's place.
        std::unique_lock lock(log.mutex);
        log.changed.wait(lock, [&] { return log.inWrite; });
    }
    writer.Push(MarkedFrame(2), 100);
    writer.Push(MarkedFrame(3), 200);
    writer.Push(MarkedFrame(4), 300);
    writer.Push(MarkedFrame(5), 400);
    EXPECT_EQ(writer.Dropped(), 2u);
    {
        std::lock_guard lock(log.mutex);
        log.gateOpen = true;
    }
    log.changed.notify_all();
    ASSERT_TRUE(writer.Finish(450));
    // The clip ends on the newest picture; each kept frame keeps its own time.
    EXPECT_EQ(log.frames, (std::vector<std::pair<int, std::int64_t>>{{1, 0}, {2, 100}, {5, 400}}));
    EXPECT_EQ(log.end, 450);
    EXPECT_EQ(writer.Written(), 3u);
    EXPECT_EQ(writer.Failed(), 0u);
}

TEST(ClipWriterThreadTest, AFailedFrameEndsTheWritingAndTheFileIsStillClosed) {
    ClipLog log;
    log.failWrite = 1;
    ClipWriterThread writer(std::make_unique<FakeClip>(log, "clip.mp4"), 8);
    for (int i = 0; i < 4; ++i)
        writer.Push(MarkedFrame(i), i * 100);
    const Result<void> finished = writer.Finish(350);
    ASSERT_FALSE(finished);
    EXPECT_EQ(finished.error().systemError, ENOSPC);
    EXPECT_EQ(log.frames, (std::vector<std::pair<int, std::int64_t>>{{0, 0}}));
    EXPECT_EQ(log.writes, 2); // nothing is tried after the failure
    EXPECT_EQ(writer.Written(), 1u);
    EXPECT_EQ(writer.Failed(), 3u);
    EXPECT_EQ(log.end, 350); // the file is completed up to the frame that failed
}

class FakeClock : public RecordingClock {
  public:
    time_point Now() const override { return now_; }
    void Advance(int ms) { now_ += std::chrono::milliseconds(ms); }

  private:
    time_point now_{std::chrono::hours(1)};
};

class ClipSessionTest : public testing::Test {
  protected:
    ClipSessionTest() {
        dir = fs::temp_directory_path() / ("clip_session_test_" + std::to_string(::getpid()));
        fs::remove_all(dir);
        settings.OutputFolder = (dir / "clips").string();
        settings.CaptureIfDifferent = 1;
        auto owned = std::make_unique<SyntheticScreen>(40, 30);
        screen = owned.get();
        session = std::make_unique<RecordingSession>(
            std::move(owned), settings, PictureFileWriters(), [](const std::string&) {}, clock, 2);
    }
    ~ClipSessionTest() override {
        session.reset();
        fs::remove_all(dir);
    }
    std::string ClipPath() const { return settings.OutputFolder + "/clip.mp4"; }
    Result<void> Start() {
        session->RecordInto(std::make_unique<FakeClip>(log, ClipPath()));
        return session->Start();
    }
    // One tick after `ms` milliseconds; a mark above 0 fills the screen with that blue first.
    void Tick(int ms, int mark) {
        clock.Advance(ms);
        if (mark > 0)
            screen->Fill(static_cast<std::uint32_t>(mark));
        session->Tick(area);
    }

    fs::path dir;
    CaptureSettings settings;
    FakeClock clock;
    SyntheticScreen* screen = nullptr;
    std::unique_ptr<RecordingSession> session;
    CaptureRect area{2, 2, 18, 12};
    ClipLog log;
};

TEST_F(ClipSessionTest, KeptFramesGoToTheClipWithTheirGrabTimesAndNoPictureFilesAreMade) {
    ASSERT_TRUE(Start());
    const int marks[] = {1, 0, 0, 2, 0, 3}; // 0: the screen did not change
    for (int mark : marks)
        Tick(250, mark);
    clock.Advance(100);
    ASSERT_TRUE(session->Stop());

    EXPECT_EQ(log.frames, (std::vector<std::pair<int, std::int64_t>>{{1, 250}, {2, 1000}, {3, 1500}}));
    EXPECT_EQ(log.end, 1600);
    EXPECT_EQ(session->FramesWritten(), 3u);
    EXPECT_EQ(session->FramesUnchanged(), 3u);
    EXPECT_EQ(session->GrabsSkipped(), 0u);
    EXPECT_EQ(session->EndReason(), RecordingEnd::None);
    EXPECT_TRUE(session->Recorder().TimingFile().empty());
    EXPECT_TRUE(fs::is_directory(settings.OutputFolder)); // made at the start, as for pictures
    EXPECT_TRUE(fs::is_empty(settings.OutputFolder));

    // The next recording, without a clip given, writes pictures and a timing file again.
    settings.BaseFileName = "Frame-%04d.png";
    settings.SaveFileType = 2;
    ASSERT_TRUE(session->Start());
    Tick(250, 4);
    session->Stop();
    EXPECT_EQ(session->Clip(), nullptr);
    EXPECT_EQ(session->FramesWritten(), 1u);
    EXPECT_FALSE(session->Recorder().TimingFile().empty());
}

TEST_F(ClipSessionTest, WhileTheEncoderIsBehindTicksGrabNothingAndTheClipKeepsItsTimes) {
    {
        std::lock_guard lock(log.mutex);
        log.gateOpen = false; // the encoder takes the first frame and holds on to it
    }
    ASSERT_TRUE(Start());
    Tick(100, 1);
    {
        std::unique_lock lock(log.mutex);
        log.changed.wait(lock, [&] { return log.inWrite; });
    }
    // Frames 2 to 9 fill the queue; the ticks after them find no room and grab nothing, so the
    // screen's later changes are not seen until a grab is made again.
    for (int mark = 2; mark <= 12; ++mark)
        Tick(100, mark);
    EXPECT_EQ(session->GrabsSkipped(), 3u);
    EXPECT_EQ(session->Grabs(), 9u);
    {
        std::lock_guard lock(log.mutex);
        log.gateOpen = true;
    }
    log.changed.notify_all();
    for (int wait = 0; wait < 2000 && !session->Clip()->HasRoom(); ++wait)
        ::usleep(1000);
    Tick(100, 13);
    session->Stop();
    std::vector<std::pair<int, std::int64_t>> expected;
    for (int mark = 1; mark <= 9; ++mark)
        expected.emplace_back(mark, mark * 100);
    expected.emplace_back(13, 1300); // frame 9 lasts from 900 ms until this grab
    EXPECT_EQ(log.frames, expected);
    EXPECT_EQ(session->Clip()->Dropped(), 0u);
    EXPECT_EQ(session->FramesWritten(), 10u);
}

TEST_F(ClipSessionTest, LimitsEndTheClipWhereTheRecordingEnds) {
    session->SetLimits(RecordingLimits{1000, 0});
    ASSERT_TRUE(Start());
    for (int i = 1; i <= 10 && session->IsRecording(); ++i)
        Tick(300, i);
    EXPECT_EQ(session->EndReason(), RecordingEnd::DurationLimit);
    EXPECT_EQ(log.frames.size(), 4u); // 300, 600, 900, 1200
    EXPECT_EQ(log.end, 1200);
}

TEST_F(ClipSessionTest, AClipThatCannotBeMadeWrittenOrCompletedStopsTheRecordingWithItsReason) {
    const struct Case {
        const char* name;
        bool openFails;
        int failWrite;
        bool finishFails;
        std::string said; // the start's refusal, or the text of the end
    } cases[] = {
        {"open", true, -1, false, "Cannot create file"},
        {"write", false, 1, false,
         "Recording stopped: The clip '" + ClipPath() +
             "' could not take a frame: Output file write error; its frames are in '" + ClipPath() +
             ".partial'"},
        {"finish", false, -1, true,
         "Recording stopped: The clip '" + ClipPath() +
             "' could not be completed: Cannot write the index; "
             "its frames are in '" +
             ClipPath() + ".partial'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard lock(log.mutex);
            log.openFails = c.openFails;
            log.failWrite = c.failWrite;
            log.finishFails = c.finishFails;
            log.writes = 0;
            log.frames.clear();
        }
        const Result<void> started = Start();
        if (c.openFails) {
            ASSERT_FALSE(started);
            EXPECT_EQ(started.error().message, c.said);
            EXPECT_FALSE(session->IsRecording());
            continue;
        }
        ASSERT_TRUE(started);
        for (int i = 1; i <= 20 && session->IsRecording(); ++i) {
            Tick(100, i);
            // The failure is known before the next tick (the writer has caught up).
            for (int wait = 0; wait < 1000 && session->Clip()->Written() + session->Clip()->Failed() <
                                                  static_cast<std::uint64_t>(i);
                 ++wait)
                ::usleep(1000);
        }
        session->Stop();
        EXPECT_EQ(session->EndReason(), RecordingEnd::WritesFailed);
        EXPECT_EQ(RecordingEndText(session->EndReason(), session->EndError()), c.said);
        if (c.failWrite >= 0) {
            EXPECT_EQ(session->FramesWritten(), 1u);
            EXPECT_EQ(session->EndError()->systemError, ENOSPC);
        }
    }
}

} // namespace
