#pragma once
// Frame recording: every grab the capture view hands on becomes a packed DIB; it is dropped when
// it equals the last kept frame and dropping is on, kept otherwise, and while recording each kept
// frame is written to the next numbered file of the output folder.
//
// Writing happens on writer threads (FrameWriterQueue), several frames at a time; names, the
// counter and the "Saving frame" texts are decided here, on the caller's thread, in grab order. A
// frame that cannot be written is reported (in grab order) and the next one is tried; nothing is
// dropped or stops the recording.
//
// A grab is copied once, into the new frame's block; the comparison reads both frames in place,
// and the kept frame is shared with its writer, never duplicated.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "capture/CaptureSettings.h"
#include "capture/FrameWriterQueue.h"
#include "image/Dib.h"

class FrameRecorder {
  public:
    // Receives status-bar texts. It is called on the caller's thread, and on a writer thread
    // for failed writes, so it must be safe to call from both.
    using StatusSink = std::function<void(const std::string& text)>;

    // `settings` is read at every frame and its FrameCounter advanced; it must outlive the recorder.
    // Up to `queueDepth` kept frames wait for a writer before a grab waits; `writerThreads` 0
    // picks one per processor (see FrameWriterQueue).
    FrameRecorder(CaptureSettings& settings, FrameWriters writers, StatusSink status,
                  std::size_t queueDepth = 3, unsigned writerThreads = 0);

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
    int SaveStoredFrameAs(const std::string& path);

    // Returns once every queued frame is written.
    void Flush() { queue_.Flush(); }
    std::uint64_t FramesWritten() const { return queue_.Written(); }
    std::uint64_t FramesFailed() const { return queue_.Failed(); }
    unsigned WriterThreads() const { return queue_.Threads(); }

  private:
    CaptureSettings& settings_;
    StatusSink status_;
    std::shared_ptr<const DibHandle> stored_;
    int recording_ = 0;
    FrameWriterQueue queue_; // last: its threads may call status_
};
