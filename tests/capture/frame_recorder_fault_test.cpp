// Recording through the real picture writers while the disk is full: a file size limit (with
// SIGXFSZ ignored, so writes fail instead of killing the process) stands in for a full disk
// without needing root.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include "capture/FrameRecorder.h"
#include "capture/FrameWriters.h"
#include "capture/SyntheticScreen.h"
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

} // namespace
