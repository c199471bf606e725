// The GIF side of bench/gif_vs_ffmpeg.sh: builds a GIF from a list file through the build engine
// (the pictures read ahead on a second thread, as tessaplume-build reads them) into a GifSink.
//
//   gif_encode LIST RATE OUT.gif [COLORS QUALITY MAX_WIDTH]

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "avibuild/BuildEngine.h"
#include "avibuild/GifSink.h"

namespace {

// ListHost is a BuildHost that serves the lines of the list file and does nothing for the
// selection, preview, counter and event calls.
class ListHost : public BuildHost {
  public:
    explicit ListHost(std::vector<std::string> lines) : lines_(std::move(lines)) {}
    int LineCount() override { return static_cast<int>(lines_.size()); }
    // An index outside 0 to LineCount() - 1 returns false and leaves text untouched.
    bool LineAt(int index, std::string& text) override {
        if (index < 0 || index >= LineCount())
            return false;
        text = lines_[index];
        return true;
    }
    void SelectLine(int) override {}
    void ShowPreview(const DibHandle*) override {}
    void SetCounterText(const std::string&) override {}
    // Any question the engine asks is printed to stderr and answered with Cancel, so the run never
    // waits for input.
    BuildAnswer Ask(const BuildQuestion& question) override {
        std::fprintf(stderr, "%s\n", question.text.c_str());
        return BuildAnswer::Cancel;
    }
    void PumpEvents() override {}
    void DebugOutput(const std::string&) override {}
    CompressionChooser* Compression() override { return nullptr; }
    void BuildRunning(bool) override {}

  private:
    std::vector<std::string> lines_;
};

} // namespace

int main(int argc, char** argv) {
    // The last three arguments go together: three or six arguments, else usage and exit code 2.
    if (argc != 4 && argc != 7) {
        std::fprintf(stderr, "usage: gif_encode LIST RATE OUT.gif [COLORS QUALITY MAX_WIDTH]\n");
        return 2;
    }
    std::vector<std::string> lines;
    // A list file that cannot be opened gives no lines rather than an error, and the build runs on
    // an empty list.
    std::ifstream list(argv[1]);
    for (std::string line; std::getline(list, line);)
        lines.push_back(line);
    GifOptions options;
    // std::atoi gives 0 for text that is not a number; nothing here checks the values.
    if (argc == 7) {
        options.colors = std::atoi(argv[4]);
        options.quality = std::atoi(argv[5]);
        options.maxWidth = std::atoi(argv[6]);
    }
    ListHost host(std::move(lines));
    BuildSettings settings;
    settings.frameRate = std::atoi(argv[2]);
    settings.outputFile = argv[3];
    GifSink sink(options);
    BuildEngine engine;
    const BuildReport report = engine.Run(host, settings, sink);
    // Any outcome other than Completed prints the engine's failure reason and exits with 1.
    if (report.outcome != BuildOutcome::Completed) {
        std::fprintf(stderr, "build failed: %s\n", report.failureReason.c_str());
        return 1;
    }
    return 0;
}
