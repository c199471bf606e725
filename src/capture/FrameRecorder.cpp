#include "capture/FrameRecorder.h"

#include "capture/FrameName.h"
#include "image/PictureHeap.h"

FrameRecorder::FrameRecorder(CaptureSettings& settings, FrameWriters writers, StatusSink status,
                             std::size_t queueDepth, unsigned writerThreads)
    : settings_(settings), status_(std::move(status)),
      queue_(
          std::move(writers),
          [this](const std::string& path) {
              if (status_)
                  status_("Could not write frame '" + path + "'");
          },
          queueDepth, writerThreads) {
    // Frames are screen-sized blocks made and freed at every grab.
    KeepPictureBlocksForReuse();
}

void FrameRecorder::OnNewFrame(const ScreenBitmap* grab) {
    DibHandle frame = DibFromBitmap(grab, 0, 0);
    if (!frame)
        return;
    if (settings_.CaptureIfDifferent != 0 && stored_ && DibDiffers(*stored_, frame) == 0)
        return;
    stored_ = std::make_shared<const DibHandle>(std::move(frame));
    if (recording_ != 0)
        SaveFrame(settings_.OutputFolder, settings_.BaseFileName);
}

int FrameRecorder::SaveFrame(const std::string& folder, const std::string& pattern) {
    const int number = settings_.FrameCounter;
    // The counter moves on before anything is written: a failed write still uses its number.
    // Past the largest int it wraps instead of overflowing.
    settings_.FrameCounter = static_cast<int>(static_cast<unsigned>(number) + 1u);
    const std::string name = FrameFileName(folder, pattern, number);
    if (status_)
        status_("Saving frame '" + name + "'...");
    const int type = settings_.SaveFileType;
    if (type < 0 || type > 2 || !stored_)
        return 0;
    queue_.Push(FrameWriteJob{stored_, name, type, settings_.JpegQuality});
    return 1;
}

bool FrameRecorder::ToggleRecording() {
    recording_ = ~recording_;
    if (recording_ != 0)
        stored_.reset();
    return recording_ != 0;
}

bool FrameRecorder::StopRecording() {
    const bool wasRecording = recording_ != 0;
    recording_ = 0;
    return wasRecording;
}

int FrameRecorder::SaveStoredFrameAs(const std::string& path) {
    const int type = FrameTypeForPath(path);
    if (!stored_ || type < 0)
        return 0;
    return queue_.WriteNow(FrameWriteJob{stored_, path, type, settings_.JpegQuality});
}
