/*
 * Checks the frame-name helpers. FormatFrameNumber must match snprintf when the pattern holds one
 * integer conversion, and must copy everything else literally. FrameFileName joins a folder to a
 * numbered pattern with one separator and never formats the folder. PatternWithExtension swaps in
 * or appends a picture type's extension without touching the number conversion.
 */
#include <gtest/gtest.h>

#include <cstdio>

#include "capture/FrameName.h"

namespace {

// Patterns that hold one well-formed integer conversion must give what the C library gives.
// The format strings here are fixed test data, never user input.
TEST(FrameName, ConversionsMatchTheCLibrary) {
    const char* patterns[] = {"Frame-%04d.jpg", "%d",   "%5d|",     "%-5d|", "%+d", "% d", "%.3d", "%8.3d",
                              "%08.3d",         "%x",   "%#x",      "%#X",   "%o",  "%#o", "%u",   "%i",
                              "%-+6d|",         "%.0d", "a%%b%dc%%"};
    const int numbers[] = {0, 7, 12345, -42, 2147483647};
    // Each pattern is tried with zero, a small number, a five-digit number, a negative number and
    // the largest int, so padding, precision and sign flags meet every width case; snprintf's own
    // output is the reference.
    for (const char* pattern : patterns) {
        for (int n : numbers) {
            SCOPED_TRACE(testing::Message() << pattern << " with " << n);
            char expected[128];
            std::snprintf(expected, sizeof expected, pattern, n);
            EXPECT_EQ(FormatFrameNumber(pattern, n), expected);
        }
    }
}

TEST(FrameName, EverythingElseIsTakenLiterally) {
    struct Case {
        const char* pattern;
        const char* expected;
    } cases[] = {
        {"Shot.png", "Shot.png"},     {"%s-%n-%p.jpg", "%s-%n-%p.jpg"},
        {"%d-%d.jpg", "3-%d.jpg"},    {"%%d.jpg", "%d.jpg"},
        {"%ld.jpg", "%ld.jpg"},       {"%999d.jpg", "%999d.jpg"},
        {"%.999d.jpg", "%.999d.jpg"}, {"100%", "100%"},
        {"%s%03d", "%s003"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        // Only the first integer conversion is filled ("%d-%d.jpg" gives "3-%d.jpg"). Length
        // modifiers, three-digit widths or precisions and a lone trailing % stay as written, and
        // %% becomes %.
        EXPECT_EQ(FormatFrameNumber(c.pattern, 3), c.expected);
    }
}

TEST(FrameName, FolderGetsOneSeparatorAndIsNeverAPattern) {
    struct Case {
        const char* folder;
        int number;
        const char* expected;
    } cases[] = {
        {"/tmp/captures", 0, "/tmp/captures/Frame-0000.jpg"},
        {"/tmp/captures", 1, "/tmp/captures/Frame-0001.jpg"},
        {"/home/ana/", 0, "/home/ana/Frame-0000.jpg"},
        {"", 0, "/Frame-0000.jpg"},
        {"/tmp/100%d%s", 12345, "/tmp/100%d%s/Frame-12345.jpg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        // The folder is copied verbatim even when it holds % signs, a trailing slash is not
        // doubled, and an empty folder still gets the separator.
        EXPECT_EQ(FrameFileName(c.folder, "Frame-%04d.jpg", c.number), c.expected);
    }
}

// The type's extension replaces a plain extension and is appended to anything else, so that the
// number conversion and folders with dots in their names survive.
TEST(FrameName, PatternWithExtensionKeepsTheNumber) {
    const struct {
        const char* pattern;
        const char* extension;
        const char* expected;
    } cases[] = {
        {"Frame-%04d.jpg", ".png", "Frame-%04d.png"},
        {"Frame-%04d.JPEG", ".bmp", "Frame-%04d.bmp"},
        {"a.b.c", ".jpg", "a.b.jpg"},
        {"Frame.%04d", ".png", "Frame.%04d.png"},
        {"shot", ".bmp", "shot.bmp"},
        {"my.pics/shot%d", ".png", "my.pics/shot%d.png"},
        {"100%%.raw", ".png", "100%%.png"},
        {"x.%%", ".jpg", "x.%%.jpg"},
        {"Frame-%04d.", ".png", "Frame-%04d.png"},
    };
    // Only a last extension free of % and slashes is replaced, so "a.b.c" keeps "a.b", while
    // "Frame.%04d" and "my.pics/shot%d" get the extension appended.
    for (const auto& c : cases)
        EXPECT_EQ(PatternWithExtension(c.pattern, c.extension), c.expected) << c.pattern;
}

} // namespace
