// The plain rules behind the Build AVI dialog's list: natural order, folder filtering, list file
// lines, the frame-rate field and the preview's fitting.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "avibuild/ListFileLines.h"
#include "avibuild/ui/FitRect.h"
#include "avibuild/ui/FolderPictures.h"
#include "avibuild/ui/FrameRateField.h"
#include "avibuild/ui/NaturalOrder.h"

namespace fs = std::filesystem;

namespace {

// Each call starts from an empty folder under the temporary directory; the process id in the name
// keeps separate test processes apart, and remove_all clears anything left from an earlier run
// with the same name.
fs::path ScratchFolder(const std::string& name) {
    fs::path folder =
        fs::temp_directory_path() / ("tessaplume-framelist-" + name + "-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

// Binary mode writes the bytes exactly as given, so the "\r\n" and lone "\r" in the list file
// cases reach the file unchanged.
void WriteFile(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

} // namespace

// The expected order ignores letter case ("Frame" sits between "b" and "img"), compares digit runs
// by value (99 before 100, 0009 before 0010), puts "img02" before "img2" although they are equal
// by value, and puts the shorter "img" before every longer name that starts with it.
TEST(NaturalOrder, SortsDigitRunsByValue) {
    std::vector<std::string> names = {"img10.png", "img2.png",       "IMG1.png",      "img02.png",
                                      "b.jpg",     "a100.jpg",       "a99.jpg",       "img2a.png",
                                      "img",       "Frame-0010.jpg", "Frame-0009.jpg"};
    std::sort(names.begin(), names.end(), NaturalLess);
    std::vector<std::string> expected = {"a99.jpg",        "a100.jpg",  "b.jpg",    "Frame-0009.jpg",
                                         "Frame-0010.jpg", "img",       "IMG1.png", "img02.png",
                                         "img2.png",       "img2a.png", "img10.png"};
    EXPECT_EQ(names, expected);
}

// These digit runs hold more digits than a 64-bit integer can, so the expected results hold only
// if runs are compared without converting them to integers.
TEST(NaturalOrder, IsAStrictOrderForLongAndEqualRuns) {
    // Runs longer than any integer still compare by value, and equal names are not "less".
    EXPECT_TRUE(NaturalLess("x99999999999999999999999", "x100000000000000000000000"));
    EXPECT_FALSE(NaturalLess("x100000000000000000000000", "x99999999999999999999999"));
    EXPECT_FALSE(NaturalLess("same7", "same7"));
    // Names equal by value still get one fixed order, whichever side they are on.
    EXPECT_NE(NaturalLess("a01", "a1"), NaturalLess("a1", "a01"));
    EXPECT_NE(NaturalLess("A", "a"), NaturalLess("a", "A"));
}

// The kept extensions are jpg, jps, jpeg, jpe, bmp, png and mpo in any letter case; a .txt file, a
// name starting with a dot, a name with no extension and a file named just "png" are all left out.
TEST(FolderPictures, KeepsPictureFilesInNaturalOrder) {
    fs::path folder = ScratchFolder("folder");
    for (const char* name : {"a.JPG", "b.jps", "c.txt", ".hidden.png", "f10.bmp", "f9.jpeg", "g.jpe", "h.PNG",
                             "i.MPO", "noext", "png"})
        WriteFile(folder / name, "x");
    // A folder whose name ends in ".png" must not be listed, so only files count, not every entry
    // with a picture name.
    fs::create_directory(folder / "d.png");

    std::string base = folder.string();
    std::vector<std::string> expected = {base + "/a.JPG",   base + "/b.jps", base + "/f9.jpeg",
                                         base + "/f10.bmp", base + "/g.jpe", base + "/h.PNG",
                                         base + "/i.MPO"};
    EXPECT_EQ(ListFolderPictures(base), expected);
    // A folder given with its trailing "/" gives the same paths, without a doubled separator.
    EXPECT_EQ(ListFolderPictures(base + "/"), expected);
    fs::remove_all(folder);
}

// A folder with no pictures and a path that does not exist both give an empty list rather than an
// error.
TEST(FolderPictures, MissingOrEmptyFolderGivesNothing) {
    fs::path folder = ScratchFolder("empty");
    WriteFile(folder / "notes.txt", "x");
    EXPECT_TRUE(ListFolderPictures(folder.string()).empty());
    EXPECT_TRUE(ListFolderPictures((folder / "absent").string()).empty());
    fs::remove_all(folder);
}

// Lines are split only at "\n", and a "\r" just before it is dropped; spaces, empty lines, ";"
// lines and ">" lines are kept as they are, a last line without a line end still counts, and a
// final line end adds no extra empty line.
TEST(ListFileLines, KeepsEveryLineUnchanged) {
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"unix", "a.jpg\n\n;comment\n>resize=320x240\n", {"a.jpg", "", ";comment", ">resize=320x240"}},
        {"dos", "a.jpg\r\n\r\n  b.jpg*3 \r\n", {"a.jpg", "", "  b.jpg*3 "}},
        {"no final line end", "a.jpg\nlast", {"a.jpg", "last"}},
        {"trailing empty line", "a.jpg\n\n", {"a.jpg", ""}},
        {"lone carriage return kept", "a\rb\n", {"a\rb"}},
        {"empty file", "", {}},
    };
    fs::path folder = ScratchFolder("lists");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path path = folder / "list.txt";
        WriteFile(path, c.bytes);
        const Result<std::vector<std::string>> lines = ReadListFileLines(path.string());
        ASSERT_TRUE(lines) << lines.error().message;
        EXPECT_EQ(*lines, c.lines);
    }
    fs::remove_all(folder);
}

// The message must be exactly the operating system's reason, with no path or other text around it.
TEST(ListFileLines, UnreadableFileSaysWhy) {
    fs::path folder = ScratchFolder("unreadable");
    const struct {
        fs::path path;
        const char* reason;
    } cases[] = {{folder / "absent.txt", "No such file or directory"}, {folder, "Is a directory"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.string());
        const Result<std::vector<std::string>> lines = ReadListFileLines(c.path.string());
        ASSERT_FALSE(lines);
        EXPECT_EQ(lines.error().message, c.reason);
    }
    fs::remove_all(folder);
}

TEST(ListFileLines, LineLongerThanOneMebibyteIsRefusedWithItsNumber) {
    fs::path folder = ScratchFolder("long");
    fs::path path = folder / "list.txt";
    WriteFile(path, "a.jpg\n" + std::string(kMaxListLineBytes + 1, 'x') + "\n");
    const Result<std::vector<std::string>> lines = ReadListFileLines(path.string());
    ASSERT_FALSE(lines);
    EXPECT_EQ(lines.error().message, "line 2 is longer than 1 MiB");
    fs::remove_all(folder);
}

// Spaces around the number and a leading "+" are allowed; a well-formed integer outside 1 to 30
// gets the range message, even when it is negative or too large for 64 bits, and any other text
// gets the integer message.
TEST(FrameRateField, AcceptsIntegersFromOneToThirty) {
    const std::string notInteger = "Please enter an integer.";
    const std::string outOfRange = "Please enter an integer between 1 and 30.";
    struct Case {
        const char* text;
        bool accepted;
        int value;
        std::string message;
    };
    const Case cases[] = {
        {"3", true, 3, ""},
        {"  30  ", true, 30, ""},
        {"+1", true, 1, ""},
        {"0", false, 0, outOfRange},
        {"31", false, 0, outOfRange},
        {"-5", false, 0, outOfRange},
        {"99999999999999999999", false, 0, outOfRange},
        {"4294967299", false, 0, outOfRange}, // would wrap to 3 in 32 bits
        {"", false, 0, notInteger},
        {"  ", false, 0, notInteger},
        {"3a", false, 0, notInteger},
        {"2.5", false, 0, notInteger},
        {"-", false, 0, notInteger},
        {"1 2", false, 0, notInteger},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        FrameRateResult result = ParseFrameRate(c.text);
        EXPECT_EQ(result.accepted, c.accepted);
        // The value is compared only for accepted cases.
        if (c.accepted) {
            EXPECT_EQ(result.value, c.value);
        }
        EXPECT_EQ(result.message, c.message);
    }
}

// For 400x100 in 236x144, 400*144 exceeds 100*236, so the picture is wider: h = 236*100/400 = 59
// and y = (144-59)/2 = 42; the last case compares 5e9 with 5.4e9, takes the taller branch, and
// gives w = 50000*100000/90000 = 55555 and x = 2222.
TEST(FitRect, FitsAndCentres) {
    struct Case {
        int sw, sh, tw, th;
        FittedRect expected;
    };
    const Case cases[] = {
        {400, 100, 236, 144, {0, 42, 236, 59}},  // wider: full width, centred vertically
        {100, 400, 236, 144, {100, 0, 36, 144}}, // taller: full height, centred across
        {236, 144, 236, 144, {0, 0, 236, 144}},  // equal ratios take the "taller" branch
        {472, 288, 236, 144, {0, 0, 236, 144}},
        {3, 1, 10, 10, {0, 3, 10, 3}}, // 10 / 3 truncates to 3, (10 - 3) / 2 to 3
        {0, 5, 236, 144, {118, 0, 0, 144}},
        {5, 0, 236, 144, {0, 72, 236, 0}},
        {0, 0, 236, 144, {117, 0, 1, 144}},                     // 0/0: not wider, and the width becomes 1
        {100000, 90000, 60000, 50000, {2222, 0, 55555, 50000}}, // products beyond 32 bits
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.sw << "x" << c.sh << " in " << c.tw << "x" << c.th);
        // Each field is checked on its own, so a failure shows which coordinate is wrong.
        FittedRect r = FitRect(c.sw, c.sh, c.tw, c.th);
        EXPECT_EQ(r.x, c.expected.x);
        EXPECT_EQ(r.y, c.expected.y);
        EXPECT_EQ(r.w, c.expected.w);
        EXPECT_EQ(r.h, c.expected.h);
    }
}
