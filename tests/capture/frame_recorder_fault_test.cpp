// Recording through the real picture writers while the disk is full: a file size limit (with
// SIGXFSZ ignored, so writes fail instead of killing the process) stands in for a full disk
// without needing root. Also recordings that race into one folder, and recordings killed while
// they write.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <signal.h>
#include <sstream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "capture/FrameRecorder.h"
#include "capture/FrameWriters.h"
#include "capture/SyntheticScreen.h"
#include "imagefile/BmpFile.h"
#include "imagefile/LoadPicture.h"

namespace fs = std::filesystem;

namespace {

// Makes every file larger than `bytes` unwritable while it lives.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t bytes) {
        old_handler_ = ::signal(SIGXFSZ, SIG_IGN);
        ok_ = ::getrlimit(RLIMIT_FSIZE, &old_) == 0;
        rlimit limit = old_;
        limit.rlim_cur = bytes;
        ok_ = ok_ && ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &old_);
        ::signal(SIGXFSZ, old_handler_);
    }
    bool Ok() const { return ok_; }

  private:
    rlimit old_{};
    sighandler_t old_handler_ = SIG_DFL;
    bool ok_ = false;
};

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(FrameRecorderFault, AFullDiskIsReportedAndRecordingGoesOnWhenSpaceReturns) {
    const fs::path dir = fs::temp_directory_path() / ("recorder_fault_" + std::to_string(::getpid()));
    const struct {
        int type;
        const char* pattern;
    } cases[] = {{0, "F-%02d.bmp"}, {1, "F-%02d.jpg"}, {2, "F-%02d.png"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        fs::remove_all(dir);
        fs::create_directories(dir);
        CaptureSettings settings;
        settings.OutputFolder = dir.string();
        settings.BaseFileName = c.pattern;
        settings.SaveFileType = c.type;
        settings.JpegQuality = 90;
        std::mutex mutex;
        std::vector<std::string> status;
        FrameRecorder recorder(settings, PictureFileWriters(), [&](const std::string& text) {
            std::lock_guard lock(mutex);
            status.push_back(text);
        });
        // Every frame differs from the one before, and is busy enough not to compress to nothing.
        SyntheticScreen screen(48, 32);
        int shade = 0;
        auto record = [&](int frames) {
            for (int i = 0; i < frames; ++i) {
                ++shade;
                for (int y = 0; y < screen.Height(); ++y)
                    for (int x = 0; x < screen.Width(); ++x)
                        screen.SetPixel(x, y,
                                        std::uint32_t((x * 37 + y * 101 + shade * 13) * 2654435761u) >> 8);
                recorder.OnNewFrame(screen.Grab({0, 0, screen.Width(), screen.Height()}).value());
            }
            recorder.Flush();
        };
        auto name = [&](int n) {
            char file[32];
            std::snprintf(file, sizeof file, c.pattern, n);
            return dir / file;
        };
        recorder.ToggleRecording();

        record(3);
        ASSERT_EQ(recorder.FramesWritten(), 3u);
        std::vector<std::string> kept;
        std::uintmax_t smallest = UINTMAX_MAX;
        for (int n = 0; n < 3; ++n) {
            kept.push_back(ReadAll(name(n)));
            smallest = std::min<std::uintmax_t>(smallest, kept.back().size());
        }
        {
            // Room for part of a frame file only: each write starts and then fails.
            FileSizeLimit full(smallest / 2);
            ASSERT_TRUE(full.Ok());
            record(3);
        }
        EXPECT_EQ(recorder.FramesFailed(), 3u);
        for (int n = 3; n < 6; ++n) {
            EXPECT_FALSE(fs::exists(name(n))) << "a half-written frame file is left: " << name(n);
            // The file and the system's reason: a write beyond the size limit fails with EFBIG.
            const std::string failure = "Could not write frame '" + name(n).string() + "': File too large";
            EXPECT_NE(std::find(status.begin(), status.end(), failure), status.end()) << failure;
        }
        for (int n = 0; n < 3; ++n)
            EXPECT_EQ(ReadAll(name(n)), kept[n]) << "a frame completed before the disk filled changed";

        record(2); // space is back
        EXPECT_EQ(recorder.FramesWritten(), 5u);
        EXPECT_EQ(recorder.FramesFailed(), 3u);
        for (int n = 6; n < 8; ++n) {
            std::string path = name(n).string();
            const DibHandle back = LoadPicture(path, "").value_or({});
            ASSERT_TRUE(back) << name(n);
            EXPECT_EQ(DibHeader(back)->width, 48);
            EXPECT_EQ(DibHeader(back)->height, 32);
        }
        EXPECT_EQ(status.back(), "Saving frame '" + name(7).string() + "'...");
    }
    fs::remove_all(dir);
}

// The frames a timing file lists, in its order.
std::vector<std::string> ListedFrames(const std::string& timingFile) {
    std::ifstream in(timingFile);
    std::vector<std::string> names;
    std::string line;
    while (std::getline(in, line)) {
        const std::size_t tab = line.find('\t');
        if (line.empty() || line[0] == '#' || tab == std::string::npos || line.compare(0, tab, "end") == 0)
            continue;
        names.push_back(line.substr(tab + 1));
    }
    return names;
}

fs::path FreshFolder(const std::string& name) {
    const fs::path dir = fs::temp_directory_path() / (name + "_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

TEST(FrameRecorderFault, TwoRecordingsIntoOneFolderNeverTakeEachOthersFrames) {
    const fs::path dir = FreshFolder("recorder_race");
    constexpr int kFrames = 150;
    const std::uint32_t colours[2] = {0xd02010, 0x1040e0};
    struct Side {
        CaptureSettings settings;
        std::unique_ptr<SyntheticScreen> screen;
        std::unique_ptr<FrameRecorder> recorder;
        std::string reference; // the bytes of this side's picture as a BMP file
    } sides[2];
    for (int i = 0; i < 2; ++i) {
        Side& side = sides[i];
        // Both start at the same counter with the same pattern: every name is fought over.
        side.settings.OutputFolder = dir.string();
        side.settings.BaseFileName = "F-%04d.bmp";
        side.settings.SaveFileType = 0;
        side.settings.CaptureIfDifferent = 0;
        side.screen = std::make_unique<SyntheticScreen>(8, 6);
        side.screen->Fill(colours[i]);
        side.recorder = std::make_unique<FrameRecorder>(side.settings, PictureFileWriters(), nullptr, 3, 2);
        side.recorder->KeepTiming(true);
        side.recorder->KeepExistingFiles(true);
        const fs::path reference =
            dir.parent_path() / ("recorder_race_reference_" + std::to_string(::getpid()));
        const ScreenBitmap* grab = side.screen->Grab({0, 0, 8, 6}).value();
        ASSERT_TRUE(WriteBmp(reference.string(), DibFromBitmap(grab, 0, 0)));
        side.reference = ReadAll(reference);
        fs::remove(reference);
    }
    for (Side& side : sides)
        side.recorder->ToggleRecording();
    std::vector<std::thread> threads;
    for (Side& side : sides)
        threads.emplace_back([&side] {
            for (int n = 0; n < kFrames; ++n)
                side.recorder->OnNewFrame(side.screen->Grab({0, 0, 8, 6}).value());
            side.recorder->StopRecording();
        });
    for (std::thread& t : threads)
        t.join();

    std::set<std::string> everyListed;
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const Side& side = sides[i];
        EXPECT_EQ(side.recorder->FramesWritten(), std::uint64_t(kFrames));
        EXPECT_EQ(side.recorder->FramesFailed(), 0u);
        ASSERT_FALSE(side.recorder->TimingFile().empty());
        const std::vector<std::string> listed = ListedFrames(side.recorder->TimingFile());
        EXPECT_EQ(listed.size(), std::size_t(kFrames)); // nothing lost
        // Listed in grab order, so the names rise.
        EXPECT_TRUE(std::is_sorted(listed.begin(), listed.end()));
        for (const std::string& name : listed) {
            EXPECT_TRUE(everyListed.insert(name).second) << name << " is listed by both recordings";
            EXPECT_TRUE(ReadAll(dir / name) == side.reference)
                << name << " does not hold this recording's picture";
        }
    }
    // The folder holds the frames and the two timing files, and no hidden file is left over.
    std::size_t entries = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
        ++entries;
        EXPECT_NE(entry.path().filename().string()[0], '.') << entry.path();
    }
    EXPECT_EQ(entries, std::size_t(2 * kFrames + 2));
    sides[0].recorder.reset();
    sides[1].recorder.reset();
    fs::remove_all(dir);
}

// Another program takes a frame's name while the frame is being written: the frame takes the
// next free number, the later frames follow it, and the other file is left as it was.
TEST(FrameRecorderFault, AFrameWhoseNameIsTakenWhileItIsWrittenTakesTheNextNumber) {
    const fs::path dir = FreshFolder("recorder_taken");
    CaptureSettings settings;
    settings.OutputFolder = dir.string();
    settings.BaseFileName = "F-%02d.bmp";
    settings.SaveFileType = 0;
    settings.CaptureIfDifferent = 0;
    FrameWriters real = PictureFileWriters();
    FrameWriters writers = real;
    int calls = 0;
    writers[0] = [&](const std::string& path, const DibHandle& frame, int quality) -> Result<void> {
        // The first frame's own name, from its hidden one (".F-00.bmp.Ab12Cd"), is taken.
        if (calls++ == 0) {
            const std::string hidden = fs::path(path).filename().string();
            std::ofstream(dir / hidden.substr(1, hidden.size() - 8)) << "other";
        }
        return real[0](path, frame, quality);
    };
    SyntheticScreen screen(8, 6);
    screen.Fill(0x336699);
    FrameRecorder recorder(settings, writers, nullptr, 3, 1);
    recorder.KeepTiming(true);
    recorder.KeepExistingFiles(true);
    recorder.ToggleRecording();
    for (int n = 0; n < 3; ++n)
        recorder.OnNewFrame(screen.Grab({0, 0, 8, 6}).value());
    recorder.StopRecording();
    EXPECT_EQ(recorder.FramesWritten(), 3u);
    EXPECT_EQ(ListedFrames(recorder.TimingFile()),
              (std::vector<std::string>{"F-01.bmp", "F-02.bmp", "F-03.bmp"}));
    EXPECT_EQ(ReadAll(dir / "F-00.bmp"), "other");
    EXPECT_EQ(settings.FrameCounter, 4);
    for (const char* name : {"F-01.bmp", "F-02.bmp", "F-03.bmp"}) {
        std::string path = (dir / name).string();
        EXPECT_TRUE(LoadPicture(path, "")) << name;
    }
    fs::remove_all(dir);
}

// A writer that stops halfway (the process ends, the disk goes away) without removing what it
// wrote: no part of a frame may appear under a frame's name, and the hidden file is removed.
TEST(FrameRecorderFault, AWriterThatStopsHalfwayLeavesNoFrameUnderItsName) {
    const fs::path dir = FreshFolder("recorder_halfway");
    CaptureSettings settings;
    settings.OutputFolder = dir.string();
    settings.BaseFileName = "F-%02d.bmp";
    settings.SaveFileType = 0;
    settings.CaptureIfDifferent = 0;
    FrameWriters real = PictureFileWriters();
    int calls = 0;
    FrameWriters writers = real;
    // Every second frame stops after half of its file.
    writers[0] = [&](const std::string& path, const DibHandle& frame, int quality) -> Result<void> {
        if (++calls % 2 == 1)
            return real[0](path, frame, quality);
        if (Result<void> whole = real[0](path, frame, quality); !whole)
            return whole;
        fs::resize_file(path, fs::file_size(path) / 2);
        return Error{"Input/output error", ErrorKind::WriteFailed, EIO};
    };
    SyntheticScreen screen(8, 6);
    screen.Fill(0x336699);
    std::vector<std::string> status;
    FrameRecorder recorder(
        settings, writers, [&](const std::string& text) { status.push_back(text); }, 3, 1);
    recorder.KeepTiming(true);
    recorder.KeepExistingFiles(true);
    recorder.ToggleRecording();
    for (int n = 0; n < 4; ++n)
        recorder.OnNewFrame(screen.Grab({0, 0, 8, 6}).value());
    recorder.StopRecording();
    EXPECT_EQ(recorder.FramesWritten(), 2u);
    EXPECT_EQ(recorder.FramesFailed(), 2u);
    EXPECT_EQ(ListedFrames(recorder.TimingFile()), (std::vector<std::string>{"F-00.bmp", "F-02.bmp"}));
    std::set<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir))
        names.insert(entry.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"F-00.bmp", "F-02.bmp", "F.timing"}));
    for (const char* name : {"F-00.bmp", "F-02.bmp"}) {
        std::string path = (dir / name).string();
        EXPECT_TRUE(LoadPicture(path, "")) << name;
    }
    fs::remove_all(dir);
}

// Recordings killed at moments drawn from fixed seeds, while several writers are busy with
// frames large enough to take a while: every frame under its own name is whole, and every frame
// the timing file lists is there.
TEST(FrameRecorderFault, AKilledRecordingLeavesOnlyWholeFramesUnderTheirNames) {
    for (const unsigned seed : {1u, 7u, 42u, 1234u, 99991u}) {
        SCOPED_TRACE(seed);
        const fs::path dir = FreshFolder("recorder_killed");
        std::mt19937 random(seed);
        const int killAfterUs = std::uniform_int_distribution<int>(20000, 150000)(random);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            CaptureSettings settings;
            settings.OutputFolder = dir.string();
            settings.BaseFileName = "F-%04d.png";
            settings.SaveFileType = 2;
            settings.CaptureIfDifferent = 0;
            SyntheticScreen screen(320, 240);
            FrameRecorder recorder(settings, PictureFileWriters(), nullptr, 3, 3);
            recorder.KeepTiming(true);
            recorder.KeepExistingFiles(true);
            recorder.ToggleRecording();
            std::mt19937 pixels(seed);
            for (int n = 0; n < 100000; ++n) {
                // Noise does not compress, so every frame takes a while to write.
                for (int y = 0; y < 240; ++y)
                    for (int x = 0; x < 320; x += 4)
                        screen.SetPixel(x, y, pixels() & 0xffffff);
                recorder.OnNewFrame(screen.Grab({0, 0, 320, 240}).value());
            }
            ::_exit(0);
        }
        ::usleep(killAfterUs);
        ::kill(child, SIGKILL);
        int how = 0;
        ASSERT_EQ(::waitpid(child, &how, 0), child);
        EXPECT_TRUE(WIFSIGNALED(how));

        std::set<std::string> frames;
        for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
            const std::string name = entry.path().filename().string();
            if (name[0] == '.' || entry.path().extension() != ".png")
                continue; // a hidden file is a frame that was never finished
            frames.insert(name);
            std::string path = entry.path().string();
            const Result<DibHandle> back = LoadPicture(path, "");
            ASSERT_TRUE(back) << name << " is not a whole picture";
            EXPECT_EQ(DibHeader(*back)->width, 320) << name;
        }
        const fs::path timing = dir / "F.timing";
        if (fs::exists(timing)) {
            for (const std::string& listed : ListedFrames(timing.string()))
                EXPECT_TRUE(frames.count(listed)) << listed << " is listed but not there";
        }
        fs::remove_all(dir);
    }
}

} // namespace
