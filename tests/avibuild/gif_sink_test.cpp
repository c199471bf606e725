// The GIF writer, judged by Pillow (frames, delays, loop, the rectangle each frame stores, the
// pictures a viewer composes) and ffprobe: timing of frames given by their start, pixels against
// the source, storage of the changed rectangle only, the colour and width options, and failures.

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iterator>
#include <signal.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <vector>

#include <gif_lib.h>

#include "avibuild/BuildEngine.h"
#include "avibuild/GifSink.h"
#include "image/Dib.h"
#include "image/Resample.h"
#include "imagefile/PngFile.h"

namespace fs = std::filesystem;

namespace {

struct Rgb {
    int r, g, b;
};
using PixelFn = std::function<Rgb(int x, int y)>;

// A 24-bit picture drawn by `fn` (x, y from the top-left corner).
DibHandle Picture(int width, int height, const PixelFn& fn) {
    DibHandle dib = DibCreate(width, height, 24);
    const std::int64_t stride = DibRowStride(24, width);
    std::uint8_t* rows = DibPixels(dib.Data());
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const Rgb c = fn(x, y);
            std::uint8_t* px = rows + (height - 1 - y) * stride + x * 3;
            px[0] = static_cast<std::uint8_t>(c.b);
            px[1] = static_cast<std::uint8_t>(c.g);
            px[2] = static_cast<std::uint8_t>(c.r);
        }
    return dib;
}

// The picture's pixels as R G B rows top down, as the reader script writes them.
std::vector<std::uint8_t> RgbOf(const DibHandle& dib) {
    const BitmapInfoHeader& h = *DibHeader(dib);
    const std::int64_t stride = DibRowStride(h.bitCount, h.width);
    const int bytes = h.bitCount / 8;
    std::vector<std::uint8_t> out;
    for (int y = 0; y < h.height; ++y)
        for (int x = 0; x < h.width; ++x) {
            const std::uint8_t* px = DibPixels(dib.Data()) + (h.height - 1 - y) * stride + x * bytes;
            out.insert(out.end(), {px[2], px[1], px[0]});
        }
    return out;
}

double Psnr(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    if (a.size() != b.size() || a.empty())
        return 0;
    double sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        sum += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
    if (sum == 0)
        return 99;
    return 10 * std::log10(255.0 * 255.0 / (sum / a.size()));
}

// A gradient in both directions with dark "text" strokes and a box at (boxX, boxY): more colours
// than a GIF frame holds, sharp edges and flat areas, as on a screen.
PixelFn Screen(int boxX, int boxY) {
    return [=](int x, int y) -> Rgb {
        if (x >= boxX && x < boxX + 20 && y >= boxY && y < boxY + 14)
            return (x - boxX) < 2 || (y - boxY) < 3 ? Rgb{40, 90, 200} : Rgb{30, 30, 30};
        if (y >= 4 && y < 9 && x % 7 < 3 && x < 70)
            return Rgb{10, 10, 10};
        return Rgb{x * 255 / 95, y * 255 / 63, 255 - (x + y) * 255 / 158};
    };
}

struct GifFrame {
    int durationMs = 0;
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0; // the rectangle stored
    int codeBits = 0;                   // minimum LZW code size of its data
    int colours = 0;                    // colours of the picture shown after it
    std::vector<std::uint8_t> rgb;      // the picture shown after it
};

struct GifRead {
    bool ok = false;
    int width = 0, height = 0;
    std::string loop;
    std::vector<GifFrame> frames;
};

// The GIF as Pillow reads it (gif_frames.py).
GifRead ReadWithPillow(const fs::path& gif) {
    GifRead read;
    const fs::path raw = fs::path(gif).concat(".rgb");
    const std::string command = std::string("/usr/bin/python3 '") + GIF_FRAMES_SCRIPT + "' '" + gif.string() +
                                "' '" + raw.string() + "' 2>&1";
    std::string text;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
            text.append(buffer, n);
        if (::pclose(pipe) != 0) {
            ADD_FAILURE() << "Pillow could not read " << gif << ":\n" << text;
            return read;
        }
    }
    std::istringstream lines(text);
    for (std::string word; lines >> word;) {
        if (word == "size") {
            lines >> read.width >> read.height;
        } else if (word == "loop") {
            lines >> read.loop;
        } else if (word == "frame") {
            GifFrame f;
            lines >> f.durationMs >> f.x0 >> f.y0 >> f.x1 >> f.y1 >> f.codeBits >> f.colours;
            read.frames.push_back(f);
        }
    }
    std::ifstream in(raw, std::ios::binary);
    const std::size_t frameBytes = static_cast<std::size_t>(read.width) * read.height * 3;
    for (GifFrame& f : read.frames) {
        f.rgb.resize(frameBytes);
        in.read(reinterpret_cast<char*>(f.rgb.data()), static_cast<std::streamsize>(frameBytes));
    }
    read.ok = in.good() && !read.frames.empty();
    return read;
}

std::string Probe(const fs::path& gif) {
    const std::string command = "ffprobe -v error -count_frames -show_entries stream=codec_name,width,height,"
                                "nb_read_frames -of csv=p=0 '" +
                                gif.string() + "' 2>&1";
    std::string text;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[512];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
            text.append(buffer, n);
        ::pclose(pipe);
    }
    return text;
}

// The pixels each frame stores that are transparent, as giflib decodes them.
std::vector<int> TransparentPixelsPerFrame(const fs::path& gif) {
    std::vector<int> counts;
    int error = 0;
    GifFileType* file = DGifOpenFileName(gif.c_str(), &error);
    if (file == nullptr)
        return counts;
    if (DGifSlurp(file) == GIF_OK) {
        for (int i = 0; i < file->ImageCount; ++i) {
            GraphicsControlBlock control{};
            DGifSavedExtensionToGCB(file, i, &control);
            const SavedImage& image = file->SavedImages[i];
            const int pixels = image.ImageDesc.Width * image.ImageDesc.Height;
            counts.push_back(static_cast<int>(
                std::count(image.RasterBits, image.RasterBits + pixels, control.TransparentColor)));
        }
    }
    DGifCloseFile(file, &error);
    return counts;
}

class GifSinkTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("gif_sink_test_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Writes `pictures` at their starts (in periods of 1/rate s) and the end, as the build engine
    // hands them to a sink that keeps frame times.
    Result<void> Write(GifSink& sink, const fs::path& path, int rate,
                       const std::vector<std::pair<int, DibHandle>>& pictures, std::int64_t end) {
        if (Result<void> r = sink.Open(path.string()); !r)
            return r;
        if (Result<void> r = sink.CreateStream(rate, pictures.front().second); !r)
            return r;
        for (const auto& [start, picture] : pictures)
            if (Result<void> r = sink.WriteFrame(start, picture, 0, true); !r) {
                (void)sink.Close();
                return r;
            }
        sink.SetEnd(end);
        return sink.Close();
    }

    fs::path dir_;
};

TEST(GifCentiseconds, RoundsTheRunningTimeNotEachDelay) {
    // Frames of 1/3 s: delays 33, 34, 33 keep every start within 5 ms, where 33 each would be
    // 10 ms late after three frames and a second late after 300.
    EXPECT_EQ(GifCentiseconds(1, 3), 33);
    EXPECT_EQ(GifCentiseconds(2, 3), 67);
    EXPECT_EQ(GifCentiseconds(300, 3), 10000);
    EXPECT_EQ(GifCentiseconds(5, 1000), 1); // 5 ms: halves up
    EXPECT_EQ(GifCentiseconds(4, 1000), 0);
    EXPECT_EQ(GifCentiseconds(std::int64_t{1} << 40, 1000),
              ((std::int64_t{1} << 40) + 5) / 10); // no overflow
}

// Every case gives pictures (by number) at their starts and the end; the GIF must show the
// expected pictures in order, each starting within 10 ms of its true start (the first picture's
// replacement within 15 ms, as the sink's comment allows), and the loop block.
TEST_F(GifSinkTest, FramesStartOnTimeAndTooShortPicturesAreLeftOut) {
    struct Case {
        const char* name;
        int rate;
        std::vector<std::pair<int, int>> starts; // start in periods, picture number
        std::int64_t end;
        std::vector<int> shown; // the pictures a viewer sees, in order
        int maxEarlyMs = 10;
    };
    // Forty frames of 1/3 s: delays rounded one by one (33 cs each) would put the last 130 ms early.
    Case alternating{"forty thirds of a second", 3, {}, 40, {}};
    for (int i = 0; i < 40; ++i) {
        alternating.starts.emplace_back(i, i % 2);
        alternating.shown.push_back(i % 2);
    }
    const Case cases[] = {
        alternating,
        {"thirds of a second",
         3,
         {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}, {7, 7}, {8, 8}},
         9,
         {0, 1, 2, 3, 4, 5, 6, 7, 8}},
        // 60 frames a second from a timing file in milliseconds, starts rounded to 0 2 3 5 7 8 10
        // cs: the pictures lasting 1 cs (1 and 4) are left out, the others keep their times.
        {"60 per second",
         1000,
         {{0, 0}, {17, 1}, {33, 2}, {50, 3}, {67, 4}, {83, 5}, {100, 6}},
         117,
         {0, 2, 3, 5, 6}},
        {"the same picture again goes on", 10, {{0, 0}, {1, 1}, {2, 1}, {3, 2}}, 5, {0, 1, 2}},
        {"a picture equal to the one before the dropped one", 100, {{0, 0}, {50, 1}, {51, 0}}, 200, {0}},
        {"a short first picture is replaced", 1000, {{0, 0}, {8, 1}, {500, 2}}, 1000, {1, 2}},
        {"a short last picture is kept", 100, {{0, 0}, {50, 1}, {51, 2}}, 52, {0, 2}},
        // 700 s is more than a GIF delay holds: the first picture goes on in an empty frame.
        {"a delay beyond 655.35 s", 1, {{0, 0}, {700, 1}}, 701, {0, 1}},
    };
    // Pictures that differ everywhere and in a way that survives any palette: grey levels.
    const auto picture = [](int n) {
        return Picture(24, 16, [n](int x, int) { return Rgb{n * 30 + (x & 1), n * 30, n * 30}; });
    };
    const auto number = [](const std::vector<std::uint8_t>& rgb) { return (rgb[1] + 15) / 30; };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::pair<int, DibHandle>> pictures;
        for (const auto& [start, n] : c.starts)
            pictures.emplace_back(start, picture(n));
        const fs::path gif = dir_ / "timing.gif";
        GifSink sink;
        ASSERT_TRUE(Write(sink, gif, c.rate, pictures, c.end));
        const GifRead read = ReadWithPillow(gif);
        ASSERT_TRUE(read.ok);
        EXPECT_EQ(read.loop, "0");
        std::vector<int> shown;
        std::int64_t atMs = 0;
        for (const GifFrame& f : read.frames) {
            const int n = number(f.rgb);
            // A browser would show a delay below 20 ms as 100 ms.
            EXPECT_GE(f.durationMs, 20) << "picture " << n;
            if (shown.empty() || shown.back() != n) {
                shown.push_back(n);
                // The true start of the picture: its first start in the case.
                std::int64_t trueStartMs = -1;
                for (const auto& [start, m] : c.starts)
                    if (m == n && trueStartMs < 0 && std::int64_t{start} * 1000 / c.rate >= atMs - 15)
                        trueStartMs = std::int64_t{start} * 1000 / c.rate;
                const bool first = shown.size() == 1;
                EXPECT_LE(std::llabs(atMs - (first ? 0 : trueStartMs)), first ? 0 : 10) << "picture " << n;
                if (first && n != c.starts.front().second) {
                    EXPECT_LE(trueStartMs, c.maxEarlyMs + 5) << "first picture replaced";
                }
            }
            atMs += f.durationMs;
        }
        EXPECT_EQ(shown, c.shown);
        // The clip lasts until the end, within the rounding (and 2 cs for a last short picture).
        EXPECT_NEAR(static_cast<double>(atMs), static_cast<double>(c.end * 1000 / c.rate), 15.0);
        EXPECT_EQ(sink.FramesStored(), static_cast<int>(c.shown.size()));
    }
}

// What a viewer composes of each frame against the source. The fixture's gradient runs through all
// three channels (over 6,000 colours in 96 x 64 pixels); in 256 colours with error diffusion it
// comes out at 34 to 35 dB, so 30 dB is the bar. Swapped channels, rows upside down, a rectangle
// put in the wrong place or a wrong colour table fall below 20 dB.
TEST_F(GifSinkTest, ComposedFramesMatchTheSource) {
    std::vector<std::pair<int, DibHandle>> pictures;
    for (int i = 0; i < 6; ++i)
        pictures.emplace_back(i, Picture(96, 64, Screen(10 + i * 9, 20 + i * 4)));
    const fs::path gif = dir_ / "screen.gif";
    GifSink sink;
    ASSERT_TRUE(Write(sink, gif, 10, pictures, 6));
    const GifRead read = ReadWithPillow(gif);
    ASSERT_TRUE(read.ok);
    ASSERT_EQ(read.width, 96);
    ASSERT_EQ(read.height, 64);
    ASSERT_EQ(read.frames.size(), pictures.size());
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        EXPECT_EQ(read.frames[i].durationMs, 100);
        EXPECT_GE(Psnr(read.frames[i].rgb, RgbOf(pictures[i].second)), 30.0) << "frame " << i;
    }
    EXPECT_EQ(Probe(gif), "gif,96,64,6\n");
}

// A frame that changes a small area stores only that area's rectangle, with the pixels inside it
// that did not change left transparent: the composed picture is the source exactly (few colours,
// so nothing is lost), though only the changed pixels were drawn.
TEST_F(GifSinkTest, OnlyTheChangedRectangleIsStored) {
    const auto base = [](int x, int y) { return Rgb{(x / 4) * 30, (y / 5) * 40, 128}; }; // 32 colours
    // An L in a 5 x 3 box at (10, 7): the box's other pixels stay as they are.
    const auto changed = [base](int x, int y) {
        const bool inL = (x == 10 && y >= 7 && y < 10) || (y == 9 && x >= 10 && x < 15);
        return inL ? Rgb{255, 0, 0} : base(x, y);
    };
    std::vector<std::pair<int, DibHandle>> pictures;
    pictures.emplace_back(0, Picture(32, 20, base));
    pictures.emplace_back(1, Picture(32, 20, changed));
    pictures.emplace_back(2, Picture(32, 20, base));
    const fs::path gif = dir_ / "box.gif";
    GifSink sink;
    ASSERT_TRUE(Write(sink, gif, 10, pictures, 3));
    const GifRead read = ReadWithPillow(gif);
    ASSERT_TRUE(read.ok);
    ASSERT_EQ(read.frames.size(), 3u);
    const int expected[3][4] = {{0, 0, 32, 20}, {10, 7, 15, 10}, {10, 7, 15, 10}};
    for (int i = 0; i < 3; ++i) {
        const GifFrame& f = read.frames[i];
        EXPECT_EQ(std::vector<int>({f.x0, f.y0, f.x1, f.y1}),
                  std::vector<int>(std::begin(expected[i]), std::end(expected[i])))
            << "frame " << i;
        EXPECT_EQ(f.rgb, RgbOf(pictures[i].second)) << "frame " << i;
    }
    // Of the 15 pixels of the box, the 7 of the L are drawn and the other 8 left transparent.
    EXPECT_EQ(TransparentPixelsPerFrame(gif), std::vector<int>({0, 8, 8}));
}

// --gif-colors: no frame has more colours than asked (the first frame shows all of its own), the
// code size follows the table, and more colours come closer to the source.
TEST_F(GifSinkTest, ColourCountIsHonoured) {
    const DibHandle gradient = Picture(96, 64, Screen(30, 30));
    double lastPsnr = 0;
    for (const int colours : {2, 4, 16, 256}) {
        SCOPED_TRACE(colours);
        GifOptions options;
        options.colors = colours;
        GifSink sink(options);
        const fs::path gif = dir_ / "colours.gif";
        std::vector<std::pair<int, DibHandle>> pictures;
        pictures.emplace_back(0, DibDuplicate(gradient));
        ASSERT_TRUE(Write(sink, gif, 10, pictures, 1));
        const GifRead read = ReadWithPillow(gif);
        ASSERT_TRUE(read.ok);
        EXPECT_LE(read.frames[0].colours, colours);
        EXPECT_LE(read.frames[0].codeBits, std::max(2, static_cast<int>(std::ceil(std::log2(colours)))));
        const double psnr = Psnr(read.frames[0].rgb, RgbOf(gradient));
        EXPECT_GT(psnr, lastPsnr + 2);
        lastPsnr = psnr;
    }
}

// --max-width: wider frames are scaled down keeping their aspect, narrower ones left alone.
TEST_F(GifSinkTest, WidthLimitScalesKeepingTheAspect) {
    const DibHandle source = Picture(100, 60, Screen(40, 20));
    const struct {
        int maxWidth;
        int width;
        int height;
    } cases[] = {{40, 40, 24}, {33, 33, 20}, {100, 100, 60}, {500, 100, 60}, {0, 100, 60}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.maxWidth);
        GifOptions options;
        options.maxWidth = c.maxWidth;
        GifSink sink(options);
        const fs::path gif = dir_ / "narrow.gif";
        std::vector<std::pair<int, DibHandle>> pictures;
        pictures.emplace_back(0, DibDuplicate(source));
        pictures.emplace_back(1, Picture(100, 60, Screen(50, 30)));
        ASSERT_TRUE(Write(sink, gif, 10, pictures, 2));
        EXPECT_EQ(sink.GifWidth(), c.width);
        EXPECT_EQ(sink.StreamWidth(), 100); // frames still come at the build's size
        const GifRead read = ReadWithPillow(gif);
        ASSERT_TRUE(read.ok);
        EXPECT_EQ(read.width, c.width);
        EXPECT_EQ(read.height, c.height);
        const DibHandle scaled = ResizeToFrame(source, c.width, c.height, kResizeStretch, nullptr, 0);
        EXPECT_GE(Psnr(read.frames[0].rgb, RgbOf(scaled)), 30.0); // as in ComposedFramesMatchTheSource
    }
}

// Outputs that cannot be made, and a disk that fills up: an Error with the system's reason, and
// an existing file at the output left as it was.
TEST_F(GifSinkTest, FailuresAreErrorsAndKeepThePreviousFile) {
    const DibHandle picture = Picture(16, 16, Screen(0, 0));
    const struct {
        const char* name;
        fs::path path;
        int systemError;
    } cases[] = {
        {"missing folder", dir_ / "missing" / "x.gif", ENOENT},
        {"a folder", dir_, EINVAL},
        {"a device", "/dev/null", EINVAL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GifSink sink;
        const Result<void> opened = sink.Open(c.path.string());
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error().systemError, c.systemError);
        EXPECT_FALSE(sink.CreateStream(10, picture));
        EXPECT_TRUE(sink.Close()); // nothing was begun
    }

    // A file size limit stands for a full disk: writes fail with EFBIG instead of a signal.
    const fs::path gif = dir_ / "full.gif";
    std::ofstream(gif) << "the previous GIF";
    struct sigaction ignore {
    }, previous{};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGXFSZ, &ignore, &previous);
    rlimit old{};
    ::getrlimit(RLIMIT_FSIZE, &old);
    rlimit limit = old;
    limit.rlim_cur = 64 * 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    GifSink sink;
    Result<void> result = sink.Open(gif.string());
    std::uint32_t seed = 1;
    for (int i = 0; result && i < 40; ++i) {
        // Noise: about 40 KiB of GIF per frame.
        const DibHandle noise = Picture(200, 200, [&seed](int, int) {
            seed = seed * 1103515245u + 12345u;
            return Rgb{int(seed >> 24), int(seed >> 16) & 255, int(seed >> 8) & 255};
        });
        if (i == 0)
            result = sink.CreateStream(10, noise);
        if (result)
            result = sink.WriteFrame(i, noise, 0, true);
    }
    const Result<void> closed = sink.Close();
    ::setrlimit(RLIMIT_FSIZE, &old);
    ::sigaction(SIGXFSZ, &previous, nullptr);
    const Result<void>& failed = result ? closed : result;
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, ErrorKind::WriteFailed);
    EXPECT_EQ(failed.error().systemError, EFBIG);
    EXPECT_FALSE(closed);
    std::ifstream in(gif);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "the previous GIF");
    EXPECT_EQ(sink.KeptFramesPath(), gif.string() + ".partial");
    EXPECT_TRUE(fs::exists(gif.string() + ".partial"));
}

// Through the build engine, as tessaplume-build runs it: a list of pictures with repeat counts
// becomes one GIF frame per picture, lasting its repeats.
TEST_F(GifSinkTest, BuildEngineRunMakesTheGif) {
    class ListHost : public BuildHost {
      public:
        explicit ListHost(std::vector<std::string> lines) : lines_(std::move(lines)) {}
        int LineCount() override { return static_cast<int>(lines_.size()); }
        bool LineAt(int index, std::string& text) override {
            if (index >= LineCount())
                return false;
            text = lines_[static_cast<std::size_t>(index)];
            return true;
        }
        void SelectLine(int) override {}
        void ShowPreview(const DibHandle*) override {}
        void SetCounterText(const std::string&) override {}
        BuildAnswer Ask(const BuildQuestion&) override { return BuildAnswer::Cancel; }
        void PumpEvents() override {}
        void DebugOutput(const std::string&) override {}
        CompressionChooser* Compression() override { return nullptr; }
        void BuildRunning(bool) override {}

      private:
        std::vector<std::string> lines_;
    };
    std::vector<DibHandle> sources;
    for (int i = 0; i < 3; ++i) {
        sources.push_back(Picture(48, 32, Screen(i * 12, i * 6)));
        ASSERT_TRUE(WritePng((dir_ / ("p" + std::to_string(i) + ".png")).string(), sources.back()));
    }
    ListHost host(
        {(dir_ / "p0.png").string() + "*3", (dir_ / "p1.png").string(), (dir_ / "p2.png").string() + "*2"});
    BuildSettings settings;
    settings.frameRate = 10;
    settings.outputFile = (dir_ / "built.gif").string();
    GifSink sink;
    BuildEngine engine;
    const BuildReport report = engine.Run(host, settings, sink);
    ASSERT_EQ(report.outcome, BuildOutcome::Completed);
    const GifRead read = ReadWithPillow(dir_ / "built.gif");
    ASSERT_TRUE(read.ok);
    ASSERT_EQ(read.frames.size(), 3u);
    const int durations[] = {300, 100, 200};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(read.frames[i].durationMs, durations[i]);
        EXPECT_GE(Psnr(read.frames[i].rgb, RgbOf(sources[i])), 30.0); // as in ComposedFramesMatchTheSource
    }
}

} // namespace
