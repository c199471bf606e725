// Byte-for-byte guard over what the program writes: a fixed set of builds through the build engine
// and the AVI writer (every list command, every stereo mode, every lossless compressor), picture
// files written by the BMP, JPEG and PNG writers from every bit count, and recordings through the
// frame recorder from a screen held in memory. Each output's 64-bit FNV-1a hash is compared with
// the value recorded when the set was made. The lossy compressors' bytes change with every update
// of the library that makes them: their builds are held instead by the PSNR of each decoded frame
// against the uncompressed build of the same list, and by giving the same bytes when run twice.
//
// The pictures are drawn here, so the test needs no data files. A deliberate change of what a
// writer or an encoder puts into its files changes the values below: record the new ones (the
// failure message shows each case's new line) together with that change, never with a change that
// claims to leave the output alone.
//
// The compressed builds run at one frame per second, which gives every encoder one thread: the
// slice layout of a threaded encoder depends on the processor count of the machine.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

#include "avi_readback.h"
#include "avibuild/BuildEngine.h"
#include "avibuild/Compressor.h"
#include "capture/FrameRecorder.h"
#include "capture/FrameWriters.h"
#include "capture/SyntheticScreen.h"
#include "image/Dib.h"
#include "imagefile/BmpFile.h"
#include "imagefile/JpegFile.h"
#include "imagefile/PngFile.h"

extern "C" {
#include <libavcodec/codec_id.h>
}

namespace fs = std::filesystem;

namespace {

std::uint64_t Fnv1a(const std::vector<std::uint8_t>& bytes, std::uint64_t hash = 0xcbf29ce484222325ull) {
    for (const std::uint8_t b : bytes) {
        hash ^= b;
        hash *= 0x100000001b3ull;
    }
    return hash;
}

std::vector<std::uint8_t> FileBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string Hex(std::uint64_t value) {
    char text[19];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
    return text;
}

// Compares one output's hash; on a mismatch the message holds the case's line with the new value.
void ExpectHash(const std::string& name, std::uint64_t actual, const char* expected) {
    EXPECT_EQ(Hex(actual), expected) << "    {\"" << name << "\", \"" << Hex(actual) << "\"},";
}

// A colour that changes across the picture in both directions and differs between the seeds, so
// that a flip, an exchange of halves or a swapped channel all show.
std::uint32_t PatternColor(int x, int y, int seed) {
    const int r = (x * 7 + y * 3 + seed * 40) & 255;
    const int g = (x * x / 3 + y * 11 + seed * 17) & 255;
    const int b = ((x ^ (y * 2)) * 9 + seed * 90) & 255;
    return static_cast<std::uint32_t>(r << 16 | g << 8 | b);
}

// A picture of `bits` bits per pixel drawn from PatternColor: palette pictures get a table of
// their own colours and indexes that run diagonally; 16-bit pictures are 5-5-5, or 5-6-5 bit
// fields when `compression` is 3; 32-bit pictures carry 0 in their fourth byte.
DibHandle Pattern(int width, int height, int bits, int seed, std::uint32_t compression = kBiRgb) {
    DibHandle dib = DibCreate(width, height, bits, compression);
    const int colors = bits <= 8 ? 1 << bits : 0;
    for (int i = 0; i < colors; ++i) {
        const std::uint32_t c = PatternColor(i * 5, i * 3, seed);
        DibColors(dib)[i] = RgbQuad{std::uint8_t(c), std::uint8_t(c >> 8), std::uint8_t(c >> 16), 0};
    }
    if (compression == kBiBitfields) {
        const std::uint32_t masks[3] = {bits == 16 ? 0xF800u : 0xFF0000u, bits == 16 ? 0x07E0u : 0xFF00u,
                                        bits == 16 ? 0x001Fu : 0xFFu};
        std::memcpy(DibColors(dib), masks, sizeof masks);
    }
    const std::int64_t stride = DibRowStride(bits, width);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = DibPixels(dib.Data()) + stride * (height - 1 - y);
        for (int x = 0; x < width; ++x) {
            const std::uint32_t c = PatternColor(x, y, seed);
            const int r = c >> 16 & 255, g = c >> 8 & 255, b = c & 255;
            if (bits <= 8) {
                const int index = (x + 2 * y + seed) % colors;
                const int perByte = 8 / bits;
                row[x / perByte] |= std::uint8_t(index << (8 - bits * (x % perByte + 1)));
            } else if (bits == 16) {
                const std::uint16_t word = compression == kBiBitfields
                                               ? std::uint16_t((r >> 3) << 11 | (g >> 2) << 5 | b >> 3)
                                               : std::uint16_t((r >> 3) << 10 | (g >> 3) << 5 | b >> 3);
                std::memcpy(row + 2 * x, &word, 2);
            } else {
                std::uint8_t* p = row + x * (bits / 8);
                p[0] = std::uint8_t(b);
                p[1] = std::uint8_t(g);
                p[2] = std::uint8_t(r);
            }
        }
    }
    return dib;
}

// A side-by-side pair: the left eye's picture (seed 1) beside the right eye's (seed 2), the right
// one shifted a few columns as a real pair would be.
DibHandle StereoPair(int halfWidth, int height, int bits) {
    DibHandle left = Pattern(halfWidth, height, bits, 1);
    DibHandle right = Pattern(halfWidth + 3, height, bits, 2);
    DibHandle pair = DibCreate(2 * halfWidth, height, bits);
    if (bits <= 8)
        std::memcpy(DibColors(pair), DibColors(left), std::size_t(DibColorTableSize(DibHeader(left))));
    const std::int64_t pairStride = DibRowStride(bits, 2 * halfWidth);
    const std::int64_t leftStride = DibRowStride(bits, halfWidth);
    const std::int64_t rightStride = DibRowStride(bits, halfWidth + 3);
    const int bytes = bits / 8;
    for (int y = 0; y < height; ++y) {
        std::uint8_t* out = DibPixels(pair.Data()) + pairStride * y;
        std::memcpy(out, DibPixels(left.Data()) + leftStride * y, std::size_t(halfWidth * bytes));
        std::memcpy(out + halfWidth * bytes, DibPixels(right.Data()) + rightStride * y + 3 * bytes,
                    std::size_t(halfWidth * bytes));
    }
    return pair;
}

// A smooth picture (gradients that differ between the seeds and run one way only, so that a flip
// or a swapped channel shows) for the lossy compressors, which cannot keep the fine detail of
// Pattern at these sizes: their frames are told from wrong ones by PSNR only on smooth content.
DibHandle SmoothPattern(int width, int height, int bits, int seed) {
    DibHandle dib = DibCreate(width, height, bits);
    const std::int64_t stride = DibRowStride(bits, width);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = DibPixels(dib.Data()) + stride * (height - 1 - y);
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = row + x * (bits / 8);
            p[0] = std::uint8_t((width - x) * 150 / width + y * 60 / height + seed * 20); // blue
            p[1] = std::uint8_t(y * 180 / height + 40);                                   // green
            p[2] = std::uint8_t(x * 120 / width + seed * 60);                             // red
        }
    }
    return dib;
}

class QuietHost : public BuildHost {
  public:
    QuietHost(std::vector<std::string> lines, CompressionChooser* chooser)
        : lines_(std::move(lines)), chooser_(chooser) {}
    int LineCount() override { return static_cast<int>(lines_.size()); }
    bool LineAt(int index, std::string& text) override {
        if (index < 0 || index >= LineCount())
            return false;
        text = lines_[std::size_t(index)];
        return true;
    }
    void SelectLine(int) override {}
    void ShowPreview(const DibHandle*) override {}
    void SetCounterText(const std::string&) override {}
    BuildAnswer Ask(const BuildQuestion&) override { return BuildAnswer::Ok; }
    void PumpEvents() override {}
    void DebugOutput(const std::string&) override {}
    CompressionChooser* Compression() override { return chooser_; }
    void BuildRunning(bool) override {}

  private:
    std::vector<std::string> lines_;
    CompressionChooser* chooser_;
};

// The pictures every build reads, written once into a folder of the test's own.
class OutputHashTest : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        folder_ = fs::path(testing::TempDir()) / ("tessaplume-hash-" + std::to_string(::getpid()));
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        const auto bmp = [](const char* name, const DibHandle& dib) {
            ASSERT_NE(WriteBmpFile((folder_ / name).string(), dib), 0) << name;
        };
        bmp("a24.bmp", Pattern(40, 30, 24, 1));
        bmp("b24.bmp", Pattern(40, 30, 24, 2));
        bmp("c1.bmp", Pattern(40, 30, 1, 3));
        bmp("c4.bmp", Pattern(40, 30, 4, 4));
        bmp("c8.bmp", Pattern(40, 30, 8, 5));
        bmp("c16.bmp", Pattern(40, 30, 16, 6));
        bmp("c32.bmp", Pattern(40, 30, 32, 7));
        bmp("odd.bmp", Pattern(57, 43, 24, 8));
        bmp("sbs24.bmp", StereoPair(32, 30, 24));
        bmp("sbs8.bmp", StereoPair(32, 30, 8));
        bmp("sbs16.bmp", StereoPair(32, 30, 16));
        bmp("sbs32.bmp", StereoPair(32, 30, 32));
        bmp("s1.bmp", SmoothPattern(64, 48, 24, 1));
        bmp("s2.bmp", SmoothPattern(64, 48, 24, 2));
        bmp("s32.bmp", SmoothPattern(64, 48, 32, 0));
        ASSERT_NE(WritePngFile((folder_ / "d.png").string(), Pattern(40, 30, 24, 9)), 0);
        ASSERT_NE(WriteJpegFile((folder_ / "e.jpg").string(), Pattern(40, 30, 24, 10), 90), 0);
    }
    static void TearDownTestSuite() { fs::remove_all(folder_); }

    // Runs the list (with the picture folder set first) into a new AVI file; returns its hash.
    static std::uint64_t Build(const std::string& name, std::vector<std::string> lines,
                               const std::string& codec = "raw", int frameRate = 5) {
        lines.insert(lines.begin(), ">path=" + folder_.string());
        CompressionOptions options;
        options.codec = codec;
        FixedCompressionChooser chooser(options);
        QuietHost host(std::move(lines), &chooser);
        BuildSettings settings;
        settings.frameRate = frameRate;
        settings.outputFile = (folder_ / (name + ".avi")).string();
        BuildEngine engine;
        const BuildReport report = engine.Run(host, settings);
        EXPECT_EQ(report.outcome, BuildOutcome::Completed) << name;
        EXPECT_GT(report.framesWritten, 0) << name;
        return Fnv1a(FileBytes(settings.outputFile));
    }

    static fs::path folder_;
};
fs::path OutputHashTest::folder_;

struct BuildCase {
    const char* name;
    std::vector<std::string> lines;
    const char* hash;
};

// Every list command, uncompressed.
TEST_F(OutputHashTest, ListCommands) {
    const BuildCase cases[] = {
        {"pictures",
         {"a24.bmp", "b24.bmp*3", "d.png", "e.jpg", "; a comment", "", "a24.bmp*2"},
         "44870d70a5d0f8ad"},
        {"depths-from-palette",
         {"c8.bmp", "c1.bmp", "c4.bmp", "c16.bmp", "c32.bmp", "a24.bmp"},
         "3deff930225fe0b6"},
        {"depths-from-16", {"c16.bmp", "c1.bmp", "c8.bmp", "c32.bmp", "a24.bmp"}, "6e1d99278e52dffe"},
        {"depths-from-32", {"c32.bmp", "c4.bmp", "c16.bmp", "a24.bmp", "d.png"}, "84fd1c21e9e196f5"},
        {"resize-modes",
         {">resize=48x36", ">resizemode=0", "odd.bmp", "a24.bmp", ">resizemode=1", "odd.bmp", "c8.bmp",
          ">resizemode=2", "odd.bmp", "c16.bmp", ">stereo=1", ">resizemode=1", "sbs24.bmp", ">stereo=0",
          "sbs24.bmp"},
         "83f246136493a045"},
        {"flip-and-transpose",
         {"sbs24.bmp", ">flipv=1", "sbs24.bmp", ">transpose=1", "sbs24.bmp", ">flipv=0", "sbs32.bmp",
          "sbs8.bmp"},
         "cc2a619ec34be774"},
        {"mergeframes",
         {">mergeframes=100", "a24.bmp", "b24.bmp*2", "d.png", ">mergeframes=0", "a24.bmp"},
         "5a3cd913dcbc4810"},
        {"stop", {"a24.bmp", "b24.bmp", ">stop=1", "d.png"}, "ee9ade0641d073ec"},
        {"transitions",
         {">resize=32x24", ">transition=a24.bmp|b24.bmp|Fade|4",
          ">transition=b24.bmp|d.png|WipeLeftToRight|3", ">transition=a24.bmp|e.jpg|IrisCircle|3",
          ">transition=e.jpg|b24.bmp|RandomDissolve|3", ">transition=a24.bmp|b24.bmp|Push|3",
          ">transition=a24.bmp|b24.bmp|Clock|3",
          ">transition=sbs24.bmp|sbs32.bmp|Blinds|3|2,1,12,1|4,3,10,2"},
         "45047bfc00697139"},
        {"pan-zoom",
         {">resize=48x20", ">kbe=sbs24.bmp|0,0,20,2,2|10,5,12,4,1|5", ">convert=2",
          ">kbe=sbs32.bmp|2,1,24,0,1|6,4,16,3,2|3"},
         "0cb03ac67bfaea25"},
    };
    for (const BuildCase& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectHash(c.name, Build(c.name, c.lines), c.hash);
    }
}

// Every conversion mode (the undefined numbers among them give black pictures), on pairs of every
// depth, straight and crosswise.
TEST_F(OutputHashTest, StereoModes) {
    const char* const expected[20] = {
        "58ebbdc4324e2d13", "7ffe57f59c8a3c9b", "af3618791dd798e7", "cbed37668f2bc943", "b08d8ec4a68a91ac",
        "e2fe9241a4341f95", "48b63f2489296d94", "b55516bbab8e7fa2", "ad176a7fed43fc9a", "b08d8ec4a68a91ac",
        "b5fb367fc9920080", "05f26ecaa854b80a", "5c279e5de1a69043", "b08d8ec4a68a91ac", "3d591d21542e70bd",
        "6a3bca0b54c1d5a2", "661a492b580df8a5", "b08d8ec4a68a91ac", "b08d8ec4a68a91ac", "97c99b42bdcbf902"};
    for (int mode = 0; mode < 20; ++mode) {
        const std::string name = "convert-" + std::to_string(mode);
        SCOPED_TRACE(name);
        ExpectHash(name,
                   Build(name, {">convert=" + std::to_string(mode), "sbs24.bmp", "sbs8.bmp", "sbs16.bmp",
                                "sbs32.bmp", ">transpose=1", "sbs24.bmp", ">resize=20x30", ">resizemode=2",
                                "sbs32.bmp"}),
                   expected[mode]);
    }
}

// Every compressor through the same list: key frames, repeats, a conversion to the stream's depth
// and a transition. The lossless ones are held by the hash of the file; the lossy ones (Motion JPEG
// from libjpeg-turbo, the others from libavcodec) by each frame's PSNR against the same frame of the
// uncompressed build, whose own hash is held, and by the same bytes from two runs.
const std::vector<std::string> kCompressorList = {
    ">resize=32x24", "a24.bmp", "b24.bmp*3", "c8.bmp", "odd.bmp", ">transition=a24.bmp|b24.bmp|Fade|3",
    "c32.bmp*2"};

TEST_F(OutputHashTest, LosslessCompressors) {
    const struct {
        const char* codec;
        const char* hash;
    } cases[] = {
        {"raw", "dc2e250302b860e6"},     {"ffv1", "a86c82772de5991b"},    {"huffyuv", "124bb34dbad95306"},
        {"ffvhuff", "9e5816fc5310f8d5"}, {"utvideo", "720effd45f782c09"}, {"magicyuv", "0a15ced5c2f8b8c8"},
    };
    for (const auto& c : cases) {
        const std::string name = std::string("codec-") + c.codec;
        SCOPED_TRACE(name);
        ExpectHash(name, Build(name, kCompressorList, c.codec, 1), c.hash);
    }
}

// The peak signal-to-noise ratio of `got` against `want` in dB (99 for equal pictures).
double Psnr(const std::vector<std::uint8_t>& got, const std::vector<std::uint8_t>& want) {
    double sum = 0;
    for (std::size_t i = 0; i < got.size(); ++i) {
        const double d = double(got[i]) - double(want[i]);
        sum += d * d;
    }
    const double mse = sum / double(got.size());
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

// The same kinds of frames from smooth pictures: key frames, repeats, a 32-bit picture brought to
// the stream's depth and a transition.
const std::vector<std::string> kLossyList = {
    ">resize=48x36", "s1.bmp", "s2.bmp*3", "s32.bmp", ">transition=s1.bmp|s2.bmp|Fade|3", "s1.bmp*2"};

TEST_F(OutputHashTest, LossyCompressors) {
    Build("lossy-source", kLossyList, "raw", 1);
    const AviReadBack source = ReadAvi((folder_ / "lossy-source.avi").string());
    ASSERT_EQ(source.frames.size(), 10u);
    // The least PSNR of any frame: 4 to 7 dB under what each gave when these were set (37 to
    // 43 dB), so that an encoder update passes, while any other frame of the list in its place
    // gives about 26 dB and fails.
    const struct {
        const char* codec;
        int codecId; // AVCodecID
        double leastPsnr;
    } cases[] = {
        {"mjpeg", AV_CODEC_ID_MJPEG, 33.0},
        {"h264", AV_CODEC_ID_H264, 36.0},
        {"mpeg4", AV_CODEC_ID_MPEG4, 33.0},
        {"msmpeg4", AV_CODEC_ID_MSMPEG4V3, 33.0},
    };
    for (const auto& c : cases) {
        const std::string name = std::string("codec-") + c.codec;
        SCOPED_TRACE(name);
        const std::uint64_t first = Build(name, kLossyList, c.codec, 1);
        const AviReadBack back = ReadAvi((folder_ / (name + ".avi")).string());
        EXPECT_EQ(Build(name, kLossyList, c.codec, 1), first) << "a second run wrote other bytes";
        EXPECT_EQ(back.codecId, c.codecId);
        EXPECT_EQ(back.decodeErrors, 0);
        ASSERT_EQ(back.frames.size(), source.frames.size());
        for (std::size_t i = 0; i < back.frames.size(); ++i) {
            ASSERT_EQ(back.frames[i].size(), source.frames[i].size());
            const double psnr = Psnr(back.frames[i], source.frames[i]);
            EXPECT_GE(psnr, c.leastPsnr) << "frame " << i;
        }
    }
}

// The picture writers from every bit count, JPEG at two qualities.
TEST_F(OutputHashTest, PictureWriters) {
    const struct {
        const char* name;
        int bits;
        std::uint32_t compression;
        const char* bmp;
        const char* jpeg75;
        const char* jpeg30;
        const char* png;
    } cases[] = {
        {"1", 1, kBiRgb, "f6d7e695c60d1f34", "6b261b6f94315389", "f54480ecc4f0eee0", "2148e7cb7886de86"},
        {"4", 4, kBiRgb, "c38ac267338a90ec", "dc200e88036a089d", "873318938898446c", "a3505d0c465f9978"},
        {"8", 8, kBiRgb, "82e0e846f5162e8e", "710ddf476fee0c65", "6ad3cfb8e7e045ea", "d37e5f3c6fe2f1fd"},
        {"16", 16, kBiRgb, "9b0bf33e728024ea", "d46a89235db25c20", "186805f0cb465491", "46c7fa0981dab90c"},
        {"16-565", 16, kBiBitfields, "83a546997d427dfe", "cd8214e5dd9285ec", "4efdc356b338d6d3",
         "067bff0311172366"},
        {"24", 24, kBiRgb, "00739daceb7b0b0a", "bdd4c670ed0a1f4e", "139ed06fbdbb548d", "ad256db3bf1a32c1"},
        {"32", 32, kBiRgb, "cec44f3156418336", "bdd4c670ed0a1f4e", "139ed06fbdbb548d", "ad256db3bf1a32c1"},
        {"32-fields", 32, kBiBitfields, "8548d2d6b8031a7c", "bdd4c670ed0a1f4e", "139ed06fbdbb548d",
         "ad256db3bf1a32c1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const DibHandle dib = Pattern(37, 23, c.bits, 11, c.compression);
        const fs::path base = folder_ / (std::string("write-") + c.name);
        ASSERT_NE(WriteBmpFile(base.string() + ".bmp", dib), 0);
        ASSERT_NE(WriteJpegFile(base.string() + "-75.jpg", dib, 75), 0);
        ASSERT_NE(WriteJpegFile(base.string() + "-30.jpg", dib, 30), 0);
        ASSERT_NE(WritePngFile(base.string() + ".png", dib), 0);
        ExpectHash(std::string("bmp-") + c.name, Fnv1a(FileBytes(base.string() + ".bmp")), c.bmp);
        ExpectHash(std::string("jpeg75-") + c.name, Fnv1a(FileBytes(base.string() + "-75.jpg")), c.jpeg75);
        ExpectHash(std::string("jpeg30-") + c.name, Fnv1a(FileBytes(base.string() + "-30.jpg")), c.jpeg30);
        ExpectHash(std::string("png-") + c.name, Fnv1a(FileBytes(base.string() + ".png")), c.png);
    }
}

// Recordings of a screen in memory into each file type: the names and bytes of every file, in name
// order, hashed together. The screen changes between some grabs and not between others, so the
// dropping of unchanged frames shows too.
TEST_F(OutputHashTest, Recordings) {
    const struct {
        const char* name;
        int type;
        const char* pattern;
        const char* hash;
    } cases[] = {
        {"record-bmp", 0, "Shot-%03d.bmp", "7a3056af83ecc0f2"},
        {"record-jpeg", 1, "Frame-%04d.jpg", "398bce0480d8dd83"},
        {"record-png", 2, "Frame-%04d.png", "63983e8337ff9725"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path out = folder_ / c.name;
        fs::create_directories(out);
        CaptureSettings settings;
        settings.OutputFolder = out.string() + "/";
        settings.BaseFileName = c.pattern;
        settings.SaveFileType = c.type;
        settings.JpegQuality = 75;
        settings.CaptureIfDifferent = 1;
        SyntheticScreen screen(64, 48);
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 64; ++x)
                screen.SetPixel(x, y, PatternColor(x, y, 12));
        {
            FrameRecorder recorder(settings, PictureFileWriters(), [](const std::string&) {});
            const CaptureRect rect{5, 3, 45, 33};
            recorder.ToggleRecording();
            for (int tick = 0; tick < 6; ++tick) {
                if (tick % 2 == 1)
                    for (int x = 0; x < 20; ++x)
                        screen.SetPixel(8 + x + tick, 10 + tick, PatternColor(tick, x, 13));
                recorder.OnNewFrame(screen.Grab(rect).value());
            }
            recorder.StopRecording();
            recorder.Flush();
        }
        std::vector<fs::path> files;
        for (const fs::directory_entry& e : fs::directory_iterator(out))
            files.push_back(e.path());
        std::sort(files.begin(), files.end());
        EXPECT_EQ(files.size(), 4u);
        std::uint64_t hash = 0xcbf29ce484222325ull;
        for (const fs::path& f : files) {
            const std::string name = f.filename().string();
            hash = Fnv1a(std::vector<std::uint8_t>(name.begin(), name.end()), hash);
            hash = Fnv1a(FileBytes(f), hash);
        }
        ExpectHash(c.name, hash, c.hash);
    }
}

} // namespace
