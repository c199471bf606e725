// Feeds arbitrary bytes to the build loop as a frame list: every line kind, every command, any
// numbers. A few small pictures exist in a scratch folder so that picture lines, transitions and
// pans have something to read. The sink only counts, and the build is stopped after a bounded
// amount of work, so that huge repeat counts and step counts end quickly.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <unistd.h>
#include <vector>

#include "avibuild/BuildEngine.h"
#include "avibuild/ListCommands.h"
#include "avibuild/ListLine.h"
#include "image/Dib.h"
#include "image/FrameOps.h"
#include "imagefile/BmpFile.h"
#include "imagefile/PngFile.h"

namespace {

// Frames and previews a single input may cost before the build is stopped or refused.
constexpr int kMaxFrames = 64;
constexpr int kMaxPreviews = 256;
// Frame sizes above this are legal but make one input take seconds; the harness leaves them out.
constexpr std::int64_t kMaxFramePixels = 1 << 20;

// The folder belongs to this process only; it goes when the process ends normally.
std::filesystem::path OwnFolder() {
    return std::filesystem::temp_directory_path() / ("list_line_fuzzer_" + std::to_string(::getpid()));
}

std::string PictureFolder() {
    static const std::string folder = [] {
        const std::string dir = OwnFolder().string();
        std::error_code error;
        std::filesystem::create_directories(dir, error);
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(OwnFolder(), ignored);
        });
        const struct {
            const char* name;
            int width, height, bits;
        } pictures[] = {{"a.bmp", 8, 4, 24}, {"b.png", 8, 4, 24}, {"s.bmp", 16, 6, 32}, {"p.bmp", 5, 3, 8}};
        for (const auto& p : pictures) {
            DibHandle dib = DibCreate(p.width, p.height, p.bits);
            if (p.bits == 8)
                DibFillGrayTable(dib.Data(), 256);
            std::uint8_t* pixels = DibPixels(dib.Data());
            for (std::int64_t i = 0; i < DibImageSize(p.bits, p.width, p.height); ++i)
                pixels[i] = static_cast<std::uint8_t>(i * 37);
            const std::string path = dir + "/" + p.name;
            if (std::string(p.name).ends_with(".png"))
                WritePngFile(path, dib);
            else
                WriteBmpFile(path, dib);
        }
        return dir + "/";
    }();
    return folder;
}

class CountingSink : public FrameSink {
  public:
    explicit CountingSink(BuildEngine& engine) : engine_(engine) {}
    Result<void> Open(const std::string&) override { return Success(); }
    Result<void> CreateStream(int, const DibHandle& first) override {
        width_ = DibHeader(first)->width;
        height_ = DibHeader(first)->height;
        bits_ = DibHeader(first)->bitCount;
        return Success();
    }
    Result<void> WriteFrame(int, const DibHandle& frame, std::uint32_t bytes, bool) override {
        // Touch the first and last byte handed over, so that a wrong byte count shows up.
        const std::uint8_t* rows = DibPixels(frame.Data());
        volatile std::uint8_t sum = rows[0] + rows[bytes - 1];
        (void)sum;
        if (++frames_ >= kMaxFrames)
            engine_.RequestStop();
        // A repeat ignores the stop; its write then fails.
        return frames_ < 2 * kMaxFrames ? Success() : Result<void>(Error{"enough frames"});
    }
    Result<void> Close() override { return Success(); }
    int StreamWidth() const override { return width_; }
    int StreamHeight() const override { return height_; }
    int StreamBitCount() const override { return bits_; }

  private:
    BuildEngine& engine_;
    int frames_ = 0;
    int width_ = 0, height_ = 0, bits_ = 0;
};

class FuzzHost : public BuildHost {
  public:
    FuzzHost(BuildEngine& engine, std::vector<std::string> lines)
        : engine_(engine), lines_(std::move(lines)) {}
    int LineCount() override { return static_cast<int>(lines_.size()); }
    bool LineAt(int index, std::string& text) override {
        if (index < 0 || index >= LineCount())
            return false;
        text = lines_[static_cast<std::size_t>(index)];
        return true;
    }
    void SelectLine(int) override {}
    void ShowPreview(const DibHandle* picture) override {
        if (picture && (!*picture || DibHeader(*picture)->width <= 0))
            std::abort(); // the preview must only ever see live pictures
        if (++previews_ >= kMaxPreviews)
            engine_.RequestStop();
    }
    void SetCounterText(const std::string&) override {}
    BuildAnswer Ask(const BuildQuestion& question) override {
        return question.buttons == BuildButtons::OkCancel && (++asked_ % 4) ? BuildAnswer::Ok
                                                                            : BuildAnswer::Cancel;
    }
    void PumpEvents() override {}
    void DebugOutput(const std::string&) override {}
    CompressionChooser* Compression() override { return nullptr; }
    void BuildRunning(bool) override {}

  private:
    BuildEngine& engine_;
    std::vector<std::string> lines_;
    int previews_ = 0;
    int asked_ = 0;
};

// Pixels of the side-by-side picture a transition cuts for this window at this frame size:
// the window's width twice, and the height that gives the pair the frame's aspect ratio.
double WindowCanvasPixels(const std::string& window, int frameWidth, int frameHeight) {
    const StereoWindow win = ParseStereoWindow(window);
    if (window.empty() || win.w <= 0 || frameWidth <= 0 || frameHeight <= 0)
        return 0;
    const double height = win.w / ((static_cast<double>(frameWidth) / frameHeight) * 0.5);
    return 2.0 * win.w * height;
}

// True for a command whose frame size, or whose transition windows at the frame size in force,
// would take seconds to fill. Otherwise `probe` follows the command.
bool TooCostly(const std::string& line, ListState& probe) {
    ListState next = probe;
    RunListCommand(line, next, nullptr);
    const int width = next.preparation.targetWidth;
    const int height = next.preparation.targetHeight;
    if (static_cast<std::int64_t>(width) * height > kMaxFramePixels)
        return true;
    CommandLine command;
    TransitionArgs args;
    if (SplitCommandLine(line, command) && command.word == "transition" &&
        ParseTransitionArgs(command.argument, args) &&
        std::max(WindowCanvasPixels(args.windowA, width, height),
                 WindowCanvasPixels(args.windowB, width, height)) > kMaxFramePixels)
        return true;
    probe = next;
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const bool readAhead = data[0] & 1;
    std::vector<std::string> lines{">path=" + PictureFolder()};
    std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    ListState probe; // follows the frame size through the list
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        // Leave out frame sizes and stereo windows that would make a single input slow;
        // everything else goes in.
        if (ClassifyListLine(line) == ListLineKind::Command && TooCostly(line, probe))
            line = ";" + line;
        lines.push_back(std::move(line));
        start = end + 1;
    }
    BuildEngine engine;
    FuzzHost host(engine, std::move(lines));
    CountingSink sink(engine);
    BuildSettings settings;
    settings.outputFile = "unused.avi";
    settings.readAhead = readAhead;
    engine.Run(host, settings, sink);
    return 0;
}
