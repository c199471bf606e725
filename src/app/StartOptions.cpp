/*
 * Turns the arguments left after Qt's own into StartOptions, and builds the help and version
 * texts. AnswerWithoutDisplay looks only for --help and --version and skips everything else, so
 * main can answer before the application object exists.
 */
#include "app/StartOptions.h"

#include "app/VersionText.h"

bool ParseStartOptions(const std::vector<std::string>& arguments, StartOptions& options, std::string& error) {
    for (const std::string& argument : arguments) {
        if (argument == "--start-recording") {
            options.startRecording = true;
        } else if (argument == "--help" || argument == "-h") {
            options.help = true;
        } else if (argument == "--version") {
            options.version = true;
        } else {
            // The first unknown argument ends the scan, so later arguments are not read; the
            // caller prints this reason and the usage.
            error = "tessaplume: unknown argument '" + argument + "'";
            return false;
        }
    }
    return true;
}

const char* StartOptionsUsage() {
    return "Usage: tessaplume [--start-recording] [Qt options]\n"
           "       tessaplume --help | --version\n"
           "  --start-recording  start saving frames as soon as the window shows\n"
           "  -h, --help         print this help and exit\n"
           "  --version          print the version and exit\n";
}

std::string StartOptionsVersion() {
    std::string version;
    return "tessaplume " + BuildVersionText(version, ProgramFileVersion()) + "\n";
}

std::optional<std::string> AnswerWithoutDisplay(const std::vector<std::string>& arguments) {
    StartOptions options;
    for (const std::string& argument : arguments) {
        // Unlike ParseStartOptions, unknown arguments pass here, since Qt's own options are still
        // among them.
        options.help = options.help || argument == "--help" || argument == "-h";
        options.version = options.version || argument == "--version";
    }
    if (options.help)
        return std::string(StartOptionsUsage());
    if (options.version)
        return StartOptionsVersion();
    return std::nullopt;
}
