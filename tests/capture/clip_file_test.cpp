// A recording's frames in a video writer (SinkClipOutput): where each frame starts in a
// container that keeps frame times and in one of a frame per period, and how the video ends.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capture/cli/ClipFile.h"
#include "image/Dib.h"

namespace {

// A writer that notes what it is given: each frame's index and mark (its first pixel byte).
class NotingSink : public FrameSink {
  public:
    explicit NotingSink(bool timed) : timed_(timed) {}
    Result<void> Open(const std::string& path) override {
        path_ = path;
        return Success();
    }
    Result<void> CreateStream(int frameRate, const DibHandle& first) override {
        rate = frameRate;
        const BitmapInfoHeader* header = DibHeader(first);
        width_ = header->width;
        height_ = header->height;
        return Success();
    }
    Result<void> WriteFrame(int index, const DibHandle& frame, std::uint32_t bytes, bool keyFrame) override {
        EXPECT_EQ(bytes, static_cast<std::uint32_t>(DibImageSize(24, width_, height_)));
        EXPECT_EQ(DibHeader(frame)->bitCount, 24); // brought to the stream's format
        frames.push_back({index, DibPixels(frame.Data())[0], keyFrame});
        return Success();
    }
    Result<void> Close() override {
        closed = true;
        return Success();
    }
    bool KeepsFrameTimes() const override { return timed_; }
    void SetEnd(std::int64_t index) override { end = index; }
    int StreamWidth() const override { return width_; }
    int StreamHeight() const override { return height_; }
    int StreamBitCount() const override { return 24; }

    struct Frame {
        int index;
        int mark;
        bool key;
        bool operator==(const Frame&) const = default;
    };
    std::vector<Frame> frames;
    int rate = 0;
    std::int64_t end = -1;
    bool closed = false;

  private:
    bool timed_;
    std::string path_;
    int width_ = 0, height_ = 0;
};

// A 32-bit frame as the recorder keeps it, marked in its first pixel's blue.
std::shared_ptr<const DibHandle> Frame(int mark) {
    DibHandle frame = DibCreate(6, 4, 32);
    DibPixels(frame.Data())[0] = static_cast<std::uint8_t>(mark);
    return std::make_shared<const DibHandle>(std::move(frame));
}

TEST(SinkClipOutput, FramesStartAtTheirTimesOrFillThePeriodsUntilTheNextOne) {
    using F = NotingSink::Frame;
    // Frames at 120, 250, 250 (two grabs in one millisecond) and 1000 ms, the end at 1200.
    const std::pair<int, std::int64_t> grabs[] = {{1, 120}, {2, 250}, {3, 250}, {4, 1000}};
    const struct Case {
        bool timed;
        int rate;
        std::vector<F> frames;
        std::int64_t end;
    } cases[] = {
        // Milliseconds: the first frame opens the video, each other one starts at its time.
        {true, 1000, {{0, 1, true}, {250, 2, false}, {251, 3, false}, {1000, 4, false}}, 1200},
        // 10 per second: frame 2 starts in period 3 (250 ms rounds to 2.5 -> 3), frame 3, whose
        // period frame 2 took, in the one after; frame 4 at 10; the video ends at 12.
        {false,
         10,
         {{0, 1, false},
          {1, 1, false},
          {2, 1, false},
          {3, 2, false},
          {4, 3, false},
          {5, 3, false},
          {6, 3, false},
          {7, 3, false},
          {8, 3, false},
          {9, 3, false},
          {10, 4, false},
          {11, 4, false}},
         -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.timed);
        auto owned = std::make_unique<NotingSink>(c.timed);
        NotingSink& sink = *owned;
        SinkClipOutput output(std::move(owned), "clip", 10);
        ASSERT_TRUE(output.Open());
        for (const auto& [mark, ms] : grabs)
            ASSERT_TRUE(output.Write(Frame(mark), ms));
        ASSERT_TRUE(output.Finish(1200));
        EXPECT_EQ(sink.rate, c.rate);
        EXPECT_EQ(sink.frames, c.frames);
        EXPECT_EQ(sink.end, c.end);
        EXPECT_TRUE(sink.closed);
    }
}

TEST(SinkClipOutput, ARecordingWithoutFramesClosesTheWriterWithoutAnEnd) {
    auto owned = std::make_unique<NotingSink>(true);
    NotingSink& sink = *owned;
    SinkClipOutput output(std::move(owned), "clip", 10);
    ASSERT_TRUE(output.Open());
    ASSERT_TRUE(output.Finish(500));
    EXPECT_TRUE(sink.closed);
    EXPECT_EQ(sink.end, -1);
    EXPECT_TRUE(sink.frames.empty());
}

} // namespace
