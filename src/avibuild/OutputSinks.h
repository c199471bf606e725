#pragma once
// The writer an output name asks for: one table of file-name extensions (any case), each with
// the sink that writes that container.
//
//   .avi                  AviWriter, exactly as the Build AVI dialog has always written it
//   .mp4                  libavformat: H.264 (x264), 4:2:0, index at the front
//   .webm                 libavformat: VP9, 4:2:0
//   .mkv                  libavformat: any compressor of CodecTable (FFV1 for archives)
//   .gif                  GifSink: a palette per frame, only the changed rectangle of each frame
//   any other name        AVI, as every name was before the other containers came
//
// Every sink but the AVI one keeps a time for each frame (FrameSink::KeepsFrameTimes), so a
// recording's frames are stored once each at their recorded times.
//
// A compressor the container cannot hold (H.264 in WebM, Motion JPEG in MP4) is refused here,
// before anything is made, with an Error of kind InvalidArgument naming both; the command line
// answers it with exit status 2, as for any bad usage.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "avibuild/CompressionOptions.h"
#include "avibuild/GifOptions.h"
#include "base/Result.h"

class CompressionChooser;
class FrameSink;

struct ClipOptions {
    // The compressor and its settings, as -c, -q, -k and --data-rate give them. An empty codec
    // name takes the container's default (raw for AVI, h264 for MP4, vp9 for WebM, ffv1 for
    // MKV). For x264 and VP9 the quality 0..100 becomes a constant rate factor (see
    // LibavClipSink.h); a data rate, when given, replaces it.
    CompressionOptions compression{.codec = ""};

    // For .avi only: who picks the compressor when the stream is made (the Build AVI dialog's
    // compression dialog, or the command line's chooser). Null: `compression` as it is, through
    // a FixedCompressionChooser the sink owns; codec "raw" when it is empty.
    CompressionChooser* aviChooser = nullptr;

    // Told why the first frame was refused before anything was made (the compressor is missing
    // here, or does not open for the frame's size), for the sinks that decide that themselves;
    // the AVI writer tells its chooser instead.
    std::function<void(const std::string& why)> refused;

    // A recording straight from the screen (tessaplume-record -o): frames come at the screen's
    // pace and cannot wait, so the encoders are set for speed and no delay (LibavClipSink.h).
    bool live = false;

    // For .gif: colours, quality and the widest frame (--gif-colors, -q, --max-width).
    GifOptions gif;
};

// The extensions MakeOutputSink knows, lower case with their dot (".avi", ".mp4", ...), in
// table order: for help texts and file dialogs.
std::vector<std::string> OutputExtensions();

// The extension of the file name in `path` (from its last "." to the end), in lower case, with its
// dot; empty when the name has none. "/my.clips/a.MP4" gives ".mp4"; "/my.clips/a" nothing.
std::string OutputExtension(const std::string& path);

// True when MakeOutputSink would make a sink that keeps frame times for this output name (every
// known extension but .avi). A caller building from a timing file then makes its lines at a fine
// period (TimingList.h).
bool OutputKeepsFrameTimes(const std::string& path);

// The sink for `path`, chosen by its extension (any case). The sink is made, not opened: the
// build engine opens it. Errors of kind InvalidArgument, made before any file exists: an
// unknown compressor, or one the container cannot hold ("the WebM container cannot hold the
// H.264 (x264) compressor (h264); it holds vp9").
Result<std::unique_ptr<FrameSink>> MakeOutputSink(const std::string& path, const ClipOptions& options);
