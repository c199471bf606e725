// Builds whose JPEG picture lines reach a Motion JPEG stream as Y Cb Cr planes: which lines do,
// what the host is shown, which read-ahead pictures serve which lines, and whole builds by
// tessaplume-build against the same builds made lossless, read back by ffprobe and ffmpeg.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "PictureTestSupport.h"
#include "avibuild/BuildEngine.h"
#include "avibuild/BuildHost.h"
#include "avibuild/FrameSink.h"
#include "avibuild/ListState.h"
#include "image/Dib.h"
#include "image/J420Frame.h"

namespace fs = std::filesystem;

namespace {

TEST(PicturePreparation, ServesTheLinesItsPicturesAreRightFor) {
    PicturePreparation plain;
    plain.targetWidth = 64;
    plain.targetHeight = 48;
    PicturePreparation planes = plain;
    planes.j420Frames = true;
    PicturePreparation flipped = plain;
    flipped.options.flip = 1;
    PicturePreparation flippedPlanes = flipped;
    flippedPlanes.j420Frames = true;
    PicturePreparation otherSize = planes;
    otherSize.targetWidth = 66;

    const struct {
        const char* name;
        const PicturePreparation& prepared;
        const PicturePreparation& wanted;
        bool serves;
    } cases[] = {
        {"the same, B G R", plain, plain, true},
        {"the same, planes", planes, planes, true},
        {"B G R read for a line that allows planes", plain, planes, true},
        {"planes read for a line that wants B G R", planes, plain, false},
        {"B G R read for another flip", plain, flippedPlanes, false},
        {"planes read for another flip", planes, flippedPlanes, false},
        {"flipped B G R for a flipped line allowing planes", flipped, flippedPlanes, true},
        {"another frame size", plain, otherSize, false},
        {"planes read for another frame size", otherSize, planes, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.prepared.Serves(c.wanted), c.serves) << c.name;
}

// Writes `name` in `folder` with Pillow: a 160 x 100 picture (gradients and an off-centre disc
// whose colour `tint` shifts), at quality 92, 4:2:0; a PNG for a name ending in .png.
void PillowPicture(const fs::path& folder, const std::string& name, int tint) {
    const fs::path script = folder / (name + ".py");
    std::ofstream(script)
        << "from PIL import Image, ImageDraw\n"
           "w, h = 160, 100\n"
           "img = Image.new('RGB', (w, h))\n"
           "img.putdata([(40 + 180 * x // w, 30 + 200 * y // h, 200 - 150 * (x + y) // (w + h))\n"
           "             for y in range(h) for x in range(w)])\n"
           "ImageDraw.Draw(img).ellipse((30, 20, 90, 60), fill=(220, "
        << tint << ", 50))\n"
        << "img.save('" << (folder / name).string() << "'"
        << (name.ends_with(".png") ? "" : ", quality=92, subsampling=2") << ")\n";
    ASSERT_EQ(std::system(("/usr/bin/python3 '" + script.string() + "'").c_str()), 0);
}

// A sink that takes frames of planes once its stream is made, as a Motion JPEG AviWriter does,
// and keeps what kind of frame each write was.
class PlanesSink : public FrameSink {
  public:
    Result<void> Open(const std::string&) override { return Success(); }
    Result<void> CreateStream(int, const DibHandle& first) override {
        created = true;
        firstWasPlanes = IsJ420(first);
        width = DibHeader(first)->width;
        height = DibHeader(first)->height;
        bitCount = DibHeader(first)->bitCount;
        return Success();
    }
    Result<void> WriteFrame(int, const DibHandle& frame, std::uint32_t, bool) override {
        planes.push_back(IsJ420(frame));
        return Success();
    }
    Result<void> Close() override { return Success(); }
    bool TakesJ420Frames() const override { return created; }
    int StreamWidth() const override { return width; }
    int StreamHeight() const override { return height; }
    int StreamBitCount() const override { return bitCount; }

    bool created = false;
    bool firstWasPlanes = false;
    int width = 0, height = 0, bitCount = 0;
    std::vector<bool> planes; // per frame written: true for a frame of planes
};

class ListHost : public BuildHost {
  public:
    ListHost(std::vector<std::string> lines, bool draws) : lines_(std::move(lines)), draws_(draws) {}
    int LineCount() override { return static_cast<int>(lines_.size()); }
    bool LineAt(int index, std::string& text) override {
        if (index >= static_cast<int>(lines_.size()))
            return false;
        text = lines_[static_cast<std::size_t>(index)];
        return true;
    }
    void SelectLine(int) override {}
    void ShowPreview(const DibHandle* picture) override {
        if (picture == nullptr)
            return;
        ++previews;
        planePreviews += IsJ420(*picture);
        // What a drawing host would do with it: read its header as a picture it can draw.
        if (draws_ && !IsJ420(*picture)) {
            EXPECT_EQ(DibHeader(*picture)->bitCount % 8, 0);
        }
    }
    bool DrawsPreviews() const override { return draws_; }
    void SetCounterText(const std::string&) override {}
    BuildAnswer Ask(const BuildQuestion&) override { return BuildAnswer::Ok; }
    void PumpEvents() override {}
    void DebugOutput(const std::string& text) override { debug += text; }
    CompressionChooser* Compression() override { return nullptr; }
    void BuildRunning(bool) override {}

    int previews = 0;
    int planePreviews = 0;
    std::string debug;

  private:
    std::vector<std::string> lines_;
    bool draws_;
};

class BuildJ420 : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("build_j420_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        PillowPicture(dir_, "a.jpg", 60);
        PillowPicture(dir_, "b.jpg", 140);
        PillowPicture(dir_, "p.png", 200);
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path dir_;
};

// Which lines reach the sink as planes: the plain JPEG lines once the stream exists; never the
// first frame, a flipped line, a blended one, a transition's or a PNG picture's. A host that
// draws is never shown planes; one that does not may be.
TEST_F(BuildJ420, PlainJpegLinesOnlyAndNeverAPreviewOfPlanes) {
    const std::vector<std::string> lines = {
        ">path=" + dir_.string(),
        ">resize=64x48",
        ">resizemode=1",
        "a.jpg",   // the stream's first frame: B G R
        "b.jpg*2", // planes, written twice
        ">flipv=1",
        "a.jpg",
        ">flipv=0",
        "p.png",
        ">transition=a.jpg|b.jpg|Fade|3",
        ">mergeframes=50",
        "b.jpg",
        ">mergeframes=0",
        "a.jpg", // planes again
    };
    const std::vector<bool> want = {false, true, true, false, false, false, false, false, false, true};
    for (const bool readAhead : {false, true})
        for (const bool draws : {true, false}) {
            SCOPED_TRACE(testing::Message() << "read-ahead " << readAhead << ", host draws " << draws);
            ListHost host(lines, draws);
            PlanesSink sink;
            BuildEngine engine;
            BuildSettings settings;
            settings.outputFile = (dir_ / "out.avi").string();
            settings.readAhead = readAhead;
            const BuildReport report = engine.Run(host, settings, sink);
            EXPECT_EQ(report.outcome, BuildOutcome::Completed) << host.debug;
            EXPECT_FALSE(sink.firstWasPlanes);
            EXPECT_EQ(sink.bitCount, 32);
            if (!readAhead) {
                EXPECT_EQ(sink.planes, want);
            } else {
                // Pictures read ahead before the stream existed were prepared as B G R, which
                // serves their lines too; a line that needs B G R never gets planes, and the
                // lines read ahead once the stream took planes get them.
                ASSERT_EQ(sink.planes.size(), want.size());
                for (std::size_t i = 0; i < want.size(); ++i)
                    EXPECT_TRUE(want[i] || !sink.planes[i]) << "frame " << i;
                EXPECT_TRUE(sink.planes.back());
            }
            EXPECT_GT(host.previews, 0);
            if (draws) {
                EXPECT_EQ(host.planePreviews, 0);
            } else if (!readAhead) {
                EXPECT_GT(host.planePreviews, 0) << "no B G R copy made for a host that does not draw";
            }
        }
}

// Whole builds to Motion JPEG at the finest quantiser against the same list built to FFV1
// (lossless, B G R frames only), both decoded by ffmpeg to 4:2:0 planes: each frame's planes
// within a bound, and ffprobe counting the frames.
TEST_F(BuildJ420, MotionJpegBuildsMatchTheLosslessBuild) {
    const struct {
        const char* name;
        std::string list;
        int frames;
    } cases[] = {
        {"plain JPEG lines", ">resize=64x48\n>resizemode=1\na.jpg\nb.jpg*2\na.jpg\n", 4},
        {"mixed with a transition, a flip, a merge and a PNG",
         ">resize=64x48\n>resizemode=1\na.jpg\nb.jpg\n>transition=a.jpg|b.jpg|Fade|3\n>flipv=1\na.jpg\n"
         ">flipv=0\n>mergeframes=50\nb.jpg\n>mergeframes=0\np.png\nb.jpg\n",
         9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(dir_ / "l.txt") << c.list;
        const auto build = [&](const std::string& args) {
            const std::string command = "cd '" + dir_.string() + "' && " + TESSAPLUME_BINARY_DIR +
                                        "/src/avibuild/cli/tessaplume-build " + args +
                                        " l.txt 2>stderr.txt </dev/null";
            const int status = std::system(command.c_str());
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        };
        ASSERT_EQ(build("-o mj.avi -c mjpeg -q 100"), 0);
        ASSERT_EQ(build("-o lossless.avi -c ffv1"), 0);
        const auto probe = [&](const std::string& file) {
            return pictest::Capture("ffprobe -v error -select_streams v -count_frames -show_entries "
                                    "stream=codec_name,width,height,nb_read_frames -of csv=p=0 '" +
                                    (dir_ / file).string() + "'");
        };
        EXPECT_EQ(probe("mj.avi"), "mjpeg,64,48," + std::to_string(c.frames) + "\n");
        EXPECT_EQ(probe("lossless.avi"), "ffv1,64,48," + std::to_string(c.frames) + "\n");
        const auto planes = [&](const std::string& file) {
            return pictest::Capture("ffmpeg -v error -i '" + (dir_ / file).string() +
                                    "' -f rawvideo -pix_fmt yuvj420p - 2>/dev/null");
        };
        const std::string mj = planes("mj.avi"), lossless = planes("lossless.avi");
        constexpr std::size_t kFrame = 64 * 48 * 3 / 2, kLuma = 64 * 48, kChroma = 32 * 24;
        ASSERT_EQ(mj.size(), c.frames * kFrame);
        ASSERT_EQ(lossless.size(), mj.size());
        for (int i = 0; i < c.frames; ++i) {
            const auto* a = reinterpret_cast<const std::uint8_t*>(mj.data()) + i * kFrame;
            const auto* b = reinterpret_cast<const std::uint8_t*>(lossless.data()) + i * kFrame;
            const double y = pictest::Psnr(a, b, kLuma), cb = pictest::Psnr(a + kLuma, b + kLuma, kChroma),
                         cr = pictest::Psnr(a + kLuma + kChroma, b + kLuma + kChroma, kChroma);
            std::printf("[ psnr ] %s, frame %d: Y %.2f Cb %.2f Cr %.2f dB\n", c.name, i, y, cb, cr);
            // Measured: Y 46.4 to 49.6 dB, Cb and Cr 40.4 to 43.5 dB (ffmpeg's own chroma
            // averaging of the lossless frames is part of the difference).
            EXPECT_GE(y, 44.0) << "frame " << i;
            EXPECT_GE(cb, 38.0) << "frame " << i;
            EXPECT_GE(cr, 38.0) << "frame " << i;
        }
    }
}

} // namespace
