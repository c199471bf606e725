// tessaplume-record: the frame recorder on the command line.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <optional>
#include <string>

#include "avibuild/ClipSinks.h"
#include "capture/FrameWriters.h"
#include "capture/FreeSpace.h"
#include "capture/GrabSourceFactory.h"
#include "capture/RecordingSession.h"
#include "capture/RecordingStatus.h"
#include "capture/cli/ClipFile.h"
#include "capture/cli/RecordOptions.h"
#include "capture/cli/RestoreTokenFile.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kProgram = "tessaplume-record";
constexpr std::chrono::milliseconds kFirstPictureWait{1000};

// The signal that asked the recording to stop, and a pipe that wakes the wait between grabs
// when it comes: any thread may take the signal (the capture back end's too), so the handler
// only notes it.
volatile std::sig_atomic_t StopSignal = 0;
int WakePipe[2] = {-1, -1};

extern "C" void OnStopSignal(int sig) {
    StopSignal = sig;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = write(WakePipe[1], &byte, 1);
}

bool CatchStopSignals() {
    if (pipe2(WakePipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    struct sigaction action = {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    // SIGHUP too: a recording whose terminal closes ends like one stopped by hand.
    return sigaction(SIGINT, &action, nullptr) == 0 && sigaction(SIGTERM, &action, nullptr) == 0 &&
           sigaction(SIGHUP, &action, nullptr) == 0;
}

// Waits until `until`, or until a stop signal arrives; returns the signal, or 0 at the time.
int WaitForStop(Clock::time_point until) {
    while (StopSignal == 0) {
        const auto left = until - Clock::now();
        if (left <= Clock::duration::zero())
            break;
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
        const timespec timeout{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
        pollfd wake{WakePipe[0], POLLIN, 0};
        ppoll(&wake, 1, &timeout, nullptr);
    }
    return StopSignal;
}

std::string Seconds(Clock::duration d) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", std::chrono::duration<double>(d).count());
    return text;
}

} // namespace

int main(int argc, char** argv) {
    const Result<RecordOptions> parsed = ParseRecordOptions(argc, argv);
    if (!parsed) {
        std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", kProgram, parsed.error().message.c_str(),
                     kProgram);
        return 2;
    }
    const RecordOptions& options = *parsed;
    if (options.help) {
        std::fputs(RecordUsage().c_str(), stdout);
        return 0;
    }
    if (options.version) {
        std::printf("%s %s\n", kProgram, TESSAPLUME_VERSION);
        return 0;
    }

    // The folder is made and tried before the screen is asked for, which on a portal desktop
    // means a dialog the user would answer for nothing; so is the clip's writer.
    if (Result<void> folder = PrepareRecordingFolder(options.folder); !folder) {
        std::fprintf(stderr, "%s: %s\n", kProgram, folder.error().message.c_str());
        return 1;
    }
    std::unique_ptr<FrameSink> clipSink;
    if (!options.clip.empty()) {
        Result<std::unique_ptr<FrameSink>> made =
            MakeClipSink(options.clip, ClipRequest{options.quality, 0, true});
        if (!made) {
            std::fprintf(stderr, "%s: %s\n", kProgram, made.error().message.c_str());
            return 2;
        }
        clipSink = std::move(*made);
    }

    GrabSourceRequest request;
    request.backend = options.backend;
    request.pointer = options.pointer;
    Result<std::string> storedToken = ReadRestoreToken(options.restoreTokenFile);
    if (!storedToken)
        std::fprintf(stderr, "%s: warning: %s\n", kProgram, storedToken.error().message.c_str());
    request.restoreToken = std::move(storedToken).value_or(std::string());
    OpenedGrabSource opened = OpenGrabSource(request);
    // The portal replaces its token at every use; the new one is kept even when the stream failed.
    if (!opened.restoreToken.empty() && opened.restoreToken != request.restoreToken)
        if (Result<void> kept = WriteRestoreToken(options.restoreTokenFile, opened.restoreToken); !kept)
            std::fprintf(stderr, "%s: warning: %s\n", kProgram, kept.error().message.c_str());
    if (!opened.source) {
        std::fprintf(stderr, "%s: %s\n", kProgram, opened.error.message.c_str());
        return 1;
    }
    CaptureRect area = options.area;
    if (!options.haveArea) {
        int width = 0, height = 0;
        if (!opened.source->ScreenSize(width, height)) {
            std::fprintf(stderr, "%s: the screen's size is not known here; give the area with -g\n",
                         kProgram);
            return 2;
        }
        area = CaptureRect{0, 0, width, height};
        // A screen larger than one grab may hold is bad usage too: the area must be given.
        if (Result<void> allowed = CheckGrabArea(area); !allowed) {
            std::fprintf(stderr, "%s: %s; give a smaller area with -g\n", kProgram,
                         allowed.error().message.c_str());
            return 2;
        }
    }

    // A screen fed by the compositor (the portal's stream) has no picture until its first frame
    // comes, a fraction of a second after it opens; a recording started before that would grab
    // nothing at its start and have its first frame only one delay later (seconds, with a long
    // delay). So it starts with the first picture, waited for up to kFirstPictureWait; a screen
    // that sends none by then is left to the recording's own 5 s rule.
    const Clock::time_point waitUntil = Clock::now() + kFirstPictureWait;
    while (Clock::now() < waitUntil) {
        const Result<const ScreenBitmap*> first = opened.source->Grab(area);
        if (first || first.error().kind != ErrorKind::NotReady)
            break;
        usleep(10 * 1000);
    }

    // Until here Ctrl+C simply ends the program (nothing is written yet, and a back end may wait
    // for the user); from here on it ends the recording cleanly.
    if (!CatchStopSignals()) {
        std::fprintf(stderr, "%s: cannot catch the stop signals\n", kProgram);
        return 1;
    }

    CaptureSettings settings;
    settings.OutputFolder = options.folder;
    settings.BaseFileName = options.pattern;
    settings.FrameCounter = options.counter;
    settings.SaveFileType = options.fileType;
    settings.JpegQuality = options.quality;
    settings.CaptureIfDifferent = options.dropUnchanged ? 1 : 0;
    settings.Delay = options.delayMs;

    const bool verbose = options.verbose;
    const bool progress = isatty(STDERR_FILENO) == 1 && !verbose;
    RecordingSession session(std::move(opened.source), settings, PictureFileWriters(),
                             [verbose, progress](const std::string& text) {
                                 // Saving messages are for -v; anything else is a failure worth
                                 // a line of its own.
                                 if (verbose || text.rfind("Saving frame", 0) != 0)
                                     std::fprintf(stderr, "%s%s: %s\n", progress ? "\r\033[K" : "", kProgram,
                                                  text.c_str());
                             });
    session.SetLimits(RecordingLimits{options.durationMs, options.frameLimit});
    if (clipSink) {
        // A container of one frame per period plays at the grab rate.
        const int rate = options.delayMs > 0
                             ? std::clamp(static_cast<int>(std::lround(1000.0 / options.delayMs)), 1, 60)
                             : 30;
        session.RecordInto(std::make_unique<SinkClipOutput>(std::move(clipSink), options.clip, rate));
    }
    if (Result<void> started = session.Start(); !started) {
        std::fprintf(stderr, "%s: %s\n", kProgram, started.error().message.c_str());
        return 1;
    }

    const Clock::time_point start = Clock::now();
    const Clock::duration delay = std::chrono::milliseconds(options.delayMs);
    Clock::time_point next = start;
    Clock::time_point lastProgress = start;
    int stopSignal = 0;
    for (;;) {
        session.Tick(area);
        if (!session.IsRecording())
            break; // a limit was reached, or the recording could not go on
        const Clock::time_point now = Clock::now();
        if (session.TakeLowSpaceNotice())
            std::fprintf(stderr, "%s%s: warning: only %s left on the disk of '%s'; recording goes on\n",
                         progress ? "\r\033[K" : "", kProgram, FormatBytes(session.Space().freeBytes).c_str(),
                         options.folder.c_str());
        if (progress && now - lastProgress >= std::chrono::milliseconds(500)) {
            lastProgress = now;
            std::fprintf(stderr, "\r%s \033[K", RecordingStatusText(session.Progress()).c_str());
        }
        // Grabs keep to their schedule; one that is late is not made up for by a burst.
        next += delay;
        if (next < now)
            next = now;
        Clock::time_point until = next;
        if (const std::optional<Clock::time_point> end = session.EndsAt())
            until = std::min(until, *end);
        stopSignal = WaitForStop(until);
        if (stopSignal != 0)
            break;
    }
    session.Stop();
    const Clock::duration elapsed = Clock::now() - start;
    if (progress)
        std::fputs("\r\033[K", stderr);

    const std::string ended = RecordingEndText(session.EndReason(), session.EndError());
    if (!ended.empty())
        std::fprintf(stderr, "%s: %s\n", kProgram, ended.c_str());
    const std::uint64_t failedFrames = session.FramesFailed();
    const std::uint64_t written = session.FramesWritten();
    std::fprintf(stderr, "%s: %llu frame%s written, %llu left out as unchanged", kProgram,
                 static_cast<unsigned long long>(written), written == 1 ? "" : "s",
                 static_cast<unsigned long long>(session.FramesUnchanged()));
    if (session.GrabsSkipped() > 0)
        std::fprintf(stderr, ", %llu grabs skipped (the encoder was behind)",
                     static_cast<unsigned long long>(session.GrabsSkipped()));
    if (failedFrames > 0)
        std::fprintf(stderr, ", %llu could not be written", static_cast<unsigned long long>(failedFrames));
    std::fprintf(stderr, ", %s", Seconds(elapsed).c_str());
    if (!session.Recorder().TimingFile().empty())
        std::fprintf(stderr, "; timing in %s", session.Recorder().TimingFile().c_str());
    if (session.Clip() != nullptr && ended.empty())
        std::fprintf(stderr, "; video in %s", session.Clip()->Path().c_str());
    std::fputc('\n', stderr);

    if (!ended.empty() || failedFrames > 0)
        return 1;
    return stopSignal != 0 ? 128 + stopSignal : 0;
}
