// The list-file language: line kinds, numbers, fields and the state every command sets.

#include <climits>
#include <gtest/gtest.h>

#include "avibuild/ListCommands.h"
#include "avibuild/ListLine.h"
#include "avibuild/ListText.h"

namespace {

TEST(ListNumber, ReadsLikeAtoi) {
    const struct {
        const char* text;
        int value;
    } cases[] = {
        {"42", 42},
        {"  \t7", 7},
        {"-3x", -3},
        {"+12", 12},
        {"x5", 0},
        {"", 0},
        {" - 4", 0},
        {"320X240", 320},
        {"007", 7},
        {"99999999999", INT_MAX},
        {"-99999999999", INT_MIN},
        {"2147483647", INT_MAX},
        {"-2147483648", INT_MIN},
        {"12 34", 12},
    };
    // Each case shows the rules: leading blanks and tabs are skipped, then one optional sign, then
    // digits up to the first non-digit. With no digits the result is 0, as in "x5" or a sign
    // followed by a blank. Values past the int range clamp to INT_MAX or INT_MIN instead of
    // wrapping.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ReadListNumber(c.text), c.value);
    }
}

// SplitListFields treats each character of its second argument as a separator. A run of separators
// splits only once, and empty fields at either end are dropped, so "|,|" with "|," yields no
// fields. Blanks inside a field are kept as they are.
TEST(ListFields, SeparatorRunsCountAsOneAndEndsAreDropped) {
    using Fields = std::vector<std::string_view>;
    EXPECT_EQ(SplitListFields("a.jpg||b.jpg|name|4|", "|"), (Fields{"a.jpg", "b.jpg", "name", "4"}));
    EXPECT_EQ(SplitListFields("|,|", "|,"), Fields{});
    EXPECT_EQ(SplitListFields(" a | b ", "|"), (Fields{" a ", " b "}));
}

// Only the very first character counts. A leading blank makes the line a picture even when ';' or
// '>' follows, and a ';' before '>' makes a comment, not a command.
TEST(ListLine, FirstCharacterDecidesTheKind) {
    EXPECT_EQ(ClassifyListLine(""), ListLineKind::Empty);
    EXPECT_EQ(ClassifyListLine(";>resize=1x1"), ListLineKind::Comment);
    EXPECT_EQ(ClassifyListLine(">resize=1x1"), ListLineKind::Command);
    EXPECT_EQ(ClassifyListLine(" ;a.jpg"), ListLineKind::Picture);
    EXPECT_EQ(ClassifyListLine(" >resize=1x1"), ListLineKind::Picture);
}

// The count follows the last '*', so "a*b.jpg*2" names "a*b.jpg". Blanks before that '*' are cut
// from the name, and the count is read like ReadListNumber, so "* 7 frames" gives 7. A count below
// 1 or without digits becomes 1, but the suffix is still stripped.
TEST(ListLine, PictureNameAndRepeatCount) {
    const struct {
        const char* line;
        const char* name;
        int repeat;
    } cases[] = {
        {"a.jpg", "a.jpg", 1},       {"a.jpg*5", "a.jpg", 5},   {"a.jpg*0", "a.jpg", 1},
        {"a.jpg*x", "a.jpg", 1},     {"a.jpg*-4", "a.jpg", 1},  {"a.jpg \t*3", "a.jpg", 3},
        {"a*b.jpg*2", "a*b.jpg", 2}, {" a.jpg ", " a.jpg ", 1}, {"a.jpg* 7 frames", "a.jpg", 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const PictureLine picture = ParsePictureLine(c.line);
        EXPECT_EQ(picture.name, c.name);
        EXPECT_EQ(picture.repeat, c.repeat);
    }
}

// The word runs from after '>' to the first '=' and is only lower-cased, never trimmed, so " path
// " keeps its blanks. The argument is everything after that first '=', later '=' signs and a
// leading blank included.
TEST(ListLine, CommandWordIsLowerCasedAndUntrimmed) {
    CommandLine command;
    ASSERT_TRUE(SplitCommandLine(">ReSiZe=320x240=x", command));
    EXPECT_EQ(command.word, "resize");
    EXPECT_EQ(command.argument, "320x240=x");
    ASSERT_TRUE(SplitCommandLine("> Path = /P", command));
    EXPECT_EQ(command.word, " path ");
    EXPECT_EQ(command.argument, " /P");
    EXPECT_FALSE(SplitCommandLine(">noequals", command));
}

// The state after running `lines` from a fresh build.
ListState StateAfter(std::initializer_list<const char*> lines) {
    // Each line runs in order against one state with no sequence receiver, so these tests look
    // only at what the commands leave in the state.
    ListState state;
    for (const char* line : lines)
        RunListCommand(line, state, nullptr);
    return state;
}

// Only an exact, blank-free "resize" word counts, and only a lower-case 'x' separates the numbers.
// A negative or missing width, or a size beyond the picture bound, leaves 0 x 0. Blanks before
// each number are allowed because the numbers are read like ReadListNumber.
TEST(ListCommands, FrameSize) {
    const struct {
        const char* line;
        int width;
        int height;
    } cases[] = {
        {">resize=320x240", 320, 240},   {">RESIZE=320x240", 320, 240},
        {">resize=320X240", 0, 0}, // width 0: no resizing
        {"> resize=320x240", 0, 0},      {">resize =320x240", 0, 0},
        {">resize=-320x240", 0, 0},      {">resize=x240", 0, 0},
        {">resize=100000x100000", 0, 0}, // beyond the picture bound
        {">resize= 64x 48", 64, 48},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const ListState state = StateAfter({c.line});
        EXPECT_EQ(state.preparation.targetWidth, c.width);
        EXPECT_EQ(state.preparation.targetHeight, c.height);
    }
    // A later valid size replaces an earlier one; an unusable one switches resizing off.
    const ListState state = StateAfter({">resize=64x48", ">resize=32X24"});
    EXPECT_EQ(state.preparation.targetWidth, 0);
}

// The folder always ends in exactly one '/': one is added when missing and never doubled, and an
// empty argument gives "/". The word is matched in any case, but the argument keeps its own case.
TEST(ListCommands, PictureFolder) {
    EXPECT_EQ(StateAfter({">path=/pics"}).preparation.folder, "/pics/");
    EXPECT_EQ(StateAfter({">path=/pics/"}).preparation.folder, "/pics/");
    EXPECT_EQ(StateAfter({">path="}).preparation.folder, "/");
    EXPECT_EQ(StateAfter({">PATH=Mixed Case/"}).preparation.folder, "Mixed Case/");
}

TEST(ListCommands, OptionsAndFlags) {
    ListState state = StateAfter(
        {">flipv=1", ">resizemode=2", ">stereo=1", ">convert=3", ">transpose=5", ">mergeframes=64"});
    EXPECT_EQ(state.preparation.options.flip, 1);
    EXPECT_EQ(state.preparation.options.resizeMode, 2);
    EXPECT_EQ(state.preparation.options.stereo, 1);
    EXPECT_EQ(state.preparation.convertMode, 3);
    EXPECT_EQ(state.preparation.options.transpose, 5);
    EXPECT_EQ(state.mergeWeight, 64);
    EXPECT_FALSE(state.stopRequested);

    // A stereo value of 2 after 1 leaves stereo at 0, while convert keeps the negative value it
    // reads.
    state = StateAfter({">stereo=1", ">stereo=2", ">convert=2", ">convert=-1"});
    EXPECT_EQ(state.preparation.options.stereo, 0);
    EXPECT_EQ(state.preparation.convertMode, -1);
}

// Any nonzero number switches transitions on, negatives included, and 0 switches them off. A
// non-numeric argument reads as 0. A line without '=' or with a longer word changes nothing.
TEST(ListCommands, StereoTransitionIsOffUntilSetAndOffAgainAtZero) {
    const struct {
        std::initializer_list<const char*> lines;
        bool on;
    } cases[] = {
        {{}, false},
        {{">stereotransition=1"}, true},
        {{">StereoTransition=2"}, true},
        {{">stereotransition=-1"}, true},
        {{">stereotransition=1", ">stereotransition=0"}, false},
        {{">stereotransition=on"}, false}, // a number, as every flag of the language
        {{">stereotransition"}, false},
        {{">stereotransitions=1"}, false},
    };
    for (const auto& c : cases) {
        const ListState state = StateAfter(c.lines);
        EXPECT_EQ(state.stereoTransitions, c.on) << (c.lines.size() ? *(c.lines.end() - 1) : "(none)");
        // It changes how transitions are drawn, never how a picture is prepared.
        EXPECT_EQ(state.preparation, ListState().preparation);
    }
}

TEST(ListCommands, AlignIsOffUntilSwitchedOn) {
    // Any nonzero argument is stored as 1, and "off" reads as 0, which switches alignment off
    // again.
    EXPECT_EQ(StateAfter({}).preparation.align, 0);
    EXPECT_EQ(StateAfter({">align=1"}).preparation.align, 1);
    EXPECT_EQ(StateAfter({">ALIGN=5"}).preparation.align, 1);
    EXPECT_EQ(StateAfter({">align=1", ">align=0"}).preparation.align, 0);
    EXPECT_EQ(StateAfter({">align=1", ">align=off"}).preparation.align, 0);
    EXPECT_EQ(StateAfter({">align"}).preparation.align, 0);
    // A picture prepared with alignment is not one prepared without it.
    EXPECT_FALSE(StateAfter({">align=1"}).preparation == StateAfter({}).preparation);
}

TEST(ListCommands, StopAndIgnoredLines) {
    // Stop takes effect whatever its argument, even an unreadable one, but only when an '=' is
    // present.
    EXPECT_TRUE(StateAfter({">stop=0"}).stopRequested);
    EXPECT_TRUE(StateAfter({">Stop=anything"}).stopRequested);
    EXPECT_FALSE(StateAfter({">stop"}).stopRequested);
    // Lines that name no command, or have no "=", change nothing at all.
    const ListState fresh;
    // ">stop " has the word "stop " because words are not trimmed, ">flip" is not "flipv", and
    // ">=5" has an empty word, so none of these match a command.
    const ListState state = StateAfter({">noequals", ">=5", ">flip=1", ">resizemodes=2", ">stop "});
    EXPECT_EQ(state.preparation, fresh.preparation);
    EXPECT_EQ(state.mergeWeight, 0);
    EXPECT_FALSE(state.stopRequested);
}

// Records the sequence commands the table hands over.
struct RecordingSequences : ListSequences {
    // Arguments are kept in call order; the state handed over with them is ignored.
    std::vector<TransitionArgs> transitions;
    std::vector<PanZoomArgs> panZooms;
    void Transition(const TransitionArgs& args, const ListState&) override { transitions.push_back(args); }
    void PanZoom(const PanZoomArgs& args, const ListState&) override { panZooms.push_back(args); }
};

// A Transition call needs a fourth field, the count, above 0. Collapsed separators make
// "a.jpg||b.jpg" read the same as a single '|'. The fifth and sixth fields are optional window
// texts, passed on raw and empty when absent.
TEST(ListCommands, TransitionFields) {
    const struct {
        const char* line;
        bool runs;
        const char* a;
        const char* b;
        const char* effect;
        int count;
        const char* windowA;
        const char* windowB;
    } cases[] = {
        {">transition=a.jpg|b.jpg|Fade|4", true, "a.jpg", "b.jpg", "Fade", 4, "", ""},
        {">transition=a.jpg||b.jpg|Fade|4", true, "a.jpg", "b.jpg", "Fade", 4, "", ""},
        {">TRANSITION=a.jpg|b.jpg|Fade|4|0,0,320,0|10,,20,30", true, "a.jpg", "b.jpg", "Fade", 4, "0,0,320,0",
         "10,,20,30"},
        {">transition=a.jpg|b.jpg|Fade|0", false, "", "", "", 0, "", ""},
        {">transition=a.jpg|b.jpg|Fade", false, "", "", "", 0, "", ""},
        {">transition=a.jpg|b.jpg", false, "", "", "", 0, "", ""},
        {">transition=a.jpg|b.jpg|Fade|-2", false, "", "", "", 0, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        RecordingSequences sequences;
        ListState state;
        RunListCommand(c.line, state, &sequences);
        // Asserted rather than expected, so that index 0 below is only read when a call was
        // recorded.
        ASSERT_EQ(sequences.transitions.size(), c.runs ? 1u : 0u);
        if (!c.runs)
            continue;
        const TransitionArgs& args = sequences.transitions[0];
        EXPECT_EQ(args.pictureA, c.a);
        EXPECT_EQ(args.pictureB, c.b);
        EXPECT_EQ(args.effect, c.effect);
        EXPECT_EQ(args.count, c.count);
        EXPECT_EQ(args.windowA, c.windowA);
        EXPECT_EQ(args.windowB, c.windowB);
    }
}

TEST(ListCommands, PanZoomFields) {
    RecordingSequences sequences;
    ListState state;
    // The doubled '|' collapses, and the second window's leading and trailing commas are skipped.
    // The two five-number windows, then the count, fill the eleven fields in order.
    RunListCommand(">kbe=s.jps||0,0,400,3,25|,1,2,800,-4,26,|5", state, &sequences);
    ASSERT_EQ(sequences.panZooms.size(), 1u);
    const PanZoomArgs& a = sequences.panZooms[0];
    EXPECT_EQ(a.picture, "s.jps");
    EXPECT_EQ((std::vector<int>{a.x1, a.y1, a.w1, a.d1, a.r1, a.x2, a.y2, a.w2, a.d2, a.r2, a.count}),
              (std::vector<int>{0, 0, 400, 3, 25, 1, 2, 800, -4, 26, 5}));

    // No PanZoom call happens for a window of four numbers, a missing count, a count of 0, or an
    // empty picture name. One state is reused here, since these lines change no state.
    for (const char* ignored :
         {">kbe=s.jps|0,0,400,0|0,0,800,0,25|5", ">kbe=s.jps|0,0,400,0,25|0,0,800,0,25",
          ">kbe=s.jps|0,0,400,0,25|0,0,800,0,25|0", ">kbe=|0,0,400,0,25|0,0,800,0,25|5"}) {
        SCOPED_TRACE(ignored);
        RecordingSequences none;
        RunListCommand(ignored, state, &none);
        EXPECT_TRUE(none.panZooms.empty());
    }
}

// The numbers fill x, y, w and d in order. A fifth number is dropped, and fields that are missing
// read as 0.
TEST(ParseStereoWindow, ReadsUpToFourCommaSeparatedNumbers) {
    const struct {
        const char* text;
        StereoWindow expected;
    } cases[] = {
        {"0,0,320,0", {0, 0, 320, 0}},   {"10,,20,30", {10, 20, 30, 0}}, // a run of commas is one separator
        {" 5, 6 ,x7,-8", {5, 6, 0, -8}}, // blanks skipped, a field without digits is 0
        {"12", {12, 0, 0, 0}},           {"1,2,3,4,5", {1, 2, 3, 4}},    {"", {0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const StereoWindow w = ParseStereoWindow(c.text);
        EXPECT_EQ(w.x, c.expected.x);
        EXPECT_EQ(w.y, c.expected.y);
        EXPECT_EQ(w.w, c.expected.w);
        EXPECT_EQ(w.d, c.expected.d);
    }
}

} // namespace
