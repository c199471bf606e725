// The build loop through a recording host and sink: frames, key marks, questions, stop points,
// the size check and the sequence commands, with and without read-ahead.

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

#include "avibuild/BuildEngine.h"
#include "avibuild/Compressor.h"
#include "avibuild/PictureReadAhead.h"
#include "image/Dib.h"
#include "image/Transition.h"
#include "imagefile/BmpFile.h"
#include "imagefile/PngFile.h"
#include "stereoalign/StereoAlign.h"
#include "support/StereoScene.h"

namespace fs = std::filesystem;

namespace {

struct WrittenFrame {
    int index;
    bool key;
    int width;
    int height;
    int bitCount;
    std::vector<std::uint8_t> pixels;
};

class RecordingSink : public FrameSink {
  public:
    bool Precheck(const DibHandle& first) override {
        // Always before Open.
        prechecked.push_back({DibHeader(first)->width, DibHeader(first)->height, !opened.empty()});
        return precheckResult;
    }
    Result<void> Open(const std::string& path) override {
        opened.push_back(path);
        return openResult ? Success() : Result<void>(Error{"open refused"});
    }
    Result<void> CreateStream(int rate, const DibHandle& first) override {
        ++streamsCreated;
        frameRate = rate;
        if (!createResult)
            return Error{"stream refused", ErrorKind::Failed, systemError};
        width = DibHeader(first)->width;
        height = DibHeader(first)->height;
        bitCount = DibHeader(first)->bitCount;
        return Success();
    }
    Result<void> WriteFrame(int index, const DibHandle& frame, std::uint32_t bytes, bool keyFrame) override {
        if (failAfter >= 0 && static_cast<int>(frames.size()) >= failAfter)
            return Error{"write refused", ErrorKind::WriteFailed, systemError};
        const std::uint8_t* rows = DibPixels(frame.Data());
        const BitmapInfoHeader* h = DibHeader(frame);
        frames.push_back({index, keyFrame, h->width, h->height, h->bitCount, {rows, rows + bytes}});
        return Success();
    }
    bool KeepsFrameTimes() const override { return keepsTimes; }
    void SetEnd(std::int64_t index) override { ends.push_back({index, static_cast<int>(frames.size())}); }
    Result<void> Close() override {
        ++closed;
        return closeError == 0 ? Success()
                               : Result<void>(Error{"close failed", ErrorKind::WriteFailed, closeError});
    }
    int StreamWidth() const override { return width; }
    int StreamHeight() const override { return height; }
    int StreamBitCount() const override { return bitCount; }

    struct Prechecked {
        int width, height;
        bool afterOpen;
    };
    std::vector<Prechecked> prechecked;
    bool precheckResult = true;
    std::vector<std::string> opened;
    bool openResult = true;
    bool createResult = true;
    int failAfter = -1;
    int systemError = 0; // given with a refused stream or write
    int closeError = 0;  // nonzero: Close fails with this system error
    int streamsCreated = 0;
    int frameRate = 0;
    int closed = 0;
    int width = 0, height = 0, bitCount = 0;
    std::vector<WrittenFrame> frames;
    bool keepsTimes = false;
    struct End {
        std::int64_t index;
        int framesBefore; // frames written when it was given
        bool operator==(const End&) const = default;
    };
    std::vector<End> ends;
};

class ScriptedHost : public BuildHost {
  public:
    explicit ScriptedHost(std::vector<std::string> lines) : lines(std::move(lines)) {}
    int LineCount() override { return static_cast<int>(lines.size()); }
    bool LineAt(int index, std::string& text) override {
        if (onLineAt)
            onLineAt(index);
        if (index >= static_cast<int>(lines.size()))
            return false;
        text = lines[static_cast<std::size_t>(index)];
        return true;
    }
    void SelectLine(int index) override { selected = index; }
    void ShowPreview(const DibHandle* picture) override {
        previewSet += picture != nullptr;
        previewShown = picture;
    }
    void SetCounterText(const std::string& text) override { counter = text; }
    BuildAnswer Ask(const BuildQuestion& question) override {
        questions.push_back(question);
        return answer;
    }
    void PumpEvents() override {
        ++pumps;
        if (onPump)
            onPump();
    }
    void DebugOutput(const std::string& text) override { debug += text; }
    void PictureWarning(const std::string& path, const std::string& text) override {
        warnings.push_back(path + " " + text);
    }
    CompressionChooser* Compression() override { return chooser; }
    void BuildRunning(bool running) override { runningCalls.push_back(running); }

    std::vector<std::string> lines;
    CompressionChooser* chooser = nullptr;
    std::function<void(int)> onLineAt;
    std::function<void()> onPump;
    BuildAnswer answer = BuildAnswer::Ok;
    int selected = -1;
    int previewSet = 0;
    const DibHandle* previewShown = nullptr;
    std::string counter;
    std::vector<BuildQuestion> questions;
    int pumps = 0;
    std::string debug;
    std::vector<std::string> warnings; // "<path> <text>"
    std::vector<bool> runningCalls;
};

// A folder of small BMP pictures whose pixels tell them apart.
class BuildEngineTest : public ::testing::TestWithParam<bool> {
  protected:
    void SetUp() override {
        // The case's name holds a slash ("RepeatCounts/0"): it must not make a folder inside a
        // folder, which TearDown would leave behind empty.
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::replace(name.begin(), name.end(), '/', '_');
        dir_ = fs::temp_directory_path() / ("engine_test_" + std::to_string(::getpid()) + "_" + name);
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        folder_ = dir_.string() + "/";
        Picture("a.bmp", 8, 4, 10);
        Picture("b.bmp", 8, 4, 20);
        Picture("c.bmp", 8, 4, 30);
        Picture("small.bmp", 4, 2, 40);
        Picture("black.bmp", 8, 4, 0, 0);
        Picture("white.bmp", 8, 4, 255, 0);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // A 24-bit picture whose every byte is `value` + (`ramp` x byte position), so that any flip
    // or shift of it changes its bytes.
    void Picture(const std::string& name, int width, int height, int value, int ramp = 1) {
        DibHandle dib = DibCreate(width, height, 24);
        ASSERT_TRUE(dib);
        std::uint8_t* p = DibPixels(dib.Data());
        const auto bytes = static_cast<std::size_t>(DibImageSize(24, width, height));
        for (std::size_t i = 0; i < bytes; ++i)
            p[i] = static_cast<std::uint8_t>(value + ramp * static_cast<int>(i));
        ASSERT_EQ(WriteBmpFile(folder_ + name, dib), 1);
    }
    std::vector<std::uint8_t> Pixels(const std::string& name) { return Pixels(ReadBmpFile(folder_ + name)); }
    static std::vector<std::uint8_t> Pixels(const DibHandle& dib) {
        const std::uint8_t* p = DibPixels(dib.Data());
        const BitmapInfoHeader* h = DibHeader(dib);
        return {p, p + DibImageSize(h->bitCount, h->width, h->height)};
    }

    BuildReport Build(ScriptedHost& host) {
        BuildSettings settings;
        settings.frameRate = 7;
        settings.outputFile = folder_ + "out.avi";
        settings.readAhead = GetParam();
        return engine_.Run(host, settings, sink_);
    }
    std::string Path() const { return ">path=" + dir_.string(); }

    fs::path dir_;
    std::string folder_;
    BuildEngine engine_;
    RecordingSink sink_;
};

std::vector<bool> Keys(const RecordingSink& sink) {
    std::vector<bool> keys;
    for (const WrittenFrame& f : sink.frames)
        keys.push_back(f.key);
    return keys;
}

TEST_P(BuildEngineTest, PicturesBecomeFramesInOrder) {
    ScriptedHost host({Path(), "a.bmp", "; comment", "", "b.bmp", folder_ + "c.bmp"});
    const BuildReport report = Build(host);
    EXPECT_EQ(report.outcome, BuildOutcome::Completed);
    ASSERT_EQ(sink_.frames.size(), 3u);
    EXPECT_EQ(sink_.frames[0].pixels, Pixels("a.bmp"));
    EXPECT_EQ(sink_.frames[1].pixels, Pixels("b.bmp"));
    EXPECT_EQ(sink_.frames[2].pixels, Pixels("c.bmp"));
    EXPECT_EQ(Keys(sink_), (std::vector<bool>{true, true, true}));
    EXPECT_EQ(sink_.frames[2].index, 2);
    EXPECT_EQ(sink_.streamsCreated, 1);
    EXPECT_EQ(sink_.frameRate, 7);
    EXPECT_EQ(sink_.closed, 1);
    EXPECT_EQ(host.counter, "Frame #3");
    EXPECT_EQ(host.selected, 5);
    EXPECT_EQ(host.runningCalls, (std::vector<bool>{true, false}));
    EXPECT_EQ(host.previewShown, nullptr) << "the preview must not point at a freed picture";
    EXPECT_GT(host.previewSet, 0);
    EXPECT_FALSE(engine_.Building());
}

TEST_P(BuildEngineTest, RepeatCounts) {
    const struct {
        const char* line;
        std::vector<bool> keys;
    } cases[] = {
        {"a.bmp*5", {true, false, false, false, false}},
        {"a.bmp*0", {true}},
        {"a.bmp*x", {true}},
        {"a.bmp *2", {true, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        sink_ = RecordingSink();
        ScriptedHost host({Path(), c.line});
        Build(host);
        EXPECT_EQ(Keys(sink_), c.keys);
        EXPECT_EQ(host.counter, "Frame #" + std::to_string(c.keys.size()));
    }
}

TEST_P(BuildEngineTest, MissingFirstPictureAbortsBeforeTheStream) {
    ScriptedHost host({Path(), "missing.bmp", "a.bmp"});
    const BuildReport report = Build(host);
    EXPECT_EQ(report.outcome, BuildOutcome::Aborted);
    ASSERT_EQ(host.questions.size(), 1u);
    EXPECT_EQ(host.questions[0].text, "Cannot open file. Aborting...");
    EXPECT_EQ(host.questions[0].caption, "Error!");
    EXPECT_EQ(host.questions[0].buttons, BuildButtons::Ok);
    EXPECT_EQ(host.questions[0].path, folder_ + "missing.bmp");
    EXPECT_EQ(sink_.opened.size(), 1u);
    EXPECT_EQ(sink_.streamsCreated, 0);
    EXPECT_EQ(sink_.closed, 1);
    EXPECT_TRUE(sink_.frames.empty());
    EXPECT_EQ(host.counter, "Frame #0");
}

// Before the output file is opened the sink is shown the first frame when the list tells it
// without building: the first picture as prepared, or a frame of the list's size when a sequence
// comes first. Its size is the stream's.
TEST_P(BuildEngineTest, TheSinkSeesTheFirstFrameBeforeTheFileIsOpened) {
    const struct {
        std::vector<std::string> lines;
        bool shown;
    } cases[] = {
        {{"a.bmp", "small.bmp"}, true},
        {{">resize=6x3", "; comment", "small.bmp"}, true},
        {{">resize=6x3", ">transition=a.bmp|b.bmp|Fade|2"}, true},
        {{">transition=a.bmp|b.bmp|Fade|2"}, false},
        {{"missing.bmp", "a.bmp"}, false},
        {{">stop=1", "a.bmp"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lines.back());
        sink_ = RecordingSink();
        std::vector<std::string> lines = {Path()};
        lines.insert(lines.end(), c.lines.begin(), c.lines.end());
        ScriptedHost host(lines);
        Build(host);
        ASSERT_EQ(sink_.prechecked.size(), c.shown ? 1u : 0u);
        if (c.shown) {
            EXPECT_FALSE(sink_.prechecked[0].afterOpen);
            EXPECT_EQ(sink_.streamsCreated, 1);
            EXPECT_EQ(sink_.prechecked[0].width, sink_.width);
            EXPECT_EQ(sink_.prechecked[0].height, sink_.height);
        }
    }

    // A sink that refuses the first frame ends the build before anything is opened or asked.
    sink_ = RecordingSink();
    sink_.precheckResult = false;
    ScriptedHost host({Path(), "a.bmp"});
    const BuildReport report = Build(host);
    EXPECT_EQ(report.outcome, BuildOutcome::StreamFailed);
    EXPECT_TRUE(sink_.opened.empty());
    EXPECT_EQ(sink_.closed, 0);
    EXPECT_TRUE(host.questions.empty());
    EXPECT_TRUE(host.runningCalls.empty());
    EXPECT_EQ(report.framesWritten, 0);
}

TEST_P(BuildEngineTest, MissingLaterPictureAsksToSkip) {
    const struct {
        BuildAnswer answer;
        std::size_t frames;
        BuildOutcome outcome;
    } cases[] = {{BuildAnswer::Ok, 2, BuildOutcome::Completed},
                 {BuildAnswer::Cancel, 1, BuildOutcome::Aborted}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer == BuildAnswer::Ok ? "OK" : "Cancel");
        sink_ = RecordingSink();
        ScriptedHost host({Path(), "a.bmp", "missing.bmp", "c.bmp"});
        host.answer = c.answer;
        EXPECT_EQ(Build(host).outcome, c.outcome);
        ASSERT_EQ(host.questions.size(), 1u);
        EXPECT_EQ(host.questions[0].text,
                  "Cannot open file.\n  - OK: skip file and continue.\n  - Cancel: abort processing.");
        EXPECT_EQ(host.questions[0].buttons, BuildButtons::OkCancel);
        EXPECT_EQ(host.questions[0].icon, BuildIcon::Warning);
        EXPECT_EQ(sink_.frames.size(), c.frames);
    }
}

// The extension alone chooses the reader; a picture refused because its contents are another kind
// says which in the question, between its first line and the choices.
TEST_P(BuildEngineTest, APictureOfAnotherKindSaysWhatItHolds) {
    ASSERT_EQ(WritePngFile(folder_ + "png.bmp", ReadBmpFile(folder_ + "a.bmp")), 1);
    const std::string why = "'png.bmp' holds PNG data; the reader is chosen by the name's extension.";
    const struct {
        std::vector<std::string> lines;
        std::string text;
        std::size_t frames;
    } cases[] = {
        {{Path(), "png.bmp", "a.bmp"}, "Cannot open file. Aborting...\n" + why, 0},
        {{Path(), "a.bmp", "png.bmp", "b.bmp"},
         "Cannot open file.\n" + why + "\n  - OK: skip file and continue.\n  - Cancel: abort processing.",
         2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lines[1]);
        sink_ = RecordingSink{};
        ScriptedHost host(c.lines);
        Build(host);
        ASSERT_EQ(host.questions.size(), 1u);
        EXPECT_EQ(host.questions[0].text, c.text);
        EXPECT_EQ(host.questions[0].path, folder_ + "png.bmp");
        EXPECT_EQ(sink_.frames.size(), c.frames);
    }
}

TEST_P(BuildEngineTest, FrameOfAnotherSizeIsNotWrittenNorCounted) {
    ScriptedHost host({Path(), "a.bmp", "small.bmp*3", "b.bmp"});
    const BuildReport report = Build(host);
    EXPECT_EQ(host.debug, "Wrong size\n");
    ASSERT_EQ(sink_.frames.size(), 2u);
    EXPECT_EQ(sink_.frames[1].index, 1);
    EXPECT_EQ(sink_.frames[1].pixels, Pixels("b.bmp"));
    // The repeated line would have been three frames, and three are left out.
    EXPECT_EQ(report.wrongSize, 3);
    EXPECT_EQ(host.counter, "Frame #2");
}

// What is left out or skipped is counted in frames, the unit of the video and of the counter: a
// line repeated five times that cannot be written is five frames the video lacks.
TEST_P(BuildEngineTest, FramesLeftOutOrSkippedAreCountedInFrames) {
    struct Case {
        std::vector<std::string> lines;
        std::size_t frames;
        int wrongSize, picturesSkipped, framesSkipped;
        const char* leftOut;
        const char* skipped;
    } cases[] = {
        {{"a.bmp*5", "small.bmp*5"}, 5, 5, 0, 0, "5 frames left out (5 of another size)", ""},
        {{"a.bmp", "small.bmp", "small.bmp*2", "b.bmp"},
         2,
         3,
         0,
         0,
         "3 frames left out (3 of another size)",
         ""},
        {{"a.bmp*2", "missing.bmp*4", "b.bmp"},
         3,
         0,
         1,
         4,
         "",
         "4 frames skipped (1 picture could not be read)"},
        {{"a.bmp", "missing.bmp", "gone.bmp*2", "small.bmp"},
         1,
         1,
         2,
         3,
         "1 frame left out (1 of another size)",
         "3 frames skipped (2 pictures could not be read)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.lines));
        sink_ = RecordingSink{};
        std::vector<std::string> lines{Path()};
        lines.insert(lines.end(), c.lines.begin(), c.lines.end());
        ScriptedHost host(lines);
        const BuildReport report = Build(host);
        EXPECT_EQ(report.outcome, BuildOutcome::Completed);
        EXPECT_EQ(sink_.frames.size(), c.frames);
        EXPECT_EQ(report.framesWritten, static_cast<int>(c.frames));
        EXPECT_EQ(report.wrongSize, c.wrongSize);
        EXPECT_EQ(report.picturesSkipped, c.picturesSkipped);
        EXPECT_EQ(report.framesSkipped, c.framesSkipped);
        EXPECT_EQ(LeftOutText(report), c.leftOut);
        EXPECT_EQ(SkippedText(report), c.skipped);
        EXPECT_EQ(NoFileText(report), "");
    }
}

// Pictures of another format are converted where the stream's format holds them without loss;
// what is still left out is counted by reason.
TEST_P(BuildEngineTest, PicturesOfAnotherFormatAreConvertedOrCounted) {
    const auto save = [&](const std::string& name, int bits) {
        DibHandle dib = DibCreate(8, 4, bits);
        if (bits == 8)
            DibFillGrayTable(dib.Data(), 256);
        std::uint8_t* p = DibPixels(dib.Data());
        for (std::uint32_t i = 0; i < DibHeader(dib)->sizeImage; ++i)
            p[i] = static_cast<std::uint8_t>(i * 7 + bits);
        ASSERT_EQ(WriteBmpFile(folder_ + name, dib), 1);
    };
    save("deep.bmp", 32);
    save("grey.bmp", 8);
    save("high.bmp", 16);
    struct Case {
        std::vector<std::string> lines;
        std::size_t frames;
        int wrongSize, wrongFormat;
        const char* leftOut;
    } cases[] = {
        {{Path(), "deep.bmp", "a.bmp", "grey.bmp", "small.bmp"},
         3,
         1,
         0,
         "1 frame left out (1 of another size)"},
        {{Path(), "high.bmp", "a.bmp", "small.bmp", "b.bmp"},
         1,
         1,
         2,
         "3 frames left out (1 of another size, 2 of a format the stream cannot hold)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines[1]);
        sink_ = RecordingSink{};
        ScriptedHost host(c.lines);
        const BuildReport report = Build(host);
        ASSERT_EQ(sink_.frames.size(), c.frames);
        for (const WrittenFrame& f : sink_.frames)
            EXPECT_EQ(f.bitCount, sink_.bitCount);
        EXPECT_EQ(report.wrongSize, c.wrongSize);
        EXPECT_EQ(report.wrongFormat, c.wrongFormat);
        EXPECT_EQ(LeftOutText(report), c.leftOut);
    }
    // The 24-bit picture in the 32-bit stream: its B G R bytes and a zero fourth byte.
    const std::vector<std::uint8_t> a = Pixels("a.bmp");
    sink_ = RecordingSink{};
    ScriptedHost host({Path(), "deep.bmp", "a.bmp"});
    Build(host);
    ASSERT_EQ(sink_.frames.size(), 2u);
    const std::vector<std::uint8_t>& written = sink_.frames[1].pixels;
    ASSERT_EQ(written.size(), 8u * 4u * 4u);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x)
            for (int c = 0; c < 4; ++c)
                ASSERT_EQ(written[std::size_t(y * 32 + x * 4 + c)],
                          c == 3 ? 0 : a[std::size_t(y * 24 + x * 3 + c)]);
}

TEST_P(BuildEngineTest, StopDuringRepeatsFinishesTheLine) {
    ScriptedHost host({Path(), "a.bmp*100", "b.bmp"});
    // Stop once the repeats have begun: with read-ahead the first pump can come while the first
    // picture is still being read, and a stop then ends the build before its first line.
    host.onPump = [&] {
        if (host.counter != FrameCounterText(0))
            engine_.RequestStop();
    };
    const BuildReport report = Build(host);
    EXPECT_EQ(report.outcome, BuildOutcome::Stopped);
    EXPECT_EQ(sink_.frames.size(), 100u);
    EXPECT_EQ(host.selected, 1);
}

TEST_P(BuildEngineTest, StopCommandEndsBeforeTheNextLine) {
    const struct {
        const char* stop;
        std::size_t frames;
    } cases[] = {{">stop=0", 1}, {">STOP=1", 1}, {">stop", 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stop);
        sink_ = RecordingSink();
        ScriptedHost host({Path(), "a.bmp", c.stop, "b.bmp"});
        EXPECT_EQ(Build(host).outcome, BuildOutcome::Completed);
        EXPECT_EQ(sink_.frames.size(), c.frames);
    }
}

// A list that runs to its end without giving a frame makes no file (the file is only kept when
// it holds frames), and the build says so rather than reporting a video of no frames.
TEST_P(BuildEngineTest, ListWithoutFramesSaysThatNoFileWasMade) {
    const std::vector<std::string> lists[] = {
        {"; only", ">resize=64x48"},
        {"", "; a comment", ";another"},
        {Path(), ">stop=0", "a.bmp"},
        {Path(), ">transition=missing.bmp|a.bmp|Fade|3"},
    };
    for (const std::vector<std::string>& lines : lists) {
        SCOPED_TRACE(::testing::PrintToString(lines));
        sink_ = RecordingSink{};
        ScriptedHost host(lines);
        const BuildReport report = Build(host);
        EXPECT_EQ(report.outcome, BuildOutcome::NoFrames);
        EXPECT_EQ(report.framesWritten, 0);
        EXPECT_EQ(sink_.opened.size(), 1u);
        EXPECT_EQ(sink_.streamsCreated, 0);
        EXPECT_EQ(sink_.closed, 1);
        EXPECT_EQ(host.counter, "Frame #0");
        ASSERT_EQ(host.questions.size(), 1u);
        EXPECT_EQ(host.questions[0].text, "The list gave no frames: no video file was made.");
        EXPECT_EQ(host.questions[0].caption, "Warning!");
        EXPECT_EQ(host.questions[0].icon, BuildIcon::Warning);
        EXPECT_EQ(host.questions[0].path, folder_ + "out.avi");
        EXPECT_EQ(host.runningCalls, (std::vector<bool>{true, false}));
    }
}

// A build stopped or abandoned before its first frame leaves no file either; the report's text
// says so, and says nothing once a frame was written.
TEST_P(BuildEngineTest, NoFileTextForBuildsEndedBeforeTheirFirstFrame) {
    BuildReport report;
    const struct {
        BuildOutcome outcome;
        int frames;
        const char* text;
    } cases[] = {
        {BuildOutcome::Stopped, 0, "no file was made"},
        {BuildOutcome::Aborted, 0, "no file was made"},
        {BuildOutcome::Stopped, 2, ""},
        {BuildOutcome::Aborted, 1, ""},
        {BuildOutcome::NoFrames, 0, ""},
        {BuildOutcome::NothingToDo, 0, ""},
        {BuildOutcome::CannotCreate, 0, ""},
        {BuildOutcome::Completed, 3, ""},
    };
    for (const auto& c : cases) {
        report.outcome = c.outcome;
        report.framesWritten = c.frames;
        EXPECT_EQ(NoFileText(report), c.text) << static_cast<int>(c.outcome) << " " << c.frames;
    }
    // A stop before the first picture was written, through the engine.
    ScriptedHost host({Path(), "a.bmp", "b.bmp"});
    host.onLineAt = [&](int) { engine_.RequestStop(); };
    const BuildReport stopped = Build(host);
    EXPECT_EQ(stopped.outcome, BuildOutcome::Stopped);
    EXPECT_EQ(stopped.framesWritten, 0);
    EXPECT_EQ(NoFileText(stopped), "no file was made");
}

// A stop while the list is still being checked, before the output file is opened, ends the build
// there with nothing made; so does one asked for just before the build starts. Neither is carried
// into the next build.
TEST_P(BuildEngineTest, AStopBeforeTheOutputIsOpenedEndsTheBuildWithNothingMade) {
    std::vector<std::string> lines{Path()};
    for (int i = 0; i < 500; ++i)
        lines.push_back(i % 2 == 0 ? "a.bmp" : "b.bmp");
    for (const bool beforeRun : {false, true}) {
        SCOPED_TRACE(beforeRun ? "asked before the build" : "asked while the list is checked");
        ScriptedHost host(lines);
        int reads = 0;
        host.onLineAt = [&](int index) {
            ++reads;
            if (!beforeRun && index == 10 && sink_.opened.empty())
                engine_.RequestStop();
        };
        if (beforeRun)
            engine_.RequestStop();
        const BuildReport report = Build(host);
        EXPECT_EQ(report.outcome, BuildOutcome::Stopped);
        EXPECT_EQ(report.framesWritten, 0);
        EXPECT_EQ(NoFileText(report), "no file was made");
        EXPECT_TRUE(sink_.opened.empty());
        EXPECT_LT(reads, 50) << "the check ends at the stop, not at the list's end";
        EXPECT_FALSE(engine_.StopRequested());
    }
    ScriptedHost next({Path(), "a.bmp"});
    EXPECT_EQ(Build(next).outcome, BuildOutcome::Completed);
    EXPECT_EQ(sink_.opened.size(), 1u);
}

// An output that is not a regular file would be swapped for a plain file by the rename that puts
// the video in place: it is refused before anything is opened, whatever kind it is.
TEST_P(BuildEngineTest, AnOutputThatIsNotARegularFileIsRefusedBeforeAnythingIsOpened) {
    const std::string output = folder_ + "out.avi";
    const struct {
        const char* what;
        std::function<void()> make;
    } cases[] = {
        {"a pipe", [&] { ASSERT_EQ(::mkfifo(output.c_str(), 0600), 0); }},
        {"a folder", [&] { fs::create_directory(output); }},
        {"a link to a device", [&] { fs::create_symlink("/dev/null", output); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.make();
        ScriptedHost host({Path(), "a.bmp"});
        EXPECT_EQ(Build(host).outcome, BuildOutcome::OutputNotFile);
        EXPECT_TRUE(sink_.opened.empty());
        ASSERT_EQ(host.questions.size(), 1u);
        EXPECT_NE(host.questions[0].text.find("\"" + output + "\" is not a regular file"), std::string::npos)
            << host.questions[0].text;
        fs::remove(output);
    }
}

TEST_P(BuildEngineTest, EmptyListAndUncreatableFile) {
    ScriptedHost empty({});
    EXPECT_EQ(Build(empty).outcome, BuildOutcome::NothingToDo);
    ASSERT_EQ(empty.questions.size(), 1u);
    EXPECT_EQ(empty.questions[0].text, "Nothing to do! No images to process.\nAdd images to the list first.");
    EXPECT_EQ(empty.questions[0].caption, "Warning!");
    EXPECT_TRUE(sink_.opened.empty());

    sink_.openResult = false;
    ScriptedHost host({"a.bmp"});
    EXPECT_EQ(Build(host).outcome, BuildOutcome::CannotCreate);
    ASSERT_EQ(host.questions.size(), 1u);
    EXPECT_EQ(host.questions[0].text,
              "Unable to create video file \"" + folder_ + "out.avi\"\nCheck drive and/or folder settings.");
    EXPECT_EQ(host.questions[0].caption, "Error!");
    EXPECT_EQ(sink_.closed, 1);
    EXPECT_TRUE(host.runningCalls.empty());
}

TEST_P(BuildEngineTest, FailedStreamOrWriteEndsTheBuild) {
    sink_.createResult = false;
    ScriptedHost cancelled({Path(), "a.bmp", "b.bmp"});
    EXPECT_EQ(Build(cancelled).outcome, BuildOutcome::StreamFailed);
    EXPECT_EQ(sink_.streamsCreated, 1);
    EXPECT_TRUE(cancelled.questions.empty());
    EXPECT_EQ(sink_.closed, 1);

    sink_ = RecordingSink();
    sink_.failAfter = 3;
    ScriptedHost failing({Path(), "a.bmp*10", "b.bmp"});
    EXPECT_EQ(Build(failing).outcome, BuildOutcome::WriteFailed);
    EXPECT_EQ(sink_.frames.size(), 3u);
    EXPECT_EQ(failing.counter, "Frame #3");
    EXPECT_EQ(failing.selected, 1);
}

// The report gives the system's reason that came with the failed step, or else the one that
// came when the file was completed. A build whose every frame was written but whose file could not
// be completed (no room for the index, the final rename refused) has failed too, with that reason.
TEST_P(BuildEngineTest, TheReportGivesTheSystemsReasonForAFailure) {
    const struct {
        const char* what;
        bool streamFails;
        int failAfter; // frames written before a write fails; -1: none fails
        int stepError;
        int closeError;
        BuildOutcome outcome;
        std::string reason;
    } cases[] = {
        {"disk full at a write", false, 1, ENOSPC, 0, BuildOutcome::WriteFailed, std::strerror(ENOSPC)},
        {"file size limit at the stream", true, -1, EFBIG, 0, BuildOutcome::StreamFailed,
         std::strerror(EFBIG)},
        {"no reason at the write, one at the close", false, 1, 0, EIO, BuildOutcome::WriteFailed,
         std::strerror(EIO)},
        {"the step's reason comes first", false, 1, ENOSPC, EIO, BuildOutcome::WriteFailed,
         std::strerror(ENOSPC)},
        {"no reason at all", false, 1, 0, 0, BuildOutcome::WriteFailed, ""},
        {"every frame written, the file not completed", false, -1, 0, ENOSPC, BuildOutcome::FinishFailed,
         std::strerror(ENOSPC)},
        {"nothing failed", false, -1, 0, 0, BuildOutcome::Completed, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        sink_ = RecordingSink();
        sink_.createResult = !c.streamFails;
        sink_.failAfter = c.failAfter;
        sink_.systemError = c.stepError;
        sink_.closeError = c.closeError;
        ScriptedHost host({Path(), "a.bmp", "b.bmp"});
        const BuildReport report = Build(host);
        EXPECT_EQ(report.outcome, c.outcome);
        EXPECT_EQ(report.failureReason, c.reason);
    }
}

TEST_P(BuildEngineTest, MergeFramesBlendsWithThePreviousPicture) {
    ScriptedHost host({Path(), ">mergeframes=128", "black.bmp", "white.bmp"});
    Build(host);
    ASSERT_EQ(sink_.frames.size(), 2u);
    EXPECT_EQ(sink_.frames[0].pixels, Pixels("black.bmp"));
    // (255 x 127 + 0 x 128) div 256 = 126 in every byte of the second frame.
    for (std::uint8_t byte : sink_.frames[1].pixels)
        ASSERT_EQ(byte, 126);
    // The unblended white picture is kept for the next build until it starts.
    ASSERT_TRUE(engine_.PreviousPicture());
    EXPECT_EQ(DibPixels(engine_.PreviousPicture().Data())[0], 255);
}

TEST_P(BuildEngineTest, CommandsPrepareTheFollowingPictures) {
    // Flip, resize and the folder change between pictures; the read-ahead must use for each
    // picture the state of its own line.
    ScriptedHost host({Path(), "a.bmp", ">flipv=1", "a.bmp", ">flipv=0", ">resize=8x4", ">resizemode=2",
                       "small.bmp", ">path=/nowhere", "a.bmp", folder_ + "b.bmp"});
    Build(host);
    ASSERT_EQ(sink_.frames.size(), 4u);
    const std::vector<std::uint8_t> a = Pixels("a.bmp");
    const std::size_t stride = 24;
    std::vector<std::uint8_t> flipped(a.size());
    for (std::size_t row = 0; row < 4; ++row)
        std::memcpy(&flipped[row * stride], &a[(3 - row) * stride], stride);
    EXPECT_EQ(sink_.frames[0].pixels, a);
    EXPECT_EQ(sink_.frames[1].pixels, flipped);
    // Resized pictures are 32-bit; the 24-bit stream gets them converted.
    EXPECT_EQ(sink_.frames[2].bitCount, 24);
    EXPECT_EQ(sink_.frames[3].bitCount, 24);
    EXPECT_EQ(host.questions.size(), 1u) << "a.bmp is not in /nowhere";
}

TEST_P(BuildEngineTest, LinesEditedDuringTheBuildAreReadAsTheyAreThen) {
    // The dialog's list may change while a build runs: the loop must write what the line says
    // when it gets there, not what it said when it was read ahead.
    ScriptedHost host({Path(), "a.bmp", "b.bmp", "c.bmp", "a.bmp"});
    host.onLineAt = [&](int index) {
        if (index == 2 && host.lines[3] == "c.bmp" && host.selected == 2) {
            host.lines[3] = "b.bmp";
            host.lines[4] = ">stop=1";
        }
    };
    Build(host);
    ASSERT_EQ(sink_.frames.size(), 3u);
    EXPECT_EQ(sink_.frames[2].pixels, Pixels("b.bmp"));
}

TEST_P(BuildEngineTest, TransitionFramesAreKeyFramesAtRisingProgress) {
    ScriptedHost host({Path(), ">transition=black.bmp||white.bmp|no such effect|3"});
    Build(host);
    ASSERT_EQ(sink_.frames.size(), 3u);
    EXPECT_EQ(Keys(sink_), (std::vector<bool>{true, true, true}));
    // The cross-fade at progress 0, 0.33333334 and 0.6666667 (never 1): about 0, 85 and 170
    // where black meets white.
    const int expected[] = {0, 85, 170};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(sink_.frames[static_cast<std::size_t>(i)].pixels[0], expected[i], 1);
    }
    EXPECT_EQ(host.counter, "Frame #3");

    for (const char* silent :
         {">transition=black.bmp|missing.bmp|Fade|10", ">transition=black.bmp|white.bmp|Fade|0"}) {
        SCOPED_TRACE(silent);
        sink_ = RecordingSink();
        // A picture first, so that the build has a frame and asks nothing of its own: the
        // transition adds no frame and no question.
        ScriptedHost none({Path(), "a.bmp", silent});
        Build(none);
        EXPECT_EQ(sink_.frames.size(), 1u);
        EXPECT_TRUE(none.questions.empty());
    }
}

// The progress values a build hands to the effect, recorded by an effect of the test's own.
std::vector<float> DrawnProgress;
void RecordProgress(const TransitionPlanes&, float p) {
    DrawnProgress.push_back(p);
}
const TransitionEffect kRecordingEffect[] = {
    {{0x5EC0DED0, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}}, "record", "Record", RecordProgress}};

TEST_P(BuildEngineTest, TransitionDrawsTheProgressValuesOfTheHelper) {
    const TransitionFactory factory(kRecordingEffect);
    for (const int count : {1, 3, 10, 37, 100}) {
        SCOPED_TRACE(count);
        DrawnProgress.clear();
        sink_ = RecordingSink();
        ScriptedHost host({Path(), ">transition=black.bmp|white.bmp|Record|" + std::to_string(count)});
        BuildSettings settings;
        settings.outputFile = folder_ + "out.avi";
        settings.readAhead = GetParam();
        settings.transitions = &factory;
        engine_.Run(host, settings, sink_);
        EXPECT_EQ(DrawnProgress, TransitionProgressValues(count));
        EXPECT_EQ(sink_.frames.size(), std::size_t(count));
    }
}

// A side-by-side 24-bit pair of two 8 x 4 views whose pixels say which eye they belong to: the
// blue byte is `leftBlue` in the left view and `rightBlue` in the right one; green and red vary
// with the column and the row.
void WriteStereoPair(const std::string& path, int leftBlue, int rightBlue) {
    DibHandle dib = DibCreate(16, 4, 24);
    ASSERT_TRUE(dib);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 16; ++x) {
            std::uint8_t* p = DibPixels(dib.Data()) + y * DibRowStride(24, 16) + 3 * x;
            p[0] = static_cast<std::uint8_t>(x < 8 ? leftBlue : rightBlue);
            p[1] = static_cast<std::uint8_t>(30 * (x % 8));
            p[2] = static_cast<std::uint8_t>(40 + 50 * y);
        }
    ASSERT_EQ(WriteBmpFile(path, dib), 1);
}

// The blue byte of pixel x of the frame's bottom row.
int Blue(const WrittenFrame& frame, int x) {
    return frame.pixels[static_cast<std::size_t>(x * frame.bitCount / 8)];
}

TEST_P(BuildEngineTest, StereoTransitionRunsInsideEachHalf) {
    WriteStereoPair(folder_ + "sa.bmp", 10, 10);
    WriteStereoPair(folder_ + "sb.bmp", 20, 20);
    // A wipe at progress 0, 0.25, 0.5 and 0.75: 0, 2, 4 and 6 columns of B in each half.
    for (const bool halves : {true, false}) {
        SCOPED_TRACE(halves ? "in halves" : "whole frame");
        sink_ = RecordingSink();
        ScriptedHost host({Path(), halves ? ">stereotransition=1" : ">stereotransition=0",
                           ">transition=sa.bmp|sb.bmp|Wipe Left to Right|4"});
        Build(host);
        ASSERT_EQ(sink_.frames.size(), 4u);
        for (int i = 0; i < 4; ++i) {
            SCOPED_TRACE(i);
            for (int x = 0; x < 16; ++x) {
                const int shown = halves ? 2 * i : 4 * i; // columns of B from each half's left edge
                const int column = halves ? x % 8 : x;
                EXPECT_EQ(Blue(sink_.frames[static_cast<std::size_t>(i)], x), column < shown ? 20 : 10) << x;
            }
        }
    }
}

// With a stereo conversion the transition runs on the pair before it, so the column interlace of
// a push keeps each eye's pixels in that eye's columns; pushed after the conversion, odd shifts
// would move left-eye columns into the right eye's.
TEST_P(BuildEngineTest, StereoTransitionConvertsEachFrameAfterTheEffect) {
    WriteStereoPair(folder_ + "sa.bmp", 10, 110);
    WriteStereoPair(folder_ + "sb.bmp", 20, 120);
    ScriptedHost host({Path(), ">convert=8", ">stereotransition=1", ">transition=sa.bmp|sb.bmp|Push|8"});
    Build(host);
    ASSERT_EQ(sink_.frames.size(), 8u);
    for (std::size_t i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(sink_.frames[i].width, 8);
        for (int x = 0; x < 8; ++x) {
            const int blue = Blue(sink_.frames[i], x);
            if (x % 2 == 0)
                EXPECT_TRUE(blue == 10 || blue == 20) << "left eye's column " << x << " holds " << blue;
            else
                EXPECT_TRUE(blue == 110 || blue == 120) << "right eye's column " << x << " holds " << blue;
        }
        // B comes in from the right: i columns of it after i steps of 1/8.
        EXPECT_EQ(Blue(sink_.frames[i], 7), i == 0 ? 110 : 120);
    }
}

// The windows of a transition are cut from each half first; the effect then runs inside each
// window's half of the frame.
TEST_P(BuildEngineTest, StereoTransitionRunsInsideTheWindowsOfEachEye) {
    WriteStereoPair(folder_ + "sa.bmp", 10, 110);
    WriteStereoPair(folder_ + "sb.bmp", 20, 120);
    ScriptedHost host({Path(), ">resize=8x4", ">stereotransition=1",
                       ">transition=sa.bmp|sb.bmp|Wipe Left to Right|4|2,0,4,0|2,0,4,0"});
    Build(host);
    ASSERT_EQ(sink_.frames.size(), 4u);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const WrittenFrame& frame = sink_.frames[static_cast<std::size_t>(i)];
        ASSERT_EQ(frame.width, 8);
        for (int x = 0; x < 8; ++x) {
            const bool fromB = x % 4 < i; // i of each 4-wide window's columns after i steps of 1/4
            const int eye = x < 4 ? 0 : 100;
            EXPECT_EQ(Blue(frame, x), (fromB ? 20 : 10) + eye) << x;
        }
    }
}

TEST_P(BuildEngineTest, PanZoomWritesItsCopiesAsKeyFrames) {
    ScriptedHost host({Path(), ">resize=8x4", ">kbe=a.bmp|0,0,2,0,3|1,0,4,0,2|4"});
    Build(host);
    ASSERT_EQ(sink_.frames.size(), 7u); // 3 + 1 + 1 + 2
    EXPECT_EQ(Keys(sink_), std::vector<bool>(7, true));
    EXPECT_EQ(sink_.width, 8);
    EXPECT_EQ(host.counter, "Frame #7");

    // Without a frame size, or with a single step, a kbe line writes nothing.
    const struct {
        const char* size;
        const char* line;
    } nothing[] = {{";", ">kbe=a.bmp|0,0,2,0,3|1,0,4,0,2|4"},
                   {">resize=8x4", ">kbe=a.bmp|0,0,2,0,3|1,0,4,0,2|1"}};
    for (const auto& c : nothing) {
        SCOPED_TRACE(c.line);
        sink_ = RecordingSink();
        ScriptedHost none({Path(), c.size, c.line});
        Build(none);
        EXPECT_TRUE(sink_.frames.empty());
    }
}

TEST_P(BuildEngineTest, StopIsSeenBetweenSequenceFrames) {
    ScriptedHost host({Path(), ">resize=8x4", ">kbe=a.bmp|0,0,2,0,50|1,0,4,0,2|4", "b.bmp"});
    host.onPump = [&] {
        if (sink_.frames.size() == 5)
            engine_.RequestStop();
    };
    EXPECT_EQ(Build(host).outcome, BuildOutcome::Stopped);
    EXPECT_EQ(sink_.frames.size(), 5u);
}

// A sink that keeps frame times gets each picture once, at its start in periods, and the end
// after the last one: repeats, transitions, pan-and-zoom copies and stops keep the lengths they
// have in a sink of one frame a period.
TEST_P(BuildEngineTest, ASinkThatKeepsFrameTimesGetsEachPictureOnceWithItsStart) {
    const struct {
        std::vector<std::string> lines;
        int commandFramePeriods;
        std::vector<int> starts;
        std::int64_t end;
    } cases[] = {
        {{"a.bmp*5", "b.bmp", "c.bmp*2"}, 1, {0, 5, 6}, 8},
        {{"a.bmp", "a.bmp*3"}, 1, {0, 1}, 4}, // the same picture again is still a frame
        // A transition's frames and a pan-and-zoom step's copies last commandFramePeriods each;
        // picture lines their repeat count.
        {{"a.bmp*2", ">transition=black.bmp|white.bmp|Fade|3", "b.bmp"}, 1, {0, 2, 3, 4, 5}, 6},
        {{"a.bmp*200", ">transition=black.bmp|white.bmp|Fade|3", "b.bmp*100"},
         100,
         {0, 200, 300, 400, 500},
         600},
        {{">resize=8x4", ">kbe=a.bmp|0,0,2,0,3|1,0,4,0,2|4", "b.bmp"}, 10, {0, 30, 40, 50, 70}, 71},
        {{"a.bmp*4", ">stop=1", "b.bmp"}, 1, {0}, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.lines));
        sink_ = RecordingSink();
        sink_.keepsTimes = true;
        std::vector<std::string> lines{Path()};
        lines.insert(lines.end(), c.lines.begin(), c.lines.end());
        ScriptedHost host(lines);
        BuildSettings settings;
        settings.frameRate = 1000;
        settings.commandFramePeriods = c.commandFramePeriods;
        settings.outputFile = folder_ + "out.mp4";
        settings.readAhead = GetParam();
        const BuildReport report = engine_.Run(host, settings, sink_);
        EXPECT_EQ(report.outcome, BuildOutcome::Completed);
        EXPECT_EQ(sink_.frameRate, 1000);
        std::vector<int> starts;
        for (const WrittenFrame& f : sink_.frames)
            starts.push_back(f.index);
        EXPECT_EQ(starts, c.starts);
        EXPECT_EQ(report.framesWritten, static_cast<int>(c.starts.size()));
        EXPECT_EQ(sink_.ends, (std::vector<RecordingSink::End>{{c.end, static_cast<int>(c.starts.size())}}));
    }

    // A stop during a long repeat ends the video where that line would have ended.
    sink_ = RecordingSink();
    sink_.keepsTimes = true;
    ScriptedHost host({Path(), "a.bmp*100", "b.bmp"});
    host.onPump = [&] {
        if (!sink_.frames.empty())
            engine_.RequestStop();
    };
    EXPECT_EQ(Build(host).outcome, BuildOutcome::Stopped);
    ASSERT_EQ(sink_.frames.size(), 1u);
    EXPECT_EQ(sink_.ends, (std::vector<RecordingSink::End>{{100, 1}}));
}

// The read-ahead holds no more than its budget: a picture that does not fit is left to the
// build loop (TooLarge), whatever the count of pictures queued.
TEST_P(BuildEngineTest, ReadAheadKeepsWithinItsBudget) {
    Picture("big.bmp", 1024, 1024, 5); // 3 MiB of pixels
    const struct {
        std::size_t budget;
        PictureReadAhead::Result big;
    } cases[] = {
        {std::size_t(64) << 20, PictureReadAhead::Result::Taken},
        {std::size_t(4) << 20, PictureReadAhead::Result::TooLarge}, // a read may use half of it
        {0, PictureReadAhead::Result::TooLarge},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.budget);
        PictureReadAhead readAhead(2, 3, c.budget);
        PicturePreparation preparation;
        preparation.folder = folder_;
        readAhead.Queue(0, "big.bmp", preparation);
        readAhead.Queue(1, "a.bmp", preparation);
        readAhead.Queue(2, "big.bmp", preparation);
        const auto wait = [] { return true; };
        DibHandle picture;
        EXPECT_EQ(readAhead.Take(0, "big.bmp", preparation, wait, picture), c.big);
        EXPECT_EQ(bool(picture), c.big == PictureReadAhead::Result::Taken);
        if (c.budget != 0) {
            EXPECT_EQ(readAhead.Take(1, "a.bmp", preparation, wait, picture),
                      PictureReadAhead::Result::Taken);
            EXPECT_EQ(Pixels(picture), Pixels("a.bmp"));
        }
        EXPECT_EQ(readAhead.Take(2, "big.bmp", preparation, wait, picture), c.big);
    }
    // The build writes such pictures all the same.
    ScriptedHost host({Path(), "big.bmp", "big.bmp*2"});
    Build(host);
    ASSERT_EQ(sink_.frames.size(), 3u);
    EXPECT_EQ(sink_.frames[2].pixels, Pixels("big.bmp"));
}

// The pictures a preparation makes count against the budget too: a small picture brought to a
// large frame is left to the build loop when the frame would not fit.
TEST_P(BuildEngineTest, ReadAheadCountsThePicturesThePreparationMakes) {
    PicturePreparation resized;
    resized.folder = folder_;
    resized.targetWidth = 1024;
    resized.targetHeight = 1024; // 4 MiB at 32 bits, from a picture of 96 bytes
    const struct {
        std::size_t budget;
        PictureReadAhead::Result expected;
    } cases[] = {
        {std::size_t(16) << 20, PictureReadAhead::Result::Taken},
        {std::size_t(6) << 20, PictureReadAhead::Result::TooLarge}, // a read may use half of it
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.budget);
        PictureReadAhead readAhead(1, 1, c.budget);
        readAhead.Queue(0, "a.bmp", resized);
        DibHandle picture;
        EXPECT_EQ(readAhead.Take(
                      0, "a.bmp", resized, [] { return true; }, picture),
                  c.expected);
        ASSERT_EQ(bool(picture), c.expected == PictureReadAhead::Result::Taken);
        if (picture) {
            EXPECT_EQ(DibHeader(picture)->width, 1024);
        }
    }
}

// A reader's warning reaches the host once, on the build's thread, with the picture's path,
// whether the picture was read ahead or not; the picture is written all the same.
TEST_P(BuildEngineTest, ReaderWarningsReachTheHost) {
    // a.bmp as a PNG file with a gAMA chunk whose CRC is wrong, put in after the header.
    ASSERT_EQ(WritePngFile(folder_ + "good.png", ReadBmpFile(folder_ + "a.bmp")), 1);
    std::ifstream in(folder_ + "good.png", std::ios::binary);
    std::vector<char> png((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const char gama[] = {0, 0, 0, 4, 'g', 'A', 'M', 'A', 0, 0, char(0xB1), char(0x8F), 0, 0, 0, 0};
    png.insert(png.begin() + 33, std::begin(gama), std::end(gama));
    std::ofstream(folder_ + "damaged.png", std::ios::binary).write(png.data(), std::streamsize(png.size()));

    ScriptedHost host({Path(), "good.png", "damaged.png*2", "a.bmp", "damaged.png"});
    EXPECT_EQ(Build(host).outcome, BuildOutcome::Completed);
    EXPECT_EQ(sink_.frames.size(), 5u);
    const std::string warning = folder_ + "damaged.png libpng warning: gAMA: CRC error\n";
    EXPECT_EQ(host.warnings, (std::vector<std::string>{warning, warning}));
}

// With the align command, picture lines, the read-ahead, transitions and pan-and-zoom all use
// the aligned pair; a pair that cannot be aligned is written as it is and the host is told why.
TEST_P(BuildEngineTest, AlignedPairsAndTheirWarnings) {
    const StereoScene scene(480, 360, 31);
    const DibHandle pair = scene.Pair({9, 1.0 * 3.14159265358979 / 180, 1.01});
    ASSERT_EQ(WriteBmpFile(folder_ + "pair.bmp", pair), 1);
    ASSERT_EQ(WriteBmpFile(folder_ + "flat.bmp", StereoScene::Featureless(480, 360)), 1);
    const Result<StereoAlignment> alignment = EstimateStereoAlignment(pair, false);
    ASSERT_TRUE(alignment.ok()) << alignment.error().message;
    const std::vector<std::uint8_t> aligned = Pixels(ApplyStereoAlignment(pair, *alignment, false));

    // A pair taken level is kept as it is, not resampled.
    const DibHandle level = scene.Pair({});
    ASSERT_EQ(WriteBmpFile(folder_ + "level.bmp", level), 1);

    ScriptedHost host({Path(), "pair.bmp", ">align=1", "pair.bmp", "flat.bmp",
                       ">transition=pair.bmp|flat.bmp|Fade|1", ">align=0", "pair.bmp", ">align=1",
                       "level.bmp"});
    EXPECT_EQ(Build(host).outcome, BuildOutcome::Completed);
    ASSERT_EQ(sink_.frames.size(), 6u);
    EXPECT_EQ(sink_.frames[0].pixels, Pixels(pair));
    EXPECT_EQ(sink_.frames[1].pixels, aligned);
    EXPECT_EQ(sink_.frames[2].pixels, Pixels("flat.bmp"));
    EXPECT_EQ(sink_.frames[3].pixels, aligned); // the transition's first frame is picture A
    EXPECT_EQ(sink_.frames[4].pixels, Pixels(pair));
    EXPECT_EQ(sink_.frames[5].pixels, Pixels(level));
    const std::string why = "Stereo pair not aligned: too few features in the views\n";
    EXPECT_EQ(host.warnings,
              (std::vector<std::string>{folder_ + "flat.bmp " + why, folder_ + "flat.bmp " + why}));

    // A pan and zoom over the whole pair at the pair's size draws the aligned pair.
    sink_ = RecordingSink();
    ScriptedHost panZoom({Path(), ">resize=960x360", ">align=1", ">kbe=pair.bmp|0,0,0,0,1|0,0,0,0,1|2"});
    Build(panZoom);
    ASSERT_EQ(sink_.frames.size(), 2u);
    const WrittenFrame& frame = sink_.frames[0];
    ASSERT_EQ(frame.width, 960);
    ASSERT_EQ(frame.height, 360);
    const std::size_t bytes = static_cast<std::size_t>(frame.bitCount / 8);
    const std::size_t stride = static_cast<std::size_t>(DibRowStride(frame.bitCount, 960));
    double difference = 0;
    for (std::size_t row = 0; row < 360; ++row)
        for (std::size_t x = 0; x < 960; ++x)
            for (std::size_t c = 0; c < 3; ++c)
                difference += std::abs(int(frame.pixels[row * stride + x * bytes + c]) -
                                       int(aligned[row * 2880 + x * 3 + c]));
    EXPECT_LT(difference / (960.0 * 360 * 3), 1.0);
}

// Builds into a real AVI file over an older one: the compression dialog cancelled, pictures
// missing, a Stop, a ">stop" line.
TEST_P(BuildEngineTest, TheOlderFileIsReplacedOnlyWhenFramesWereWritten) {
    struct Cancel : CompressionChooser {
        std::optional<CompressionOptions> Choose(const BitmapInfoHeader&, const RgbQuad*) override {
            return std::nullopt;
        }
    } cancel;
    const struct {
        const char* what;
        std::vector<std::string> lines;
        bool cancelCompression;
        bool stopAtFirstFrame;
        BuildOutcome outcome;
        bool replaced;
    } cases[] = {
        {"compression cancelled", {"a.bmp"}, true, false, BuildOutcome::StreamFailed, false},
        {"first picture missing", {"missing.bmp", "a.bmp"}, false, false, BuildOutcome::Aborted, false},
        {"no picture lines", {"; nothing", ">resize=8x4"}, false, false, BuildOutcome::NoFrames, false},
        {"stop button", {"a.bmp*3", "b.bmp"}, false, true, BuildOutcome::Stopped, true},
        {"stop line", {"a.bmp", ">stop=1", "b.bmp"}, false, false, BuildOutcome::Completed, true},
    };
    const fs::path out = dir_ / "old.avi";
    for (const bool olderFile : {true, false}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (olderFile ? ", older file" : ", no older file"));
            fs::remove(out);
            if (olderFile)
                std::ofstream(out) << "the older video";
            std::vector<std::string> lines{Path()};
            lines.insert(lines.end(), c.lines.begin(), c.lines.end());
            ScriptedHost host(lines);
            host.chooser = c.cancelCompression ? &cancel : nullptr;
            // Stop once the first frame is written: a stop while the read-ahead still reads the
            // first picture would end the build before any frame, which is another case.
            host.onPump = [&] {
                if (c.stopAtFirstFrame && host.counter != FrameCounterText(0))
                    engine_.RequestStop();
            };
            BuildSettings settings;
            settings.outputFile = out.string();
            settings.readAhead = GetParam();
            EXPECT_EQ(engine_.Run(host, settings).outcome, c.outcome);
            if (c.replaced) {
                std::ifstream in(out, std::ios::binary);
                char riff[4] = {};
                in.read(riff, 4);
                EXPECT_EQ(std::string(riff, 4), "RIFF");
            } else if (olderFile) {
                std::ifstream in(out);
                std::string text;
                std::getline(in, text);
                EXPECT_EQ(text, "the older video");
            } else {
                EXPECT_FALSE(fs::exists(out));
            }
            for (const auto& entry : fs::directory_iterator(dir_))
                EXPECT_EQ(entry.path().string().find(".partial"), std::string::npos) << entry.path();
        }
    }
}

TEST_P(BuildEngineTest, AnOutputThatIsAPictureOfTheListIsRefusedFirst) {
    for (const std::vector<std::string>& lines :
         {std::vector<std::string>{Path(), "a.bmp", "out.avi"},
          std::vector<std::string>{Path(), ">transition=a.bmp|out.avi|Fade|3"},
          std::vector<std::string>{">path=" + dir_.string() + "/../" + dir_.filename().string(), "a.bmp",
                                   "out.avi*2"}}) {
        SCOPED_TRACE(lines.back());
        sink_ = RecordingSink();
        std::ofstream(dir_ / "out.avi") << "x";
        ScriptedHost host(lines);
        EXPECT_EQ(Build(host).outcome, BuildOutcome::OutputIsInput);
        EXPECT_TRUE(sink_.opened.empty());
        ASSERT_EQ(host.questions.size(), 1u);
        EXPECT_EQ(host.questions[0].caption, "Error!");
        EXPECT_NE(host.questions[0].text.find("is also a picture of the list"), std::string::npos);
        EXPECT_TRUE(host.runningCalls.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(ReadAhead, BuildEngineTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "ReadAhead" : "Sequential"; });

} // namespace
