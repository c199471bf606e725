// The command line of tessaplume-record.

#include <gtest/gtest.h>

#include "capture/cli/RecordOptions.h"

namespace {

bool Parse(std::vector<const char*> args, RecordOptions& options, std::string& error) {
    args.insert(args.begin(), "tessaplume-record");
    return ParseRecordOptions(static_cast<int>(args.size()), args.data(), options, error);
}

TEST(RecordOptions, AcceptedCommandLines) {
    const struct {
        std::vector<const char*> args;
        CaptureRect area; // {0,0,0,0}: none given
        int type;
        std::string pattern;
        int delay;
        std::int64_t durationMs;
        std::int64_t frames;
        bool drop;
        std::string folder;
    } cases[] = {
        {{"out"}, {}, 1, "Frame-%04d.jpg", 200, 0, 0, true, "out"},
        {{"-g", "320x200+10+-5", "-t", "png", "-d", "50", "-D", "2.5", "out"},
         {10, -5, 330, 195},
         2,
         "Frame-%04d.png",
         50,
         2500,
         0,
         true,
         "out"},
        {{"--geometry=64x48", "--pattern=shot_%d.bmp", "--keep-unchanged", "-n", "10", "--", "-dir"},
         {0, 0, 64, 48},
         0,
         "shot_%d.bmp",
         200,
         0,
         10,
         false,
         "-dir"},
        // A type and a pattern given together are both kept.
        {{"-t", "bmp", "-p", "x%03d.jpg", "--duration", "0.0004", "o"},
         {},
         0,
         "x%03d.jpg",
         200,
         1,
         0,
         true,
         "o"},
        {{"-p", "a%d.unknown", "--delay=0", "o"}, {}, 1, "a%d.unknown", 0, 0, 0, true, "o"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        RecordOptions options;
        std::string error;
        ASSERT_TRUE(Parse(c.args, options, error)) << error;
        EXPECT_EQ(options.haveArea, c.area != CaptureRect{});
        if (options.haveArea) {
            EXPECT_EQ(options.area, c.area);
        }
        EXPECT_EQ(options.fileType, c.type);
        EXPECT_EQ(options.pattern, c.pattern);
        EXPECT_EQ(options.delayMs, c.delay);
        EXPECT_EQ(options.durationMs, c.durationMs);
        EXPECT_EQ(options.frameLimit, c.frames);
        EXPECT_EQ(options.dropUnchanged, c.drop);
        EXPECT_EQ(options.folder, c.folder);
    }
}

TEST(RecordOptions, RefusedCommandLines) {
    const std::vector<std::vector<const char*>> cases = {
        {},
        {"a", "b"},
        {"-g", "0x10+0+0", "o"},
        {"-g", "10x10+5", "o"},
        {"-g", "10x10-5-5", "o"},
        {"-g", "10by10", "o"},
        {"-t", "gif", "o"},
        {"-q", "101", "o"},
        {"-p", "Same.jpg", "o"}, // every frame would get one name
        {"-c", "-1", "o"},
        {"-d", "2s", "o"},
        {"-D", "0", "o"},
        {"-D", "nan", "o"},
        {"-n", "0", "o"},
        {"--backend", "vnc", "o"},
        {"--pointer=yes", "o"},
        {"--frobnicate", "o"},
        {"o", "-g"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(::testing::PrintToString(args));
        RecordOptions options;
        std::string error;
        EXPECT_FALSE(Parse(args, options, error));
        EXPECT_FALSE(error.empty());
    }
}

} // namespace
