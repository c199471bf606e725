// tessaplume-build: its command line, and whole builds read back with ffprobe.

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "avibuild/ListFileLines.h"
#include "avibuild/cli/CliOptions.h"
#include "imagefile/EscapedName.h"

namespace fs = std::filesystem;

namespace {

TEST(CliOptions, AcceptedCommandLines) {
    const struct {
        std::vector<const char*> args;
        std::string output;
        int rate;
        std::string codec;
        int quality;
        int keyInterval;
        int kbps;
        bool strict;
        std::vector<std::string> inputs;
    } cases[] = {
        {{"a.jpg"}, "Tessaplume.avi", 3, "raw", 75, 0, 0, false, {"a.jpg"}},
        {{"-o", "x/y.avi", "-r", "25", "-c", "mjpeg", "-q", "90", "l.txt", "b.png"},
         "x/y.avi",
         25,
         "mjpeg",
         90,
         0,
         0,
         false,
         {"l.txt", "b.png"}},
        {{"--output=o.avi", "--rate", "30", "--codec=h264", "--keyint", "12", "--data-rate=800", "--strict",
          "a"},
         "o.avi",
         30,
         "h264",
         75,
         12,
         800,
         true,
         {"a"}},
        {{"--", "-o", "--strict"}, "Tessaplume.avi", 3, "raw", 75, 0, 0, false, {"-o", "--strict"}},
        {{"-", "-r", "1"}, "Tessaplume.avi", 1, "raw", 75, 0, 0, false, {"-"}},
    };
    for (const auto& c : cases) {
        std::vector<const char*> argv{"tessaplume-build"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const Result<CliOptions> parsed = ParseCliOptions(static_cast<int>(argv.size()), argv.data());
        ASSERT_TRUE(parsed) << parsed.error().message;
        const CliOptions& options = *parsed;
        EXPECT_EQ(options.output, c.output);
        EXPECT_EQ(options.frameRate, c.rate);
        EXPECT_EQ(options.compression.codec, c.codec);
        EXPECT_EQ(options.compression.quality, c.quality);
        EXPECT_EQ(options.compression.keyInterval, c.keyInterval);
        EXPECT_EQ(options.compression.dataRateKbps, c.kbps);
        EXPECT_EQ(options.strict, c.strict);
        EXPECT_EQ(options.inputs, c.inputs);
    }
}

TEST(CliOptions, RefusedCommandLines) {
    // Each refusal with its message, which names the option and the value as given.
    const struct {
        std::vector<const char*> args;
        std::string message;
    } cases[] = {
        {{}, "no input given"},
        {{"-r", "0", "a"}, "invalid value '0' for -r (1 to 30)"},
        {{"-r", "31", "a"}, "invalid value '31' for -r (1 to 30)"},
        {{"-r", "3x", "a"}, "invalid value '3x' for -r (1 to 30)"},
        {{"-q", "101", "a"}, "invalid value '101' for -q (0 to 100)"},
        {{"-c", "nosuchcodec", "a"}, "invalid value 'nosuchcodec' for -c (see --list-codecs)"},
        {{"-k", "-1", "a"}, "invalid value '-1' for -k (0 or more)"},
        {{"--frobnicate", "a"}, "unknown option --frobnicate"},
        {{"a", "-o"}, "option -o needs a value"},
        {{"--strict=1", "a"}, "option --strict takes no value"},
        {{"-o", "", "a"}, "invalid value '' for -o (a file name)"},
        {{"a", "--output"}, "option --output needs a value"},
        {{"--codec=", "a"}, "invalid value '' for --codec (see --list-codecs)"},
        {{"--rate=5x", "a"}, "invalid value '5x' for --rate (1 to 30)"},
        {{"--data-rate=-1", "a"}, "invalid value '-1' for --data-rate (kilobits per second)"},
        {{"--timing=", "a"}, "invalid value '' for --timing (a file name)"},
        {{"-o=x.avi", "a"}, "unknown option -o=x.avi"},
        {{"--frobnicate=3", "a"}, "option --frobnicate takes no value"},
    };
    for (const auto& c : cases) {
        const std::vector<const char*>& args = c.args;
        std::vector<const char*> argv{"tessaplume-build"};
        argv.insert(argv.end(), args.begin(), args.end());
        SCOPED_TRACE(::testing::PrintToString(args));
        const Result<CliOptions> parsed = ParseCliOptions(static_cast<int>(argv.size()), argv.data());
        ASSERT_FALSE(parsed);
        EXPECT_EQ(parsed.error().message, c.message);
    }
}

TEST(CliOptions, ListFilesKeepTheirLinesAndOtherInputsAreOneLine) {
    const fs::path dir = fs::temp_directory_path() / ("cli_lines_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string list = (dir / "L.LST").string();
    std::ofstream(list, std::ios::binary) << "a.jpg*2\r\n\r\n; note\n >x=1 \nlast";
    const Result<std::vector<std::string>> lines = CollectListLines({"first.png", list, "dir.txt/b.jpg"});
    ASSERT_TRUE(lines) << lines.error().message;
    EXPECT_EQ(*lines, (std::vector<std::string>{"first.png", "a.jpg*2", "", "; note", " >x=1 ", "last",
                                                "dir.txt/b.jpg"}));
    const Result<std::vector<std::string>> missing = CollectListLines({(dir / "missing.txt").string()});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message,
              "cannot read list file '" + (dir / "missing.txt").string() + "': No such file or directory");
    fs::remove_all(dir);
}

TEST(EscapedName, ControlCharactersAndBrokenTextAreEscaped) {
    const struct {
        std::string name;
        std::string printed;
    } cases[] = {
        {"plain name.jpg", "plain name.jpg"},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\x9E.png", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\x9E.png"},
        {"a\nb\rc\td", "a\\nb\\rc\\td"},
        {"\x1b]0;title\x07\x7f", "\\x1B]0;title\\x07\\x7F"},
        {"back\\slash", "back\\\\slash"},
        {"c1 \xC2\x9B"
         "2J",
         "c1 \\xC2\\x9B2J"},                                               // U+009B, the one-byte CSI
        {"bad \xFF \xC3 \xE0\x80\x80", "bad \\xFF \\xC3 \\xE0\\x80\\x80"}, // stray, cut off, over-long
        {"\xED\xA0\x80", "\\xED\\xA0\\x80"},                               // a surrogate
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.printed);
        EXPECT_EQ(EscapedName(c.name), c.printed);
    }
}

// Whole runs of the program. Pictures are made with ImageMagick and the videos read back with
// ffprobe, neither of them written here.
class CliBuild : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("cli_build_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        Make("convert -size 64x48 gradient:red-blue a.jpg");
        Make("convert -seed 3 -size 64x48 plasma:fractal b.png");
        Make("convert -size 64x48 xc:green BMP3:c.bmp");
        Make("convert -size 128x48 gradient:white-black s.jps");
    }
    void TearDown() override { fs::remove_all(dir_); }

    void Make(const std::string& command) {
        ASSERT_EQ(std::system(("cd " + dir_.string() + " && " + command + " 2>/dev/null").c_str()), 0)
            << command;
    }
    void List(const std::string& name, const std::string& text) { std::ofstream(dir_ / name) << text; }

    // Runs tessaplume-build in the test folder; returns its exit status and keeps its stderr.
    int Run(const std::string& args) {
        const std::string command = "cd " + dir_.string() + " && " + TESSAPLUME_BINARY_DIR +
                                    "/src/avibuild/cli/tessaplume-build " + args + " 2>stderr.txt </dev/null";
        const int status = std::system(command.c_str());
        std::ifstream in(dir_ / "stderr.txt");
        stderr_.assign(std::istreambuf_iterator<char>(in), {});
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string Probe(const std::string& file, const std::string& what) {
        const std::string command = "ffprobe -v error -select_streams v " + what + " -of csv=p=0 '" +
                                    (dir_ / file).string() + "' 2>&1";
        std::string out;
        if (FILE* pipe = ::popen(command.c_str(), "r")) {
            std::array<char, 256> buffer;
            while (std::fgets(buffer.data(), buffer.size(), pipe))
                out += buffer.data();
            ::pclose(pipe);
        }
        while (!out.empty() && (out.back() == '\n' || out.back() == ','))
            out.pop_back();
        return out;
    }
    std::string Stream(const std::string& file) {
        return Probe(
            file, "-count_packets -show_entries stream=codec_name,width,height,r_frame_rate,nb_read_packets");
    }
    std::string KeyFlags(const std::string& file) {
        std::string flags = Probe(file, "-show_entries packet=flags");
        std::string keys;
        for (std::size_t i = 0; i < flags.size(); ++i) {
            if (flags[i] == 'K' || (flags[i] == '_' && (i == 0 || flags[i - 1] == '\n')))
                keys += flags[i] == 'K' ? 'K' : '-';
        }
        return keys;
    }

    fs::path dir_;
    std::string stderr_;
};

TEST_F(CliBuild, BuildsWhatTheInputsSay) {
    List("l.txt", "; three pictures\na.jpg*3\r\nb.png\nc.bmp\n");
    const struct {
        std::string args;
        std::string stream; // codec, width, height, rate, packets as ffprobe prints them
    } cases[] = {
        {"-o out/raw.avi l.txt", "rawvideo,64,48,3/1,5"},
        {"-o mj.avi -r 25 -c mjpeg -q 90 l.txt a.jpg", "mjpeg,64,48,25/1,6"},
        {"-o ffv1.avi -c ffv1 c.bmp b.png", "ffv1,64,48,3/1,2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        ASSERT_EQ(Run(c.args), 0) << stderr_;
        const std::string file = c.args.substr(3, c.args.find(' ', 3) - 3);
        EXPECT_EQ(Stream(file), c.stream);
        EXPECT_NE(stderr_.find("frames"), std::string::npos) << "one summary line: " << stderr_;
    }
}

TEST_F(CliBuild, RepeatsAreNotKeyFrames) {
    List("l.lst", "a.jpg*3\nb.png\n");
    ASSERT_EQ(Run("-o k.avi -c mpeg4 -k 100 l.lst"), 0) << stderr_;
    EXPECT_EQ(KeyFlags("k.avi"), "K--K");
}

TEST_F(CliBuild, SequenceCommands) {
    List("l.txt", ">resize=64x48\n>resizemode=1\na.jpg\n>transition=a.jpg|b.png|Fade|4\n"
                  ">kbe=s.jps|0,0,0,0,2|10,0,20,0,3|3\n>stop=1\nc.bmp\n");
    ASSERT_EQ(Run("-o seq.avi -c mjpeg l.txt"), 0) << stderr_;
    EXPECT_EQ(Stream("seq.avi"), "mjpeg,64,48,3/1,11"); // 1 + 4 + (2 + 1 + 3)
}

// A stereo camera's files (named as the camera names them) build into anaglyphs of half their
// width, a transition inside each eye's half included.
TEST_F(CliBuild, StereoCameraFilesBuildIntoAnaglyphs) {
    fs::copy_file(fs::path(TESSAPLUME_TEST_DATA) / "imagefile/mpo-exif.mpo", dir_ / "DSCF0001.MPO");
    fs::copy_file(fs::path(TESSAPLUME_TEST_DATA) / "imagefile/mpo-pair.mpo", dir_ / "DSCF0002.mpo");
    List("m.txt", ">convert=12\nDSCF0001.MPO*2\n>stereotransition=1\n"
                  ">transition=DSCF0001.MPO|DSCF0002.mpo|Wipe Left to Right|3\nDSCF0002.mpo\n");
    ASSERT_EQ(Run("-o m.avi -c ffv1 m.txt"), 0) << stderr_;
    EXPECT_EQ(Stream("m.avi"), "ffv1,24,16,3/1,6"); // each view is 24 x 16
}

TEST_F(CliBuild, MissingPicturesAndErrors) {
    const struct {
        std::string args;
        int status;
        std::string message;
        std::string never = "\x1b"; // must not appear on standard error
    } cases[] = {
        {"-o m1.avi missing.jpg a.jpg", 1, "Cannot open file. Aborting..."},
        {"-o m2.avi a.jpg missing.jpg c.bmp", 0, "cannot open 'missing.jpg', skipped"},
        {"-o m3.avi --strict a.jpg missing.jpg c.bmp", 1, "cannot open 'missing.jpg': build ended (--strict)",
         "OK:"},
        {"-o c.bmp/x.avi a.jpg", 1, "Unable to create video file \"c.bmp/x.avi\""},
        {"-o e.avi empty.txt", 1, "Nothing to do!"},
        {"-o u.avi nothere.lst", 2, "cannot read list file"},
        {"-o z.avi z.lst", 2, "cannot read list file 'z.lst': line 1 is longer than 1 MiB"},
        {"-o z.avi long.txt", 2, "cannot read list file 'long.txt': line 3 is longer than 1 MiB"},
        {"-o t.avi a.jpg terminal.txt", 0, "cannot open 'red\\x1B[31m\\\\n.jpg', skipped"},
        {"-r 31 a.jpg", 2, "1 to 30"},
        {"-c nosuch a.jpg", 2, "--list-codecs"},
        {"", 2, "no input"},
    };
    List("empty.txt", "");
    // A list without line ends never ends; a list line longer than 1 MiB is refused.
    fs::create_symlink("/dev/zero", dir_ / "z.lst");
    List("long.txt", "a.jpg\n" + std::string(kMaxListLineBytes, 'b') + "\r\n" +
                         std::string(kMaxListLineBytes + 1, 'c') + "\n");
    // Names with control characters are printed escaped, so they cannot act on the terminal.
    List("terminal.txt", "red\x1b[31m\\n.jpg\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        EXPECT_EQ(Run(c.args), c.status);
        EXPECT_NE(stderr_.find(c.message), std::string::npos) << stderr_;
        EXPECT_EQ(stderr_.find(c.never), std::string::npos) << stderr_;
    }
    EXPECT_FALSE(fs::exists(dir_ / "m1.avi")) << "a build without frames creates nothing";
    EXPECT_EQ(Stream("m2.avi"), "rawvideo,64,48,3/1,2");
}

// The frame size is known before the output file is made (the list's frame size, or the first
// picture): a codec that cannot take it is refused then, with status 2, an output file already
// there is left as it was, and the message names the codecs that take it. A codec that takes an
// odd size only in 4:4:4 says so first, and the file holds what it said (ffprobe).
TEST_F(CliBuild, TheFrameSizeDecidesTheCodecBeforeAnythingIsWritten) {
    Make("convert -size 65x49 xc:blue BMP3:o.bmp");
    List("size.txt", ">resize=65x49\na.jpg\n");
    List("fade.txt", ">resize=65x49\n>transition=a.jpg|b.png|Fade|2\n");
    std::ofstream(dir_ / "keep.avi") << "earlier video";
    const struct {
        std::string args;
        int status;
        std::string message; // on standard error
        std::string pixFmt;  // the file's pixel format as ffprobe reads it; empty: no file
    } cases[] = {
        {"-o keep.avi -c mpeg4 o.bmp", 2, "compressor 'mpeg4' refuses frames of 65 x 49 (needs an even", ""},
        {"-o r1.avi -c msmpeg4 o.bmp", 2, "compressor 'msmpeg4' refuses frames of 65 x 49", ""},
        {"-o r2.avi -c mpeg4 size.txt", 2, "\n  raw: ", ""},
        {"-o r3.avi -c mpeg4 fade.txt", 2, "refuses frames of 65 x 49", ""},
        {"-o h1.avi -c h264 o.bmp", 0, "'h264' stores frames of 65 x 49 as yuv444p (4:4:4", "yuv444p"},
        {"-o m1.avi -c mjpeg size.txt", 0, "'mjpeg' stores frames of 65 x 49 as yuvj444p (4:4:4", "yuvj444p"},
        {"-o h2.avi -c h264 a.jpg", 0, "h2.avi built: 1 frame\n", "yuv420p"},
        {"-o m2.avi -c mpeg4 a.jpg", 0, "m2.avi built: 1 frame\n", "yuv420p"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        EXPECT_EQ(Run(c.args), c.status);
        EXPECT_NE(stderr_.find(c.message), std::string::npos) << stderr_;
        const std::string file = c.args.substr(3, c.args.find(' ', 3) - 3);
        if (c.pixFmt.empty()) {
            EXPECT_EQ(stderr_.find("failed"), std::string::npos) << stderr_;
            if (file != "keep.avi") {
                EXPECT_FALSE(fs::exists(dir_ / file));
            }
        } else {
            EXPECT_EQ(Probe(file, "-show_entries stream=pix_fmt"), c.pixFmt);
            // Only an odd size is worth a note.
            EXPECT_EQ(stderr_.find("4:4:4") != std::string::npos, c.pixFmt.find("444") != std::string::npos)
                << stderr_;
        }
    }
    std::ifstream kept(dir_ / "keep.avi");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "earlier video");

    // --list-codecs with inputs tells the same for their first frame, without building.
    ASSERT_EQ(Run("--list-codecs o.bmp > fits.txt"), 0) << stderr_;
    std::ifstream in(dir_ / "fits.txt");
    const std::string fits(std::istreambuf_iterator<char>(in), {});
    for (const char* line :
         {"frames of 65 x 49 at 24 bits:\n", "\nraw        Full Frames (Uncompressed): 24-bit rows\n",
          "\nmpeg4      MPEG-4 Part 2: refused: needs an even frame width and height\n",
          "\nh264       H.264 (x264): yuv444p (4:4:4, as 65 x 49 is odd"})
        EXPECT_NE(fits.find(line), std::string::npos) << line << fits;
    // Nor was a temporary file begun beside an output.
    for (const fs::directory_entry& e : fs::directory_iterator(dir_))
        EXPECT_EQ(e.path().filename().string().find(".partial"), std::string::npos) << e.path();
}

// The summary line counts frames, as the video holds them: a repeated picture that is left out
// or skipped is as many frames as its repeat count. A list that gives no frame makes no file, and
// says so instead of a summary of an empty video.
TEST_F(CliBuild, TheSummaryCountsFramesAndNoFramesMeansNoFile) {
    List("comments.txt", "; nothing here\n\n>resize=64x48\n");
    const struct {
        std::string args;
        std::string output;
        int status;
        std::string summary; // the whole of standard error
        std::string stream;  // as ffprobe reads the output back; empty: the file must not exist
    } cases[] = {
        {"-o r.avi b.png*5 s.jps*5", "r.avi", 0,
         "tessaplume-build: r.avi built: 5 frames, 5 frames left out (5 of another size)\n",
         "rawvideo,64,48,3/1,5"},
        {"-o k.avi a.jpg*2 missing.bmp*3 c.bmp", "k.avi", 0,
         "tessaplume-build: warning: cannot open 'missing.bmp', skipped\n"
         "tessaplume-build: k.avi built: 3 frames, 3 frames skipped (1 picture could not be read)\n",
         "rawvideo,64,48,3/1,3"},
        {"-o one.avi a.jpg", "one.avi", 0, "tessaplume-build: one.avi built: 1 frame\n",
         "rawvideo,64,48,3/1,1"},
        {"-o none.avi comments.txt", "none.avi", 1,
         "tessaplume-build: Warning! The list gave no frames: no video file was made.\n  file: none.avi\n",
         ""},
        {"-o m.avi missing.bmp a.jpg", "m.avi", 1,
         "tessaplume-build: Error! Cannot open file. Aborting...\n  file: missing.bmp\n"
         "tessaplume-build: m.avi aborted: 0 frames, no file was made\n",
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        EXPECT_EQ(Run(c.args), c.status);
        EXPECT_EQ(stderr_, c.summary);
        if (c.stream.empty()) {
            EXPECT_FALSE(fs::exists(dir_ / c.output));
        } else {
            EXPECT_EQ(Stream(c.output), c.stream);
        }
    }
}

// The reader is chosen by the name's extension alone; a picture refused because its contents are
// another kind says which, whether it is skipped or ends the build.
TEST_F(CliBuild, APictureOfAnotherKindThanItsNameSaysWhatItHolds) {
    Make("cp b.png png.jpg && cp a.jpg jpeg.bmp");
    const std::string why = "the reader is chosen by the name's extension";
    const struct {
        std::string args;
        int status;
        std::string printed;
    } cases[] = {
        {"-o p.avi a.jpg png.jpg c.bmp", 0,
         "tessaplume-build: warning: cannot open 'png.jpg' ('png.jpg' holds PNG data; " + why +
             "), skipped\n"
             "tessaplume-build: p.avi built: 2 frames, 1 frame skipped (1 picture could not be read)\n"},
        {"-o s.avi --strict a.jpg jpeg.bmp", 1,
         "tessaplume-build: cannot open 'jpeg.bmp' ('jpeg.bmp' holds JPEG data; " + why +
             "): build ended (--strict)\ntessaplume-build: s.avi aborted: 1 frame\n"},
        {"-o q.avi png.jpg a.jpg", 1,
         "tessaplume-build: Error! Cannot open file. Aborting... 'png.jpg' holds PNG data; " + why +
             ".\ntessaplume-build: q.avi aborted: 0 frames, no file was made\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        EXPECT_EQ(Run(c.args), c.status);
        EXPECT_EQ(stderr_, c.printed);
    }
    EXPECT_EQ(Stream("p.avi"), "rawvideo,64,48,3/1,2");
}

// A picture read in spite of damage (a chunk with a wrong CRC) is written, and the reader's
// warning is printed with the picture's name.
TEST_F(CliBuild, ReaderWarningsArePrintedWithThePictureName) {
    std::ifstream in(dir_ / "b.png", std::ios::binary);
    std::string png((std::istreambuf_iterator<char>(in)), {});
    png.insert(33, std::string("\0\0\0\4gAMA\0\0\xB1\x8F\0\0\0\0", 16)); // after the header
    std::ofstream(dir_ / "d.png", std::ios::binary) << png;
    ASSERT_EQ(Run("-o w.avi a.jpg d.png"), 0) << stderr_;
    EXPECT_NE(stderr_.find("tessaplume-build: warning: 'd.png': libpng warning: gAMA: CRC error\n"),
              std::string::npos)
        << stderr_;
    EXPECT_EQ(Stream("w.avi"), "rawvideo,64,48,3/1,2");
}

// A transition at the top makes the stream 32-bit; 24-bit, grey and palette pictures after it
// are converted into it and decode with their own colours. A picture of another size is left
// out, and the summary line says so.
TEST_F(CliBuild, PicturesOfOtherFormatsJoinTheStreamAndWhatIsLeftOutIsCounted) {
    Make("convert -size 64x48 xc:'gray(77)' -define png:color-type=0 -define png:bit-depth=8 g.png");
    Make("convert -size 64x48 xc:'rgb(20,40,230)' PNG8:p.png");
    Make("convert -size 32x48 xc:red small.png");
    List("l.txt", ">transition=c.bmp|b.png|Fade|2\na.jpg\ng.png\np.png\nsmall.png\n");
    ASSERT_EQ(Run("-o f.avi l.txt"), 0) << stderr_;
    EXPECT_EQ(Stream("f.avi"), "rawvideo,64,48,3/1,5");
    EXPECT_NE(stderr_.find("1 frame left out (1 of another size)"), std::string::npos) << stderr_;
    // The first pixels of frames 3 (grey) and 4 (palette), as ffmpeg decodes them.
    const std::string command = "ffmpeg -v error -i '" + (dir_ / "f.avi").string() +
                                "' -vf 'select=gte(n\\,3)' -vsync 0 -f rawvideo -pix_fmt rgb24 - 2>&1";
    std::vector<unsigned char> rgb;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        int c;
        while ((c = std::fgetc(pipe)) != EOF)
            rgb.push_back(static_cast<unsigned char>(c));
        ::pclose(pipe);
    }
    const std::size_t frame = 64 * 48 * 3;
    ASSERT_EQ(rgb.size(), 2 * frame);
    EXPECT_EQ(std::vector<unsigned char>(rgb.begin(), rgb.begin() + 3),
              (std::vector<unsigned char>{77, 77, 77}));
    EXPECT_EQ(std::vector<unsigned char>(rgb.begin() + frame, rgb.begin() + frame + 3),
              (std::vector<unsigned char>{20, 40, 230}));
}

TEST_F(CliBuild, FramesPrintedIntoAClosedPipeDoNotEndTheBuild) {
    // Far more "frame N" lines than a pipe holds, so the builder writes on after "head" is gone.
    Make("convert -size 4x4 xc:red BMP3:tiny.bmp");
    List("many.txt", "tiny.bmp*30000\n");
    const std::string command = "cd " + dir_.string() + " && { " + TESSAPLUME_BINARY_DIR +
                                "/src/avibuild/cli/tessaplume-build --print-frames -o p.avi many.txt "
                                "2>stderr.txt; echo $? >status.txt; } | head -1 >first.txt";
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::ifstream status(dir_ / "status.txt"), first(dir_ / "first.txt");
    std::string code, line;
    std::getline(status, code);
    std::getline(first, line);
    EXPECT_EQ(code, "0");
    EXPECT_EQ(line, "frame 1");
    EXPECT_EQ(Stream("p.avi"), "rawvideo,4,4,3/1,30000");
}

// The file as it is on disk, to see that a build left it alone.
std::string Contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(CliBuild, AnExistingVideoIsReplacedOnlyByOneWithFrames) {
    ASSERT_EQ(Run("-o good.avi a.jpg a.jpg"), 0) << stderr_;
    const std::string good = Contents(dir_ / "good.avi");
    fs::copy_file(dir_ / "good.avi", dir_ / "good.avi.kept");
    List("stop.txt", "b.png\n>stop=1\nc.bmp\n");
    List("nothing.txt", "; no pictures\n>resize=64x48\n");
    const struct {
        std::string args;
        int status;
        int frames; // 0: good.avi stays as it was
    } cases[] = {
        {"-o good.avi missing.png", 1, 0},
        {"-o good.avi nothing.txt", 1, 0}, // "The list gave no frames: no video file was made.
        {"-o good.avi stop.txt", 0, 1},
        {"-o good.avi c.bmp b.png a.jpg", 0, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        fs::copy_file(dir_ / "good.avi.kept", dir_ / "good.avi", fs::copy_options::overwrite_existing);
        EXPECT_EQ(Run(c.args), c.status) << stderr_;
        if (c.frames == 0) {
            EXPECT_EQ(Contents(dir_ / "good.avi"), good);
        } else {
            EXPECT_EQ(Stream("good.avi"), "rawvideo,64,48,3/1," + std::to_string(c.frames));
        }
        for (const auto& entry : fs::directory_iterator(dir_))
            EXPECT_EQ(entry.path().string().find(".partial"), std::string::npos) << entry.path();
    }
    // Without an older file, a build without frames leaves nothing behind.
    EXPECT_EQ(Run("-o none.avi missing.png"), 1);
    EXPECT_FALSE(fs::exists(dir_ / "none.avi"));
}

TEST_F(CliBuild, AnOutputThatIsAlsoAnInputIsRefusedBeforeAnythingIsOpened) {
    List("pictures.txt", "a.jpg\nc.bmp\n");
    List("same.lst", "a.jpg\n");
    List("other.txt", ">path=" + dir_.string() + "/sub/..\n>transition=a.jpg|b.png|Fade|2\n");
    fs::create_symlink("c.bmp", dir_ / "link.bmp");
    ::mkfifo((dir_ / "fifo.avi").c_str(), 0600);
    const std::string before =
        Contents(dir_ / "c.bmp") + Contents(dir_ / "b.png") + Contents(dir_ / "same.lst");
    fs::create_directories(dir_ / "sub");
    const struct {
        std::string args;
        int status;
        std::string message;
    } cases[] = {
        {"-o c.bmp c.bmp a.jpg", 2, "the output file 'c.bmp' is also the input 'c.bmp'"},
        {"-o ./c.bmp a.jpg c.bmp", 2, "is also the input 'c.bmp'"},
        {"-o same.lst same.lst", 2, "is also the input 'same.lst'"},
        {"-o link.bmp a.jpg c.bmp", 2, "is also the input 'c.bmp'"},
        {"-o c.bmp pictures.txt", 2, "is also a picture of the list"},
        {"-o b.png other.txt", 2, "is also a picture of the list"},
        // A pipe, a device or a folder is not a file a video can be put in place of.
        {"-o fifo.avi a.jpg", 2, "The output file \"fifo.avi\" is not a regular file"},
        {"-o /dev/null a.jpg", 2, "The output file \"/dev/null\" is not a regular file"},
        {"-o sub a.jpg", 2, "The output file \"sub\" is not a regular file"},
        // A file that cannot be made says why.
        {"-o " + std::string(300, 'n') + ".avi a.jpg", 1, "\" (File name too long) Check drive"},
        {"-o c.bmp/x.avi a.jpg", 1, "Unable to create video file \"c.bmp/x.avi\" (Not a directory)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        EXPECT_EQ(Run(c.args), c.status);
        EXPECT_NE(stderr_.find(c.message), std::string::npos) << stderr_;
    }
    EXPECT_EQ(Contents(dir_ / "c.bmp") + Contents(dir_ / "b.png") + Contents(dir_ / "same.lst"), before);
    EXPECT_TRUE(fs::is_symlink(dir_ / "link.bmp"));
}

// A recording whose third picture was deleted: the second holds its time, so the video keeps the
// recording's length (3 s at 2 frames per second) and the last frame its place.
TEST_F(CliBuild, ATimingRebuildHoldsTheFrameBeforeAMissingPicture) {
    List("rec.timing", "# tessaplume timing 1\n0\ta.jpg\n1000\tb.png\n2000\tgone.png\n2500\tc.bmp\n"
                       "end\t3000\n");
    ASSERT_EQ(Run("-r 2 --timing rec.timing -o t.avi"), 0) << stderr_;
    EXPECT_EQ(Stream("t.avi"), "rawvideo,64,48,2/1,6");
    EXPECT_NE(stderr_.find("warning: timing file 'rec.timing': 1 picture is missing"), std::string::npos)
        << stderr_;
    EXPECT_NE(stderr_.find((dir_ / "gone.png").string()), std::string::npos) << stderr_;
}

TEST_F(CliBuild, CreatesTheOutputFolders) {
    ASSERT_EQ(Run("-o new/deeper/v.avi a.jpg"), 0) << stderr_;
    EXPECT_EQ(Stream("new/deeper/v.avi"), "rawvideo,64,48,3/1,1");
}

TEST_F(CliBuild, ListsCodecsAndTransitions) {
    EXPECT_EQ(Run("--list-codecs > codecs.txt"), 0);
    std::ifstream codecs(dir_ / "codecs.txt");
    std::string first;
    std::getline(codecs, first);
    EXPECT_EQ(first.rfind("raw", 0), 0u) << first;
    EXPECT_EQ(Run("--list-transitions > fx.txt"), 0);
    EXPECT_GT(fs::file_size(dir_ / "fx.txt"), 0u);
    EXPECT_EQ(Run("--version > v.txt"), 0);
    EXPECT_EQ(Run("--help > h.txt"), 0);
}

} // namespace
