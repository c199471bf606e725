#include "avibuild/cli/CliOptions.h"

#include "avibuild/ListFileLines.h"
#include "avibuild/TimingList.h"
#include "cli/CommandLine.h"
#include "imagefile/EscapedName.h"

namespace {

bool KnownCodec(const std::string& name) {
    for (const CompressorInfo& info : KnownCompressors()) {
        if (info.name == name)
            return true;
    }
    return false;
}

bool SetName(std::string& target, const std::string& value) {
    if (value.empty())
        return false;
    target = value;
    return true;
}

bool Set(bool& flag) {
    flag = true;
    return true;
}

// The options of tessaplume-build, each with what it sets in `o`.
std::vector<CommandOption> OptionTable(CliOptions& o) {
    using V = const std::string&;
    CompressionOptions& c = o.compression;
    return {
        {"-o", "--output", "a file name", [&o](V v) { return SetName(o.output, v); }},
        {"-r", "--rate", "1 to 30", [&o](V v) { return ReadBoundedNumber(v, 1, 30, o.frameRate); }},
        {"-c", "--codec", "see --list-codecs", [&c](V v) { return KnownCodec(v) && SetName(c.codec, v); }},
        {"-q", "--quality", "0 to 100", [&c](V v) { return ReadBoundedNumber(v, 0, 100, c.quality); }},
        {"-k", "--keyint", "0 or more",
         [&c](V v) { return ReadBoundedNumber(v, 0, 1000000, c.keyInterval); }},
        // The timing file's lines go before the input that follows it.
        {nullptr, "--timing", "a file name",
         [&o](V v) {
             if (v.empty())
                 return false;
             o.timings.push_back(CliTiming{o.inputs.size(), v});
             return true;
         }},
        {nullptr, "--data-rate", "kilobits per second",
         [&c](V v) { return ReadBoundedNumber(v, 0, 10000000, c.dataRateKbps); }},
        {nullptr, "--strict", nullptr, [&o](V) { return Set(o.strict); }},
        {nullptr, "--full-decode", nullptr, [&o](V) { return Set(o.fullDecode); }},
        {nullptr, "--print-frames", nullptr, [&o](V) { return Set(o.printFrames); }},
        {nullptr, "--print-list", nullptr, [&o](V) { return Set(o.printList); }},
        {nullptr, "--list-codecs", nullptr, [&o](V) { return Set(o.listCodecs); }},
        {nullptr, "--list-transitions", nullptr, [&o](V) { return Set(o.listTransitions); }},
        {"-h", "--help", nullptr, [&o](V) { return Set(o.help); }},
        {nullptr, "--version", nullptr, [&o](V) { return Set(o.version); }},
    };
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
           "      --full-decode     decode JPEG pictures in full even when they are shrunk\n"
           "                        (slower; frames exactly as from the full-size picture)\n"
           "      --print-frames    print \"frame N\" on standard output after each frame written\n"
           "      --print-list      print the frame list (with the timing files' lines) and stop\n"
           "      --list-codecs     print the compressors, whether they work here and their pixel\n"
           "                        formats; with inputs, for the first frame of their list\n"
           "      --list-transitions  print the transition effect names\n"
           "  -h, --help            print this help\n"
           "      --version         print the version\n"
           "\n"
           "Exit status: 0 when the video was built, 1 when the build ended on an error,\n"
           "2 for bad usage.\n";
}

Result<CliOptions> ParseCliOptions(int argc, const char* const* argv) {
    CliOptions options;
    const std::vector<CommandOption> table = OptionTable(options);
    const Result<void> scanned = ScanCommandLine(
        argc, argv, table, [&options](const std::string& input) { options.inputs.push_back(input); });
    if (!scanned)
        return scanned.error();
    const bool somethingToDo = !options.inputs.empty() || !options.timings.empty() || options.help ||
                               options.version || options.listCodecs || options.listTransitions;
    if (!somethingToDo)
        return Error{"no input given"};
    return options;
}

bool IsListFile(const std::string& path) {
    const std::size_t dot = path.rfind('.');
    if (dot == std::string::npos || path.find('/', dot) != std::string::npos)
        return false;
    const std::string extension = Lower(path.substr(dot));
    return extension == ".txt" || extension == ".lst";
}

Result<std::vector<std::string>> CollectListLines(const std::vector<std::string>& inputs) {
    std::vector<std::string> lines;
    for (const std::string& input : inputs) {
        if (!IsListFile(input)) {
            lines.push_back(input);
            continue;
        }
        Result<std::vector<std::string>> read = ReadListFileLines(input);
        if (!read)
            return Error{"cannot read list file '" + EscapedName(input) + "': " + read.error().message};
        lines.insert(lines.end(), std::make_move_iterator(read->begin()),
                     std::make_move_iterator(read->end()));
    }
    return lines;
}

Result<std::vector<std::string>> CollectFrameList(const CliOptions& options,
                                                  std::vector<std::string>* warnings) {
    std::vector<std::string> lines;
    // The picture lines of the timing files given before input `position`.
    auto addTimings = [&](std::size_t position) -> Result<void> {
        for (const CliTiming& timing : options.timings) {
            if (timing.position != position)
                continue;
            Result<TimingRecord> record = ReadTimingFile(timing.file);
            if (!record)
                return record.error();
            const std::vector<std::string> missing = DropMissingFrames(*record);
            if (warnings != nullptr && !missing.empty()) {
                warnings->push_back("timing file '" + EscapedName(timing.file) +
                                    "': " + EscapedName(MissingFramesText(missing)));
            }
            for (std::string& line : TimingListLines(*record, options.frameRate))
                lines.push_back(std::move(line));
        }
        return Success();
    };
    for (std::size_t i = 0; i < options.inputs.size(); ++i) {
        if (Result<void> added = addTimings(i); !added)
            return added.error();
        Result<std::vector<std::string>> listed = CollectListLines({options.inputs[i]});
        if (!listed)
            return listed.error();
        lines.insert(lines.end(), std::make_move_iterator(listed->begin()),
                     std::make_move_iterator(listed->end()));
    }
    if (Result<void> added = addTimings(options.inputs.size()); !added)
        return added.error();
    return lines;
}
