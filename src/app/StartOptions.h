#pragma once
// The desktop program's command line.

#include <string>
#include <vector>

struct StartOptions {
    bool startRecording = false; // --start-recording: record from the moment the window shows
    bool help = false;           // --help
};

// Reads the arguments after the program's name (Qt has taken its own by then). False, with the
// reason in `error`, for anything else.
bool ParseStartOptions(const std::vector<std::string>& arguments, StartOptions& options, std::string& error);

// The text that --help prints.
const char* StartOptionsUsage();
