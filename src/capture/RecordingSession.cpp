#include "capture/RecordingSession.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

namespace {

std::string WithSlash(std::string folder) {
    if (folder.empty() || folder.back() != '/')
        folder += '/';
    return folder;
}

Error FolderError(const std::string& folder, int systemError) {
    return Error{"Cannot record into the folder '" + folder + "': " + std::strerror(systemError),
                 ErrorKind::WriteFailed, systemError};
}

std::int64_t MillisecondsBetween(RecordingClock::time_point from, RecordingClock::time_point to) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

} // namespace

RecordingSession::RecordingSession(std::unique_ptr<GrabSource> source, CaptureSettings& settings,
                                   FrameWriters writers, FrameRecorder::StatusSink status,
                                   const RecordingClock& clock, unsigned writerThreads)
    : settings_(settings), clock_(clock), source_(std::move(source)),
      recorder_(settings, std::move(writers), std::move(status), 3, writerThreads, clock) {
    recorder_.KeepTiming(true);
    // A recording never replaces a file: a second one into the same folder follows the first.
    recorder_.KeepExistingFiles(true);
    watchedSince_ = clock_.Now();
}

RecordingSession::~RecordingSession() {
    Stop();
}

Result<void> RecordingSession::Start() {
    if (IsRecording())
        return Success();
    if (PatternCouldNameTimingFile(settings_.BaseFileName))
        return Error{"Frame names must not end in \".timing\" ('" + settings_.BaseFileName +
                         "'): a frame could take the timing file's name",
                     ErrorKind::InvalidArgument};
    if (Result<void> ready = PrepareRecordingFolder(settings_.OutputFolder); !ready)
        return ready;
    endReason_ = RecordingEnd::None;
    endError_.reset();
    running_ = limits_;
    started_ = clock_.Now();
    // A source that has given no picture yet gets its full time again from the start.
    watchedSince_ = started_;
    failedInARow_ = 0;
    grabs_ = grabsFailed_ = grabsSkipped_ = 0;
    spaceCheckedAt_.reset();
    lowSpaceSeen_ = lowSpaceTaken_ = false;
    clip_.reset();
    recorder_.SendKeptFramesTo({});
    if (nextClip_) {
        if (Result<void> opened = nextClip_->Open(); !opened)
            return opened;
        clip_ = std::make_unique<ClipWriterThread>(std::move(nextClip_), kClipFramesWaiting);
        recorder_.SendKeptFramesTo(
            [clip = clip_.get()](std::shared_ptr<const DibHandle> frame, std::int64_t milliseconds) {
                clip->Push(std::move(frame), milliseconds);
            });
    }
    recorder_.ToggleRecording();
    CheckLimitsAndFailures(started_);
    return Success();
}

bool RecordingSession::Stop() {
    // The clip ends where the recording does, not where its encoder catches up.
    const std::int64_t end = recorder_.RecordingMilliseconds();
    if (!recorder_.StopRecording())
        return false;
    recorder_.Flush();
    FinishClip(end);
    return true;
}

void RecordingSession::FinishClip(std::int64_t endMs) {
    if (!clip_)
        return;
    recorder_.SendKeptFramesTo({});
    Result<void> finished = clip_->Finish(endMs);
    if (finished || endReason_ != RecordingEnd::None)
        return;
    endReason_ = RecordingEnd::WritesFailed;
    // Finish answers with the write that failed, if one did, else with the completion's failure.
    Error error = finished.error();
    error.message = "The clip '" + clip_->Path() +
                    (clip_->Failure() ? "' could not take a frame: " : "' could not be completed: ") +
                    error.message;
    if (const std::string kept = clip_->KeptPath(); !kept.empty())
        error.message += "; its frames are in '" + kept + "'";
    endError_ = std::move(error);
}

void RecordingSession::EndBy(RecordingEnd reason, std::optional<Error> error) {
    Stop();
    // A clip that could not be completed on the way out is the failure to tell.
    if (endReason_ != RecordingEnd::None)
        return;
    endReason_ = reason;
    endError_ = std::move(error);
}

Result<const ScreenBitmap*> RecordingSession::GrabFromSource(const CaptureRect& area) {
    if (!source_)
        return Error{"The screen cannot be captured"};
    return source_->Grab(area);
}

Result<const ScreenBitmap*> RecordingSession::GrabOnce(const CaptureRect& area) {
    latest_ = nullptr;
    return GrabFromSource(area);
}

void RecordingSession::NoteGrabFailure(const Error& error, RecordingClock::time_point now) {
    ++grabsFailed_;
    ++failedInARow_;
    // A source that is still waiting for its first picture (a stream that has just started) is
    // not a problem yet; any other failure is told at once, as it will not pass by waiting.
    const bool overdue = now - watchedSince_ >= kNoPictureFor && failedInARow_ >= 2;
    const std::string noPicture =
        "No picture from the screen for " +
        std::to_string(std::chrono::duration_cast<std::chrono::seconds>(kNoPictureFor).count()) + " s";
    const bool waiting = error.kind == ErrorKind::NotReady;
    if (!waiting)
        grabProblem_ = error.message;
    else if (overdue)
        grabProblem_ = noPicture;
    if (overdue && IsRecording())
        EndBy(RecordingEnd::NoPicture,
              Error{waiting ? noPicture : noPicture + ": " + error.message, error.kind, error.systemError});
}

const ScreenBitmap* RecordingSession::Tick(const CaptureRect& area, bool handOn) {
    const RecordingClock::time_point now = clock_.Now();
    // Failures reported since the last tick end the recording before another frame is queued
    // behind them.
    if (IsRecording())
        CheckWriteFailures();
    // A clip whose encoder is behind could only drop the picture: it is not grabbed at all, and
    // the frame before it lasts until the next grab. The screen was not silent meanwhile.
    if (IsRecording() && clip_ && handOn && !clip_->HasRoom()) {
        ++grabsSkipped_;
        watchedSince_ = now;
        CheckLimitsAndFailures(now);
        return latest_;
    }
    Result<const ScreenBitmap*> grab = GrabFromSource(area);
    ++grabs_;
    if (!grab) {
        latest_ = nullptr;
        NoteGrabFailure(grab.error(), now);
    } else {
        latest_ = *grab;
        watchedSince_ = now;
        failedInARow_ = 0;
        grabProblem_.clear();
        if (handOn)
            recorder_.OnNewFrame(latest_);
    }
    if (IsRecording())
        CheckLimitsAndFailures(clock_.Now());
    return latest_;
}

bool RecordingSession::CheckWriteFailures() {
    if (clip_) {
        if (!clip_->Failure())
            return false;
        // Completing the clip on the way out (FinishClip) gives the reason, with the file that
        // keeps the frames written before.
        EndBy(RecordingEnd::WritesFailed, std::nullopt);
        return true;
    }
    if (recorder_.FramesFailedInARow() < static_cast<std::uint64_t>(kWriteFailuresInARow))
        return false;
    EndBy(RecordingEnd::WritesFailed,
          Error{std::to_string(kWriteFailuresInARow) + " frames in a row could not be written. " +
                    recorder_.LastWriteFailure(),
                ErrorKind::WriteFailed});
    return true;
}

void RecordingSession::CheckLimitsAndFailures(RecordingClock::time_point now) {
    if (CheckWriteFailures())
        return;
    // A recording whose timing file is missing is no recording to play back, even one that has
    // just reached its limit.
    if (!recorder_.TimingFailure().empty()) {
        EndBy(RecordingEnd::TimingFailed, Error{recorder_.TimingFailure(), ErrorKind::WriteFailed});
        return;
    }
    if (running_.frames > 0 && static_cast<std::int64_t>(recorder_.FramesSaved()) >= running_.frames) {
        EndBy(RecordingEnd::FrameLimit, std::nullopt);
        return;
    }
    if (running_.durationMs > 0 && MillisecondsBetween(started_, now) >= running_.durationMs) {
        EndBy(RecordingEnd::DurationLimit, std::nullopt);
        return;
    }
    if (recorder_.NumbersUsedUp()) {
        EndBy(RecordingEnd::NoNumbersLeft,
              Error{"The frame counter reached " + std::to_string(INT_MAX) +
                        ", the largest number a frame can have; set it back to record more",
                    ErrorKind::TooLarge});
        return;
    }
    if (!spaceCheckedAt_ || now - *spaceCheckedAt_ >= kFreeSpaceCheckPeriod) {
        spaceCheckedAt_ = now;
        space_ = QueryFreeSpace(settings_.OutputFolder);
        if (FreeSpaceLow(space_))
            lowSpaceSeen_ = true;
    }
}

bool RecordingSession::TakeLowSpaceNotice() {
    if (!lowSpaceSeen_ || lowSpaceTaken_)
        return false;
    lowSpaceTaken_ = true;
    return true;
}

RecordingProgress RecordingSession::Progress() const {
    RecordingProgress progress;
    progress.milliseconds = Milliseconds();
    progress.written = FramesWritten();
    progress.unchanged = FramesUnchanged();
    progress.space = space_;
    progress.failed = FramesFailed();
    return progress;
}

std::optional<RecordingClock::time_point> RecordingSession::EndsAt() const {
    if (!IsRecording() || running_.durationMs <= 0)
        return std::nullopt;
    return started_ + std::chrono::milliseconds(running_.durationMs);
}

Result<void> PrepareRecordingFolder(const std::string& folder) {
    const std::string dir = WithSlash(folder);
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec && !std::filesystem::is_directory(dir))
        return FolderError(folder, ec.value());
    std::string probe = dir + ".tessaplume-XXXXXX";
    std::vector<char> name(probe.begin(), probe.end());
    name.push_back('\0');
    const int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0)
        return FolderError(folder, errno);
    close(fd);
    unlink(name.data());
    return Success();
}

std::string RecordingEndText(RecordingEnd reason, const std::optional<Error>& error) {
    if (reason == RecordingEnd::None || reason == RecordingEnd::DurationLimit ||
        reason == RecordingEnd::FrameLimit || !error)
        return {};
    return "Recording stopped: " + error->message;
}
