#pragma once
// "Export recording": a recording's timing file (capture/TimingLog.h) becomes the frame list of
// one build into a clip, so that the clip keeps the recording's real timing. The build itself is
// the ordinary one (BuildEngine), which the desktop program runs with a progress bar and Stop.

#include <string>
#include <vector>

#include "base/Result.h"

// The frame rate of an export into a writer that keeps frame times: the list's repeat counts are
// milliseconds, so every frame starts at its recorded millisecond.
constexpr int kExportTimedRate = 1000;
// ... and into a writer of one frame per period.
constexpr int kExportFrameRate = 30;

struct RecordingExportPlan {
    std::vector<std::string> lines; // the build's frame list
    int frameRate = 0;
    int width = 0; // the clip's frame size
    int height = 0;
    std::vector<std::string> missing; // frames whose picture is gone; the one before lasts longer
};

// Reads `timingFile` and makes the build's list: for a writer that keeps frame times (at
// kExportTimedRate) or not (at kExportFrameRate), with frames scaled to at most `maxWidth` pixels
// wide, keeping their shape, at even sizes (0: as recorded). An Error names the timing file when
// it cannot be read or lists no frame whose picture can be read.
Result<RecordingExportPlan> PlanRecordingExport(const std::string& timingFile, bool keepsFrameTimes,
                                                int maxWidth);

// The clip's default name: the timing file's with `extension` (".mp4") in place of ".timing".
std::string ExportNameFor(const std::string& timingFile, const std::string& extension);
