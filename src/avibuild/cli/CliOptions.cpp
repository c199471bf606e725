#include "avibuild/cli/CliOptions.h"

#include <charconv>
#include <string_view>

#include "avibuild/ListFileLines.h"
#include "avibuild/TimingList.h"
#include "imagefile/EscapedName.h"

namespace {

// A whole decimal number within [low, high]; nothing else is accepted on a command line.
bool ReadBoundedInt(std::string_view text, int low, int high, int& value) {
    int parsed = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    if (ec != std::errc() || end != text.data() + text.size() || parsed < low || parsed > high)
        return false;
    value = parsed;
    return true;
}

bool KnownCodec(const std::string& name) {
    for (const CompressorInfo& info : KnownCompressors()) {
        if (info.name == name)
            return true;
    }
    return false;
}

std::string Lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

} // namespace

std::string CliUsage() {
    return "Usage: tessaplume-build [options] INPUT...\n"
           "Builds an AVI video from pictures (BMP, JPEG, PNG) and list files.\n"
           "Each INPUT, in order, is a list file (.txt or .lst, whose lines are added as they\n"
           "are) or a picture (added as one line).\n"
           "\n"
           "  -o, --output FILE     the AVI file to write (default Tessaplume.avi)\n"
           "  -r, --rate N          frames per second, 1 to 30 (default 3)\n"
           "  -c, --codec NAME      compressor (default raw); see --list-codecs\n"
           "  -q, --quality N       compression quality, 0 to 100\n"
           "  -k, --keyint N        a key frame at least every N frames\n"
           "      --data-rate KBPS  target data rate in kilobits per second\n"
           "      --timing FILE     a recording's timing file: its frames, each repeated so that\n"
           "                        the video plays them at their recorded times\n"
           "      --strict          stop at a missing picture instead of skipping it\n"
           "      --print-frames    print \"frame N\" on standard output after each frame written\n"
           "      --print-list      print the frame list (with the timing files' lines) and stop\n"
           "      --list-codecs     print the compressors and whether they work here\n"
           "      --list-transitions  print the transition effect names\n"
           "  -h, --help            print this help\n"
           "      --version         print the version\n"
           "\n"
           "Exit status: 0 when the video was built, 1 when the build ended on an error,\n"
           "2 for bad usage.\n";
}

bool ParseCliOptions(int argc, const char* const* argv, CliOptions& options, std::string& error) {
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            options.inputs.push_back(arg);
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
        if (name == "-o" || name == "--output") {
            if (!takeValue())
                return false;
            if (value.empty())
                return badValue("a file name");
            options.output = value;
        } else if (name == "-r" || name == "--rate") {
            if (!takeValue())
                return false;
            if (!ReadBoundedInt(value, 1, 30, options.frameRate))
                return badValue("1 to 30");
        } else if (name == "-c" || name == "--codec") {
            if (!takeValue())
                return false;
            if (!KnownCodec(value))
                return badValue("see --list-codecs");
            options.compression.codec = value;
        } else if (name == "-q" || name == "--quality") {
            if (!takeValue())
                return false;
            if (!ReadBoundedInt(value, 0, 100, options.compression.quality))
                return badValue("0 to 100");
        } else if (name == "-k" || name == "--keyint") {
            if (!takeValue())
                return false;
            if (!ReadBoundedInt(value, 0, 1000000, options.compression.keyInterval))
                return badValue("0 or more");
        } else if (name == "--timing") {
            if (!takeValue())
                return false;
            if (value.empty())
                return badValue("a file name");
            options.timings.push_back(CliTiming{options.inputs.size(), value});
        } else if (name == "--data-rate") {
            if (!takeValue())
                return false;
            if (!ReadBoundedInt(value, 0, 10000000, options.compression.dataRateKbps))
                return badValue("kilobits per second");
        } else if (inlineValue) {
            error = "option " + name + " takes no value";
            return false;
        } else if (name == "--strict") {
            options.strict = true;
        } else if (name == "--print-frames") {
            options.printFrames = true;
        } else if (name == "--print-list") {
            options.printList = true;
        } else if (name == "--list-codecs") {
            options.listCodecs = true;
        } else if (name == "--list-transitions") {
            options.listTransitions = true;
        } else if (name == "-h" || name == "--help") {
            options.help = true;
        } else if (name == "--version") {
            options.version = true;
        } else {
            error = "unknown option " + name;
            return false;
        }
    }
    if (options.inputs.empty() && options.timings.empty() && !options.help && !options.version &&
        !options.listCodecs && !options.listTransitions) {
        error = "no input given";
        return false;
    }
    return true;
}

bool IsListFile(const std::string& path) {
    const std::size_t dot = path.rfind('.');
    if (dot == std::string::npos || path.find('/', dot) != std::string::npos)
        return false;
    const std::string extension = Lower(path.substr(dot));
    return extension == ".txt" || extension == ".lst";
}

bool CollectListLines(const std::vector<std::string>& inputs, std::vector<std::string>& lines,
                      std::string& error) {
    for (const std::string& input : inputs) {
        if (!IsListFile(input)) {
            lines.push_back(input);
            continue;
        }
        std::string reason;
        if (!ReadListFileLines(input, lines, reason)) {
            error = "cannot read list file '" + EscapedName(input) + "': " + reason;
            return false;
        }
    }
    return true;
}

bool CollectFrameList(const CliOptions& options, std::vector<std::string>& lines, std::string& error) {
    auto addTimings = [&](std::size_t position) {
        for (const CliTiming& timing : options.timings) {
            if (timing.position != position)
                continue;
            TimingRecord record;
            if (!ReadTimingFile(timing.file, record, error))
                return false;
            for (std::string& line : TimingListLines(record, options.frameRate))
                lines.push_back(std::move(line));
        }
        return true;
    };
    for (std::size_t i = 0; i < options.inputs.size(); ++i) {
        if (!addTimings(i) || !CollectListLines({options.inputs[i]}, lines, error))
            return false;
    }
    return addTimings(options.inputs.size());
}
