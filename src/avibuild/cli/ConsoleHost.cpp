/*
 * Carries out a command-line build. CliCompressionChooser answers the engine's compression
 * questions from fixed options. ConsoleHost feeds the engine the list's lines, answers its
 * questions without waiting for a person and reports on the error stream. Precheck sees the first
 * frame before any output exists, and Choose is asked when the stream is made; each keeps its
 * refusal text for the caller to print. When interactive, a one-line progress bar is redrawn in
 * place, and each message first erases it so text never lands inside the bar.
 */
#include "avibuild/cli/ConsoleHost.h"

#include <algorithm>
#include <cstdlib>

#include "imagefile/EscapedName.h"
#include "imagefile/PictureKind.h"

// Passes the options through unchanged when the codec works for this format. Otherwise it records
// why and returns nothing, e.g. "compressor 'x' does not work for frames of 641 x 480 at 24 bits
// here".
std::optional<CompressionOptions> CliCompressionChooser::Choose(const BitmapInfoHeader& streamFormat,
                                                                const RgbQuad* colors) {
    if (CompressorWorks(options_.codec, streamFormat, colors))
        return options_;
    refusal_ = "compressor '" + options_.codec + "' does not work for frames of " +
               std::to_string(streamFormat.width) + " x " + std::to_string(streamFormat.height) + " at " +
               std::to_string(streamFormat.bitCount) + " bits here";
    return std::nullopt;
}

// Looks up the chosen codec among the fits for the first frame. If it fits, it notes a full-chroma
// pixel format when `notes_` is set. If it does not, it builds a refusal listing every working
// compressor and flags that nothing was written.
bool CliCompressionChooser::Precheck(const BitmapInfoHeader& firstFrame, const RgbQuad* colors) {
    const std::vector<CompressorFit> fits = CompressorFits(firstFrame, colors);
    const std::string size = std::to_string(firstFrame.width) + " x " + std::to_string(firstFrame.height);
    for (const CompressorFit& fit : fits) {
        if (fit.info.name != options_.codec)
            continue;
        if (fit.works) {
            if (fit.fullChroma && notes_ != nullptr)
                std::fprintf(notes_, "tessaplume-build: note: compressor '%s' stores frames of %s as %s\n",
                             fit.info.name.c_str(), size.c_str(), FitText(fit, firstFrame).c_str());
            return true;
        }
        // Each compressor that takes the frames gets its own indented line, so the refusal can
        // offer alternatives.
        std::string takers;
        for (const CompressorFit& other : fits) {
            if (other.works)
                takers += "\n  " + other.info.name + ": " + FitText(other, firstFrame);
        }
        refusal_ = "compressor '" + options_.codec + "' refuses frames of " + size + " (" + fit.reason +
                   "); nothing was written. Compressors that take them:" + takers;
        refusedBeforeOutput_ = true;
        return false;
    }
    return true; // an unknown name: Choose refuses it
}

ConsoleHost::ConsoleHost(std::vector<std::string> lines, CompressionChooser* chooser, bool strict,
                         std::FILE* err, bool interactive)
    : lines_(std::move(lines)), chooser_(chooser), strict_(strict), err_(err), interactive_(interactive) {}

// Out-of-range indexes, negative ones included, return false and leave `text` as it was.
bool ConsoleHost::LineAt(int index, std::string& text) {
    if (index < 0 || index >= static_cast<int>(lines_.size()))
        return false;
    text = lines_[static_cast<std::size_t>(index)];
    return true;
}

// Unattended answers. A skippable unreadable picture is skipped with a warning, or ends the build
// with Cancel under --strict. Any other question is printed and answered Cancel.
BuildAnswer ConsoleHost::Ask(const BuildQuestion& question) {
    ClearProgress();
    const std::string path = EscapedName(question.path);
    if (question.buttons == BuildButtons::OkCancel) {
        // The one question with a choice is whether to skip a picture that cannot be read. The
        // dialog's "OK: skip / Cancel: abort" wording means nothing where nobody can answer.
        // What the file holds when that is another kind of picture than its name says; the
        // dialog's text has it too, between its first line and the choices.
        std::string why = OtherPictureKindNote(question.path);
        if (!why.empty())
            why = " (" + EscapedName(why) + "; the reader is chosen by the name's extension)";
        if (strict_) {
            std::fprintf(err_, "tessaplume-build: cannot open '%s'%s: build ended (--strict)\n", path.c_str(),
                         why.c_str());
            return BuildAnswer::Cancel;
        }
        std::fprintf(err_, "tessaplume-build: warning: cannot open '%s'%s, skipped\n", path.c_str(),
                     why.c_str());
        return BuildAnswer::Ok;
    }
    std::string text = question.text;
    // Newlines become spaces so the whole question stays on one message line.
    std::replace(text.begin(), text.end(), '\n', ' ');
    std::fprintf(err_, "tessaplume-build: %s %s\n", question.caption.c_str(), EscapedName(text).c_str());
    // The path is added on its own line only when the text does not already name it.
    if (!question.path.empty() && question.text.find(question.path) == std::string::npos)
        std::fprintf(err_, "  file: %s\n", path.c_str());
    return BuildAnswer::Cancel;
}

void ConsoleHost::PictureWarning(const std::string& path, const std::string& text) {
    ClearProgress();
    std::string line = text;
    // Trailing newlines are dropped because the format adds its own.
    while (!line.empty() && line.back() == '\n')
        line.pop_back();
    std::fprintf(err_, "tessaplume-build: warning: '%s': %s\n", EscapedName(path).c_str(),
                 EscapedName(line).c_str());
}

void ConsoleHost::SetCounterText(const std::string& text) {
    // "Frame #%d": the number after the '#'.
    const std::size_t hash = text.find('#');
    // "Frame #12" gives 12. A label without '#' or without a number after it gives 0.
    const int frames = hash == std::string::npos ? 0 : std::atoi(text.c_str() + hash + 1);
    // The label is also set to 0 when the build starts; only frames written are printed.
    if (frameOut_ != nullptr && frames > frames_) {
        // A reader that went away (a pipe into "head -1") ends the printing, not the build.
        if (std::fprintf(frameOut_, "frame %d\n", frames) < 0 || std::fflush(frameOut_) != 0)
            frameOut_ = nullptr;
    }
    // Stored even when lower, so after a reset the next real count prints again; the bar also
    // shows this value.
    frames_ = frames;
}

void ConsoleHost::BuildRunning(bool running) {
    if (running) {
        // The time left is measured from this moment. Setting `lastDraw_` to the same moment keeps
        // the first bar from appearing until 100 ms have passed.
        start_ = std::chrono::steady_clock::now();
        lastDraw_ = start_;
    } else {
        ClearProgress();
    }
}

void ConsoleHost::LineStarted(int index, int count) {
    line_ = index;
    lineCount_ = count;
    DrawProgress(false);
}

void ConsoleHost::DrawProgress(bool force) {
    if (!interactive_ || lineCount_ <= 0)
        return;
    const auto now = std::chrono::steady_clock::now();
    // Redraws are limited to one per 100 ms unless forced.
    if (!force && now - lastDraw_ < std::chrono::milliseconds(100))
        return;
    lastDraw_ = now;
    const double done = static_cast<double>(line_) / lineCount_;
    const double elapsed = std::chrono::duration<double>(now - start_).count();
    constexpr int kWidth = 30;
    const int filled = static_cast<int>(done * kWidth);
    char bar[kWidth + 1];
    for (int i = 0; i < kWidth; ++i)
        bar[i] = i < filled ? '#' : '.';
    bar[kWidth] = '\0';
    char left[32] = "--:--";
    // With no line finished, `done` is 0 and no estimate is possible, so "--:--" stays.
    if (line_ > 0) {
        const long seconds = static_cast<long>(elapsed / done * (1.0 - done) + 0.5);
        std::snprintf(left, sizeof left, "%ld:%02ld", seconds / 60, seconds % 60);
    }
    // The carriage return redraws over the previous bar on the same line; the line shown counts
    // from 1.
    std::fprintf(err_, "\r[%s] %d frames  line %d of %d  %s left ", bar, frames_, line_ + 1, lineCount_,
                 left);
    std::fflush(err_);
    barShown_ = true;
}

void ConsoleHost::ClearProgress() {
    if (!barShown_)
        return;
    // Returns to the line's start and erases to its end, so the next message starts on a clean
    // line.
    std::fprintf(err_, "\r\033[K");
    barShown_ = false;
}

void ConsoleHost::Summarize(const BuildReport& report, const std::string& output) {
    ClearProgress();
    std::string how;
    switch (report.outcome) {
    case BuildOutcome::Completed:
        how = "built";
        break;
    case BuildOutcome::Stopped:
        how = "stopped";
        break;
    case BuildOutcome::NothingToDo:
    case BuildOutcome::NoFrames:
    case BuildOutcome::CannotCreate:
    case BuildOutcome::OutputIsInput:
    case BuildOutcome::OutputNotFile:
        // These outcomes were already reported as they happened, so no summary line follows.
        return; // the message said it all
    case BuildOutcome::Aborted:
        how = "aborted";
        break;
    case BuildOutcome::StreamFailed:
        how = "failed: the video stream could not be made";
        // A system reason is printed on its own, without frame counts.
        if (!report.failureReason.empty()) {
            // A disk that is full before the first frame: the system says it best.
            std::fprintf(err_, "tessaplume-build: %s failed: %s\n", EscapedName(output).c_str(),
                         report.failureReason.c_str());
            return;
        }
        break;
    case BuildOutcome::WriteFailed:
    case BuildOutcome::FinishFailed:
        how = "failed: " + OutputFailureText(report);
        break;
    }
    // Every count is of frames, as the video has them: "a.png*5" left out is five frames.
    std::string counts =
        std::to_string(report.framesWritten) + (report.framesWritten == 1 ? " frame" : " frames");
    if (const std::string noFile = NoFileText(report); !noFile.empty())
        counts += ", " + noFile;
    for (const std::string& part : {SkippedText(report), LeftOutText(report)})
        if (!part.empty())
            counts += ", " + part;
    std::fprintf(err_, "tessaplume-build: %s %s: %s", EscapedName(output).c_str(), how.c_str(),
                 counts.c_str());
    if (!report.failureReason.empty())
        std::fprintf(err_, " (%s)", report.failureReason.c_str());
    std::fprintf(err_, "\n");
    // The note about a kept file goes on a line of its own.
    if (const std::string kept = KeptFileText(report, output); !kept.empty())
        std::fprintf(err_, "tessaplume-build: %s\n", EscapedName(kept).c_str());
}
