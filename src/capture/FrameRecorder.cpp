#include "capture/FrameRecorder.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include <sys/stat.h>
#include <unistd.h>

#include "capture/FrameName.h"
#include "imagefile/OutputFile.h"

namespace {

bool NameTaken(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

} // namespace

FrameRecorder::FrameRecorder(CaptureSettings& settings, FrameWriters writers, StatusSink status,
                             std::size_t queueDepth, unsigned writerThreads, const RecordingClock& clock)
    : settings_(settings), status_(std::move(status)), clock_(clock),
      queue_(
          std::move(writers),
          [this](const std::string& path, const Error& error) {
              // The system's reason says what the user can do about it; the writer's own words
              // stand in where the system gave none.
              const std::string why = !error.SystemReason().empty() ? error.SystemReason() : error.message;
              std::string text = "Could not write frame '" + path + "'";
              if (!why.empty())
                  text += ": " + why;
              {
                  std::lock_guard lock(failureMutex_);
                  lastFailure_ = text;
              }
              if (status_)
                  status_(text);
          },
          queueDepth, writerThreads) {
    queue_.OnWritten([this](const std::string& path, std::int64_t timeMs) { timing_.Add(path, timeMs); });
}

FrameRecorder::~FrameRecorder() {
    StopRecording();
}

std::int64_t FrameRecorder::Elapsed(Clock::time_point t) const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(t - started_).count();
}

std::string FrameRecorder::LastWriteFailure() const {
    std::lock_guard lock(failureMutex_);
    return lastFailure_;
}

void FrameRecorder::RecordingStarted() {
    started_ = clock_.Now();
    {
        std::lock_guard lock(failureMutex_);
        lastFailure_.clear();
    }
    queue_.ResetFailedInARow();
    // Frames of an earlier "Save frame" are on their names before the new recording starts
    // its own numbering, which may begin lower if the user set the counter back.
    queue_.Flush();
    publishedNext_ = kNoNumberYet;
    grabbed_ = started_;
    timingTried_ = false;
    timingPath_.clear();
    timingFailure_.clear();
    numbersUsedUp_ = false;
    saved_ = 0;
    unchanged_ = 0;
}

std::int64_t FrameRecorder::RecordingMilliseconds() const {
    return recording_ != 0 ? Elapsed(clock_.Now()) : 0;
}

void FrameRecorder::Flush() {
    queue_.Flush();
    CatchUpCounter();
}

void FrameRecorder::CatchUpCounter() {
    const std::int64_t next = publishedNext_.load();
    if (!keepExisting_ || next <= settings_.FrameCounter)
        return;
    numbersUsedUp_ = numbersUsedUp_ || next > INT_MAX;
    settings_.FrameCounter = static_cast<int>(std::min<std::int64_t>(next, INT_MAX));
}

void FrameRecorder::RecordingEnded() {
    // The counter shown after a recording is the one the next recording starts from.
    if (keepExisting_)
        Flush();
    if (!timing_.IsOpen())
        return;
    // The recording ends now; the frames still being written are listed before the end line.
    const std::int64_t end = Elapsed(clock_.Now());
    queue_.Flush();
    timing_.Close(end);
    if (timing_.Failed() && status_)
        status_("Could not write timing file '" + timing_.Path() + "'");
}

void FrameRecorder::OnNewFrame(const ScreenBitmap* grab) {
    grabbed_ = clock_.Now();
    DibHandle frame = DibFromBitmap(grab, 0, 0);
    if (!frame)
        return;
    if (settings_.CaptureIfDifferent != 0 && stored_ && DibDiffers(*stored_, frame) == 0) {
        if (recording_ != 0)
            ++unchanged_;
        return;
    }
    stored_ = std::make_shared<const DibHandle>(std::move(frame));
    if (recording_ != 0 && keptSink_) {
        keptSink_(stored_, std::max<std::int64_t>(Elapsed(grabbed_), 0));
        ++saved_;
    } else if (recording_ != 0) {
        SaveFrame(settings_.OutputFolder, settings_.BaseFileName);
    }
}

std::string FrameRecorder::NextFrameName(const std::string& folder, const std::string& pattern) {
    // A name that never changes would have each frame replace the one before it.
    if (keepExisting_ && !PatternHasNumber(pattern)) {
        if (status_)
            status_("Not saving frame '" + FrameFileName(folder, pattern, 0) +
                    "': every frame would get this name");
        return {};
    }
    // A frame named like a timing file could take the name of this recording's timing file or
    // another one's, and would be read as one.
    if (PatternCouldNameTimingFile(pattern)) {
        if (status_)
            status_("Not saving frame '" + FrameFileName(folder, pattern, 0) +
                    "': frame names must not end in \".timing\"");
        return {};
    }
    // Existing files are passed over; the bound keeps a folder full of names from stalling a grab.
    for (int tries = 0; tries < 100000; ++tries) {
        // Frames that had to step aside for another program's files moved the numbers on.
        CatchUpCounter();
        // The counter never wraps: after the largest number no frame is named at all, rather
        // than one with a negative number that would sort before the recording's first. A
        // counter the user set back gives names again.
        numbersUsedUp_ = numbersUsedUp_ && settings_.FrameCounter == INT_MAX;
        if (numbersUsedUp_) {
            if (status_)
                status_("Not saving frame: the frame counter is at its largest number, " +
                        std::to_string(INT_MAX));
            return {};
        }
        const int number = settings_.FrameCounter;
        // The counter moves on before anything is written: a failed write still uses its number.
        if (number == INT_MAX)
            numbersUsedUp_ = true;
        else
            settings_.FrameCounter = number + 1;
        std::string name = FrameFileName(folder, pattern, number);
        if (!keepExisting_ || !NameTaken(name))
            return name;
    }
    if (status_)
        status_("Not saving frame: no free file name in '" + folder + "'");
    return {};
}

int FrameRecorder::SaveFrame(const std::string& folder, const std::string& pattern) {
    const std::string name = NextFrameName(folder, pattern);
    if (name.empty())
        return 0;
    if (status_)
        status_("Saving frame '" + name + "'...");
    const int type = settings_.SaveFileType;
    if (type < 0 || type > 2 || !stored_)
        return 0;
    if (keepTiming_ && recording_ != 0 && !timingTried_) {
        timingTried_ = true;
        std::string error;
        // Another recording into the same folder may create the free name first; the file is
        // only ever created exclusively, so that name is then passed over for the next one.
        for (int tries = 0; tries < 100; ++tries) {
            timingPath_ = FreeTimingFileName(folder, pattern);
            if (timingPath_.empty()) {
                error = "Could not find a free name for the timing file";
                break;
            }
            Result<void> opened = timing_.Open(timingPath_);
            if (opened) {
                error.clear();
                break;
            }
            error = opened.error().message;
            timingPath_.clear();
            if (opened.error().systemError != EEXIST)
                break;
        }
        timingFailure_ = error;
        if (!error.empty() && status_)
            status_(error);
    }
    const std::int64_t timeMs =
        recording_ != 0 && timing_.IsOpen() ? std::max<std::int64_t>(Elapsed(grabbed_), 0) : -1;
    FrameWriteJob job{stored_, name, type, settings_.JpegQuality, timeMs, {}};
    if (keepExisting_) {
        const int number = numbersUsedUp_ ? INT_MAX : settings_.FrameCounter - 1;
        job.publish = [this, folder, pattern, number](const std::string& hidden) {
            return PublishFrame(hidden, folder, pattern, number);
        };
    }
    queue_.Push(std::move(job));
    ++saved_;
    return 1;
}

Result<std::string> FrameRecorder::PublishFrame(const std::string& hidden, const std::string& folder,
                                                const std::string& pattern, int number) {
    std::int64_t next = std::max<std::int64_t>(number, publishedNext_.load());
    for (int tries = 0; tries < 100000 && next <= INT_MAX; ++tries, ++next) {
        std::string name = FrameFileName(folder, pattern, static_cast<int>(next));
        const int error = MoveWithoutReplacing(hidden, name);
        if (error == 0) {
            publishedNext_ = next + 1;
            return name;
        }
        if (error != EEXIST)
            return Error{"Could not move it to its name", ErrorKind::WriteFailed, error};
    }
    return Error{"No free file name is left for it", ErrorKind::WriteFailed};
}

bool FrameRecorder::ToggleRecording() {
    recording_ = ~recording_;
    if (recording_ != 0) {
        stored_.reset();
        RecordingStarted();
    } else {
        RecordingEnded();
    }
    return recording_ != 0;
}

bool FrameRecorder::StopRecording() {
    const bool wasRecording = recording_ != 0;
    recording_ = 0;
    if (wasRecording)
        RecordingEnded();
    return wasRecording;
}

Result<void> FrameRecorder::SaveStoredFrameAs(const std::string& path) {
    const int type = FrameTypeForPath(path);
    if (!stored_)
        return Error{"There is no captured frame", ErrorKind::NotReady};
    if (type < 0)
        return Error{"The name must end in .bmp, .jpg or .png", ErrorKind::InvalidArgument};
    return queue_.WriteNow(FrameWriteJob{stored_, path, type, settings_.JpegQuality, -1, {}});
}
