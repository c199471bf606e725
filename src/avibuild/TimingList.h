#pragma once
// Turns a recording's timing file (its format is described in capture/TimingLog.h) into picture
// lines with repeat counts, so that a video at a fixed frame rate shows every frame from the
// moment it was grabbed until the next one.
//
// Frame i is shown from video frame b(i) = round(t(i) x rate / 1000) (b(0) = 0) up to the next
// frame's start; the video ends at E = round(end x rate / 1000), and lasts at least one frame.
// Counting from the rounded times themselves, instead of rounding each frame's own length, keeps
// every frame within half a frame period of its real time however long the recording runs, and
// the video's end within half a period of the recording's. A frame whose period is taken by the
// frame after it (both fall into the same video frame) is left out, and so is a last frame that
// falls into the video frame of the end. Without an end line (a killed recording) the last frame
// lasts one video frame.
//
// The times of a timing file never go back: the recorder writes the frames in the order they
// were grabbed and the end line last. A file whose times do has been damaged or edited, and is
// refused with the line, rather than guessing which of its times is wrong.

#include <cstdint>
#include <string>
#include <vector>

#include "base/Result.h"

struct TimedFrame {
    std::int64_t milliseconds = 0;
    std::string path; // as the timing file names it, completed with the file's folder
};

struct TimingRecord {
    std::vector<TimedFrame> frames;
    bool hasEnd = false; // false for the file of a recording that was killed
    std::int64_t endMilliseconds = 0;
};

// Reads a timing file, with the limits of list files (ListFileLines.h): a line longer than 1 MiB
// is refused. The error names the file, and the line where one is at fault, when it cannot be
// read or is not a timing file.
Result<TimingRecord> ReadTimingFile(const std::string& path);

// Takes the frames whose picture is missing (or cannot be read) out of `record`, so that the
// frame before each of them holds the screen for its time. Skipping a missing picture's repeat
// count instead would move every later frame early by its length. A missing first frame's time
// goes to the next picture. Returns their paths, in order.
std::vector<std::string> DropMissingFrames(TimingRecord& record);

// The message for the pictures DropMissingFrames took out: how many, and which (the first ten).
std::string MissingFramesText(const std::vector<std::string>& missing);

// The picture lines "path*count" for `framesPerSecond`.
std::vector<std::string> TimingListLines(const TimingRecord& record, int framesPerSecond);

// The time base of a video whose container keeps a time for each frame (MP4, WebM, MKV): its
// frames need not fall on a grid of 1/rate s, so a recording's frames are placed at their
// recorded milliseconds exactly, and none is left out for sharing a video frame with the next.
// The period is the longest that divides both a millisecond and the list's frame
// (1 / framesPerSecond s), so that the other lines of the list, whose lengths are counted in
// frames, keep their lengths exactly too:
//
//   rate 10, 20, 25:  1000 periods a second, 100, 50, 40 a frame
//   rate 3, 30:       3000 periods a second, 1000, 100 a frame
//   rate 7:           7000 periods a second, 1000 a frame (29 000 at rate 29, the finest)
//
// A frame's start is an int of periods: a video at rate 29 can last 20 hours, at rate 3 eight days.
struct FinePeriods {
    int periodsPerSecond = 0;
    int periodsPerFrame = 0;
};
FinePeriods FinePeriodsFor(int framesPerSecond);
