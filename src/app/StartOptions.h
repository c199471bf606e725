#pragma once
// The desktop program's command line.

#include <optional>
#include <string>
#include <vector>

struct StartOptions {
    bool startRecording = false; // --start-recording: record from the moment the window shows
    bool help = false;           // --help
    bool version = false;        // --version
};

// Reads the arguments after the program's name (Qt has taken its own by then). False, with the
// reason in `error`, for anything else.
bool ParseStartOptions(const std::vector<std::string>& arguments, StartOptions& options, std::string& error);

// The text that --help prints.
const char* StartOptionsUsage();

// The text that --version prints: the program's name and the version the About box shows.
std::string StartOptionsVersion();

// What the program prints for --help (-h) or --version when one of them is among all of its
// arguments (before Qt has seen them), so that it can answer before it opens a display; --help
// wins when both are there. Nullopt otherwise.
std::optional<std::string> AnswerWithoutDisplay(const std::vector<std::string>& arguments);
