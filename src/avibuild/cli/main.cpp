// tessaplume-build: the Build AVI engine on the command line.

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <unistd.h>

#include "avibuild/AviWriter.h"
#include "avibuild/BuildEngine.h"
#include "avibuild/FirstFrame.h"
#include "avibuild/OutputAmongInputs.h"
#include "avibuild/OutputSinks.h"
#include "avibuild/cli/CliOptions.h"
#include "avibuild/cli/ConsoleHost.h"
#include "image/Transition.h"
#include "imagefile/EscapedName.h"

namespace {

BuildEngine* volatile RunningEngine = nullptr;
volatile std::sig_atomic_t StopSignal = 0; // the first of SIGINT, SIGTERM, SIGHUP received

// Ctrl+C (and SIGTERM, SIGHUP) stops the build at its next check, like the dialog's Stop
// button, so that the file is completed with the frames written so far. A second one ends the
// process at once: what was written up to the last checkpoint stays readable in the temporary
// file beside the output.
//
// Before the build engine runs (the list and timing files are being read, the inputs checked)
// nothing has been made, so the first signal ends the process at once and says so; a read that
// never ends (a list file that is a pipe) cannot hold it up.
extern "C" void OnStopSignal(int signal) {
    if (StopSignal != 0) {
        static const char kMessage[] = "tessaplume-build: interrupted again, ending at once\n";
        [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, kMessage, sizeof kMessage - 1);
        ::_exit(128 + StopSignal);
    }
    StopSignal = signal;
    if (RunningEngine) {
        RunningEngine->RequestStop();
        return;
    }
    static const char kBeforeBuild[] = "tessaplume-build: stopped before the build began: no file was made\n";
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, kBeforeBuild, sizeof kBeforeBuild - 1);
    ::_exit(128 + signal);
}

void HandleStopSignals(bool handle) {
    struct sigaction action {};
    action.sa_handler = handle ? OnStopSignal : SIG_DFL;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
        ::sigaction(signal, &action, nullptr);
}

// One line per compressor: its name, whether it takes frames of this format and in which pixel
// format it stores them.
void PrintFits(const BitmapInfoHeader& format, const RgbQuad* colors) {
    for (const CompressorFit& fit : CompressorFits(format, colors))
        std::printf("%-10s %s: %s\n", fit.info.name.c_str(), fit.info.displayName.c_str(),
                    FitText(fit, format).c_str());
}

// Shown the stream's format of the list's first frame (as the build would make it), prints it
// and the compressors' fits, and lets the build go no further.
class FitLister : public CompressionChooser {
  public:
    std::optional<CompressionOptions> Choose(const BitmapInfoHeader&, const RgbQuad*) override {
        return std::nullopt;
    }
    bool Precheck(const BitmapInfoHeader& firstFrame, const RgbQuad* colors) override {
        std::printf("frames of %d x %d at %d bits:\n", firstFrame.width, firstFrame.height,
                    firstFrame.bitCount);
        PrintFits(firstFrame, colors);
        listed = true;
        return false;
    }
    bool listed = false;
};

// Without inputs, for frames of 640 x 480 at 24 bits. With them, for the first frame of their
// list; false when that cannot be known before building.
bool ListCodecs(const CliOptions& options) {
    if (options.inputs.empty() && options.timings.empty()) {
        BitmapInfoHeader format;
        format.width = 640;
        format.height = 480;
        format.bitCount = 24;
        PrintFits(format, nullptr);
        return true;
    }
    Result<std::vector<std::string>> lines = CollectFrameList(options);
    if (!lines) {
        std::fprintf(stderr, "tessaplume-build: %s\n", lines.error().message.c_str());
        return false;
    }
    FitLister lister;
    ConsoleHost host(std::move(*lines), &lister, false, stderr, false);
    AviWriter writer(&lister);
    if (const DibHandle first = FirstFrameOfList(host))
        (void)writer.Precheck(first);
    if (!lister.listed)
        std::fprintf(stderr, "tessaplume-build: the first frame of the list is not known before building\n");
    return lister.listed;
}

void ListTransitions() {
    EnumerateTransitions(&TransitionFactory::Builtin());
    for (const TransitionInfo& info : TransitionList())
        std::printf("%s\n", info.userTypeName.c_str());
}

} // namespace

int main(int argc, char** argv) {
    // Output that goes away (a pipe into "head") must not kill a build half way; the writes
    // that fail say so instead.
    std::signal(SIGPIPE, SIG_IGN);
    HandleStopSignals(true);
    const Result<CliOptions> parsed = ParseCliOptions(argc, argv);
    if (!parsed) {
        std::fprintf(stderr, "tessaplume-build: %s\nTry 'tessaplume-build --help'.\n",
                     parsed.error().message.c_str());
        return 2;
    }
    const CliOptions& options = *parsed;
    if (options.help) {
        std::fputs(CliUsage().c_str(), stdout);
        return 0;
    }
    if (options.version) {
        std::printf("tessaplume-build %s\n", TESSAPLUME_VERSION);
        return 0;
    }
    if (options.listCodecs || options.listTransitions) {
        const bool listed = !options.listCodecs || ListCodecs(options);
        if (options.listTransitions)
            ListTransitions();
        return listed ? 0 : 1;
    }
    // The writer the output's name asks for. A compressor its container cannot hold is refused
    // here, before anything is read or made, as a bad usage is.
    CliCompressionChooser chooser(options.compression);
    std::string refusal; // why the writer refused the first frame, when it did
    ClipOptions clip;
    clip.compression = options.compression;
    if (!options.codecGiven)
        clip.compression.codec.clear(); // the container's default
    clip.aviChooser = &chooser;
    clip.refused = [&refusal](const std::string& why) { refusal = why; };
    clip.gif.colors = options.gifColors;
    clip.gif.maxWidth = options.maxWidth;
    if (options.qualityGiven)
        clip.gif.quality = std::max(options.compression.quality, 1);
    Result<std::unique_ptr<FrameSink>> sink = MakeOutputSink(options.output, clip);
    if (!sink) {
        std::fprintf(stderr, "tessaplume-build: %s\n", sink.error().message.c_str());
        return 2;
    }

    // The video is never written over one of its inputs; the pictures the lists name are
    // checked by the build itself.
    std::vector<std::string> inputFiles = options.inputs;
    for (const CliTiming& timing : options.timings)
        inputFiles.push_back(timing.file);
    for (const std::string& input : inputFiles) {
        if (!options.printList && SameFile(input, options.output)) {
            std::fprintf(stderr,
                         "tessaplume-build: the output file '%s' is also the input '%s'; choose another "
                         "output file\n",
                         EscapedName(options.output).c_str(), EscapedName(input).c_str());
            return 2;
        }
    }
    std::vector<std::string> warnings;
    Result<std::vector<std::string>> collected = CollectFrameList(options, &warnings);
    if (!collected) {
        std::fprintf(stderr, "tessaplume-build: %s\n", collected.error().message.c_str());
        return 2;
    }
    for (const std::string& warning : warnings)
        std::fprintf(stderr, "tessaplume-build: warning: %s\n", warning.c_str());
    std::vector<std::string>& lines = *collected;
    if (options.printList) {
        for (const std::string& line : lines)
            std::printf("%s\n", line.c_str());
        return 0;
    }

    ConsoleHost host(std::move(lines), &chooser, options.strict, stderr, isatty(STDERR_FILENO) == 1);
    if (options.printFrames)
        host.PrintFramesTo(stdout);
    BuildEngine engine;
    BuildSettings settings;
    const FinePeriods periods = BuildPeriods(options);
    settings.frameRate = periods.periodsPerSecond;
    settings.commandFramePeriods = periods.periodsPerFrame;
    settings.outputFile = options.output;
    settings.shrinkOnLoad = !options.fullDecode;

    // From here a stop signal asks the engine to stop: while it checks the list it ends the build
    // with nothing made, once frames are written it completes the file with them.
    RunningEngine = &engine;
    const BuildReport report = engine.Run(host, settings, **sink);
    HandleStopSignals(false);
    RunningEngine = nullptr;

    if (report.outcome == BuildOutcome::StreamFailed && !chooser.Refusal().empty())
        std::fprintf(stderr, "tessaplume-build: %s\n", chooser.Refusal().c_str());
    // A codec that cannot take the frames is refused before anything is made, as a bad usage is.
    if (report.outcome == BuildOutcome::StreamFailed && !refusal.empty())
        std::fprintf(stderr, "tessaplume-build: %s\n", refusal.c_str());
    if (report.outcome == BuildOutcome::StreamFailed && (chooser.RefusedBeforeOutput() || !refusal.empty()))
        return 2;
    host.Summarize(report, settings.outputFile);
    switch (report.outcome) {
    case BuildOutcome::Completed:
        return 0;
    case BuildOutcome::OutputIsInput:
    case BuildOutcome::OutputNotFile:
        return 2;
    case BuildOutcome::Stopped:
        // The usual status of a program ended by a signal: 130 after Ctrl+C.
        return StopSignal != 0 ? 128 + StopSignal : 1;
    default:
        return 1;
    }
}
