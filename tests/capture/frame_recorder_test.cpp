/*
 * Tests drive a FrameRecorder with frames grabbed from a SyntheticScreen, and swap its file
 * writers for lambdas that note each call's writer slot, path, quality and pixel bytes, or fail
 * for chosen paths. The fixture builds the recorder from `settings`, those writers and a status
 * log. Tick feeds grabs to OnNewFrame and then calls Flush. Paths undoes hidden names and sorts,
 * because writer threads may finish in any order. Tests change `settings` after the recorder is
 * built and read FrameCounter back, so they rely on the recorder using that same settings object.
 * RecordingFolderTest reuses the fixture on a real folder to check timing files and kept names.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "capture/FrameRecorder.h"
#include "capture/SyntheticScreen.h"

namespace {

// What a writer was asked to do, and the frame's pixels as seen by the writer at that moment.
struct WriteCall {
    // Index of the writer slot that was called; the Save As test pairs slot 0 with .bmp, 1 with
    // .jpg and .jpeg, and 2 with .png.
    int type;
    std::string path;
    int quality;
    // Copied during the call, so later grabs cannot change what a test checks afterwards.
    std::vector<std::uint8_t> bytes;
};

// Writers that note every call; a path listed in `failing` makes the write fail.
struct RecordingWriters {
    // Guards `calls`, since writes may run on several writer threads at once.
    std::mutex mutex;
    std::vector<WriteCall> calls;
    std::vector<std::string> failing;

    FrameWriters Make() {
        FrameWriters writers;
        // The same lambda fills each of the three slots, and each copy captures its own index as
        // `type`.
        for (int type = 0; type < 3; ++type) {
            writers[type] = [this, type](const std::string& path, const DibHandle& frame,
                                         int quality) -> Result<void> {
                std::lock_guard lock(mutex);
                calls.push_back({type, path, quality,
                                 std::vector<std::uint8_t>(frame.Data(), frame.Data() + frame.Size())});
                for (const std::string& f : failing)
                    if (f == path)
                        return Error{"Output file write error", ErrorKind::WriteFailed, ENOSPC};
                return Success();
            };
        }
        return writers;
    }
};

struct StatusLog {
    std::mutex mutex;
    std::vector<std::string> lines;
    // The returned sink captures `this`, so the StatusLog must outlive every recorder that holds
    // the sink.
    FrameRecorder::StatusSink Sink() {
        return [this](const std::string& text) {
            std::lock_guard lock(mutex);
            lines.push_back(text);
        };
    }
};

class FrameRecorderTest : public testing::Test {
  protected:
    FrameRecorderTest() : screen(8, 6) {
        settings.OutputFolder = "/out/shots";
        settings.BaseFileName = "Frame-%04d.jpg";
        settings.SaveFileType = 1;
        settings.JpegQuality = 75;
        settings.CaptureIfDifferent = 1;
        // The recorder is built once per test with the settings above; tests that need other
        // writers build a new one.
        recorder = std::make_unique<FrameRecorder>(settings, writers.Make(), status.Sink());
    }
    void Tick(int times = 1) {
        // A rectangle that cannot be grabbed reaches the recorder as no frame at all.
        for (int i = 0; i < times; ++i)
            recorder->OnNewFrame(screen.Grab(rect).value_or(nullptr));
        // Flush comes before returning, so the checks that follow see the writes the grabs
        // started.
        recorder->Flush();
    }
    // The paths written, in name order: several writer threads may start frames in any order. A
    // frame written under a hidden name first (".Frame-0001.jpg.Ab12Cd", when existing files are
    // kept) is listed under the name it was written for.
    std::vector<std::string> Paths() {
        std::vector<std::string> paths;
        for (const WriteCall& c : writers.calls) {
            std::string path = c.path;
            // A hidden name needs, after the last slash, a dot, at least one name character and
            // the 7-character suffix: 9 characters or more. For example "/d/.F.jpg.Ab12Cd" loses
            // ".Ab12Cd", then its dot, and becomes "/d/F.jpg".
            const std::size_t slash = path.rfind('/');
            if (slash != std::string::npos && path.compare(slash + 1, 1, ".") == 0 &&
                path.size() > slash + 9) {
                path.erase(path.size() - 7);
                path.erase(slash + 1, 1);
            }
            paths.push_back(path);
        }
        std::sort(paths.begin(), paths.end());
        return paths;
    }

    CaptureSettings settings;
    RecordingWriters writers;
    StatusLog status;
    SyntheticScreen screen;
    // Read as left, top, right, bottom, this is the 3 x 2 area that the pixel-order test fills.
    CaptureRect rect{1, 1, 4, 3};
    // Declared last, so it is destroyed first, before the writers and status log its lambdas point
    // into.
    std::unique_ptr<FrameRecorder> recorder;
};

TEST_F(FrameRecorderTest, StaticScreenWritesOneFrameAfterStartThenOnlyChanges) {
    // While idle the grab is still kept as the stored frame, as
    // StartingForgetsTheKeptFrameAndStoppingKeepsIt checks.
    Tick(2); // kept while idle, nothing written
    EXPECT_TRUE(writers.calls.empty());
    ASSERT_TRUE(recorder->ToggleRecording());
    // Starting forgets the kept frame, so the first of three identical grabs is written and the
    // other two are dropped as unchanged.
    Tick(3);
    EXPECT_EQ(Paths(), std::vector<std::string>{"/out/shots/Frame-0000.jpg"});
    screen.SetPixel(2, 2, 0x123456);
    Tick(2);
    EXPECT_EQ(Paths(), (std::vector<std::string>{"/out/shots/Frame-0000.jpg", "/out/shots/Frame-0001.jpg"}));
    // One past the last number used: frames 0 and 1 were written.
    EXPECT_EQ(settings.FrameCounter, 2);
    EXPECT_EQ(status.lines.back(), "Saving frame '/out/shots/Frame-0001.jpg'...");

    // ToggleRecording returns false when the toggle stopped the recording.
    EXPECT_FALSE(recorder->ToggleRecording());
    screen.SetPixel(3, 2, 0x654321);
    // A changed screen while stopped writes nothing, so the count stays at 2.
    Tick();
    EXPECT_EQ(writers.calls.size(), 2u);
    // Numbering continues after a stop and a new start.
    recorder->ToggleRecording();
    Tick();
    EXPECT_EQ(Paths().back(), "/out/shots/Frame-0002.jpg");
}

TEST_F(FrameRecorderTest, WithoutDroppingEveryGrabIsWritten) {
    // With dropping off, even identical grabs are each written.
    settings.CaptureIfDifferent = 0;
    recorder->ToggleRecording();
    Tick(3);
    EXPECT_EQ(writers.calls.size(), 3u);
}

TEST_F(FrameRecorderTest, WriterFollowsTheFileTypeAndNamesComeFromThePatternAlone) {
    struct Case {
        int type;
        int quality;
        const char* pattern;
        int counter;
        // Types 3, 9 and -1 have no writer, yet FrameCounter still advances past the frame.
        const char* path; // null: no writer is called
    } cases[] = {
        {0, 75, "Frame-%04d.jpg", 0, "/out/shots/Frame-0000.jpg"},
        {1, 500, "Frame-%04d.jpg", 12345, "/out/shots/Frame-12345.jpg"},
        {2, 75, "Shot.png", 7, "/out/shots/Shot.png"},
        {3, 75, "Frame-%04d.jpg", 4, nullptr},
        {9, 75, "Frame-%04d.jpg", 4, nullptr},
        {-1, 75, "Frame-%04d.jpg", 4, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type);
        writers.calls.clear();
        settings.SaveFileType = c.type;
        settings.JpegQuality = c.quality;
        settings.BaseFileName = c.pattern;
        settings.FrameCounter = c.counter;
        // Toggle only when stopped, because a second toggle would stop the recording.
        if (!recorder->IsRecording())
            recorder->ToggleRecording();
        // A different value in every case, so each grab differs from the one before and is not
        // dropped as unchanged.
        screen.SetPixel(1, 1, static_cast<std::uint32_t>(c.counter + c.type));
        Tick();
        EXPECT_EQ(settings.FrameCounter, c.counter + 1);
        if (c.path == nullptr) {
            EXPECT_TRUE(writers.calls.empty());
            continue;
        }
        ASSERT_EQ(writers.calls.size(), 1u);
        EXPECT_EQ(writers.calls[0].type, c.type);
        EXPECT_EQ(writers.calls[0].path, c.path);
        EXPECT_EQ(writers.calls[0].quality, c.quality);
        EXPECT_EQ(status.lines.back(), std::string("Saving frame '") + c.path + "'...");
    }
}

TEST_F(FrameRecorderTest, ARecordingNeverReplacesAFileItDidNotWrite) {
    char folderName[] = "/tmp/recorder-names-XXXXXX";
    ASSERT_NE(mkdtemp(folderName), nullptr);
    const std::filesystem::path folder = folderName;
    // Names 0000, 0002 and 0003 are taken by files, and 0005 by a folder below, so the three
    // writes land on 0001, 0004 and 0006 and the counter ends at 7.
    for (const char* existing : {"Frame-0000.jpg", "Frame-0002.jpg", "Frame-0003.jpg", "Kept.png"})
        std::ofstream(folder / existing) << "earlier";
    std::filesystem::create_directory(folder / "Frame-0005.jpg");
    // Writers that create their file, as the real ones do.
    FrameWriters creating = writers.Make();
    // Each writer first creates its file, so names written by this recording also count as taken
    // later.
    for (auto& w : creating)
        w = [w](const std::string& path, const DibHandle& frame, int quality) {
            std::ofstream(path) << "frame";
            return w(path, frame, quality);
        };
    recorder = std::make_unique<FrameRecorder>(settings, std::move(creating), status.Sink());
    // Set after the recorder is built; it only takes effect through the shared settings.
    settings.OutputFolder = folder.string();
    settings.CaptureIfDifferent = 0;
    recorder->KeepExistingFiles(true); // as the desktop program records
    recorder->ToggleRecording();
    Tick(3);
    EXPECT_EQ(Paths(), (std::vector<std::string>{(folder / "Frame-0001.jpg").string(),
                                                 (folder / "Frame-0004.jpg").string(),
                                                 (folder / "Frame-0006.jpg").string()}));
    EXPECT_EQ(settings.FrameCounter, 7);
    EXPECT_EQ(status.lines.back(), "Saving frame '" + (folder / "Frame-0006.jpg").string() + "'...");

    // A second recording from counter 0 follows the first instead of replacing it.
    recorder->ToggleRecording();
    // Reset between stop and start. The new recording still skips 0000 to 0006 and writes 0007.
    settings.FrameCounter = 0;
    recorder->ToggleRecording();
    Tick();
    EXPECT_EQ(Paths().back(), (folder / "Frame-0007.jpg").string());

    // A pattern without a number would replace its own frames, and a file from before.
    writers.calls.clear();
    // A fixed name exists already, so with existing files kept nothing is written and Kept.png
    // keeps its earlier text.
    settings.BaseFileName = "Kept.png";
    Tick();
    EXPECT_TRUE(writers.calls.empty());
    std::ifstream kept(folder / "Kept.png");
    std::string text;
    kept >> text;
    EXPECT_EQ(text, "earlier");
    // The folder came from mkdtemp, so the test removes it itself.
    std::filesystem::remove_all(folder);
}

TEST_F(FrameRecorderTest, WriterGetsTheGrabAsABottomUp32BitPicture) {
    // The 3 x 2 area: top row A B C, bottom row D E F.
    const std::uint32_t a = 0x0000A1, b = 0x00B200, c = 0xC30000, d = 0x0D0D0D, e = 0xE0E0E0, f = 0xF00F00;
    screen.SetPixel(1, 1, a), screen.SetPixel(2, 1, b), screen.SetPixel(3, 1, c);
    screen.SetPixel(1, 2, d), screen.SetPixel(2, 2, e), screen.SetPixel(3, 2, f);
    recorder->ToggleRecording();
    Tick();
    ASSERT_EQ(writers.calls.size(), 1u);
    const std::vector<std::uint8_t>& bytes = writers.calls[0].bytes;
    // A 40-byte header followed by 3 x 2 pixels of 4 bytes each, with no row padding.
    ASSERT_EQ(bytes.size(), 40u + 3 * 4 * 2);
    BitmapInfoHeader h;
    std::memcpy(&h, bytes.data(), 40);
    EXPECT_EQ(h.width, 3);
    EXPECT_EQ(h.height, 2);
    EXPECT_EQ(h.bitCount, 32);
    const std::uint32_t expected[] = {d, e, f, a, b, c}; // bottom row first
    for (int i = 0; i < 6; ++i) {
        std::uint32_t pixel;
        // Pixels are compared as 32-bit values read in the machine's own byte order.
        std::memcpy(&pixel, bytes.data() + 40 + 4 * i, 4);
        EXPECT_EQ(pixel, expected[i]) << "pixel " << i;
    }
}

TEST_F(FrameRecorderTest, FailedWriteIsReportedAndTheNextFrameIsWritten) {
    writers.failing = {"/out/shots/Frame-0001.jpg"};
    settings.CaptureIfDifferent = 0;
    recorder->ToggleRecording();
    Tick(3);
    // The failing path is still handed to its writer; only the count and the report differ.
    EXPECT_EQ(Paths(), (std::vector<std::string>{"/out/shots/Frame-0000.jpg", "/out/shots/Frame-0001.jpg",
                                                 "/out/shots/Frame-0002.jpg"}));
    EXPECT_EQ(recorder->FramesWritten(), 2u);
    EXPECT_EQ(recorder->FramesFailed(), 1u);
    // The file and the system's reason, in full.
    EXPECT_NE(std::find(status.lines.begin(), status.lines.end(),
                        "Could not write frame '/out/shots/Frame-0001.jpg': No space left on device"),
              status.lines.end());
    EXPECT_EQ(recorder->LastWriteFailure(),
              "Could not write frame '/out/shots/Frame-0001.jpg': No space left on device");
}

TEST_F(FrameRecorderTest, StartingForgetsTheKeptFrameAndStoppingKeepsIt) {
    Tick();
    ASSERT_NE(recorder->StoredFrame(), nullptr);
    // StopRecording returns false when nothing was being recorded.
    EXPECT_FALSE(recorder->StopRecording());
    recorder->ToggleRecording();
    EXPECT_EQ(recorder->StoredFrame(), nullptr);
    Tick();
    // Returns true because a recording was running. The frame kept from the last grab stays for
    // Save As.
    EXPECT_TRUE(recorder->StopRecording());
    EXPECT_NE(recorder->StoredFrame(), nullptr);
    EXPECT_FALSE(recorder->IsRecording());
}

TEST_F(FrameRecorderTest, EmptyOrHugeRectangleGivesNoFrame) {
    recorder->ToggleRecording();
    for (CaptureRect r :
         {CaptureRect{5, 5, 5, 9}, CaptureRect{5, 5, 2, 9}, CaptureRect{0, 0, 2147483647, 2147483647}}) {
        rect = r;
        Tick();
    }
    EXPECT_EQ(recorder->StoredFrame(), nullptr);
    EXPECT_TRUE(writers.calls.empty());
    // A null frame neither writes nor advances the counter.
    EXPECT_EQ(settings.FrameCounter, 0);
}

TEST_F(FrameRecorderTest, SaveAsPicksTheWriterByExtension) {
    // With no stored frame, Save As fails before any writer is called.
    EXPECT_FALSE(recorder->SaveStoredFrameAs("/x/none.png")); // nothing grabbed yet
    Tick();
    struct Case {
        const char* path;
        int type; // -1: refused
    } cases[] = {{"/x/a.bmp", 0}, {"/x/a.JPG", 1},  {"/x/a.jpeg", 1},
                 {"/x/a.png", 2}, {"/x/a.txt", -1}, {"/x/a", -1}};
    // Set after the grab, so the quality is read when saving, not when grabbing.
    settings.JpegQuality = 33;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        writers.calls.clear();
        EXPECT_EQ(recorder->SaveStoredFrameAs(c.path).ok(), c.type >= 0);
        if (c.type < 0) {
            EXPECT_TRUE(writers.calls.empty());
            continue;
        }
        ASSERT_EQ(writers.calls.size(), 1u);
        EXPECT_EQ(writers.calls[0].type, c.type);
        EXPECT_EQ(writers.calls[0].quality, 33);
    }
    // Save As leaves the frame numbering alone.
    EXPECT_EQ(settings.FrameCounter, 0);
}

// Writers whose first call is slow, so that with several writer threads the later frames would
// overtake it. They note what each path holds once its writes are over, and whether two writes
// of one path ever ran at the same time.
struct OvertakenWriters {
    std::mutex mutex;
    std::map<std::string, int> active;
    std::map<std::string, std::vector<std::uint8_t>> content;
    std::vector<std::string> failing;
    bool overlapped = false;
    bool first = true;

    FrameWriters Make() {
        FrameWriters all;
        // One lambda in all three slots, because only timing and content matter here.
        all.fill([this](const std::string& path, const DibHandle& frame, int) -> Result<void> {
            bool slow;
            {
                std::lock_guard lock(mutex);
                // Only the very first call made through any slot sleeps.
                slow = std::exchange(first, false);
                // A second write of a path entering while one is still active marks an overlap.
                overlapped |= active[path]++ > 0;
            }
            if (slow)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            std::lock_guard lock(mutex);
            --active[path];
            // Content is recorded after the sleep, so a path holds whichever write finished last.
            content[path].assign(frame.Data(), frame.Data() + frame.Size());
            if (std::find(failing.begin(), failing.end(), path) != failing.end())
                return Error{"Output file write error", ErrorKind::WriteFailed, EIO};
            return Success();
        });
        return all;
    }
};

TEST_F(FrameRecorderTest, SeveralWritersKeepTheGrabOrderWhereItShows) {
    struct Case {
        const char* pattern;
        std::vector<std::string> failing;
    } cases[] = {
        // Every frame goes to one file: it must end up holding the last one.
        {"Shot.png", {}},
        // The slow first frame fails after the fast second one: the reports stay in grab order.
        {"F-%d.jpg", {"/out/shots/F-0.jpg", "/out/shots/F-1.jpg"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        settings.BaseFileName = c.pattern;
        settings.FrameCounter = 0;
        settings.CaptureIfDifferent = 0;
        OvertakenWriters slow;
        slow.failing = c.failing;
        status.lines.clear();
        std::uint64_t written = 0;
        std::vector<std::uint8_t> last;
        {
            // The recorder lives in an inner block so it is destroyed before `slow` is checked;
            // the counts and the stored frame are copied out first.
            FrameRecorder several(settings, slow.Make(), status.Sink(), 3, 3);
            several.ToggleRecording();
            for (int i = 0; i < 4; ++i) {
                // A distinct pixel for each grab, so the last one can be told apart in Shot.png.
                screen.SetPixel(1, 1, 0x100 * static_cast<std::uint32_t>(i + 1));
                several.OnNewFrame(screen.Grab(rect).value());
            }
            several.Flush();
            written = several.FramesWritten();
            EXPECT_EQ(several.FramesFailed(), c.failing.size());
            last.assign(several.StoredFrame()->Data(),
                        several.StoredFrame()->Data() + several.StoredFrame()->Size());
        }
        // Four grabs, each written except the failing ones.
        EXPECT_EQ(written, 4 - c.failing.size());
        EXPECT_FALSE(slow.overlapped);
        std::vector<std::string> failures;
        for (const std::string& line : status.lines)
            if (line.rfind("Could not", 0) == 0)
                failures.push_back(line);
        std::vector<std::string> expected;
        for (const std::string& path : c.failing)
            expected.push_back("Could not write frame '" + path + "': Input/output error");
        // Failure reports must appear in grab order: F-0 before F-1, although the slow F-0
        // finishes last.
        EXPECT_EQ(failures, expected);
        if (c.failing.empty()) {
            EXPECT_EQ(slow.content["/out/shots/Shot.png"], last);
        }
    }
}

// Recordings into a real folder, with the timing file and existing files kept.
class RecordingFolderTest : public FrameRecorderTest {
  protected:
    void SetUp() override {
        // A folder of each test's own: the test runner may run them at the same time.
        folder = std::filesystem::path(TESSAPLUME_BINARY_DIR) / "recorder-folder-test" /
                 testing::UnitTest::GetInstance()->current_test_info()->name();
        // Cleared first, so files left by an earlier run do not count as existing names.
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        settings.OutputFolder = folder.string();
        recorder->KeepTiming(true);
    }
    std::string Read(const std::string& name) {
        std::ifstream in(folder / name);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // The timing file's lines after its first, with the times replaced by "T" (and the end
    // line by "end"); the times go to `times`.
    std::vector<std::string> TimingLines(const std::string& name, std::vector<long>& times) {
        std::istringstream text(Read(name));
        std::vector<std::string> lines;
        std::string line;
        std::getline(text, line);
        EXPECT_EQ(line, "# tessaplume timing 1");
        // Frame lines read "time<TAB>name" and the end line reads "end<TAB>time". For example
        // "15\tFrame-0000.jpg" gives time 15 and line "T\tFrame-0000.jpg".
        while (std::getline(text, line)) {
            const std::size_t tab = line.find('\t');
            if (line.rfind("end", 0) != 0)
                times.push_back(std::stol(line.substr(0, tab)));
            else
                times.push_back(std::stol(line.substr(tab + 1)));
            lines.push_back(line.rfind("end", 0) == 0 ? "end" : "T" + line.substr(tab));
        }
        return lines;
    }
    std::filesystem::path folder;
};

TEST_F(RecordingFolderTest, TimingFileListsTheWrittenFramesWithTheirGrabTimes) {
    // The failing write's frame is left out of the timing file, so the first recording lists
    // frames 0000 and 0002.
    writers.failing = {(folder / "Frame-0001.jpg").string()};
    recorder->ToggleRecording();
    for (int i = 0; i < 3; ++i) {
        screen.SetPixel(2, 2, 0x100000u * (i + 1));
        Tick();
        // The 60 ms sleeps set the bounds below: a gap of at least 120 across the unlisted frame,
        // and an end time at least 60 after the last frame.
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
    }
    recorder->ToggleRecording();
    EXPECT_EQ(recorder->TimingFile(), (folder / "Frame.timing").string());
    std::vector<long> times;
    // The frame whose write failed is not listed.
    EXPECT_EQ(TimingLines("Frame.timing", times),
              (std::vector<std::string>{"T\tFrame-0000.jpg", "T\tFrame-0002.jpg", "end"}));
    ASSERT_EQ(times.size(), 3u);
    EXPECT_LT(times[0], 60);
    EXPECT_GE(times[1] - times[0], 120);
    EXPECT_GE(times[2], times[1] + 60);

    // The next recording gets a timing file of its own; the first stays as it was.
    const std::string first = Read("Frame.timing");
    // The counter carries on at 3, and with Frame.timing taken the timing file becomes
    // Frame-2.timing.
    recorder->ToggleRecording();
    Tick();
    recorder->StopRecording();
    EXPECT_EQ(Read("Frame.timing"), first);
    times.clear();
    EXPECT_EQ(TimingLines("Frame-2.timing", times), (std::vector<std::string>{"T\tFrame-0003.jpg", "end"}));
}

TEST_F(RecordingFolderTest, KeptFilesMoveTheCounterOnToTheNextFreeName) {
    const struct {
        const char* pattern;
        std::vector<std::string> existing;
        std::vector<std::string> written; // for three changed grabs
        const char* timing;
    } cases[] = {
        {"Frame-%04d.jpg",
         {"Frame-0000.jpg", "Frame-0002.jpg", "Frame.timing"},
         {"Frame-0001.jpg", "Frame-0003.jpg", "Frame-0004.jpg"},
         "Frame-2.timing"},
        {"%d.png", {"1.png"}, {"0.png", "2.png", "3.png"}, "Recording.timing"},
        {"sub/%%_%03d_.bmp", {}, {"sub/%_000_.bmp", "sub/%_001_.bmp", "sub/%_002_.bmp"}, "sub/%.timing"},
        {"Same.jpg", {}, {}, ""}, // every frame would replace the one before
    };
    // The folder is shared by all cases, so files written by earlier cases stay. The patterns
    // differ, so they do not collide.
    std::filesystem::create_directories(folder / "sub");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        for (const std::string& name : c.existing)
            std::ofstream(folder / name) << "x";
        settings.BaseFileName = c.pattern;
        settings.FrameCounter = 0;
        writers.calls.clear();
        recorder->KeepExistingFiles(true);
        recorder->ToggleRecording();
        for (int i = 0; i < 3; ++i) {
            screen.SetPixel(1, 1, 0x10101u * (i + 1));
            Tick();
        }
        recorder->StopRecording();
        std::vector<std::string> expected;
        for (const std::string& name : c.written)
            expected.push_back((folder / name).string());
        EXPECT_EQ(Paths(), expected);
        EXPECT_EQ(recorder->TimingFile(), *c.timing ? (folder / c.timing).string() : "");
    }
}

} // namespace
