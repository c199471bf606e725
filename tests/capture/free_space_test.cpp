// The room left on a recording's disk, and when it is worth a warning.

#include <gtest/gtest.h>

#include <filesystem>

#include "capture/FreeSpace.h"
#include "capture/RecordingStatus.h"

namespace {

// Decimal units, the same ones FormatBytes shows.
constexpr std::uint64_t MB = 1000ull * 1000, GB = 1000 * MB;

TEST(FreeSpace, LowBelowOnePerCentOrFiveHundredMegabytes) {
    const struct {
        FreeSpace space;
        bool low;
    } cases[] = {
        {{false, 0, 0}, false},             // unknown: no warning
        {{true, 400 * MB, 10 * GB}, true},  // under 500 MB
        {{true, 600 * MB, 10 * GB}, false}, // 6%, over 500 MB
        {{true, 600 * MB, 100 * GB}, true}, // over 500 MB but under 1%
        {{true, 1100 * MB, 100 * GB}, false},
        {{true, 499 * MB, 1 * GB}, true},
        {{true, 0, 0}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.space.freeBytes) + " of " + std::to_string(c.space.totalBytes));
        EXPECT_EQ(FreeSpaceLow(c.space), c.low);
    }
}

TEST(FreeSpace, AFolderNotMadeYetIsOnItsParentsDisk) {
    const std::filesystem::path parent = TESSAPLUME_BINARY_DIR;
    const FreeSpace there = QueryFreeSpace(parent.string());
    // The path does not exist yet, so the query is expected to measure the nearest existing parent
    // and report that parent's disk total.
    const FreeSpace below = QueryFreeSpace((parent / "not" / "made" / "yet").string());
    ASSERT_TRUE(there.known);
    ASSERT_TRUE(below.known);
    EXPECT_EQ(below.totalBytes, there.totalBytes);
    EXPECT_GT(there.totalBytes, 0u);
}

TEST(FreeSpace, SizesInDecimalUnits) {
    const struct {
        std::uint64_t bytes;
        const char* text;
    } cases[] = {{0, "0 bytes"},       {999, "999 bytes"},    {1500, "1.5 kB"},
                 {345 * MB, "345 MB"}, {1234 * MB, "1.2 GB"}, {2500 * GB, "2.5 TB"}};
    for (const auto& c : cases)
        EXPECT_EQ(FormatBytes(c.bytes), c.text);
}

TEST(RecordingStatus, ElapsedTimeCountsAndALowDisk) {
    const struct {
        RecordingProgress progress;
        const char* text;
    } cases[] = {
        {{0, 0, 0, {}}, "Recording 0:00:00 - 0 frames written, 0 left out as unchanged"},
        {{83999, 1, 318, {true, 20 * GB, 100 * GB}},
         "Recording 0:01:23 - 1 frame written, 318 left out as unchanged"},
        {{3723000, 42, 7, {true, 312 * MB, 100 * GB}},
         "Recording 1:02:03 - 42 frames written, 7 left out as unchanged - only 312 MB left on the disk"},
        {{5000, 3, 0, {true, 1 * MB, 100 * GB}, 2},
         "Recording 0:00:05 - 3 frames written, 0 left out as unchanged, 2 could not be written - only 1.0 MB "
         "left on the disk"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RecordingStatusText(c.progress), c.text);
}

} // namespace
