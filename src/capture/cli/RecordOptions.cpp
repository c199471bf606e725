#include "capture/cli/RecordOptions.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string_view>
#include <vector>

#include "capture/FrameName.h"
#include "capture/FrameWriters.h"

namespace {

// A whole decimal number within [low, high]; nothing else is accepted on a command line.
template <typename T> bool ReadBounded(std::string_view text, T low, T high, T& value) {
    T parsed = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || parsed < low ||
        parsed > high)
        return false;
    value = parsed;
    return true;
}

// Seconds with an optional fraction ("2", "0.5", "1.25"), above 0 and at most a year, in
// milliseconds.
bool ReadSeconds(const std::string& text, std::int64_t& milliseconds) {
    double seconds = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || !std::isfinite(seconds) ||
        seconds <= 0 || seconds > 366.0 * 86400)
        return false;
    milliseconds = std::max<std::int64_t>(std::llround(seconds * 1000), 1);
    return true;
}

struct FileTypeName {
    const char* name;
    int type;
    const char* extension;
};
constexpr FileTypeName kFileTypes[] = {
    {"bmp", 0, "bmp"},
    {"jpeg", 1, "jpg"},
    {"jpg", 1, "jpg"},
    {"png", 2, "png"},
};

} // namespace

bool ParseGeometry(const std::string& text, CaptureRect& rect) {
    const std::size_t x = text.find('x');
    if (x == std::string::npos)
        return false;
    const std::size_t plus = text.find('+', x);
    int w = 0, h = 0, left = 0, top = 0;
    if (!ReadBounded<int>(std::string_view(text).substr(0, x), 1, 32767, w))
        return false;
    const std::string_view height =
        std::string_view(text).substr(x + 1, plus == std::string::npos ? std::string::npos : plus - x - 1);
    if (!ReadBounded<int>(height, 1, 32767, h))
        return false;
    if (plus != std::string::npos) {
        const std::size_t second = text.find('+', plus + 1);
        if (second == std::string::npos)
            return false;
        const std::string_view xs = std::string_view(text).substr(plus + 1, second - plus - 1);
        const std::string_view ys = std::string_view(text).substr(second + 1);
        if (!ReadBounded<int>(xs, -1000000, 1000000, left) || !ReadBounded<int>(ys, -1000000, 1000000, top))
            return false;
    }
    rect = CaptureRect{left, top, left + w, top + h};
    return true;
}

std::string RecordUsage() {
    return "Usage: tessaplume-record [options] FOLDER\n"
           "Records an area of the screen into numbered picture files in FOLDER, with a timing\n"
           "file beside them, until a limit is reached or Ctrl+C.\n"
           "\n"
           "  -g, --geometry WxH+X+Y  the screen area (default: the whole screen)\n"
           "  -t, --type TYPE         bmp, jpeg or png (default: the pattern's extension, else jpeg)\n"
           "  -q, --quality N         JPEG quality, 0 to 100 (default 75)\n"
           "  -p, --pattern TEXT      file name pattern with one number conversion\n"
           "                          (default Frame-%04d and the type's extension)\n"
           "  -c, --counter N         the first frame's number (default 0)\n"
           "  -d, --delay MS          milliseconds between grabs (default 200)\n"
           "      --keep-unchanged    write every grab, also when the area did not change\n"
           "      --drop-unchanged    leave out grabs equal to the last frame (the default)\n"
           "  -D, --duration SECONDS  stop after this time (fractions allowed)\n"
           "  -n, --frames N          stop after N frames written\n"
           "      --pointer           draw the mouse pointer into the frames\n"
           "      --backend NAME      auto, x11, portal or wlr (default auto)\n"
           "  -v, --verbose           print the name of every frame saved\n"
           "  -h, --help              print this help\n"
           "      --version           print the version\n"
           "\n"
           "Existing files are never overwritten: the counter moves on to the next free name.\n"
           "Exit status: 0 when the recording ended at its limit, 1 when it ended on an error,\n"
           "2 for bad usage, 130 after Ctrl+C, 143 after SIGTERM and 129 after SIGHUP (the frames\n"
           "are complete).\n";
}

bool ParseRecordOptions(int argc, const char* const* argv, RecordOptions& options, std::string& error) {
    bool optionsEnded = false;
    bool typeGiven = false;
    bool patternGiven = false;
    std::string backend = "auto";
    std::vector<std::string> operands;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            operands.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        // "--name=value" gives its value inline; otherwise the value is the next argument.
        std::string name = arg;
        std::string value;
        bool inlineValue = false;
        if (arg.rfind("--", 0) == 0) {
            const std::size_t equals = arg.find('=');
            if (equals != std::string::npos) {
                name = arg.substr(0, equals);
                value = arg.substr(equals + 1);
                inlineValue = true;
            }
        }
        auto takeValue = [&]() -> bool {
            if (inlineValue)
                return true;
            if (i + 1 >= argc) {
                error = "option " + name + " needs a value";
                return false;
            }
            value = argv[++i];
            return true;
        };
        auto badValue = [&](const char* what) {
            error = "invalid value '" + value + "' for " + name + " (" + what + ")";
            return false;
        };
        const bool takesValue = name == "-g" || name == "--geometry" || name == "-t" || name == "--type" ||
                                name == "-q" || name == "--quality" || name == "-p" || name == "--pattern" ||
                                name == "-c" || name == "--counter" || name == "-d" || name == "--delay" ||
                                name == "-D" || name == "--duration" || name == "-n" || name == "--frames" ||
                                name == "--backend";
        if (takesValue && !takeValue())
            return false;
        if (!takesValue && inlineValue) {
            error = "option " + name + " takes no value";
            return false;
        }
        if (name == "-g" || name == "--geometry") {
            if (!ParseGeometry(value, options.area))
                return badValue("WxH+X+Y");
            options.haveArea = true;
        } else if (name == "-t" || name == "--type") {
            bool known = false;
            for (const FileTypeName& t : kFileTypes) {
                if (value == t.name) {
                    options.fileType = t.type;
                    known = true;
                }
            }
            if (!known)
                return badValue("bmp, jpeg or png");
            typeGiven = true;
        } else if (name == "-q" || name == "--quality") {
            if (!ReadBounded(value, 0, 100, options.quality))
                return badValue("0 to 100");
        } else if (name == "-p" || name == "--pattern") {
            if (!PatternHasNumber(value))
                return badValue("it needs a number conversion such as %04d");
            options.pattern = value;
            patternGiven = true;
        } else if (name == "-c" || name == "--counter") {
            if (!ReadBounded(value, 0, 2147483647, options.counter))
                return badValue("0 or more");
        } else if (name == "-d" || name == "--delay") {
            if (!ReadBounded(value, 0, 3600000, options.delayMs))
                return badValue("0 to 3600000 milliseconds");
        } else if (name == "-D" || name == "--duration") {
            if (!ReadSeconds(value, options.durationMs))
                return badValue("seconds above 0");
        } else if (name == "-n" || name == "--frames") {
            if (!ReadBounded<std::int64_t>(value, 1, INT64_MAX, options.frameLimit))
                return badValue("1 or more");
        } else if (name == "--backend") {
            if (value != "auto" && value != "x11" && value != "portal" && value != "wlr")
                return badValue("auto, x11, portal or wlr");
            options.backend = CaptureBackendFromName(value);
        } else if (name == "--keep-unchanged") {
            options.dropUnchanged = false;
        } else if (name == "--drop-unchanged") {
            options.dropUnchanged = true;
        } else if (name == "--pointer") {
            options.pointer = true;
        } else if (name == "-v" || name == "--verbose") {
            options.verbose = true;
        } else if (name == "-h" || name == "--help") {
            options.help = true;
        } else if (name == "--version") {
            options.version = true;
        } else {
            error = "unknown option " + name;
            return false;
        }
    }
    if (options.help || options.version)
        return true;
    if (operands.size() != 1) {
        error = operands.empty() ? "no output folder given" : "only one output folder may be given";
        return false;
    }
    options.folder = operands[0];
    // The type and the pattern's extension agree unless both were given.
    if (typeGiven && !patternGiven) {
        for (const FileTypeName& t : kFileTypes)
            if (t.type == options.fileType)
                options.pattern = std::string("Frame-%04d.") + t.extension;
    } else if (patternGiven && !typeGiven) {
        const int type = FrameTypeForPath(options.pattern);
        options.fileType = type >= 0 ? type : 1;
    }
    return true;
}
