#pragma once
// Frame recording: every grab the capture view hands on becomes a packed DIB; it is dropped when
// it equals the last kept frame and dropping is on, kept otherwise, and while recording each kept
// frame is written to the next numbered file of the output folder.
//
// Writing happens on writer threads (FrameWriterQueue), several frames at a time; names, the
// counter and the "Saving frame" texts are decided here, on the caller's thread, in grab order. A
// frame that cannot be written is reported (in grab order) with the system's reason, and the next
// one is tried; whether failures end the recording is the recording session's decision.
//
// A grab is copied once, into the new frame's block; the comparison reads both frames in place,
// and the kept frame is shared with its writer, never duplicated.

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "capture/CaptureSettings.h"
#include "capture/FrameWriterQueue.h"
#include "capture/RecordingClock.h"
#include "capture/TimingLog.h"
#include "image/Dib.h"

class FrameRecorder {
  public:
    // Receives status-bar texts. It is called on the caller's thread, and on a writer thread
    // for failed writes, so it must be safe to call from both.
    using StatusSink = std::function<void(const std::string& text)>;

    // `settings` is read at every frame and its FrameCounter advanced; it must outlive the recorder.
    // Up to `queueDepth` kept frames wait for a writer before a grab waits; `writerThreads` 0
    // picks one per processor (see FrameWriterQueue). Grab times and the recording's length are
    // read from `clock`, which must outlive the recorder.
    FrameRecorder(CaptureSettings& settings, FrameWriters writers, StatusSink status,
                  std::size_t queueDepth = 3, unsigned writerThreads = 0,
                  const RecordingClock& clock = SystemRecordingClock());
    // Ends a running recording (its timing file gets its "end" line) and writes what is queued.
    ~FrameRecorder();
    FrameRecorder(const FrameRecorder&) = delete;
    FrameRecorder& operator=(const FrameRecorder&) = delete;

    // With timing on, each recording writes a timing file (TimingLog.h) beside its first
    // frame, listing every frame written and when it was grabbed. Off at construction.
    void KeepTiming(bool on) { keepTiming_ = on; }
    // With this on, a frame whose name is taken by an existing file moves the counter on to
    // the next free name; a name that does not change with the counter is not written at all.
    // Each frame is then written under a hidden name beside its own and moved to its own name
    // only once it is complete, and never over a file: when another program (another recorder
    // into the same folder) took the name meanwhile, the frame takes the next free number
    // instead, and the counter moves on past it. So no frame is ever seen half-written under
    // its name, a killed recording leaves none, and two recordings into one folder never
    // replace each other's frames. Off at construction: frames are written in place, and
    // existing files are overwritten.
    void KeepExistingFiles(bool on) { keepExisting_ = on; }

    // Receives the kept frames of a recording into a clip, each with its grab time in
    // milliseconds since the start, in place of the picture files and the timing file.
    using KeptFrameSink =
        std::function<void(std::shared_ptr<const DibHandle> frame, std::int64_t milliseconds)>;
    // Sends the kept frames of recordings started from now on to `sink`; an empty one goes back
    // to picture files.
    void SendKeptFramesTo(KeptFrameSink sink) { keptSink_ = std::move(sink); }

    // Converts the grab (at the screen's depth), keeps or drops it, and saves it while recording.
    void OnNewFrame(const ScreenBitmap* grab);

    // Names the next frame from the folder, the pattern and the counter, advances the counter
    // at once, shows "Saving frame '<name>'..." and hands StoredFrame to the writer for
    // SaveFileType. 1 when a write was queued, 0 when no writer applies (SaveFileType outside
    // 0 to 2, or no frame yet).
    int SaveFrame(const std::string& folder, const std::string& pattern);

    bool IsRecording() const { return recording_ != 0; }
    // Inverts the recording state; when it is now on, the kept frame is forgotten so that the
    // first grab after a start is always saved. Returns the new state.
    bool ToggleRecording();
    // Ends a recording; true when one was running.
    bool StopRecording();

    // The last kept frame, or null.
    const DibHandle* StoredFrame() const { return stored_.get(); }

    // Writes the last kept frame to `path` in the format its extension names (.bmp, .jpg and
    // friends at JpegQuality, .png). 0 when there is no frame, the extension is none of these,
    // or the write fails.
    Result<void> SaveStoredFrameAs(const std::string& path);

    // Returns once every queued frame is written; the counter then follows the frames that had
    // to step aside to a later number.
    void Flush();
    // Frames that are wholly on disk; a frame still being written is not counted yet.
    std::uint64_t FramesWritten() const { return queue_.Written(); }
    // Frames handed to the writers, and grabs left out as equal to the kept frame, in the
    // current (or last) recording.
    std::uint64_t FramesSaved() const { return saved_; }
    std::uint64_t FramesUnchanged() const { return unchanged_; }
    // Milliseconds since the current recording started; 0 when none runs.
    std::int64_t RecordingMilliseconds() const;
    // The timing file of the current or last recording; empty when none was made.
    const std::string& TimingFile() const { return timingPath_; }
    std::uint64_t FramesFailed() const { return queue_.Failed(); }
    // Frames that failed one after another up to the last one finished; 0 after a written one.
    std::uint64_t FramesFailedInARow() const { return queue_.FailedInARow(); }
    // The text of the last failed frame ("Could not write frame '...': No space left on
    // device"), empty when none failed since the recording started.
    std::string LastWriteFailure() const;
    unsigned WriterThreads() const { return queue_.Threads(); }
    // True once a frame took the largest number (INT_MAX): the counter never wraps to negative
    // names, so no later frame can be named until the counter is set back.
    bool NumbersUsedUp() const { return numbersUsedUp_; }
    // Why the timing file of the current recording could not be created; empty when it was,
    // or when none was asked for yet.
    const std::string& TimingFailure() const { return timingFailure_; }

  private:
    using Clock = RecordingClock;
    void RecordingStarted();
    void RecordingEnded();
    std::int64_t Elapsed(Clock::time_point t) const;
    // The name for the frame numbered by the counter, moving the counter on past taken names
    // when existing files are kept. Empty when no name may be written.
    std::string NextFrameName(const std::string& folder, const std::string& pattern);
    // Moves the counter past the number of the last frame moved to its name, when that frame
    // had to take a later number than it was given. On the caller's thread.
    void CatchUpCounter();
    // Moves a finished frame from its hidden file to the first free name numbered `number` or
    // later, and after the frame moved before it, so that numbers follow the grabs. Called on a
    // writer thread, one frame at a time in grab order. The name the frame got.
    Result<std::string> PublishFrame(const std::string& hidden, const std::string& folder,
                                     const std::string& pattern, int number);

    CaptureSettings& settings_;
    StatusSink status_;
    const RecordingClock& clock_;
    mutable std::mutex failureMutex_;
    std::string lastFailure_; // guarded by failureMutex_: written on a writer thread
    std::shared_ptr<const DibHandle> stored_;
    int recording_ = 0;
    KeptFrameSink keptSink_;
    bool keepTiming_ = false;
    bool keepExisting_ = false;
    Clock::time_point started_;
    Clock::time_point grabbed_; // when the grab being handled was taken
    bool timingTried_ = false;  // the timing file of this recording was created, or could not be
    std::string timingPath_;
    std::string timingFailure_;
    bool numbersUsedUp_ = false;
    std::uint64_t saved_ = 0;
    std::uint64_t unchanged_ = 0;
    // One past the number of the last frame moved to its name, set by the writer threads;
    // kNoNumberYet before the first one of a recording. The counter never goes below it.
    static constexpr std::int64_t kNoNumberYet = INT64_MIN;
    std::atomic<std::int64_t> publishedNext_{kNoNumberYet};
    TimingLog timing_;       // before queue_: its threads add to it
    FrameWriterQueue queue_; // last: its threads may call status_
};
