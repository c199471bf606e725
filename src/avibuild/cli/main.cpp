// tessaplume-build: the Build AVI engine on the command line.

#include <csignal>
#include <cstdio>
#include <unistd.h>

#include "avibuild/BuildEngine.h"
#include "avibuild/cli/CliOptions.h"
#include "avibuild/cli/ConsoleHost.h"
#include "image/Transition.h"

namespace {

BuildEngine* RunningEngine = nullptr;

// Ctrl+C stops the build at its next check, like the dialog's Stop button, so that the file
// is completed with the frames written so far.
extern "C" void OnInterrupt(int) {
    if (RunningEngine)
        RunningEngine->RequestStop();
}

void ListCodecs() {
    BitmapInfoHeader format;
    format.width = 640;
    format.height = 480;
    format.bitCount = 24;
    const std::vector<CompressorInfo> available = AvailableCompressors(format);
    for (const CompressorInfo& info : KnownCompressors()) {
        bool works = false;
        for (const CompressorInfo& a : available)
            works = works || a.name == info.name;
        std::printf("%-10s %s%s\n", info.name.c_str(), info.displayName.c_str(),
                    works ? "" : " (not available here)");
    }
}

void ListTransitions() {
    EnumerateTransitions(&TransitionFactory::Builtin());
    for (const TransitionInfo& info : TransitionList())
        std::printf("%s\n", info.userTypeName.c_str());
}

} // namespace

int main(int argc, char** argv) {
    CliOptions options;
    std::string error;
    if (!ParseCliOptions(argc, argv, options, error)) {
        std::fprintf(stderr, "tessaplume-build: %s\nTry 'tessaplume-build --help'.\n", error.c_str());
        return 2;
    }
    if (options.help) {
        std::fputs(CliUsage().c_str(), stdout);
        return 0;
    }
    if (options.version) {
        std::printf("tessaplume-build %s\n", TESSAPLUME_VERSION);
        return 0;
    }
    if (options.listCodecs || options.listTransitions) {
        if (options.listCodecs)
            ListCodecs();
        if (options.listTransitions)
            ListTransitions();
        return 0;
    }
    std::vector<std::string> lines;
    if (!CollectFrameList(options, lines, error)) {
        std::fprintf(stderr, "tessaplume-build: %s\n", error.c_str());
        return 2;
    }
    if (options.printList) {
        for (const std::string& line : lines)
            std::printf("%s\n", line.c_str());
        return 0;
    }

    CliCompressionChooser chooser(options.compression);
    ConsoleHost host(std::move(lines), &chooser, options.strict, stderr, isatty(STDERR_FILENO) == 1);
    if (options.printFrames)
        host.PrintFramesTo(stdout);
    BuildEngine engine;
    BuildSettings settings;
    settings.frameRate = options.frameRate;
    settings.outputFile = options.output;

    RunningEngine = &engine;
    std::signal(SIGINT, OnInterrupt);
    const BuildReport report = engine.Run(host, settings);
    std::signal(SIGINT, SIG_DFL);
    RunningEngine = nullptr;

    if (report.outcome == BuildOutcome::StreamFailed && !chooser.Refusal().empty())
        std::fprintf(stderr, "tessaplume-build: %s\n", chooser.Refusal().c_str());
    host.Summarize(report, settings.outputFile);
    return report.outcome == BuildOutcome::Completed ? 0 : 1;
}
