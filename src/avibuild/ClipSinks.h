#pragma once
// The video files a recording can become straight away, by the name's ending, and the writer
// (FrameSink) for each: what tessaplume-record -o and the desktop program's "Export recording"
// make their clips with.
//
//   .mp4  .webm  .mkv  .gif   containers that keep a time for each frame
//   .avi                      one frame per period (tessaplume-record -o only)

#include <memory>
#include <span>
#include <string>

#include "avibuild/FrameSink.h"
#include "base/Result.h"

struct ClipFormat {
    const char* name;      // "MP4", as a person reads it
    const char* extension; // ".mp4", lower case with its dot
};

// The formats "Export recording" offers, in its order: MP4, WebM, MKV, GIF.
std::span<const ClipFormat> ClipFormats();

// True when `path` ends in .mp4, .webm, .mkv, .gif or .avi (any case) and more comes before it.
bool IsClipName(const std::string& path);

// What the clip's writer is told besides its name.
struct ClipRequest {
    int quality = 75;  // 0 (smallest) to 100 (best), where the format takes one
    int maxWidth = 0;  // frames wider than this are scaled down by the writer that can; 0 none
    bool live = false; // frames come straight from the screen: encoders set for speed, no delay
};

// The writer for the ending of `path`, made but not opened. An Error of kind InvalidArgument names
// a name of no clip format, or a format this build cannot write.
Result<std::unique_ptr<FrameSink>> MakeClipSink(const std::string& path, const ClipRequest& request);
