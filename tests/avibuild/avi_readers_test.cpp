// AviWriter's files as other programs read them: one file per case, each opened with ffmpeg
// (every frame decoded to RGBA and compared with its picture, alpha included), GStreamer (its
// AVI demuxer's frames, and for streams it decodes without extra plugins, the pixels) and
// OpenCV (its own AVI reader for Motion JPEG, its FFmpeg back end otherwise: frame count and
// pixels). Beside them, the header fields readers size their buffers and seek by are checked
// against the chunks the file really holds.

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/wait.h>
#include <unistd.h>

#include "avi_readback.h"
#include "avibuild/AviWriter.h"
#include "avibuild/Compressor.h"
#include "avibuild/RiffLayout.h"

namespace {

std::string TempName(const std::string& name) {
    return testing::TempDir() + "tessaplume-readers-" + std::to_string(::getpid()) + "-" + name;
}

// The standard output of a shell command, and whether it exited with status 0.
struct CommandOutput {
    bool ok = false;
    std::string text;
};
CommandOutput Run(const std::string& command) {
    CommandOutput out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return out;
    char buffer[65536];
    std::size_t n = 0;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.text.append(buffer, n);
    out.ok = pclose(pipe) == 0;
    return out;
}

std::vector<std::uint8_t> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// A picture as a screen recording gives it: 32-bit B G R X with 0 in every fourth byte.
DibHandle RecordedPicture(int width, int height, int seed) {
    DibHandle dib = TestPicture(width, height, 32, seed);
    std::uint8_t* pixels = DibPixels(dib.Data());
    for (std::int64_t i = 0; i < std::int64_t(width) * height; ++i)
        pixels[i * 4 + 3] = 0;
    return dib;
}

// A smooth picture, which lossy compressors keep close enough to compare pixel by pixel.
DibHandle SmoothPicture(int width, int height, int seed) {
    DibHandle dib = DibCreate(width, height, 24);
    const std::int64_t stride = DibRowStride(24, width);
    std::uint8_t* pixels = DibPixels(dib.Data());
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = pixels + y * stride + x * 3;
            p[0] = std::uint8_t(x * 255 / width);
            p[1] = std::uint8_t(y * 255 / height);
            p[2] = std::uint8_t(seed * 60 + 40);
        }
    return dib;
}

// The largest difference between two pictures' bytes, or 256 when their sizes differ.
int LargestDifference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    if (a.size() != b.size())
        return 256;
    int largest = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        largest = std::max(largest, std::abs(int(a[i]) - int(b[i])));
    return largest;
}
// The mean difference, for lossy compressors, whose worst pixel says little.
double MeanDifference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    if (a.size() != b.size() || a.empty())
        return 256;
    double sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        sum += std::abs(int(a[i]) - int(b[i]));
    return sum / double(a.size());
}

// Frames decoded by a reader, each as B G R bytes top row first (alpha checked and dropped).
struct Decoded {
    bool ok = false;
    std::vector<std::vector<std::uint8_t>> frames;
    int transparentFrames = 0; // frames with any pixel whose alpha is not 255
};

// Splits RGBA bytes into B G R frames.
Decoded FromRgba(const std::string& bytes, int width, int height) {
    Decoded d;
    const std::size_t frameBytes = std::size_t(width) * height * 4;
    d.ok = frameBytes > 0 && bytes.size() % frameBytes == 0;
    for (std::size_t at = 0; d.ok && at < bytes.size(); at += frameBytes) {
        std::vector<std::uint8_t> bgr(std::size_t(width) * height * 3);
        bool transparent = false;
        for (std::size_t p = 0; p < std::size_t(width) * height; ++p) {
            const auto* px = reinterpret_cast<const std::uint8_t*>(bytes.data() + at + p * 4);
            bgr[p * 3] = px[2];
            bgr[p * 3 + 1] = px[1];
            bgr[p * 3 + 2] = px[0];
            transparent = transparent || px[3] != 255;
        }
        d.transparentFrames += transparent ? 1 : 0;
        d.frames.push_back(std::move(bgr));
    }
    return d;
}

Decoded FfmpegFrames(const std::string& path, int width, int height) {
    const CommandOutput out =
        Run("ffmpeg -nostdin -v error -i '" + path + "' -f rawvideo -pix_fmt rgba - 2>/dev/null");
    Decoded d = FromRgba(out.text, width, height);
    d.ok = d.ok && out.ok;
    return d;
}

// GStreamer's decoders of this system's plugins: raw frames and Motion JPEG (the others need
// plugins the project does not install; for them the demuxer's frame count is compared).
Decoded GstreamerFrames(const std::string& path, int width, int height) {
    const std::string out = TempName("gst.rgba");
    const CommandOutput run = Run("gst-launch-1.0 -q filesrc location='" + path +
                                  "' ! avidemux ! decodebin ! videoconvert ! video/x-raw,format=RGBA ! "
                                  "filesink location='" +
                                  out + "' >/dev/null 2>&1");
    const std::vector<std::uint8_t> bytes = ReadBytes(out);
    std::filesystem::remove(out);
    Decoded d = FromRgba(std::string(bytes.begin(), bytes.end()), width, height);
    d.ok = d.ok && run.ok;
    return d;
}

// Debian's OpenCV module belongs to the system's Python, whichever python3 comes first on PATH.
Decoded OpenCvFrames(const std::string& path, const std::string& backend, int width, int height) {
    const std::string out = TempName("cv.bgr");
    const CommandOutput run = Run(std::string("/usr/bin/python3 '") + OPENCV_FRAMES_SCRIPT + "' '" + path +
                                  "' " + backend + " '" + out + "'");
    const std::vector<std::uint8_t> bytes = ReadBytes(out);
    std::filesystem::remove(out);
    Decoded d;
    const std::size_t frameBytes = std::size_t(width) * height * 3;
    d.ok = run.ok && bytes.size() % frameBytes == 0;
    for (std::size_t at = 0; d.ok && at < bytes.size(); at += frameBytes)
        d.frames.emplace_back(bytes.begin() + std::ptrdiff_t(at),
                              bytes.begin() + std::ptrdiff_t(at + frameBytes));
    return d;
}

template <typename T> T Field(const RiffChunk* chunk, std::size_t offset) {
    T value{};
    if (chunk != nullptr && offset + sizeof(T) <= chunk->body.size())
        std::memcpy(&value, chunk->body.data() + offset, sizeof(T));
    return value;
}

// What a reader relies on in the headers, checked against the chunks of the first segment: the
// suggested buffer sizes hold every frame chunk, the data rate is set, every frame is a key
// frame in idx1 and in the standard indexes (when `allKey`), and the main header claims an
// index exactly when an idx1 follows the movi list.
void CheckHeaders(const std::string& path, bool allKey, std::size_t minFrames) {
    const std::vector<RiffChunk> riff = ReadRiff(path);
    ASSERT_FALSE(riff.empty());
    const RiffChunk& avi = riff[0];
    const RiffChunk* avih = avi.Find("hdrl/avih");
    const RiffChunk* strh = avi.Find("hdrl/strl/strh");
    ASSERT_NE(avih, nullptr);
    ASSERT_NE(strh, nullptr);
    std::uint32_t largest = 0;
    std::size_t frames = 0;
    const RiffChunk* movi = nullptr;
    std::size_t moviAt = 0;
    for (std::size_t i = 0; i < avi.children.size(); ++i)
        if (avi.children[i].type == "movi") {
            movi = &avi.children[i];
            moviAt = i;
        }
    ASSERT_NE(movi, nullptr);
    for (const RiffChunk& c : movi->children) {
        if (c.id == "00db" || c.id == "00dc") {
            largest = std::max(largest, c.size);
            ++frames;
        } else if (c.id == "ix00" && allKey) {
            StdIndexHeader header;
            ASSERT_GE(c.body.size(), sizeof header);
            std::memcpy(&header, c.body.data(), sizeof header);
            for (std::uint32_t e = 0; e < header.entriesInUse; ++e) {
                StdIndexEntry entry;
                ASSERT_GE(c.body.size(), sizeof header + (e + 1) * sizeof entry);
                std::memcpy(&entry, c.body.data() + sizeof header + e * sizeof entry, sizeof entry);
                EXPECT_EQ(entry.size & kStdIndexNotKeyFrame, 0u) << "ix00 entry " << e;
            }
        } else {
            EXPECT_TRUE(c.id == "ix00" || c.id == "JUNK") << "chunk " << c.id << " in the movi list";
        }
    }
    EXPECT_GE(frames, minFrames);
    EXPECT_GE(Field<std::uint32_t>(avih, offsetof(AviMainHeader, suggestedBufferSize)), largest);
    EXPECT_GE(Field<std::uint32_t>(strh, offsetof(AviStreamHeader, suggestedBufferSize)), largest);
    EXPECT_GT(Field<std::uint32_t>(avih, offsetof(AviMainHeader, maxBytesPerSec)), 0u);

    const bool claimsIndex =
        (Field<std::uint32_t>(avih, offsetof(AviMainHeader, flags)) & kAvifHasIndex) != 0;
    const bool idx1Follows = moviAt + 1 < avi.children.size() && avi.children[moviAt + 1].id == "idx1";
    EXPECT_EQ(claimsIndex, idx1Follows);
    ASSERT_TRUE(idx1Follows); // every file here has reached a checkpoint
    const RiffChunk& idx1 = avi.children[moviAt + 1];
    EXPECT_EQ(idx1.body.size() / sizeof(Idx1Entry), frames); // one entry per frame the movi list holds
    for (std::size_t e = 0; allKey && e < idx1.body.size() / sizeof(Idx1Entry); ++e) {
        Idx1Entry entry;
        std::memcpy(&entry, idx1.body.data() + e * sizeof entry, sizeof entry);
        EXPECT_NE(entry.flags & kAviIndexKeyFrame, 0u) << "idx1 entry " << e;
    }
}

struct Case {
    const char* name;
    const char* codec;
    int width, height, rate;
    std::vector<DibHandle> pictures;
    std::vector<int> frames; // picture of each frame; a repeat is written as a non-key frame
    int tolerance;           // largest byte difference allowed (lossless: 0)
    double meanTolerance;    // mean byte difference allowed
    bool gstreamerDecodes;   // GStreamer of this system decodes the stream
    bool killed;             // the build is killed before Close: its .partial file is read
};

// Writes the case's file and returns its path ("" when the build failed).
std::string WriteCase(const Case& c) {
    const std::string target = TempName(std::string(c.name) + ".avi");
    std::filesystem::remove(target);
    std::filesystem::remove(target + ".partial");
    CompressionOptions options;
    options.codec = c.codec;
    const auto write = [&]() {
        FixedCompressionChooser chooser(options);
        AviWriter out(&chooser);
        if (!out.Open(target) || !out.CreateStream(c.rate, c.pictures[std::size_t(c.frames[0])]))
            return false;
        for (std::size_t i = 0; i < c.frames.size(); ++i) {
            const DibHandle& dib = c.pictures[std::size_t(c.frames[i])];
            const bool repeat = i > 0 && c.frames[i] == c.frames[i - 1];
            if (!out.WriteFrame(int(i), dib, DibHeader(dib)->sizeImage, !repeat))
                return false;
        }
        if (c.killed)
            raise(SIGKILL);
        return bool(out.Close());
    };
    if (!c.killed)
        return write() ? target : "";
    const pid_t child = fork();
    if (child == 0)
        _exit(write() ? 0 : 1);
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFSIGNALED(status))
        return "";
    return target + ".partial";
}

void CompareFrames(const char* reader, const Decoded& d, const std::vector<std::vector<std::uint8_t>>& want,
                   const Case& c) {
    SCOPED_TRACE(reader);
    for (std::size_t i = 0; i < d.frames.size() && i < want.size(); ++i) {
        EXPECT_LE(LargestDifference(d.frames[i], want[i]), c.tolerance) << "frame " << i;
        EXPECT_LE(MeanDifference(d.frames[i], want[i]), c.meanTolerance) << "frame " << i;
    }
}

std::vector<int> Repeats(std::initializer_list<std::pair<int, int>> runs) {
    std::vector<int> frames;
    for (const auto& [picture, count] : runs)
        frames.insert(frames.end(), std::size_t(count), picture);
    return frames;
}

// The cases, made once per process: each is a test of its own, so that ctest runs them side by
// side (every one starts ffmpeg, GStreamer and Python with OpenCV).
const std::vector<Case>& Cases() {
    static const std::vector<Case> all = [] {
        std::vector<Case> cases;
        const auto pics = [](auto make, int n) {
            std::vector<DibHandle> v;
            for (int i = 0; i < n; ++i)
                v.push_back(make(i + 1));
            return v;
        };
        // Uncompressed, from every kind of picture; odd sizes give rows with padding.
        cases.push_back({"raw24-641x481", "raw", 641, 481, 5,
                         pics([](int s) { return TestPicture(641, 481, 24, s); }, 2),
                         Repeats({{0, 3}, {1, 2}}), 0, 0, true, false});
        cases.push_back({"raw32-recorded", "raw", 63, 47, 5,
                         pics([](int s) { return RecordedPicture(63, 47, s); }, 2),
                         Repeats({{0, 1}, {1, 4}, {0, 1}}), 0, 0, true, false});
        // GStreamer's AVI support has no caps for 16-bit DIB rows: it demuxes them but cannot show them.
        cases.push_back({"raw16", "raw", 37, 21, 5, pics([](int s) { return TestPicture(37, 21, 16, s); }, 2),
                         Repeats({{0, 2}, {1, 2}}), 0, 0, false, false});
        cases.push_back({"raw8-palette", "raw", 37, 21, 5,
                         pics([](int s) { return TestPicture(37, 21, 8, s); }, 2), Repeats({{0, 2}, {1, 2}}),
                         0, 0, true, false});
        // Compressors: every frame of these is a key frame, repeats included. Noise does not compress,
        // so lossless chunks come out larger than the frame's rows.
        cases.push_back({"mjpeg-recorded", "mjpeg", 64, 48, 5,
                         pics([](int s) { return SmoothPicture(64, 48, s); }, 2), Repeats({{0, 3}, {1, 3}}),
                         40, 4, true, false});
        cases.push_back({"ffv1-noise", "ffv1", 641, 481, 5,
                         pics([](int s) { return TestPicture(641, 481, 24, s); }, 2),
                         Repeats({{0, 2}, {1, 1}}), 0, 0, false, false});
        cases.push_back({"huffyuv-noise", "huffyuv", 320, 240, 5,
                         pics([](int s) { return TestPicture(320, 240, 24, s); }, 2),
                         Repeats({{0, 2}, {1, 2}}), 0, 0, false, false});
        for (const char* codec : {"utvideo", "magicyuv"})
            cases.push_back({codec, codec, 66, 50, 5,
                             pics([](int s) { return TestPicture(66, 50, 24, s); }, 2),
                             Repeats({{0, 3}, {1, 1}}), 0, 0, false, false});
        // Killed builds: the .partial file holds the frames up to the last checkpoint (one second).
        cases.push_back({"killed-mjpeg", "mjpeg", 64, 48, 5,
                         pics([](int s) { return SmoothPicture(64, 48, s); }, 3),
                         Repeats({{0, 7}, {1, 6}, {2, 9}}), 40, 4, true, true});
        cases.push_back({"killed-raw32", "raw", 63, 47, 5,
                         pics([](int s) { return RecordedPicture(63, 47, s); }, 3),
                         Repeats({{0, 7}, {1, 6}, {2, 9}}), 0, 0, true, true});
        return cases;
    }();
    return all;
}

class EveryReader : public testing::TestWithParam<std::size_t> {};

} // namespace

TEST_P(EveryReader, ShowsTheFramesAsTheirPictures) {
    const Case& c = Cases()[GetParam()];
    const std::string path = WriteCase(c);
    ASSERT_FALSE(path.empty());
    std::vector<std::vector<std::uint8_t>> want;
    for (int picture : c.frames)
        want.push_back(DibToBgr24(c.pictures[std::size_t(picture)]));
    // A whole file holds every frame; a killed one all but those since the last checkpoint.
    const std::size_t least = c.killed ? want.size() - std::size_t(c.rate) : want.size();
    const auto expectCount = [&](std::size_t count) {
        EXPECT_GE(count, least);
        EXPECT_LE(count, want.size());
    };

    CheckHeaders(path, true, least);

    const Decoded ffmpeg = FfmpegFrames(path, c.width, c.height);
    EXPECT_TRUE(ffmpeg.ok);
    expectCount(ffmpeg.frames.size());
    EXPECT_EQ(ffmpeg.transparentFrames, 0);
    CompareFrames("ffmpeg", ffmpeg, want, c);

    if (c.gstreamerDecodes) {
        const Decoded gst = GstreamerFrames(path, c.width, c.height);
        EXPECT_TRUE(gst.ok);
        expectCount(gst.frames.size());
        EXPECT_EQ(gst.transparentFrames, 0);
        CompareFrames("GStreamer", gst, want, c);
    }
    expectCount(std::size_t(std::max(GstreamerDemuxedFrames(path), 0)));

    const bool mjpeg = std::string(c.codec) == "mjpeg";
    const Decoded cv = OpenCvFrames(path, mjpeg ? "mjpeg" : "ffmpeg", c.width, c.height);
    EXPECT_TRUE(cv.ok);
    expectCount(cv.frames.size());
    CompareFrames("OpenCV", cv, want, c);
    std::filesystem::remove(path);
}

INSTANTIATE_TEST_SUITE_P(AviReaders, EveryReader, testing::Range(std::size_t(0), Cases().size()),
                         [](const testing::TestParamInfo<std::size_t>& info) {
                             std::string name = Cases()[info.param].name;
                             for (char& ch : name)
                                 if (ch == '-')
                                     ch = '_';
                             return name;
                         });

// Uncompressed recordings are stored as 24-bit rows: a quarter smaller than the 32-bit frames
// they come from, and so no reader takes the unused fourth byte for alpha.
TEST(AviReaders, RecordedFramesMakeA24BitStream) {
    std::vector<DibHandle> pictures;
    pictures.push_back(RecordedPicture(64, 48, 1));
    Case c{"raw32-size", "raw", 64, 48, 5, std::move(pictures), {0, 0}, 0, 0, false, false};
    const std::string path = WriteCase(c);
    ASSERT_FALSE(path.empty());
    const std::vector<RiffChunk> riff = ReadRiff(path);
    ASSERT_FALSE(riff.empty());
    EXPECT_EQ(Field<std::uint16_t>(riff[0].Find("hdrl/strl/strf"), 14), 24);
    const RiffChunk* movi = riff[0].Find("movi");
    ASSERT_NE(movi, nullptr);
    for (const RiffChunk& chunk : movi->children) {
        if (chunk.id == "00db") {
            EXPECT_EQ(chunk.size, 64u * 48u * 3u);
        }
    }
    std::filesystem::remove(path);
}
