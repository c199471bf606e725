// Timing files of recordings turned into picture lines with repeat counts.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "avibuild/ListFileLines.h"
#include "avibuild/TimingList.h"
#include "avibuild/cli/CliOptions.h"

namespace fs = std::filesystem;

namespace {

TimingRecord Record(std::vector<std::int64_t> times, std::int64_t end = -1) {
    TimingRecord r;
    char name = 'a';
    for (std::int64_t t : times)
        r.frames.push_back({t, std::string(1, name++)});
    r.hasEnd = end >= 0;
    r.endMilliseconds = end;
    return r;
}

TEST(TimingList, RepeatCountsFollowTheRoundedTimes) {
    const struct {
        const char* what;
        std::vector<std::int64_t> times;
        std::int64_t end;
        int rate;
        std::vector<std::string> lines;
    } cases[] = {
        {"changes at known times", {0, 600, 1400, 2000, 2600}, 3300, 5, {"a*3", "b*4", "c*3", "d*3", "e*4"}},
        // Frames 70 ms apart at 10 per second: rounding each frame's own length would give
        // every frame one period and a video 3/10 too long.
        {"shorter than a period",
         {0, 70, 140, 210, 280, 350, 420, 490, 560, 630},
         700,
         10,
         {"a*1", "c*1", "d*1", "e*1", "g*1", "h*1", "j*1"}},
        {"the later of two frames in one period wins", {0, 10, 20}, 1000, 1, {"c*1"}},
        {"a first frame after the start shows from the start", {400}, 1000, 10, {"a*10"}},
        {"no end line: the last frame gets one frame", {0, 500}, -1, 10, {"a*5", "b*1"}},
        // The end is rounded as the starts are: 3002 ms is video frame 30, where the last frame
        // starts, so the last frame gets none and the video lasts 3.0 s, not 3.1 s.
        {"a last frame in the end's video frame is left out", {0, 2000, 3000}, 3002, 10, {"a*20", "b*10"}},
        {"an end half a period after the last frame gives it one",
         {0, 2000, 3000},
         3050,
         10,
         {"a*20", "b*10", "c*1"}},
        {"a recording shorter than half a period still gives one frame", {0, 100}, 300, 1, {"b*1"}},
        {"no frames", {}, 1000, 10, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(TimingListLines(Record(c.times, c.end), c.rate), c.lines);
    }
}

// Over long recordings with irregular times, every frame that is shown starts within half a
// frame period of its time, and the video lasts as long as the recording to half a period.
TEST(TimingList, NoFrameDriftsOverALongRecording) {
    std::mt19937 random(17);
    for (int rate : {1, 3, 7, 25, 30}) {
        SCOPED_TRACE(rate);
        std::vector<std::int64_t> times{0};
        for (int i = 1; i < 5000; ++i)
            times.push_back(times.back() + static_cast<std::int64_t>(random() % 900));
        // An end long after the last frame, and one just after it (in the last frame's own
        // video frame at every rate).
        for (const std::int64_t tail : {1234, 2}) {
            SCOPED_TRACE(tail);
            const std::int64_t end = times.back() + tail;
            TimingRecord record = Record(times, end);
            for (std::size_t i = 0; i < record.frames.size(); ++i)
                record.frames[i].path = std::to_string(i);
            std::int64_t frame = 0;
            for (const std::string& line : TimingListLines(record, rate)) {
                const std::size_t star = line.rfind('*');
                const std::size_t index = std::stoul(line.substr(0, star));
                const double start = static_cast<double>(frame) / rate;
                if (index > 0) {
                    ASSERT_LE(std::abs(start - times[index] / 1000.0), 0.5 / rate + 1e-9) << line;
                }
                frame += std::stoll(line.substr(star + 1));
            }
            EXPECT_LE(std::abs(static_cast<double>(frame) / rate - end / 1000.0), 0.5 / rate + 1e-9);
        }
    }
}

class TimingFileTest : public testing::Test {
  protected:
    void SetUp() override {
        // A folder of each test's own: the test runner may run them at the same time.
        folder = fs::path(TESSAPLUME_BINARY_DIR) / "timing-file-test" /
                 testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(folder);
        fs::create_directories(folder);
    }
    std::string Write(const std::string& name, const std::string& text) {
        std::ofstream(folder / name, std::ios::binary) << text;
        return (folder / name).string();
    }
    fs::path folder;
};

TEST_F(TimingFileTest, NamesAreCompletedWithTheFilesFolder) {
    const std::string path = Write("rec.timing", "# tessaplume timing 1\r\n"
                                                 "# a comment\n"
                                                 "0\tFrame 0000.jpg\r\n"
                                                 "\n"
                                                 "250\t/elsewhere/Frame-0001.jpg\n"
                                                 "end\t900\n");
    const Result<TimingRecord> read = ReadTimingFile(path);
    ASSERT_TRUE(read) << read.error().message;
    const TimingRecord& record = *read;
    ASSERT_EQ(record.frames.size(), 2u);
    EXPECT_EQ(record.frames[0].path, (folder / "Frame 0000.jpg").string());
    EXPECT_EQ(record.frames[0].milliseconds, 0);
    EXPECT_EQ(record.frames[1].path, "/elsewhere/Frame-0001.jpg");
    EXPECT_EQ(record.frames[1].milliseconds, 250);
    EXPECT_TRUE(record.hasEnd);
    EXPECT_EQ(record.endMilliseconds, 900);
}

TEST_F(TimingFileTest, DamagedFilesAreRefusedWithTheLine) {
    const struct {
        std::string text;
        const char* error; // a part of the message
    } cases[] = {
        {"0\ta.jpg\n", "line 1: not a timing file"},
        {"", "is empty"},
        {"# tessaplume timing 1\n0 a.jpg\n", "line 2: no tab"},
        {"# tessaplume timing 1\n0\ta.jpg\n-5\tb.jpg\n", "line 3: the time"},
        {"# tessaplume timing 1\n12x\ta.jpg\n", "line 2: the time"},
        {"# tessaplume timing 1\n0\t\n", "line 2: no file name"},
        {"# tessaplume timing 1\nend\tsoon\n", "line 2: the end time"},
        // Times that go back are refused rather than guessed at.
        {"# tessaplume timing 1\n0\ta\n900\tb\n300\tc\n600\td\n", "line 4: the time goes back"},
        {"# tessaplume timing 1\n0\ta\n500\tb\nend\t100\n", "line 4: the end time is before"},
        {"# tessaplume timing 1\n0\ta\nend\t100\n200\tb\n", "line 4: a frame after the end line"},
        {"# tessaplume timing 1\n0\ta\nend\t100\nend\t200\n", "line 4: a second end line"},
        {"# tessaplume timing 1\n0\ta.jpg\n" + std::string(kMaxListLineBytes + 1, '7') + "\ta.jpg\n",
         "line 3 is longer than 1 MiB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        const Result<TimingRecord> read = ReadTimingFile(Write("bad.timing", c.text));
        ASSERT_FALSE(read);
        EXPECT_NE(read.error().message.find(c.error), std::string::npos) << read.error().message;
    }
    EXPECT_FALSE(ReadTimingFile((folder / "missing.timing").string()));
}

// A device named by mistake is refused at the list files' line limit, not read into memory until
// it runs out.
TEST_F(TimingFileTest, AnEndlessFileIsRefusedAtTheLineLimit) {
    const Result<TimingRecord> read = ReadTimingFile("/dev/zero");
    ASSERT_FALSE(read);
    EXPECT_NE(read.error().message.find("line 1 is longer than 1 MiB"), std::string::npos)
        << read.error().message;
}

// A frame whose picture is missing gives its time to the frame before it: the video keeps its
// length and every later frame its time, and the warning names the pictures.
TEST_F(TimingFileTest, AMissingPictureHoldsTheFrameBeforeIt) {
    std::string text = "# tessaplume timing 1\n";
    const std::int64_t times[] = {0, 300, 500, 1500, 1700, 2300};
    for (int i = 0; i < 6; ++i) {
        const std::string name = "f" + std::to_string(i) + ".png";
        text += std::to_string(times[i]) + "\t" + name + "\n";
        Write(name, "");
    }
    const std::string timing = Write("rec.timing", text + "end\t3100\n");
    const auto path = [&](int i) { return (folder / ("f" + std::to_string(i) + ".png")).string(); };
    const struct {
        const char* what;
        std::vector<int> removed;
        std::vector<std::string> lines; // "index*count"
        std::string warning;            // a part of it; empty for none
    } cases[] = {
        {"none missing", {}, {"0*3", "1*2", "2*10", "3*2", "4*6", "5*8"}, ""},
        {"a long frame",
         {2},
         {"0*3", "1*12", "3*2", "4*6", "5*8"},
         "1 picture is missing; the frame before it"},
        {"the first and the last", {0, 5}, {"1*5", "2*10", "3*2", "4*14"}, "2 pictures are missing"},
        {"all", {0, 1, 2, 3, 4, 5}, {}, "6 pictures are missing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (int i = 0; i < 6; ++i)
            Write("f" + std::to_string(i) + ".png", "");
        for (const int i : c.removed)
            fs::remove(path(i));
        const char* argv[] = {"tessaplume-build", "--timing", timing.c_str(), "-r", "10"};
        const Result<CliOptions> options = ParseCliOptions(5, argv);
        ASSERT_TRUE(options) << options.error().message;
        std::vector<std::string> warnings;
        const Result<std::vector<std::string>> lines = CollectFrameList(*options, &warnings);
        ASSERT_TRUE(lines) << lines.error().message;
        std::vector<std::string> expected;
        for (const std::string& line : c.lines)
            expected.push_back(path(line[0] - '0') + line.substr(1));
        EXPECT_EQ(*lines, expected);
        if (c.warning.empty()) {
            EXPECT_TRUE(warnings.empty());
            continue;
        }
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_NE(warnings[0].find(c.warning), std::string::npos) << warnings[0];
        for (const int i : c.removed)
            EXPECT_NE(warnings[0].find(path(i)), std::string::npos) << warnings[0];
    }
}

TEST(TimingList, TheMissingPicturesMessageNamesTheFirstTen) {
    std::vector<std::string> missing;
    for (int i = 0; i < 13; ++i)
        missing.push_back("p" + std::to_string(i));
    const std::string text = MissingFramesText(missing);
    EXPECT_NE(text.find("13 pictures are missing"), std::string::npos) << text;
    EXPECT_NE(text.find("p0, p1, "), std::string::npos) << text;
    EXPECT_NE(text.find("p9, and 3 more"), std::string::npos) << text;
    EXPECT_EQ(text.find("p10"), std::string::npos) << text;
    EXPECT_EQ(MissingFramesText({}), "");
}

TEST_F(TimingFileTest, TimingLinesGoWhereTheOptionStood) {
    const std::string timing =
        Write("rec.timing", "# tessaplume timing 1\n0\ta.png\n1000\tb.png\nend\t1500\n");
    Write("a.png", "");
    Write("b.png", "");
    const std::string list = Write("titles.lst", ">resize=64x48\ntitle.png*4\n");
    const char* argv[] = {"tessaplume-build", list.c_str(), "--timing", timing.c_str(), "end.png", "-r", "4"};
    const Result<CliOptions> options = ParseCliOptions(7, argv);
    ASSERT_TRUE(options) << options.error().message;
    const Result<std::vector<std::string>> lines = CollectFrameList(*options);
    ASSERT_TRUE(lines) << lines.error().message;
    const std::string a = (folder / "a.png").string(), b = (folder / "b.png").string();
    EXPECT_EQ(*lines,
              (std::vector<std::string>{">resize=64x48", "title.png*4", a + "*4", b + "*2", "end.png"}));

    // --timing alone is a whole command line; a damaged file is bad usage.
    const char* alone[] = {"tessaplume-build", "--timing", "x.timing"};
    const Result<CliOptions> only = ParseCliOptions(3, alone);
    ASSERT_TRUE(only) << only.error().message;
    EXPECT_FALSE(CollectFrameList(*only));
}

} // namespace
