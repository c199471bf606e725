#pragma once
// The command line of tessaplume-build:
//
//   tessaplume-build [options] INPUT...
//
// Each INPUT, in order, is a list file (".txt" or ".lst", any case: its lines are added
// unchanged) or any other path (added as one picture line).

#include <string>
#include <vector>

#include "avibuild/Compressor.h"
#include "avibuild/TimingList.h"
#include "base/Result.h"

// A recording's timing file given with --timing; its picture lines go before inputs[position].
struct CliTiming {
    std::size_t position = 0;
    std::string file;
    bool operator==(const CliTiming&) const = default;
};

struct CliOptions {
    std::vector<std::string> inputs;
    std::vector<CliTiming> timings;
    std::string output = "Tessaplume.avi";
    int frameRate = 3;
    CompressionOptions compression; // codec "raw" unless -c says otherwise
    bool codecGiven = false;        // -c was given; otherwise the output's container chooses
    bool qualityGiven = false;      // -q was given; a GIF otherwise keeps its own default quality
    int gifColors = 256;            // --gif-colors: entries of a GIF frame's colour table, 2 to 256
    int maxWidth = 0;               // --max-width: a GIF's widest frame, 0 for the frames' own
    bool strict = false;            // a missing picture aborts instead of being skipped
    bool fullDecode = false;        // JPEG pictures are decoded in full even when shrunk
    bool printFrames = false;       // "frame N" on standard output after every frame written
    bool printList = false;         // print the frame list instead of building
    bool listCodecs = false;
    bool listTransitions = false;
    bool help = false;
    bool version = false;
};

// Reads argv[1..argc-1]. For bad usage, the error is a one-line reason.
Result<CliOptions> ParseCliOptions(int argc, const char* const* argv);

// The --help text.
std::string CliUsage();

// True for a path whose extension is ".txt" or ".lst" (any case).
bool IsListFile(const std::string& path);

// The frame list the inputs give: a list file's lines (without their line ends; a "\r" before
// the "\n" is a line end too), any other input as one line. The error says which list file
// cannot be read or holds a line longer than 1 MiB.
Result<std::vector<std::string>> CollectListLines(const std::vector<std::string>& inputs);

// The frame rate the build runs at, and how many of its periods one frame of the list lasts
// (BuildSettings::commandFramePeriods): -r and 1, except for an output that keeps a time for each
// frame (MP4, WebM, MKV) built with timing files, which runs at FinePeriodsFor(-r) so that the
// recorded times are kept to the millisecond.
FinePeriods BuildPeriods(const CliOptions& options);

// The whole frame list: the inputs' lines, with the picture lines of each timing file (for the
// frame rate chosen) where it stood among them. A timing file's frame whose picture is missing
// gives its time to the frame before it; at BuildPeriods other than 1 per frame, the timing files'
// lines are made at the fine rate and the repeat counts of every other picture line are scaled
// to it; `warnings` (when given) receives one line a timing file
// that has such frames, naming them. The error says which list or timing file cannot be read.
Result<std::vector<std::string>> CollectFrameList(const CliOptions& options,
                                                  std::vector<std::string>* warnings = nullptr);
