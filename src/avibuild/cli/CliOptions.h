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

struct CliOptions {
    std::vector<std::string> inputs;
    std::string output = "Tessaplume.avi";
    int frameRate = 3;
    CompressionOptions compression; // codec "raw" unless -c says otherwise
    bool strict = false;            // a missing picture aborts instead of being skipped
    bool printFrames = false;       // "frame N" on standard output after every frame written
    bool listCodecs = false;
    bool listTransitions = false;
    bool help = false;
    bool version = false;
};

// Reads argv[1..argc-1]. False with a one-line reason in `error` for bad usage.
bool ParseCliOptions(int argc, const char* const* argv, CliOptions& options, std::string& error);

// The --help text.
std::string CliUsage();

// True for a path whose extension is ".txt" or ".lst" (any case).
bool IsListFile(const std::string& path);

// The frame list the inputs give: a list file's lines (without their line ends; a "\r" before
// the "\n" is a line end too), any other input as one line. False with the reason in `error`
// when a list file cannot be read.
bool CollectListLines(const std::vector<std::string>& inputs, std::vector<std::string>& lines,
                      std::string& error);
