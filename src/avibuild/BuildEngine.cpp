#include "avibuild/BuildEngine.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <sys/stat.h>
#include <vector>

#include "avibuild/AviWriter.h"
#include "avibuild/FirstFrame.h"
#include "avibuild/ListCommands.h"
#include "avibuild/ListLine.h"
#include "avibuild/OutputAmongInputs.h"
#include "avibuild/OutputFolder.h"
#include "avibuild/PanZoom.h"
#include "avibuild/PictureReadAhead.h"
#include "avibuild/PreparePicture.h"
#include "image/Dib.h"
#include "image/FrameFormat.h"
#include "image/FrameOps.h"
#include "image/J420Frame.h"
#include "image/Transition.h"
#include "imagefile/LoadPicture.h"
#include "imagefile/PictureKind.h"

namespace {

constexpr char kNothingToDo[] = "Nothing to do! No images to process.\nAdd images to the list first.";
// A list of comments and commands only, or one whose pictures all came to nothing: the file is
// only kept when it holds frames, so a build that wrote none leaves nothing behind.
constexpr char kNoFrames[] = "The list gave no frames: no video file was made.";
constexpr char kCannotOpenAborting[] = "Cannot open file. Aborting...";
constexpr char kCannotOpenSkip[] =
    "Cannot open file.\n  - OK: skip file and continue.\n  - Cancel: abort processing.";
constexpr char kWrongSize[] = "Wrong size\n";
// A frame of the stream's size but another pixel format cannot be appended to the stream.
constexpr char kWrongFormat[] = "Wrong format\n";

// The background of transition frames where no input covers them: the grey of an application
// workspace, opaque.
constexpr std::uint32_t kTransitionBackground = 0xFFABABAB;

// Threads read and prepare pictures while the build thread compresses and writes frames. Frames
// are written in list order, so a reader that has finished the pictures after the one the build
// waits for has nothing to do until that one is in; measured on two cores, two readers three
// pictures ahead left each reader idle a fifth of the time and the build waiting as long. Three
// readers four pictures ahead keep both cores busy, at the cost of one more picture in memory.
constexpr int kReadAheadThreads = 3;
constexpr int kReadAheadDepth = 4;
// What the pictures read ahead may hold in all: a few frames of a large video. Larger pictures
// are read when they are needed, so a list of pictures that each claim a gigabyte never has
// more than one of them in memory.
constexpr std::size_t kReadAheadBytes = std::size_t(128) << 20;

// The question about a picture that could not be read, with what the file holds when that is
// another kind of picture than its name says: the extension alone chooses the reader, so PNG data
// in a ".jpg" file is refused although it is a good picture, and the user needs to know why.
std::string CannotOpenText(const char* question, const std::string& path) {
    const std::string note = OtherPictureKindNote(path);
    if (note.empty())
        return question;
    const std::string text = question;
    const std::string why = note + "; the reader is chosen by the name's extension.";
    // After the question's first line, before the choices.
    const std::size_t lineEnd = text.find('\n');
    if (lineEnd == std::string::npos)
        return text + "\n" + why;
    return text.substr(0, lineEnd) + "\n" + why + text.substr(lineEnd);
}

std::string CompletedPath(const std::string& name, const std::string& folder) {
    return !name.empty() && name[0] == '/' ? name : folder + name;
}

// The byte count of a frame's pixel rows: its size-image field, or the computed size when that is
// 0. A field that claims more than the block holds is not trusted.
std::uint32_t PixelBytes(const DibHandle& frame) {
    const BitmapInfoHeader* header = DibHeader(frame);
    const std::int64_t computed = DibImageSize(header->bitCount, header->width, header->height);
    const std::size_t offset = static_cast<std::size_t>(DibPixels(frame.Data()) - frame.Data());
    std::uint64_t bytes = header->sizeImage != 0 ? header->sizeImage : static_cast<std::uint64_t>(computed);
    if (offset + bytes > frame.Size())
        bytes = static_cast<std::uint64_t>(computed);
    return static_cast<std::uint32_t>(bytes);
}

} // namespace

std::string FrameCounterText(int frames) {
    return "Frame #" + std::to_string(frames);
}

namespace {

std::string Frames(std::int64_t count) {
    return std::to_string(count) + (count == 1 ? " frame" : " frames");
}

} // namespace

std::string LeftOutText(const BuildReport& report) {
    const std::int64_t total = report.wrongSize + report.wrongFormat;
    if (total == 0)
        return {};
    std::string text = Frames(total) + " left out (";
    if (report.wrongSize > 0)
        text += std::to_string(report.wrongSize) + " of another size";
    if (report.wrongSize > 0 && report.wrongFormat > 0)
        text += ", ";
    if (report.wrongFormat > 0)
        text += std::to_string(report.wrongFormat) + " of a format the stream cannot hold";
    return text + ")";
}

std::string SkippedText(const BuildReport& report) {
    if (report.picturesSkipped == 0)
        return {};
    return Frames(report.framesSkipped) + " skipped (" + std::to_string(report.picturesSkipped) +
           (report.picturesSkipped == 1 ? " picture" : " pictures") + " could not be read)";
}

std::string NoFileText(const BuildReport& report) {
    if (report.framesWritten > 0)
        return {};
    switch (report.outcome) {
    case BuildOutcome::Stopped:
    case BuildOutcome::Aborted:
        return "no file was made";
    default:
        return {};
    }
}

std::string KeptFileText(const BuildReport& report, const std::string& output) {
    if (report.keptFile.empty())
        return {};
    struct stat info {};
    const bool previous = ::stat(output.c_str(), &info) == 0;
    return "its frames are in '" + report.keptFile + "'; " +
           (previous ? "the previous '" + output + "' was left as it was" : "no '" + output + "' was made");
}

std::string OutputFailureText(const BuildReport& report) {
    switch (report.outcome) {
    case BuildOutcome::StreamFailed:
        // Without the system's reason the stream was not made because the user cancelled.
        return report.failureReason.empty() ? std::string() : "the video stream could not be made";
    case BuildOutcome::WriteFailed:
        return "a frame could not be written";
    case BuildOutcome::FinishFailed:
        return "the file could not be completed";
    default:
        return {};
    }
}

// One build: the state that lives only while BuildEngine::Run runs.
class BuildRun : public ListSequences {
  public:
    BuildRun(BuildEngine& engine, BuildHost& host, const BuildSettings& settings, FrameSink& sink)
        : engine_(engine), host_(host), settings_(settings), sink_(sink) {
        state_.preparation.shrinkOnLoad = settings.shrinkOnLoad;
    }

    BuildReport Run();

    void Transition(const TransitionArgs& args, const ListState& state) override;
    void PanZoom(const PanZoomArgs& args, const ListState& state) override;

  private:
    bool Stopped() const { return engine_.stop_ || failed_; }
    // A stop that came before the output file was opened: nothing was made.
    BuildReport StoppedBeforeOutput() {
        report_.outcome = BuildOutcome::Stopped;
        return report_;
    }
    // `why` is the sink's Error when one of its steps failed.
    void Fail(BuildOutcome outcome, const Error& why = {}) {
        failed_ = true;
        report_.outcome = outcome;
        report_.failureReason = why.SystemReason();
    }

    void PictureLine(int index, const std::string& text);
    // Line `index`'s picture, prepared; null when it cannot be read. The reader's warnings are
    // added to `warnings`.
    DibHandle ReadPicture(int index, const std::string& name, std::vector<std::string>& warnings);
    // Hands the reader's warnings about the picture at `path` to the host.
    void ShowWarnings(const std::string& path, const std::vector<std::string>& warnings);
    // LoadPicture for the lines that read a picture of their own (transitions, pan and zoom): the
    // picture, or null; its warnings go to the host at once. `name` is completed with the folder.
    DibHandle LoadShowingWarnings(std::string& name, const std::string& folder);
    // AlignStereoPair, its warning going to the host as one about the picture at `path`.
    void AlignShowingWarnings(DibHandle& picture, const std::string& path, const FrameOptions& options);
    void FillReadAhead(int fromIndex);
    // The preparation of a picture line's picture in list state `state`: the list's, with Y Cb Cr
    // frames allowed once the stream takes them and no blending needs the picture's pixels.
    PicturePreparation LinePreparation(const ListState& state) const {
        PicturePreparation preparation = state.preparation;
        preparation.j420Frames = sink_.TakesJ420Frames() && state.mergeWeight == 0;
        return preparation;
    }

    enum class Fit { Write, Skip, Fail };
    // Whether `frame` can go into the stream (creating it from the first frame); a frame that
    // cannot is counted as `frames` frames left out, the copies it was to be written as.
    Fit FitToStream(DibHandle& frame, int frames);
    bool WriteFrame(const DibHandle& frame, bool keyFrame);
    // Writes `frame` for `periods` periods: once, at its start, to a sink that keeps frame times
    // (the next frame starts `periods` later), or as that many frames to any other sink, the
    // first marked key. False when a write failed.
    bool WriteFrameFor(const DibHandle& frame, std::int64_t periods, bool keyFrame);

    BuildEngine& engine_;
    BuildHost& host_;
    const BuildSettings& settings_;
    FrameSink& sink_;

    ListState state_;
    int lineCount_ = 0;
    bool streamCreated_ = false;
    const bool timed_ = sink_.KeepsFrameTimes();
    std::int64_t start_ = 0; // where the next frame starts, in periods, for a sink that keeps frame times
    bool failed_ = false;
    BuildReport report_;

    std::unique_ptr<PictureReadAhead> readAhead_;
    int scanIndex_ = 0;   // the next line the read-ahead looks at
    ListState scanState_; // the list state as it will be before line scanIndex_
};

BuildReport BuildEngine::Run(BuildHost& host, const BuildSettings& settings) {
    AviWriter sink(host.Compression());
    return Run(host, settings, sink);
}

BuildReport BuildEngine::Run(BuildHost& host, const BuildSettings& settings, FrameSink& sink) {
    previous_.Reset();
    BuildRun run(*this, host, settings, sink);
    const BuildReport report = run.Run();
    // A stop belongs to the build it was asked of, so it is cleared when that build ends. It is
    // not cleared when a build starts: a stop that comes while a long list is being checked, or
    // just before Run (a Ctrl+C as the command line starts the build), must not be lost.
    stop_ = false;
    return report;
}

BuildReport BuildRun::Run() {
    lineCount_ = host_.LineCount();
    if (lineCount_ <= 0) {
        host_.Ask({kNothingToDo, "Warning!", BuildIcon::Warning, BuildButtons::Ok, {}});
        report_.outcome = BuildOutcome::NothingToDo;
        return report_;
    }
    const std::string picture = FindOutputAmongPictures(settings_.outputFile, host_, &engine_.stop_);
    if (engine_.stop_)
        return StoppedBeforeOutput();
    if (!picture.empty()) {
        host_.Ask({"The output file \"" + settings_.outputFile + "\" is also a picture of the list (\"" +
                       picture + "\").\nChoose another output file.",
                   "Error!", BuildIcon::Error, BuildButtons::Ok, settings_.outputFile});
        report_.outcome = BuildOutcome::OutputIsInput;
        return report_;
    }
    // A stream that cannot be made of the first frame (a compressor that refuses its size)
    // refuses the build before the output file is made.
    if (const DibHandle first = FirstFrameOfList(host_); first && !sink_.Precheck(first)) {
        report_.outcome = BuildOutcome::StreamFailed;
        return report_;
    }
    if (engine_.stop_)
        return StoppedBeforeOutput();
    // The finished video is put in place by renaming, which would swap a pipe or a device for a
    // plain file: such an output is a mistake in the settings, said as plainly as an output that
    // is also an input.
    if (struct stat info{}; ::stat(settings_.outputFile.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
        host_.Ask(
            {"The output file \"" + settings_.outputFile +
                 "\" is not a regular file (a folder, a pipe or a device).\nChoose another output file.",
             "Error!", BuildIcon::Error, BuildButtons::Ok, settings_.outputFile});
        report_.outcome = BuildOutcome::OutputNotFile;
        return report_;
    }
    // Both are tried whatever the first gives, as the file may be creatable anyway.
    int folderError = 0;
    const bool folderReady = PrepareOutputFolder(settings_.outputFile, &folderError);
    const Result<void> opened = sink_.Open(settings_.outputFile);
    if (!folderReady || !opened) {
        // The system's reason (a read-only folder, a full disk): of the folder when it could not
        // be made, since the file then fails only for want of it.
        const std::string reason = !folderReady && folderError != 0 ? std::string(std::strerror(folderError))
                                   : !opened                        ? opened.error().SystemReason()
                                                                    : std::string();
        (void)sink_.Close();
        host_.Ask({"Unable to create video file \"" + settings_.outputFile + "\"" +
                       (reason.empty() ? std::string() : " (" + reason + ")") +
                       "\nCheck drive and/or folder settings.",
                   "Error!", BuildIcon::Error, BuildButtons::Ok, settings_.outputFile});
        report_.outcome = BuildOutcome::CannotCreate;
        report_.failureReason = reason;
        return report_;
    }

    host_.SetCounterText(FrameCounterText(0));
    engine_.building_ = true;
    host_.BuildRunning(true);
    if (settings_.readAhead)
        readAhead_ = std::make_unique<PictureReadAhead>(kReadAheadThreads, kReadAheadDepth, kReadAheadBytes);

    for (int index = 0; index < lineCount_ && !Stopped(); ++index) {
        host_.SelectLine(index);
        host_.LineStarted(index, lineCount_);
        std::string text;
        if (!host_.LineAt(index, text))
            text.clear();
        switch (ClassifyListLine(text)) {
        case ListLineKind::Empty:
        case ListLineKind::Comment:
            break;
        case ListLineKind::Command:
            RunListCommand(text, state_, this);
            if (state_.stopRequested)
                engine_.stop_ = true;
            break;
        case ListLineKind::Picture:
            PictureLine(index, text);
            break;
        }
    }

    // A stopped build does not wait for pictures still being read: one of them may never come.
    if (readAhead_ && Stopped())
        readAhead_->Abandon();
    readAhead_.reset();
    host_.ShowPreview(nullptr);
    host_.BuildRunning(false);
    if (timed_ && streamCreated_)
        sink_.SetEnd(start_);
    const Result<void> closed = sink_.Close();
    report_.keptFile = sink_.KeptFramesPath();
    // After a failed write the report counts what a player will find in the file: frames the
    // compressor still held when the disk filled up are not there, and a frame whose chunk was
    // written whole before a later step of its write failed (an index checkpoint) is.
    if (report_.outcome == BuildOutcome::WriteFailed && sink_.FramesStored() >= 0)
        report_.framesWritten = sink_.FramesStored();
    // A failed step that the system gave no reason for may still have one for the file.
    if (failed_ && report_.failureReason.empty() && !closed)
        report_.failureReason = closed.error().SystemReason();
    // A file whose index could not be written cannot be searched, and one that could not take its
    // name is not where the user will look: neither is a finished build.
    if (!failed_ && !closed) {
        failed_ = true;
        report_.outcome = BuildOutcome::FinishFailed;
        report_.failureReason = closed.error().SystemReason();
    }
    engine_.building_ = false;
    if (!failed_ && engine_.stop_ && !state_.stopRequested)
        report_.outcome = BuildOutcome::Stopped;
    // A build that ran to its end without a frame has made no file, and must not look like one
    // that did.
    if (report_.outcome == BuildOutcome::Completed && report_.framesWritten == 0) {
        report_.outcome = BuildOutcome::NoFrames;
        host_.Ask({kNoFrames, "Warning!", BuildIcon::Warning, BuildButtons::Ok, settings_.outputFile});
    }
    return report_;
}

void BuildRun::FillReadAhead(int fromIndex) {
    if (!readAhead_)
        return;
    if (scanIndex_ < fromIndex) {
        scanIndex_ = fromIndex;
        scanState_ = state_;
    }
    while (scanIndex_ < lineCount_ && !scanState_.stopRequested && readAhead_->HasRoom()) {
        std::string text;
        if (!host_.LineAt(scanIndex_, text))
            text.clear();
        const ListLineKind kind = ClassifyListLine(text);
        if (kind == ListLineKind::Command)
            RunListCommand(text, scanState_, nullptr);
        else if (kind == ListLineKind::Picture)
            readAhead_->Queue(scanIndex_, ParsePictureLine(text).name, LinePreparation(scanState_));
        ++scanIndex_;
    }
}

void BuildRun::ShowWarnings(const std::string& path, const std::vector<std::string>& warnings) {
    for (const std::string& text : warnings)
        host_.PictureWarning(path, text);
}

DibHandle BuildRun::LoadShowingWarnings(std::string& name, const std::string& folder) {
    std::vector<std::string> warnings;
    DibHandle picture = LoadPicture(name, folder, kMaxPictureBytes, &warnings).value_or({});
    ShowWarnings(name, warnings);
    return picture;
}

void BuildRun::AlignShowingWarnings(DibHandle& picture, const std::string& path,
                                    const FrameOptions& options) {
    std::vector<std::string> warnings;
    AlignStereoPair(picture, options, &warnings);
    ShowWarnings(path, warnings);
}

DibHandle BuildRun::ReadPicture(int index, const std::string& name, std::vector<std::string>& warnings) {
    if (readAhead_) {
        FillReadAhead(index);
        // A read may never end (a pipe in place of a picture): the Stop button and Ctrl+C are
        // looked at while the loop waits.
        DibHandle ready;
        const auto keepWaiting = [this] {
            host_.PumpEvents();
            return !Stopped();
        };
        switch (readAhead_->Take(index, name, LinePreparation(state_), keepWaiting, ready, &warnings)) {
        case PictureReadAhead::Result::Taken:
            FillReadAhead(index + 1);
            return ready;
        case PictureReadAhead::Result::GaveUp:
            return ready;
        case PictureReadAhead::Result::TooLarge:
            // Read here, with nothing else held, once the frames before it are written.
            ready = ReadPreparedPicture(name, LinePreparation(state_), kMaxPictureBytes, &warnings).value_or({});
            FillReadAhead(index + 1);
            return ready;
        case PictureReadAhead::Result::NotQueued:
            break;
        }
        // The list changed under the read-ahead: start it afresh after this line.
        readAhead_->Clear();
        scanIndex_ = index + 1;
        scanState_ = state_;
    }
    return ReadPreparedPicture(name, LinePreparation(state_), kMaxPictureBytes, &warnings).value_or({});
}

BuildRun::Fit BuildRun::FitToStream(DibHandle& frame, int frames) {
    // A frame of Y Cb Cr planes goes as it is to a stream that takes them; the stream is made
    // from, and any other sink given, its B G R copy.
    if (IsJ420(frame) && (!streamCreated_ || !sink_.TakesJ420Frames())) {
        DibHandle bgr = J420ToBgr(frame);
        if (!bgr) {
            host_.DebugOutput(kWrongFormat);
            report_.wrongFormat += frames;
            return Fit::Skip;
        }
        frame = std::move(bgr);
    }
    if (!streamCreated_) {
        if (const Result<void> created = sink_.CreateStream(settings_.frameRate, frame); !created) {
            Fail(BuildOutcome::StreamFailed, created.error());
            return Fit::Fail;
        }
        streamCreated_ = true;
    }
    const BitmapInfoHeader* header = DibHeader(frame);
    if (header->width != sink_.StreamWidth() || header->height != sink_.StreamHeight()) {
        host_.DebugOutput(kWrongSize);
        report_.wrongSize += frames;
        return Fit::Skip;
    }
    if (IsJ420(frame))
        return Fit::Write;
    // Pictures of another format are brought to the stream's where it can hold them.
    const FrameFormat stream = sink_.StreamFormat();
    if (!HasFrameFormat(frame, stream)) {
        DibHandle converted = ConvertToFrameFormat(frame, stream);
        if (!converted) {
            host_.DebugOutput(kWrongFormat);
            report_.wrongFormat += frames;
            return Fit::Skip;
        }
        frame = std::move(converted);
    }
    return Fit::Write;
}

bool BuildRun::WriteFrame(const DibHandle& frame, bool keyFrame) {
    if (report_.framesWritten == INT_MAX) {
        Fail(BuildOutcome::WriteFailed);
        return false;
    }
    if (const Result<void> written =
            sink_.WriteFrame(report_.framesWritten, frame, PixelBytes(frame), keyFrame);
        !written) {
        Fail(BuildOutcome::WriteFailed, written.error());
        return false;
    }
    ++report_.framesWritten;
    host_.SetCounterText(FrameCounterText(report_.framesWritten));
    return true;
}

bool BuildRun::WriteFrameFor(const DibHandle& frame, std::int64_t periods, bool keyFrame) {
    if (!timed_) {
        // Every copy is written, whatever the stop flag says: a repeat always reaches its count.
        for (std::int64_t copy = 0; copy < periods; ++copy) {
            if (!WriteFrame(frame, keyFrame && copy == 0))
                return false;
            host_.PumpEvents();
        }
        return true;
    }
    if (periods <= 0)
        return true; // nothing to show: a step of no copies
    if (report_.framesWritten == INT_MAX || start_ > INT_MAX) {
        Fail(BuildOutcome::WriteFailed);
        return false;
    }
    if (const Result<void> written =
            sink_.WriteFrame(static_cast<int>(start_), frame, PixelBytes(frame), keyFrame);
        !written) {
        Fail(BuildOutcome::WriteFailed, written.error());
        return false;
    }
    start_ += periods;
    ++report_.framesWritten;
    host_.SetCounterText(FrameCounterText(report_.framesWritten));
    host_.PumpEvents();
    return true;
}

void BuildRun::PictureLine(int index, const std::string& text) {
    const ::PictureLine line = ParsePictureLine(text);
    host_.ShowPreview(nullptr);
    std::vector<std::string> warnings;
    DibHandle picture = ReadPicture(index, line.name, warnings);
    if (!picture && Stopped())
        return; // stopped while waiting for the picture
    const std::string path = CompletedPath(line.name, state_.preparation.folder);
    ShowWarnings(path, warnings);
    if (!picture) {
        if (report_.framesWritten == 0) {
            host_.Ask({CannotOpenText(kCannotOpenAborting, path), "Error!", BuildIcon::Error,
                       BuildButtons::Ok, path});
            Fail(BuildOutcome::Aborted);
        } else if (host_.Ask({CannotOpenText(kCannotOpenSkip, path), "Error!", BuildIcon::Warning,
                              BuildButtons::OkCancel, path}) == BuildAnswer::Cancel) {
            Fail(BuildOutcome::Aborted);
        } else {
            ++report_.picturesSkipped;
            report_.framesSkipped += line.repeat;
        }
        return;
    }
    // A frame of Y Cb Cr planes is drawn from a B G R copy, made only for a host that draws.
    DibHandle previewCopy;
    if (IsJ420(picture) && host_.DrawsPreviews())
        previewCopy = J420ToBgr(picture);
    host_.ShowPreview(previewCopy ? &previewCopy : &picture);
    host_.PumpEvents();

    if (state_.mergeWeight > 0) {
        if (IsJ420(picture))
            picture = J420ToBgr(picture);
        DibHandle& previous = engine_.previous_;
        if (previous) {
            if (DibHandle blended = BlendFrames(previous, picture, state_.mergeWeight)) {
                previous = std::move(picture);
                picture = std::move(blended);
                host_.ShowPreview(&picture);
            }
        } else {
            previous = DibDuplicate(picture);
        }
    }

    if (FitToStream(picture, line.repeat) != Fit::Write) {
        host_.ShowPreview(nullptr);
        return;
    }
    WriteFrameFor(picture, line.repeat, true);
    host_.ShowPreview(nullptr);
}

void BuildRun::Transition(const TransitionArgs& args, const ListState& state) {
    const PicturePreparation& prep = state.preparation;
    // For a transition inside each half, a stereo conversion waits until the frames are drawn: the
    // halves are the eyes only before it. The effect then runs on the side-by-side pair, and each
    // frame is converted as a picture line's picture is, so an interlaced or anaglyph frame never
    // mixes one eye's pixels into the other's.
    const bool halves = state.stereoTransitions;
    const bool convertFrames = halves && prep.convertMode != kConvertNone;
    PicturePreparation inputPrep = prep;
    inputPrep.align = 0; // a pair is aligned whole, before its window is cut from it
    FrameOptions frameOptions = prep.options;
    if (convertFrames) {
        // The conversion reads the transpose flag itself; the inputs are flipped, so that a wipe
        // from the top still starts at the top of the frame.
        inputPrep.convertMode = kConvertNone;
        inputPrep.options.transpose = 0;
        frameOptions.flip = 0;
    }
    // Each input is read, aligned when asked, cut to its stereo window (a window that cannot be
    // cut leaves the picture whole) and prepared as a picture line is.
    const auto input = [&](std::string name, const std::string& window) {
        DibHandle picture = LoadShowingWarnings(name, prep.folder);
        // A pair is aligned whole, before its window is cut from it.
        if (picture && prep.align != 0)
            AlignShowingWarnings(picture, name, prep.options);
        if (picture && !window.empty())
            if (DibHandle cut =
                    CutStereoWindow(picture, ParseStereoWindow(window), prep.targetWidth, prep.targetHeight))
                picture = std::move(cut);
        if (picture)
            PreparePicture(picture, inputPrep);
        return picture;
    };
    DibHandle a = input(args.pictureA, args.windowA);
    if (!a)
        return;
    DibHandle b = input(args.pictureB, args.windowB);
    if (!b)
        return;

    TransitionRenderer renderer(settings_.transitions != nullptr ? settings_.transitions
                                                                 : &TransitionFactory::Builtin());
    renderer.LoadInput(true, a);
    renderer.LoadInput(false, b);
    EnumerateTransitions(renderer.TransformFactory());
    const TransitionId effect = FindTransition(args.effect);
    renderer.SetBackground(kTransitionBackground);
    renderer.SetOutputRect(0, 0, DibHeader(a)->width, DibHeader(a)->height);
    renderer.SetStereoHalves(halves);

    TransitionProgress progress(args.count);
    for (int i = 0; i < args.count && !Stopped(); ++i) {
        DibHandle frame = renderer.RenderFrame(effect, progress.Next());
        // Whether a frame can be drawn does not depend on the progress: when one cannot, none can.
        if (!frame)
            break;
        if (convertFrames)
            ApplyPictureOptions(frame, prep.convertMode, frameOptions);
        if (streamCreated_ && DibHeader(frame)->bitCount == 32 && sink_.StreamBitCount() == 24) {
            if (DibHandle converted = ConvertTo24Bit(frame))
                frame = std::move(converted);
        }
        host_.ShowPreview(&frame);
        host_.PumpEvents();
        const Fit fit = FitToStream(frame, 1);
        if (fit == Fit::Write) {
            if (timed_)
                WriteFrameFor(frame, settings_.commandFramePeriods, true);
            else
                WriteFrame(frame, true);
        }
        host_.ShowPreview(nullptr);
        if (fit == Fit::Fail)
            return;
    }
}

void BuildRun::PanZoom(const PanZoomArgs& args, const ListState& state) {
    const PicturePreparation& prep = state.preparation;
    std::string name = args.picture;
    DibHandle picture = LoadShowingWarnings(name, prep.folder);
    if (!picture)
        return;
    // The windows are drawn from the aligned pair.
    if (prep.align != 0)
        AlignShowingWarnings(picture, name, prep.options);
    PanZoomPlan plan;
    if (!MakePanZoomPlan(args, DibHeader(picture)->width, DibHeader(picture)->height, prep.targetWidth,
                         prep.targetHeight, plan))
        return;
    for (int step = 1; step <= args.count && !Stopped(); ++step) {
        const PanZoomWindow window = PanZoomWindowAt(plan, step);
        DibHandle frame = DrawPanZoomFrame(picture, plan, window);
        if (!frame)
            continue;
        ApplyPictureOptions(frame, prep.convertMode, prep.options);
        host_.ShowPreview(&frame);
        const Fit fit = FitToStream(frame, window.copies);
        if (fit == Fit::Write && timed_) {
            // The step's copies are one frame that lasts as long as they would.
            WriteFrameFor(frame, std::int64_t(window.copies) * settings_.commandFramePeriods, true);
        } else if (fit == Fit::Write) {
            for (int copy = 0; copy < window.copies && !Stopped(); ++copy) {
                if (!WriteFrame(frame, true))
                    break;
                host_.PumpEvents();
            }
        }
        host_.ShowPreview(nullptr);
    }
}
