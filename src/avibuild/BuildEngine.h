#pragma once
// The build loop: turns the lines of a frame list into the frames of one AVI file. The Build AVI
// dialog and the command-line builder both run it; everything the user sees goes through the
// BuildHost, every frame through a FrameSink.
//
// One BuildEngine belongs to one dialog (or one command-line run): it keeps the stop and
// building flags and the previous picture of ">mergeframes" between builds.

#include <atomic>
#include <cstdint>
#include <string>

#include "avibuild/BuildHost.h"
#include "avibuild/FrameSink.h"
#include "image/DibHandle.h"

class TransitionFactory;

struct BuildSettings {
    int frameRate = 3;      // frames per second, 1 to 30 (the host checks it)
    std::string outputFile; // the AVI file to write; its folder is created when missing
    bool readAhead = true;  // read and prepare coming pictures on a second thread
    // The effects ">transition" lines draw with; null means the program's own.
    const TransitionFactory* transitions = nullptr;
    // For sinks that keep frame times (FrameSink::KeepsFrameTimes): how many periods of
    // 1 / frameRate s one frame made by a list command lasts (a transition's frame, a copy of a
    // pan-and-zoom step). A picture line's repeat count is its length in periods. A build at a
    // fine rate (TimingList.h: FinePeriodsFor) sets this to its periods per list frame, and
    // scales the repeat counts of the picture lines that are not a timing file's.
    int commandFramePeriods = 1;
};

// How a build ended.
enum class BuildOutcome {
    Completed,     // every line processed, or a ">stop" line reached
    Stopped,       // RequestStop (the Stop button) ended it
    NothingToDo,   // the list was empty; no file was made
    NoFrames,      // every line was processed, but none gave a frame; no file was made
    CannotCreate,  // the output folder or file could not be made
    OutputIsInput, // the output file is one of the pictures to read; nothing was opened
    OutputNotFile, // the output exists and is not a regular file (a pipe, a device); nothing was opened
    Aborted,       // a picture could not be read and the build was abandoned
    StreamFailed,  // the compression was cancelled or the stream could not be made
    WriteFailed,   // a frame could not be written
    FinishFailed,  // every frame was written, but the file could not be completed (no room for
                   // its index, or it could not take its name)
};

// What a build did, for hosts that report it. Everything but picturesSkipped counts frames: a
// line "a.png*5" that is left out leaves out five frames. For a sink that keeps frame times,
// framesWritten counts the pictures stored, each once however long it lasts.
struct BuildReport {
    BuildOutcome outcome = BuildOutcome::Completed;
    int framesWritten = 0;
    int picturesSkipped = 0; // unreadable pictures skipped after the user said OK
    // Frames not written are counted wide: a line may repeat its picture up to the largest int
    // times, and a few such lines would overflow an int.
    std::int64_t framesSkipped = 0; // the frames those pictures would have given
    std::int64_t wrongSize = 0;     // frames left out because their size differed from the stream's
    std::int64_t wrongFormat = 0;   // frames left out because the stream's format cannot hold them
    std::string failureReason;      // the system's reason when the file failed (a full disk), or empty
    std::string keptFile;           // where a failed build left its frames (FILE.partial), or empty
};

// How many frames were left out and why, for the end of a build: "2 frames left out (1 of
// another size, 1 of a format the stream cannot hold)"; empty when none was.
std::string LeftOutText(const BuildReport& report);

// The frames of unreadable pictures the build went on without: "5 frames skipped (2 pictures
// could not be read)"; empty when none was.
std::string SkippedText(const BuildReport& report);

// "no file was made" for a build that was stopped or abandoned before its first frame: the file
// is only kept when it holds frames, so such a build leaves no video behind. Empty for every other
// build; the failures of the file say what failed instead.
std::string NoFileText(const BuildReport& report);

// What failed in a build that the output file ended (a full disk, a refused write): "the video
// stream could not be made", "a frame could not be written" or "the file could not be completed";
// empty for every other ending, a cancelled compression dialog among them.
std::string OutputFailureText(const BuildReport& report);

// For a failed build whose frames were kept beside the output: "its frames are in 'FILE.partial';
// the previous 'FILE' was left as it was" (or "no 'FILE' was made" when there was none). Empty
// for every other build.
std::string KeptFileText(const BuildReport& report, const std::string& output);

class BuildEngine {
  public:
    BuildEngine() = default;
    BuildEngine(const BuildEngine&) = delete;
    BuildEngine& operator=(const BuildEngine&) = delete;

    // Runs a whole build into the AVI file at settings.outputFile, compressed as
    // host.Compression() chooses. The host has already checked and stored the settings.
    BuildReport Run(BuildHost& host, const BuildSettings& settings);
    // The same into any sink.
    BuildReport Run(BuildHost& host, const BuildSettings& settings, FrameSink& sink);

    // Asks the running build to stop at its next check, also while it checks the list before
    // opening the output file (it then ends with nothing made). A request made just before Run
    // stops the build Run starts; it is cleared when a build ends. Safe from any thread, from a
    // signal handler and from BuildHost callbacks.
    void RequestStop() { stop_ = true; }
    bool StopRequested() const { return stop_; }
    bool Building() const { return building_; }

    // The previous picture kept for ">mergeframes" (freed when the next build starts).
    const DibHandle& PreviousPicture() const { return previous_; }

  private:
    friend class BuildRun;
    std::atomic<bool> stop_{false};
    std::atomic<bool> building_{false};
    DibHandle previous_;
};

// The counter text for `frames` frames written: "Frame #%d".
std::string FrameCounterText(int frames);
