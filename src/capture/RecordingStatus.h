#pragma once
// The progress line of a running recording, the same in the desktop program's status bar and
// on tessaplume-record's terminal.

#include <cstdint>
#include <string>

#include "capture/FreeSpace.h"

struct RecordingProgress {
    std::int64_t milliseconds = 0; // since the recording started
    std::uint64_t written = 0;     // frames wholly on disk
    std::uint64_t unchanged = 0;   // grabs left out as equal to the last frame
    FreeSpace space;               // of the output folder's disk; a low one is mentioned
    std::uint64_t failed = 0;      // frames that could not be written
};

// "Recording 0:01:23 - 42 frames written, 318 left out as unchanged", with ", 2 could not be
// written" when frames failed, followed by " - only 312 MB left on the disk" when the disk runs
// low.
std::string RecordingStatusText(const RecordingProgress& progress);
