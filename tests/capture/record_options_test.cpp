// The command line of tessaplume-record.

#include <gtest/gtest.h>

#include <cstdlib>

#include "capture/GrabSource.h"
#include "capture/cli/RecordOptions.h"

namespace {

// Puts the program name in front of the given words, so each case lists only options and folder,
// and hands the count and pointer array to ParseRecordOptions as main would. The vector is a
// by-value copy, so its pointers stay valid for the whole call.
Result<RecordOptions> Parse(std::vector<const char*> args) {
    args.insert(args.begin(), "tessaplume-record");
    return ParseRecordOptions(static_cast<int>(args.size()), args.data());
}

// Each case is one command line and every field it should yield. The type numbers follow from the
// cases: bmp gives 0, the default jpeg gives 1, png gives 2. The type does not follow the
// pattern's ending: "-t bmp -p x%03d.jpg" keeps type 0 with a .jpg pattern.
TEST(RecordOptions, AcceptedCommandLines) {
    const struct {
        std::vector<const char*> args;
        // The area is stored as left, top, right, bottom: "320x200+10+-5" gives right 10 + 320 =
        // 330 and bottom -5 + 200 = 195. A size without a place, such as "64x48", is put at 0, 0.
        CaptureRect area; // {0,0,0,0}: none given
        int type;
        std::string pattern;
        // 200 milliseconds when -d is not given; "--delay=0" is accepted as 0.
        int delay;
        // -D is given in seconds: 2.5 becomes 2500. A positive value below one millisecond,
        // 0.0004, becomes 1 rather than 0, the value seen when no duration is given.
        std::int64_t durationMs;
        // 0 where no -n is given; "-n 10" gives 10.
        std::int64_t frames;
        // True in every case except the one with --keep-unchanged.
        bool drop;
        // A word after "--" is taken as the folder even when it starts with "-".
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
        const Result<RecordOptions> parsed = Parse(c.args);
        // Stops this test at the first refused line and shows the parser's message.
        ASSERT_TRUE(parsed) << parsed.error().message;
        const RecordOptions& options = *parsed;
        // Whether an area was parsed must match whether the case gives one. The area itself is
        // compared only when one was parsed.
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

// Messages are compared whole. A change to any wording, quoting or listed choice must be made here
// as well.
TEST(RecordOptions, RefusedCommandLines) {
    // Each refusal with its message, which names the option and the value as given.
    const struct {
        std::vector<const char*> args;
        std::string message;
    } cases[] = {
        {{}, "no output folder given"},
        {{"a", "b"}, "only one output folder may be given"},
        {{"-g", "0x10+0+0", "o"}, "invalid value '0x10+0+0' for -g (WxH+X+Y)"},
        {{"-g", "10x10+5", "o"}, "invalid value '10x10+5' for -g (WxH+X+Y)"},
        {{"-g", "10x10-5-5", "o"}, "invalid value '10x10-5-5' for -g (WxH+X+Y)"},
        {{"-g", "10by10", "o"}, "invalid value '10by10' for -g (WxH+X+Y)"},
        {{"-t", "gif", "o"}, "invalid value 'gif' for -t (bmp, jpeg or png)"},
        {{"-q", "101", "o"}, "invalid value '101' for -q (0 to 100)"},
        // Every frame would get one name.
        {{"-p", "Same.jpg", "o"},
         "invalid value 'Same.jpg' for -p (it needs a number conversion such as %04d)"},
        {{"-c", "-1", "o"}, "invalid value '-1' for -c (0 or more)"},
        {{"-d", "2s", "o"}, "invalid value '2s' for -d (0 to 3600000 milliseconds)"},
        {{"-D", "0", "o"}, "invalid value '0' for -D (seconds above 0)"},
        {{"-D", "nan", "o"}, "invalid value 'nan' for -D (seconds above 0)"},
        {{"-n", "0", "o"}, "invalid value '0' for -n (1 or more)"},
        {{"--backend", "vnc", "o"}, "invalid value 'vnc' for --backend (auto, x11, portal or wlr)"},
        {{"--pointer=yes", "o"}, "option --pointer takes no value"},
        {{"--frobnicate", "o"}, "unknown option --frobnicate"},
        {{"o", "-g"}, "option -g needs a value"},
        {{"--type=gif", "o"}, "invalid value 'gif' for --type (bmp, jpeg or png)"},
        {{"--backend=", "o"}, "invalid value '' for --backend (auto, x11, portal or wlr)"},
        {{"-v=1", "o"}, "unknown option -v=1"},
        {{"--verbose=1", "o"}, "option --verbose takes no value"},
        {{"--frames", "-5", "o"}, "invalid value '-5' for --frames (1 or more)"},
        {{"--", "-o", "-p"}, "only one output folder may be given"},
        {{"--restore-token=", "o"}, "invalid value '' for --restore-token (a file name)"},
        // The frames go into the folder itself, one line of the timing file each.
        {{"-p", "sub/F-%d.png", "o"}, "invalid pattern 'sub/F-%d.png' (a file name, without \"/\")"},
        {{"--pattern=F-%d\n.png", "o"}, "invalid pattern 'F-%d\n.png' (a file name without a line break)"},
        {{"-p", "F-%d.png\r", "o"}, "invalid pattern 'F-%d.png\r' (a file name without a line break)"},
        // Frame 0 would be named F.timing, the timing file's own name.
        {{"-p", "F%.0d.timing", "o"},
         "invalid pattern 'F%.0d.timing' (frame names must not end in \".timing\", the timing file's "
         "ending)"},
        // A clip is named by its ending; it takes the folder's place.
        {{"-o", "clip.mov"},
         "invalid value 'clip.mov' for -o (a name ending in .mp4, .webm, .mkv, .gif or .avi)"},
        {{"-o", ".mp4"}, "invalid value '.mp4' for -o (a name ending in .mp4, .webm, .mkv, .gif or .avi)"},
        {{"-o", "clip.mp4", "out"}, "give either an output folder or -o FILE, not both"},
        // Larger than one grab may be, however it is placed.
        {{"-g", "20000x20000+0+0", "o"},
         "the area 20000x20000 is larger than a grab may be: at most 268435456 pixels (1024 MiB of 32-bit "
         "pixels)"},
    };
    for (const auto& c : cases) {
        const std::vector<const char*>& args = c.args;
        SCOPED_TRACE(::testing::PrintToString(args));
        const Result<RecordOptions> parsed = Parse(args);
        // Asserting the failure first means error() is read only on a refused result.
        ASSERT_FALSE(parsed);
        EXPECT_EQ(parsed.error().message, c.message);
    }
}

// The folder is the clip name's directory part. A bare name gives ".", and a name right under the
// root gives "/".
TEST(RecordOptions, AClipIsRecordedIntoItsOwnFolder) {
    const struct {
        std::vector<const char*> args;
        std::string clip;
        std::string folder; // made, tried and watched for free space like a recording's
    } cases[] = {
        {{"-o", "clips/a.mp4"}, "clips/a.mp4", "clips"},
        {{"--output=Screen.WebM"}, "Screen.WebM", "."},
        {{"-o", "/b.gif", "-D", "2"}, "/b.gif", "/"},
        {{"-o", "/tmp/x/c.mkv"}, "/tmp/x/c.mkv", "/tmp/x"},
        {{"-o", "d.avi"}, "d.avi", "."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const Result<RecordOptions> parsed = Parse(c.args);
        ASSERT_TRUE(parsed) << parsed.error().message;
        EXPECT_EQ(parsed->clip, c.clip);
        EXPECT_EQ(parsed->folder, c.folder);
    }
}

// CheckGrabArea, GrabSizeAllowed and the -g parser must agree on every case. The limit is 2^28 =
// 268435456 pixels. 16384 x 16384 is exactly 2^28 and passes, while 16384 x 16385 is over it.
// 20000 x 13421 = 268420000 passes; 20000 x 13422 = 268440000 is refused.
TEST(RecordOptions, TheAreaIsRefusedExactlyWhereAGrabWouldBe) {
    // Around the limit of 2^28 pixels of 4 bytes, with rows of either shape.
    const struct {
        int width, height;
        bool allowed;
    } cases[] = {{16384, 16384, true}, {16384, 16385, false}, {65536, 4096, true},    {65537, 4096, false},
                 {1, 268435456, true}, {1, 268435457, false}, {2147483647, 1, false}, {640, 480, true},
                 {20000, 13421, true}, {20000, 13422, false}};
    for (const auto& c : cases) {
        const CaptureRect area{0, 0, c.width, c.height};
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        const Result<void> checked = CheckGrabArea(area);
        EXPECT_EQ(checked.ok(), c.allowed);
        EXPECT_EQ(GrabSizeAllowed(area), c.allowed);
        const std::string geometry = std::to_string(c.width) + "x" + std::to_string(c.height);
        // -g itself takes sides up to 32767.
        if (c.width <= 32767 && c.height <= 32767) {
            // Only sides within -g's own bound compare the parser with the grab check. Beyond that
            // bound, -g refuses the value for another reason.
            EXPECT_EQ(Parse({"-g", geometry.c_str(), "o"}).ok(), c.allowed);
        }
        // A refusal's message must name the pixel limit.
        if (!checked) {
            EXPECT_NE(checked.error().message.find("268435456 pixels"), std::string::npos)
                << checked.error().message;
        }
    }
}

// The portal's token file: given on the command line, or under the XDG state folder.
TEST(RecordOptions, RestoreTokenFileIsGivenOrUnderTheStateFolder) {
    // The token file depends on the environment when parsing, so each case sets both variables
    // first.
    const struct {
        const char* state; // XDG_STATE_HOME; null: unset
        const char* home;  // HOME; null: unset
        std::vector<const char*> args;
        std::string file;
    } cases[] = {
        {"/st", "/h", {"o"}, "/st/tessaplume/record-portal-token"},
        {nullptr, "/h", {"o"}, "/h/.local/state/tessaplume/record-portal-token"},
        // A relative XDG_STATE_HOME is to be ignored.
        {"st", "/h", {"o"}, "/h/.local/state/tessaplume/record-portal-token"},
        {nullptr, nullptr, {"o"}, ""},
        {"/st", "/h", {"--restore-token", "tok", "o"}, "tok"},
    };
    const char* savedState = std::getenv("XDG_STATE_HOME");
    const char* savedHome = std::getenv("HOME");
    // The values are copied into strings because the pointers getenv returned may no longer be
    // valid once setenv or unsetenv changes the same variable.
    const std::string state = savedState != nullptr ? savedState : "";
    const std::string home = savedHome != nullptr ? savedHome : "";
    // A null value unsets the variable, so "unset" is tested apart from an empty value.
    auto set = [](const char* name, const char* value) {
        if (value != nullptr)
            setenv(name, value, 1);
        else
            unsetenv(name);
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args) + " state " + (c.state ? c.state : "unset") + " home " +
                     (c.home ? c.home : "unset"));
        set("XDG_STATE_HOME", c.state);
        set("HOME", c.home);
        const Result<RecordOptions> parsed = Parse(c.args);
        ASSERT_TRUE(parsed) << parsed.error().message;
        // An absolute XDG_STATE_HOME gives STATE/tessaplume/record-portal-token. Otherwise HOME
        // gives HOME/.local/state/tessaplume/record-portal-token, and with neither variable set
        // the result is empty. --restore-token overrides both.
        EXPECT_EQ(parsed->restoreTokenFile, c.file);
    }
    set("XDG_STATE_HOME", savedState != nullptr ? state.c_str() : nullptr);
    set("HOME", savedHome != nullptr ? home.c_str() : nullptr);
}

} // namespace
