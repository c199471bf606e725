#pragma once
// The build host of tessaplume-build: the list comes from the command line, questions are
// answered without a person, messages go to standard error, and a progress bar is drawn there
// when it is a terminal.

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "avibuild/BuildEngine.h"
#include "avibuild/BuildHost.h"
#include "avibuild/Compressor.h"

// Answers the compression question from the command line's options, and remembers why it
// refused when the codec does not work for the frames at hand. Before the output file is made it
// tells `notes` the pixel format its codec will use when that is 4:4:4 for an odd frame size, and
// refuses a codec that cannot take the frames, naming those that can.
class CliCompressionChooser : public CompressionChooser {
  public:
    explicit CliCompressionChooser(CompressionOptions options, std::FILE* notes = stderr)
        : options_(std::move(options)), notes_(notes) {}
    std::optional<CompressionOptions> Choose(const BitmapInfoHeader& streamFormat,
                                             const RgbQuad* colors) override;
    bool Precheck(const BitmapInfoHeader& firstFrame, const RgbQuad* colors) override;
    const std::string& Refusal() const { return refusal_; }
    // True when Precheck refused: no file was made.
    bool RefusedBeforeOutput() const { return refusedBeforeOutput_; }

  private:
    CompressionOptions options_;
    std::FILE* notes_;
    std::string refusal_;
    bool refusedBeforeOutput_ = false;
};

class ConsoleHost : public BuildHost {
  public:
    // `err` receives messages and progress; `interactive` draws the progress bar.
    ConsoleHost(std::vector<std::string> lines, CompressionChooser* chooser, bool strict, std::FILE* err,
                bool interactive);

    int LineCount() override { return static_cast<int>(lines_.size()); }
    bool LineAt(int index, std::string& text) override;
    void SelectLine(int) override {}
    void ShowPreview(const DibHandle*) override {}
    bool DrawsPreviews() const override { return false; }
    void SetCounterText(const std::string& text) override;
    BuildAnswer Ask(const BuildQuestion& question) override;
    void PumpEvents() override { DrawProgress(false); }
    void DebugOutput(const std::string&) override {}
    void PictureWarning(const std::string& path, const std::string& text) override;
    CompressionChooser* Compression() override { return chooser_; }
    void BuildRunning(bool running) override;
    void LineStarted(int index, int count) override;

    // After every frame written, "frame N" goes to `out` at once, so that a program driving the
    // build knows how far it got even if the build is killed. Null (the default) prints nothing.
    void PrintFramesTo(std::FILE* out) { frameOut_ = out; }

    // The closing line: what was written, or why the build ended.
    void Summarize(const BuildReport& report, const std::string& output);

  private:
    void DrawProgress(bool force);
    void ClearProgress();

    std::vector<std::string> lines_;
    CompressionChooser* chooser_;
    bool strict_;
    std::FILE* err_;
    bool interactive_;
    std::FILE* frameOut_ = nullptr;
    int frames_ = 0;
    int line_ = 0;
    int lineCount_ = 0;
    bool barShown_ = false;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point lastDraw_;
};
