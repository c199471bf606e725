#pragma once
// One recording, the same in the desktop program and in tessaplume-record: the screen it grabs,
// the frame recorder (numbered files and the timing file), the clock, the limits, and the rules
// for when a recording cannot go on. Its owner calls Tick once a period, always on one thread;
// nothing here depends on a window being shown, so a recording goes on at its rate whatever
// happens to the window of the program that drives it.
//
// The rules, stated once for both programs:
//
//   - A grab never waits for the screen: back ends that receive pictures hand over the newest
//     one they have. When no picture has come for kNoPictureFor (and at least two grabs in a
//     row failed), the problem is reported - "No picture from the screen for 5 s", with the
//     back end's reason where it gave one - and a running recording ends with it.
//   - A frame that cannot be written is reported with its file and the system's reason, and
//     the next frame is tried; after kWriteFailuresInARow failures in a row the recording ends.
//   - A timing file that cannot be created (a name the system refuses, a full disk) ends the
//     recording with its reason: frames without their times would play at the wrong pace.
//   - The frame counter never wraps: once a frame took the largest number (INT_MAX) the
//     recording ends, with a reason, instead of naming frames with negative numbers.
//   - Before a recording starts, its output folder is made where missing and a file is created
//     there and removed again; a folder that cannot be made or written refuses the start.
//   - A file name pattern whose frames could end in ".timing" refuses the start, as a frame could
//     take the name of the timing file.
//   - Frames are never replaced nor seen half-written: each is written under a hidden name and
//     moved to its own name once complete, the next free number when its name was taken
//     meanwhile (FrameRecorder::KeepExistingFiles). The timing file lists a frame only then.
//   - The disk of the output folder is looked at every kFreeSpaceCheckPeriod while recording; a
//     low disk is only mentioned (the recording goes on until writes actually fail).
//
// "Written" always counts frames that are wholly on disk; frames handed to the writers and not
// yet finished are counted once they are.
//
// A recording into a clip (RecordInto) follows the same rules with one file in place of the
// numbered pictures and the timing file: the clip is created at the start (a file that cannot be
// made refuses it), each kept frame goes to the clip's writer thread with its grab time, a tick
// whose grab the encoder would have no room for grabs nothing (counted: GrabsSkipped; the frame
// before lasts until the next grab, so the clip keeps its real timing), the first frame the
// clip cannot take ends the recording with its reason, and Stop, whoever calls it, completes the
// file. "Written" then counts frames the clip took.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/Result.h"
#include "capture/CaptureRect.h"
#include "capture/CaptureSettings.h"
#include "capture/ClipOutput.h"
#include "capture/ClipWriterThread.h"
#include "capture/FrameRecorder.h"
#include "capture/FreeSpace.h"
#include "capture/GrabSource.h"
#include "capture/RecordingClock.h"
#include "capture/RecordingStatus.h"

constexpr std::chrono::milliseconds kNoPictureFor{5000};
constexpr int kWriteFailuresInARow = 3;
constexpr std::chrono::milliseconds kFreeSpaceCheckPeriod{2000};
// Kept frames that may wait for a clip's encoder: a second of a recording at its usual rate,
// 64 MiB of a full-HD screen.
constexpr std::size_t kClipFramesWaiting = 8;

struct RecordingLimits {
    std::int64_t durationMs = 0; // the recording ends this long after its start; 0 none
    std::int64_t frames = 0;     // ... or once this many frames were handed to the writers; 0 none
};

// Why a recording ended without being stopped by its owner.
enum class RecordingEnd {
    None,          // still running, never started, or stopped by the owner
    DurationLimit, // the time limit was reached
    FrameLimit,    // the frame limit was reached
    NoPicture,     // the screen gave no picture for kNoPictureFor
    WritesFailed,  // kWriteFailuresInARow frames in a row could not be written, or the clip
                   // could not take a frame or be completed
    TimingFailed,  // the timing file could not be created
    NoNumbersLeft, // a frame took the counter's largest number; the next would have none
};

class RecordingSession {
  public:
    // Records the pictures of `source` (which may be null: nothing can be grabbed, and
    // `sourceProblem` says why) with `settings`, which must outlive the session and whose
    // FrameCounter advances. Status texts ("Saving frame ...", write failures) go to `status`,
    // which may be called from writer threads.
    RecordingSession(std::unique_ptr<GrabSource> source, CaptureSettings& settings, FrameWriters writers,
                     FrameRecorder::StatusSink status, const RecordingClock& clock = SystemRecordingClock(),
                     unsigned writerThreads = 0);
    // Ends a running recording and writes what is queued.
    ~RecordingSession();
    RecordingSession(const RecordingSession&) = delete;
    RecordingSession& operator=(const RecordingSession&) = delete;

    GrabSource* Source() const { return source_.get(); }
    FrameRecorder& Recorder() { return recorder_; }
    const FrameRecorder& Recorder() const { return recorder_; }

    // Applies to recordings started from now on.
    void SetLimits(const RecordingLimits& limits) { limits_ = limits; }
    // The next recording goes into `clip` (opened by Start) instead of picture files; the ones
    // after it into picture files again. The settings' output folder should be the clip's: it is
    // made, tried and watched for free space as for pictures.
    void RecordInto(std::unique_ptr<ClipOutput> clip) { nextClip_ = std::move(clip); }
    // The clip of the current (or last) recording into one; null after a recording into files.
    const ClipWriterThread* Clip() const { return clip_.get(); }

    // Starts a recording into the output folder of the settings: see the rules above. The
    // refusal names the folder and carries the system's reason.
    Result<void> Start();
    // Ends a running recording (its timing file gets its end line) and waits for its frames to
    // be written; true when one was running.
    bool Stop();
    bool IsRecording() const { return recorder_.IsRecording(); }

    // One grab of `area`. Handed to the recorder unless `handOn` is false (the owner shows the
    // picture only, as during a drag). Null when the grab failed; GrabProblem then says why once
    // the problem is worth telling. A tick may end the recording: EndReason then says why.
    const ScreenBitmap* Tick(const CaptureRect& area, bool handOn = true);
    // The picture of the last tick; null when it failed or when something else has grabbed
    // since. Valid until the next grab.
    const ScreenBitmap* LatestGrab() const { return latest_; }
    // A grab for the owner's own use (a still picture of the whole screen); the latest grab is
    // forgotten, as the source reuses its picture.
    Result<const ScreenBitmap*> GrabOnce(const CaptureRect& area);

    // Why grabs give no picture, in words for a status bar; empty while grabs work and while a
    // source that is only slow to send its first picture is still within kNoPictureFor.
    const std::string& GrabProblem() const { return grabProblem_; }

    // Why the last recording ended by itself; RecordingEnd::None while it runs or after Stop.
    RecordingEnd EndReason() const { return endReason_; }
    // The failure that ended it (NoPicture, WritesFailed), with the reason.
    const std::optional<Error>& EndError() const { return endError_; }

    // The counts of the current (or last) recording.
    std::uint64_t FramesWritten() const { return clip_ ? clip_->Written() : recorder_.FramesWritten(); }
    std::uint64_t FramesUnchanged() const { return recorder_.FramesUnchanged(); }
    std::uint64_t FramesFailed() const { return clip_ ? clip_->Failed() : recorder_.FramesFailed(); }
    // Ticks of a recording into a clip that grabbed nothing, as the encoder was behind; 0 for
    // files, whose writers make the grabs wait instead.
    std::uint64_t GrabsSkipped() const { return grabsSkipped_; }
    std::uint64_t FramesHandedOn() const { return recorder_.FramesSaved(); }
    std::uint64_t Grabs() const { return grabs_; }
    std::uint64_t GrabsFailed() const { return grabsFailed_; }
    std::int64_t Milliseconds() const { return recorder_.RecordingMilliseconds(); }
    // The disk of the output folder as last looked at; not known before the first look.
    const FreeSpace& Space() const { return space_; }
    // True the first time the disk is seen low in this recording, until Take is called.
    bool TakeLowSpaceNotice();
    // The progress line's values ("Recording 0:00:12 - 40 frames written, ...").
    RecordingProgress Progress() const;
    // When the time limit ends the recording; nullopt without one or while idle.
    std::optional<RecordingClock::time_point> EndsAt() const;

  private:
    Result<const ScreenBitmap*> GrabFromSource(const CaptureRect& area);
    void NoteGrabFailure(const Error& error, RecordingClock::time_point now);
    void EndBy(RecordingEnd reason, std::optional<Error> error);
    void CheckLimitsAndFailures(RecordingClock::time_point now);
    // Ends the recording when the last kWriteFailuresInARow frames failed; true when it did.
    bool CheckWriteFailures();
    // Writes what waits for the clip and completes it at `endMs`; a failure ends the recording.
    void FinishClip(std::int64_t endMs);

    CaptureSettings& settings_;
    const RecordingClock& clock_;
    std::unique_ptr<GrabSource> source_;
    RecordingLimits limits_;
    RecordingLimits running_; // the limits of the current recording
    RecordingClock::time_point started_{};
    const ScreenBitmap* latest_ = nullptr;
    std::string grabProblem_;
    // The last picture, or the start of the watch when none came since (construction, Start):
    // the no-picture time counts from here.
    RecordingClock::time_point watchedSince_{};
    int failedInARow_ = 0;
    std::uint64_t grabs_ = 0;
    std::uint64_t grabsFailed_ = 0;
    std::uint64_t grabsSkipped_ = 0;
    RecordingEnd endReason_ = RecordingEnd::None;
    std::optional<Error> endError_;
    FreeSpace space_;
    std::optional<RecordingClock::time_point> spaceCheckedAt_;
    bool lowSpaceSeen_ = false;
    bool lowSpaceTaken_ = false;
    std::unique_ptr<ClipOutput> nextClip_;
    std::unique_ptr<ClipWriterThread> clip_; // before recorder_, which hands it frames
    FrameRecorder recorder_;                 // last: its writer threads may call back into the status sink
};

// Makes `folder` where it is missing and proves that a file can be created in it: a folder that
// exists but is read-only, full to its last inode or on a read-only file system would otherwise
// show up only as a stream of failed frames. The refusal names the folder and the system's
// reason.
Result<void> PrepareRecordingFolder(const std::string& folder);

// The words for an ended recording, for a message box or standard error: "Recording stopped:
// No picture from the screen for 5 s"; empty for RecordingEnd::None and the limits.
std::string RecordingEndText(RecordingEnd reason, const std::optional<Error>& error);
