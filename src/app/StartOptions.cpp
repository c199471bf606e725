#include "app/StartOptions.h"

bool ParseStartOptions(const std::vector<std::string>& arguments, StartOptions& options, std::string& error) {
    for (const std::string& argument : arguments) {
        if (argument == "--start-recording") {
            options.startRecording = true;
        } else if (argument == "--help" || argument == "-h") {
            options.help = true;
        } else {
            error = "tessaplume: unknown argument '" + argument + "'";
            return false;
        }
    }
    return true;
}

const char* StartOptionsUsage() {
    return "Usage: tessaplume [--start-recording]\n"
           "  --start-recording  start saving frames as soon as the window shows\n";
}
