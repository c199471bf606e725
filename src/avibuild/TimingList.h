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
// frames are not made to fall on a grid of 1/rate s, so a recording's frames are placed at
// periods of 1/periodsPerSecond s, about a millisecond, each within half a millisecond of its
// recorded time, and none is left out for sharing a video frame with the next. The period is a
// whole fraction of the list's frame (periodsPerFrame of them), so that the other lines of the
// list, whose lengths are counted in frames of `framesPerSecond`, keep their lengths exactly:
//
//   rate 3:   1002 periods a second, 334 a frame      rate 10:  1000 a second, 100 a frame
//   rate 30:  1020 periods a second,  34 a frame      rate 1:   1000 a second, 1000 a frame
struct FinePeriods {
    int periodsPerSecond = 0;
    int periodsPerFrame = 0;
};
FinePeriods FinePeriodsFor(int framesPerSecond);
