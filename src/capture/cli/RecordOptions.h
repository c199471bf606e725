#pragma once
// The command line of tessaplume-record:
//
//   tessaplume-record [options] FOLDER
//   tessaplume-record [options] -o FILE.mp4|.webm|.mkv|.gif|.avi
//
// Records one area of the screen into numbered picture files in FOLDER, with a timing file
// beside them, or into one video file with the frames' real times, until a limit is reached or
// it is interrupted.

#include <cstdint>
#include <string>

#include "base/Result.h"
#include "capture/CaptureRect.h"
#include "capture/GrabSourceFactory.h"

struct RecordOptions {
    std::string folder;    // with -o, the clip's folder
    std::string clip;      // -o: the video file; empty for picture files
    bool haveArea = false; // without -g the whole screen is recorded
    CaptureRect area;
    int fileType = 1; // SaveFileType: 0 BMP, 1 JPEG, 2 PNG
    int quality = 75;
    std::string pattern = "Frame-%04d.jpg";
    int counter = 0;
    int delayMs = 200;
    bool dropUnchanged = true;
    std::int64_t durationMs = 0; // 0: no time limit
    std::int64_t frameLimit = 0; // 0: no frame limit
    bool pointer = false;
    CaptureBackend backend = CaptureBackend::Automatic;
    // Where the portal's restore token is kept between runs (see RestoreTokenFile.h); without
    // --restore-token, DefaultRestoreTokenPath(). Empty: none is kept.
    std::string restoreTokenFile;
    bool verbose = false;
    bool help = false;
    bool version = false;
};

// Reads argv[1..argc-1]. For bad usage, the error is a one-line reason.
Result<RecordOptions> ParseRecordOptions(int argc, const char* const* argv);

// "WxH+X+Y" (X and Y may carry a sign: "+-10") or "WxH" at 0, 0; width and height above 0.
bool ParseGeometry(const std::string& text, CaptureRect& rect);

// Why a file name pattern cannot be recorded with (a "/", a line break, a ".timing" ending), or
// null when it can. A pattern without a number is refused by the option itself.
const char* PatternRefusal(const std::string& pattern);

// Refuses an area whose 32-bit picture is larger than a grab may be (GrabSizeAllowed), naming
// the limit.
Result<void> CheckGrabArea(const CaptureRect& area);

// The --help text.
std::string RecordUsage();
