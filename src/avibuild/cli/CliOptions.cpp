/*
 * Parses the tessaplume-build command line through a table of options whose handlers write into
 * one CliOptions, collecting every other argument as an input. The parsed options then drive the
 * frame list. BuildPeriods picks the time base, CollectListLines expands list files, and
 * CollectFrameList places each timing file's lines before the input it preceded. At a fine time
 * base, it also scales every other picture line's repeat count to that base.
 */
#include "avibuild/cli/CliOptions.h"

#include <algorithm>
#include <climits>

#include "avibuild/LibavClipSink.h"
#include "avibuild/ListFileLines.h"
#include "avibuild/ListLine.h"
#include "avibuild/OutputSinks.h"
#include "avibuild/TimingList.h"
#include "cli/CommandLine.h"
#include "imagefile/EscapedName.h"

namespace {

// The compressors of every container: those of AVI (CodecTable) and VP9. Whether the output's
// container holds the one given is decided with the output's name (OutputSinks.h).
bool KnownCodec(const std::string& name) {
    // A null lookup means the name is not a compressor at all; whether the output's container can
    // hold it is not checked here.
    return FindClipCodec(name) != nullptr;
}

// An empty value is refused and leaves the target unchanged.
bool SetName(std::string& target, const std::string& value) {
    if (value.empty())
        return false;
    target = value;
    return true;
}

// Returns true so that it can end a chain of && in a handler, marking that the option was given.
bool Set(bool& flag) {
    flag = true;
    return true;
}

// The options of tessaplume-build, each with what it sets in `o`.
std::vector<CommandOption> OptionTable(CliOptions& o) {
    using V = const std::string&;
    // The handlers keep references to `o` and its compression settings, so the table may only be
    // used while that CliOptions lives.
    CompressionOptions& c = o.compression;
    return {
        {"-o", "--output", "a file name", [&o](V v) { return SetName(o.output, v); }},
        {"-r", "--rate", "1 to 30", [&o](V v) { return ReadBoundedNumber(v, 1, 30, o.frameRate); }},
        {"-c", "--codec", "see --list-codecs",
         [&o, &c](V v) { return KnownCodec(v) && SetName(c.codec, v) && Set(o.codecGiven); }},
        {"-q", "--quality", "0 to 100",
         [&o, &c](V v) { return ReadBoundedNumber(v, 0, 100, c.quality) && Set(o.qualityGiven); }},
        {"-k", "--keyint", "0 or more",
         [&c](V v) { return ReadBoundedNumber(v, 0, 1000000, c.keyInterval); }},
        // The timing file's lines go before the input that follows it.
        {nullptr, "--timing", "a file name",
         [&o](V v) {
             // An empty file name is refused like an empty output name.
             if (v.empty())
                 return false;
             // The position is the number of inputs gathered when the option is handled, e.g.
             // "a.bmp --timing t.timing b.bmp" gives 1, so t's lines go before b.bmp.
             o.timings.push_back(CliTiming{o.inputs.size(), v});
             return true;
         }},
        {nullptr, "--data-rate", "kilobits per second",
         [&c](V v) { return ReadBoundedNumber(v, 0, 10000000, c.dataRateKbps); }},
        {nullptr, "--gif-colors", "2 to 256", [&o](V v) { return ReadBoundedNumber(v, 2, 256, o.gifColors); }},
        {nullptr, "--max-width", "1 or more",
         [&o](V v) { return ReadBoundedNumber(v, 1, 1000000, o.maxWidth); }},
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

// Only ASCII capitals are changed; every other byte stays as it is.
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
           "Builds a video from pictures (BMP, JPEG, PNG, MPO) and list files: AVI, or MP4, WebM,\n"
           "Matroska or GIF as the output's extension says (.mp4, .webm, .mkv, .gif; any other\n"
           "name is AVI).\n"
           "Each INPUT, in order, is a list file (.txt or .lst, whose lines are added as they\n"
           "are) or a picture (added as one line).\n"
           "\n"
           "  -o, --output FILE     the video to write (default Tessaplume.avi)\n"
           "  -r, --rate N          frames per second, 1 to 30 (default 3)\n"
           "  -c, --codec NAME      compressor; see --list-codecs. Default: raw for AVI, h264 for\n"
           "                        MP4, vp9 for WebM, ffv1 for MKV\n"
           "  -q, --quality N       compression quality, 0 to 100 (for h264 the constant rate\n"
           "                        factor 50 - 0.4 N, for vp9 63 - 0.51 N; for GIF how closely\n"
           "                        changed pixels follow the source, default 90)\n"
           "  -k, --keyint N        a key frame at least every N frames\n"
           "      --data-rate KBPS  target data rate in kilobits per second\n"
           "      --gif-colors N    colours of each GIF frame, 2 to 256 (default 256)\n"
           "      --max-width W     GIF: frames wider than W pixels are scaled down to it\n"
           "      --timing FILE     a recording's timing file: its frames at their recorded times\n"
           "                        (AVI: each repeated to the nearest frame of the rate; MP4,\n"
           "                        WebM, MKV, GIF: each once, at its millisecond)\n"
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
           "2 for bad usage (a compressor the output's container cannot hold among it).\n";
}

Result<CliOptions> ParseCliOptions(int argc, const char* const* argv) {
    CliOptions options;
    // The table is bound to this `options`, which is returned only after the scan is done with it.
    const std::vector<CommandOption> table = OptionTable(options);
    const Result<void> scanned = ScanCommandLine(
        argc, argv, table, [&options](const std::string& input) { options.inputs.push_back(input); });
    if (!scanned)
        return scanned.error();
    // Timing files alone are enough input, and so are the printing options; options such as -o
    // with nothing else are refused.
    const bool somethingToDo = !options.inputs.empty() || !options.timings.empty() || options.help ||
                               options.version || options.listCodecs || options.listTransitions;
    if (!somethingToDo)
        return Error{"no input given"};
    return options;
}

bool IsListFile(const std::string& path) {
    // A dot before the last slash is a folder's, so "dir.v2/pic" has no extension and is a
    // picture.
    const std::size_t dot = path.rfind('.');
    if (dot == std::string::npos || path.find('/', dot) != std::string::npos)
        return false;
    // The comparison ignores case, so "A.TXT" and "b.Lst" are list files.
    const std::string extension = Lower(path.substr(dot));
    return extension == ".txt" || extension == ".lst";
}

Result<std::vector<std::string>> CollectListLines(const std::vector<std::string>& inputs) {
    std::vector<std::string> lines;
    for (const std::string& input : inputs) {
        if (!IsListFile(input)) {
            // Any other input becomes one picture line exactly as given.
            lines.push_back(input);
            continue;
        }
        Result<std::vector<std::string>> read = ReadListFileLines(input);
        // The list file's name is escaped before it goes into the message.
        if (!read)
            return Error{"cannot read list file '" + EscapedName(input) + "': " + read.error().message};
        lines.insert(lines.end(), std::make_move_iterator(read->begin()),
                     std::make_move_iterator(read->end()));
    }
    return lines;
}

FinePeriods BuildPeriods(const CliOptions& options) {
    // Both are needed: with a timing file and an output that keeps frame times, -r 30 gives
    // FinePeriodsFor(30) = {3000, 100}; otherwise it gives {30, 1}.
    if (!options.timings.empty() && OutputKeepsFrameTimes(options.output))
        return FinePeriodsFor(options.frameRate);
    return FinePeriods{options.frameRate, 1};
}

namespace {

// The picture line lasting `factor` times as many periods; other lines as they are.
std::string ScaledLine(std::string line, int factor) {
    // At factor 1, or for a line that is not a picture line, the text is returned untouched.
    if (factor == 1 || ClassifyListLine(line) != ListLineKind::Picture)
        return line;
    const PictureLine picture = ParsePictureLine(line);
    // The product is taken in 64 bits and capped at INT_MAX, so a large repeat count cannot wrap
    // around.
    const std::int64_t periods = std::min<std::int64_t>(std::int64_t(picture.repeat) * factor, INT_MAX);
    return picture.name + "*" + std::to_string(periods);
}

} // namespace

Result<std::vector<std::string>> CollectFrameList(const CliOptions& options,
                                                  std::vector<std::string>* warnings) {
    const FinePeriods periods = BuildPeriods(options);
    std::vector<std::string> lines;
    // The picture lines of the timing files given before input `position`.
    auto addTimings = [&](std::size_t position) -> Result<void> {
        // Every timing file at this position is added, in the order given on the command line.
        for (const CliTiming& timing : options.timings) {
            if (timing.position != position)
                continue;
            Result<TimingRecord> record = ReadTimingFile(timing.file);
            if (!record)
                return record.error();
            // Missing frames are dropped before the lines are made, so the frame before each holds
            // its time.
            const std::vector<std::string> missing = DropMissingFrames(*record);
            // Without a warnings list the message is skipped, but the missing frames are still
            // dropped.
            if (warnings != nullptr && !missing.empty()) {
                warnings->push_back("timing file '" + EscapedName(timing.file) +
                                    "': " + EscapedName(MissingFramesText(missing)));
            }
            // At 3000 periods a second, a frame recorded at 1234 ms starts at period
            // (1234*3000+500)/1000 = 3702, exactly its millisecond.
            for (std::string& line : TimingListLines(*record, periods.periodsPerSecond))
                lines.push_back(std::move(line));
        }
        return Success();
    };
    for (std::size_t i = 0; i < options.inputs.size(); ++i) {
        if (Result<void> added = addTimings(i); !added)
            return added.error();
        // Each input is expanded alone so that the timing files given between inputs can go
        // between their lines.
        Result<std::vector<std::string>> listed = CollectListLines({options.inputs[i]});
        if (!listed)
            return listed.error();
        for (std::string& line : *listed)
            lines.push_back(ScaledLine(std::move(line), periods.periodsPerFrame));
    }
    // This call adds the timing files given after the last input; with no inputs at all, every
    // timing file has position 0 and is added here.
    if (Result<void> added = addTimings(options.inputs.size()); !added)
        return added.error();
    return lines;
}
