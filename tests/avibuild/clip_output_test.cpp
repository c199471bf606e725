// tessaplume-build writing MP4, WebM and Matroska: every file read back by ffprobe and ffmpeg
// (readers nobody here wrote), timed builds against their timing files, refusals before anything
// is made, and a failed or stopped build.

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

const std::string kBuilder = std::string(TESSAPLUME_BINARY_DIR) + "/src/avibuild/cli/tessaplume-build";

class ClipBuild : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("clip_build_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        // Pictures whose halves differ, so that a flipped or shifted frame is told apart.
        Make("convert -size 64x48 -depth 8 gradient:red-blue -fill white -draw 'rectangle 4,4 20,12' a.png");
        Make("convert -seed 3 -size 64x48 -depth 8 plasma:fractal b.png");
        Make("convert -size 64x48 xc:green -fill yellow -draw 'circle 40,30 44,30' c.png");
        Make("convert -size 65x49 -depth 8 gradient:white-navy -fill black -draw 'rectangle 60,44 64,48' "
             "odd.png");
    }
    void TearDown() override { fs::remove_all(dir_); }

    void Make(const std::string& command) {
        ASSERT_EQ(std::system(("cd " + dir_.string() + " && " + command + " 2>/dev/null").c_str()), 0)
            << command;
    }
    void Write(const std::string& name, const std::string& text) { std::ofstream(dir_ / name) << text; }
    std::string Contents(const std::string& name) {
        std::ifstream in(dir_ / name, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }

    // Runs tessaplume-build in the test folder (after `before`, shell commands); returns its exit
    // status and keeps its standard error.
    int Run(const std::string& args, const std::string& before = "") {
        const std::string command = "cd " + dir_.string() + " && " + before + kBuilder + " " + args +
                                    " 2>stderr.txt </dev/null >/dev/null";
        const int status = std::system(command.c_str());
        std::ifstream in(dir_ / "stderr.txt");
        stderr_.assign(std::istreambuf_iterator<char>(in), {});
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string Output(const std::string& command) {
        std::string out;
        if (FILE* pipe = ::popen(("cd " + dir_.string() + " && " + command + " 2>&1").c_str(), "r")) {
            std::array<char, 512> buffer;
            while (std::fgets(buffer.data(), buffer.size(), pipe))
                out += buffer.data();
            ::pclose(pipe);
        }
        while (!out.empty() && (out.back() == '\n' || out.back() == ','))
            out.pop_back();
        return out;
    }
    // "codec,width,height,pix_fmt,frames" of the video stream, and the file's duration.
    std::string Stream(const std::string& file) {
        return Output("ffprobe -v error -select_streams v -count_frames -show_entries "
                      "stream=codec_name,width,height,pix_fmt,nb_read_frames -of csv=p=0 '" +
                      file + "'");
    }
    double Duration(const std::string& file) {
        return std::stod("0" +
                         Output("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + file + "'"));
    }
    // The presentation times of the frames, in seconds, in display order.
    std::vector<double> FrameTimes(const std::string& file) {
        std::istringstream lines(Output("ffprobe -v error -select_streams v -show_entries frame=pts_time -of "
                                        "csv=p=0 '" +
                                        file + "'"));
        std::vector<double> times;
        for (std::string line; std::getline(lines, line);)
            if (!line.empty())
                times.push_back(std::stod(line));
        return times;
    }
    // PSNR in dB of the first frame of `file` (cut to the picture's size) against the picture,
    // as ffmpeg's psnr filter measures it.
    double Psnr(const std::string& file, const std::string& picture, int width, int height) {
        const std::string out =
            Output("ffmpeg -v info -nostats -i '" + file + "' -i '" + picture +
                   "' -lavfi \"[0:v]trim=end_frame=1,format=rgb24,crop=" + std::to_string(width) + ":" +
                   std::to_string(height) +
                   ":0:0[a];[1:v]format=rgb24[b];[a][b]psnr\" -frames:v 1 -f null - 2>&1 "
                   "| grep -o 'average:[0-9.inf]*'");
        if (out.find("inf") != std::string::npos)
            return 1000;
        return out.size() > 8 ? std::stod(out.substr(8)) : 0;
    }

    fs::path dir_;
    std::string stderr_;
};

// Every container with its default compressor and every compressor Matroska takes: ffprobe reads
// the compressor, pixel format, size and frame count the build said; lossless ones give the
// pictures back exactly and lossy ones closely, the right way up.
TEST_F(ClipBuild, EveryContainerAndCompressorReadsBack) {
    const struct {
        std::string args;
        std::string file;
        std::string stream; // codec, width, height, pixel format, frames as ffprobe reads them
        // Of the first frame against a.png, in dB; 1000: exact. A flipped or shifted frame gives
        // about 12 dB; 4:2:0 alone costs these small pictures of sharp coloured edges 7 dB.
        double minPsnr;
    } cases[] = {
        {"", "d.mp4", "h264,64,48,yuv420p,3", 30},
        {"", "d.webm", "vp9,64,48,yuv420p,3", 30},
        {"", "d.mkv", "ffv1,64,48,bgr0,3", 1000},
        {"", "UPPER.MP4", "h264,64,48,yuv420p,3", 30}, // the extension in any case
        {"-c mjpeg", "m.mp4", "mjpeg,64,48,yuvj420p,3", 30},
        {"-c mpeg4 -q 100", "m4.mp4", "mpeg4,64,48,yuv420p,3", 30},
        {"-c vp9", "v.mp4", "vp9,64,48,yuv420p,3", 30},
        {"-c raw", "r.mkv", "rawvideo,64,48,bgr24,3", 1000},
        {"-c mjpeg", "m.mkv", "mjpeg,64,48,yuvj420p,3", 30},
        {"-c huffyuv", "hy.mkv", "huffyuv,64,48,bgr0,3", 1000},
        {"-c ffvhuff", "fh.mkv", "ffvhuff,64,48,gbrp,3", 1000},
        {"-c utvideo", "ut.mkv", "utvideo,64,48,gbrp,3", 1000},
        {"-c magicyuv", "mg.mkv", "magicyuv,64,48,gbrp,3", 1000},
        {"-c h264", "h.mkv", "h264,64,48,yuv420p,3", 30},
        {"-c mpeg4", "m4.mkv", "mpeg4,64,48,yuv420p,3", 28},
        {"-c msmpeg4", "ms.mkv", "msmpeg4v3,64,48,yuv420p,3", 28},
        {"-c vp9", "v.mkv", "vp9,64,48,yuv420p,3", 30},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args + " " + c.file);
        ASSERT_EQ(Run(c.args + " -r 5 -o " + c.file + " a.png b.png*2 c.png"), 0) << stderr_;
        EXPECT_EQ(Stream(c.file), c.stream);
        EXPECT_NEAR(Duration(c.file), 0.8, 0.001); // 1 + 2 + 1 frames at 5 a second
        EXPECT_GE(Psnr(c.file, "a.png", 64, 48), c.minPsnr);
        EXPECT_FALSE(fs::exists(dir_ / (c.file + ".partial")));
    }
}

// 4:2:0 needs even sizes in x264: an odd frame is padded by repeating its last column and row;
// VP9 and the lossless compressors keep the odd size.
TEST_F(ClipBuild, OddSizesArePaddedWhere420NeedsIt) {
    const struct {
        std::string args;
        std::string file;
        std::string stream;
        double minPsnr;
    } cases[] = {
        {"", "odd.mp4", "h264,66,50,yuv420p,1", 30},
        {"-c mjpeg", "odd-m.mkv", "mjpeg,66,50,yuvj420p,1", 30},
        {"", "odd.webm", "vp9,65,49,yuv420p,1", 30},
        {"", "odd.mkv", "ffv1,65,49,bgr0,1", 1000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        ASSERT_EQ(Run(c.args + " -o " + c.file + " odd.png"), 0) << stderr_;
        EXPECT_EQ(Stream(c.file), c.stream);
        EXPECT_GE(Psnr(c.file, "odd.png", 65, 49), c.minPsnr);
    }
}

// The top-level boxes of an MP4 file, in order.
std::vector<std::string> TopLevelBoxes(const std::string& bytes) {
    std::vector<std::string> boxes;
    std::size_t at = 0;
    while (at + 8 <= bytes.size()) {
        const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + at);
        std::uint64_t size = (std::uint64_t(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
        if (size == 1 && at + 16 <= bytes.size()) {
            size = 0;
            for (int i = 8; i < 16; ++i)
                size = (size << 8) | p[i];
        }
        boxes.push_back(bytes.substr(at + 4, 4));
        if (size < 8)
            break;
        at += size;
    }
    return boxes;
}

// A player that reads the file as it arrives (a browser) finds the index before the frames.
TEST_F(ClipBuild, Mp4HasItsIndexBeforeItsFrames) {
    ASSERT_EQ(Run("-o f.mp4 a.png*3 b.png c.png*2"), 0) << stderr_;
    const std::vector<std::string> boxes = TopLevelBoxes(Contents("f.mp4"));
    const auto moov = std::find(boxes.begin(), boxes.end(), "moov");
    const auto mdat = std::find(boxes.begin(), boxes.end(), "mdat");
    ASSERT_NE(moov, boxes.end()) << ::testing::PrintToString(boxes);
    ASSERT_NE(mdat, boxes.end());
    EXPECT_LT(moov - boxes.begin(), mdat - boxes.begin()) << ::testing::PrintToString(boxes);
}

// With --timing the frames carry the recorded times: none is repeated, none is left out however
// close to the next it was grabbed (13 ms here, at the default rate of 3 a second), each starts
// within a millisecond of its time and the video ends at the recording's end. The list's other
// lines keep their lengths at -r. Without --timing, -r gives the frames' times.
TEST_F(ClipBuild, TimedBuildsKeepTheRecordedTimes) {
    Write("rec.timing", "# tessaplume timing 1\n0\ta.png\n130\tb.png\n1250\tc.png\n1263\ta.png\n2987\tb.png\n"
                        "end\t4321\n");
    const struct {
        std::string args;
        std::vector<double> times;
        double end;
    } cases[] = {
        {"--timing rec.timing -o t.mp4", {0, 0.130, 1.250, 1.263, 2.987}, 4.321},
        {"--timing rec.timing -o t.webm", {0, 0.130, 1.250, 1.263, 2.987}, 4.321},
        {"--timing rec.timing -o t.mkv", {0, 0.130, 1.250, 1.263, 2.987}, 4.321},
        // A picture of 3 frames at 10 a second before the recording, one frame after it.
        {"-r 10 c.png*3 --timing rec.timing b.png -o t2.mp4",
         {0, 0.3, 0.430, 1.550, 1.563, 3.287, 4.621},
         4.721},
        {"-r 5 a.png b.png*3 c.png -o r.mkv", {0, 0.2, 0.8}, 1.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        ASSERT_EQ(Run(c.args), 0) << stderr_;
        const std::string file = c.args.substr(c.args.rfind(' ') + 1);
        const std::vector<double> times = FrameTimes(file);
        ASSERT_EQ(times.size(), c.times.size()) << ::testing::PrintToString(times);
        for (std::size_t i = 0; i < times.size(); ++i)
            EXPECT_NEAR(times[i], c.times[i], 0.001) << "frame " << i;
        EXPECT_NEAR(Duration(file), c.end, 0.001);
    }
}

// A GIF from a timing file: delays in hundredths of a second counted on the running time, so no
// frame starts more than 10 ms from its recorded time however many come before it; a picture
// shown for less than 20 ms (c.png, 13 ms) is left out, as browsers would show it for 100 ms. The
// colour count and the width limit reach the GIF writer.
TEST_F(ClipBuild, GifsKeepTheRecordedTimesColoursAndWidth) {
    Write("rec.timing", "# tessaplume timing 1\n0\ta.png\n130\tb.png\n1250\tc.png\n1263\ta.png\n2987\tb.png\n"
                        "end\t4321\n");
    ASSERT_EQ(Run("--timing rec.timing -o t.gif"), 0) << stderr_;
    const std::vector<double> times = FrameTimes("t.gif");
    const std::vector<double> shown = {0, 0.130, 1.263, 2.987};
    ASSERT_EQ(times.size(), shown.size()) << ::testing::PrintToString(times);
    for (std::size_t i = 0; i < times.size(); ++i)
        EXPECT_NEAR(times[i], shown[i], 0.010) << "frame " << i;
    EXPECT_NEAR(Duration("t.gif"), 4.321, 0.010);
    EXPECT_EQ(Stream("t.gif").substr(0, 9), "gif,64,48");

    ASSERT_EQ(Run("-r 2 --gif-colors 4 --max-width 32 a.png b.png -o small.gif"), 0) << stderr_;
    EXPECT_EQ(Stream("small.gif").substr(0, 9), "gif,32,24");
    // Pillow, another reader, counts the colours of the frames as shown.
    const std::string colours = Output(
        "/usr/bin/python3 -c \"from PIL import Image, ImageSequence; im = Image.open('small.gif'); "
        "print(max(len(f.convert('RGB').getcolors(1 << 16)) for f in ImageSequence.Iterator(im)))\"");
    ASSERT_FALSE(colours.empty());
    EXPECT_LE(std::stoi(colours), 4) << colours;
}

// A compressor the container cannot hold is refused before anything is read or made, naming
// both; an existing file stays as it was.
TEST_F(ClipBuild, ACompressorTheContainerCannotHoldIsRefusedBeforeAnythingIsMade) {
    const struct {
        std::string args;
        std::string file;
        std::string message;
    } cases[] = {
        {"-c h264", "x.webm",
         "the WebM container cannot hold the H.264 (x264) compressor (h264); it holds vp9"},
        {"-c ffv1", "x.webm", "the WebM container cannot hold the FFV1 (lossless) compressor (ffv1)"},
        {"-c raw", "x.mp4", "the MP4 container cannot hold the Full Frames (Uncompressed) compressor (raw)"},
        {"-c huffyuv", "x.MP4", "the MP4 container cannot hold the HuffYUV (lossless) compressor (huffyuv)"},
        {"-c vp9", "x.avi", "the AVI container cannot hold the VP9 (libvpx) compressor (vp9)"},
        {"-c h264", "x.gif", "the GIF container cannot hold the compressor 'h264'"},
        {"--gif-colors 300", "x.gif", "--gif-colors"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args + " " + c.file);
        Write(c.file, "previous");
        // The list file does not exist: the refusal comes before it would be read.
        EXPECT_EQ(Run(c.args + " -o " + c.file + " missing.txt a.png"), 2);
        EXPECT_NE(stderr_.find(c.message), std::string::npos) << stderr_;
        EXPECT_EQ(Contents(c.file), "previous");
        EXPECT_FALSE(fs::exists(dir_ / (c.file + ".partial")));
        fs::remove(dir_ / c.file);
    }
}

// A disk that fills up: the build fails, the previous video stays as it was and the frames
// written are kept in FILE.partial, which the message names.
TEST_F(ClipBuild, AFailedBuildKeepsThePreviousFile) {
    for (int i = 0; i < 4; ++i)
        Make("convert -seed " + std::to_string(i) + " -size 320x240 xc: +noise Random n" + std::to_string(i) +
             ".png");
    for (const std::string file : {"full.mkv", "full.mp4"}) {
        SCOPED_TRACE(file);
        Write(file, "previous");
        // 200 KiB a file: the frames of noise go past it at once (x264 at quality 100).
        EXPECT_EQ(Run("-q 100 -o " + file + " n0.png n1.png n2.png n3.png", "trap '' XFSZ; ulimit -f 200; "),
                  1);
        EXPECT_EQ(Contents(file), "previous");
        EXPECT_TRUE(fs::exists(dir_ / (file + ".partial")));
        EXPECT_NE(stderr_.find("its frames are in '" + file + ".partial'; the previous '" + file +
                               "' was left as it was"),
                  std::string::npos)
            << stderr_;
    }
}

// Ctrl+C during a build completes the file with the frames written so far: a playable video.
TEST_F(ClipBuild, AStoppedBuildGivesAPlayableFile) {
    Make("convert -size 640x480 gradient:red-blue big.png");
    for (const std::string file : {"stop.mp4", "stop.webm"}) {
        SCOPED_TRACE(file);
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::dup2(fds[1], STDOUT_FILENO);
            ::close(fds[0]);
            ::close(fds[1]);
            if (::chdir(dir_.c_str()) != 0)
                ::_exit(126);
            std::vector<std::string> args{kBuilder, "--print-frames", "-r", "30", "-o", file};
            for (int i = 0; i < 2000; ++i)
                args.push_back("big.png");
            std::vector<char*> argv;
            for (std::string& a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            std::freopen("/dev/null", "w", stderr);
            ::execv(kBuilder.c_str(), argv.data());
            ::_exit(127);
        }
        ::close(fds[1]);
        FILE* out = ::fdopen(fds[0], "r");
        char line[64];
        int frames = 0;
        while (frames < 5 && std::fgets(line, sizeof line, out))
            std::sscanf(line, "frame %d", &frames);
        ::kill(pid, SIGINT);
        while (std::fgets(line, sizeof line, out)) {
        }
        std::fclose(out);
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 130) << status;
        const std::string stream = Stream(file);
        ASSERT_GE(stream.size(), 2u) << stream;
        const int stored = std::atoi(stream.substr(stream.rfind(',') + 1).c_str());
        EXPECT_GE(stored, 5) << stream;
        EXPECT_LT(stored, 2000) << stream;
    }
}

} // namespace
