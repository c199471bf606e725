#pragma once
// tessaplume-record -o FILE: the recording goes into one video file, made by the build engine's
// writers (FrameSink), each frame with its grab time.
//
// Containers that keep a time for each frame (FrameSink::KeepsFrameTimes) get every kept frame
// once, its start counted in milliseconds (a stream of rate 1000), and the recording's end; a
// grab left out as unchanged simply makes the frame before it last longer. A container of one
// frame per period (AVI) gets a constant `frameRate`, each frame repeated until the period in
// which the next one starts, as tessaplume-build does with a timing file.

#include <cstdint>
#include <memory>
#include <string>

#include "avibuild/FrameSink.h"
#include "base/Result.h"
#include "capture/ClipOutput.h"
#include "image/DibHandle.h"

class SinkClipOutput : public ClipOutput {
  public:
    // Writes into `sink` at `path`; `frameRate` is the rate of a sink that does not keep frame
    // times (1 or more).
    SinkClipOutput(std::unique_ptr<FrameSink> sink, std::string path, int frameRate);

    Result<void> Open() override;
    Result<void> Write(std::shared_ptr<const DibHandle> frame, std::int64_t milliseconds) override;
    Result<void> Finish(std::int64_t milliseconds) override;
    const std::string& Path() const override { return path_; }
    std::string KeptPath() const override { return sink_->KeptFramesPath(); }

  private:
    // Repeats the last frame of a sink without frame times up to (not including) `period`.
    Result<void> RepeatUntil(std::int64_t period);
    // The period of a sink without frame times that a frame at `milliseconds` starts in.
    std::int64_t PeriodOf(std::int64_t milliseconds) const;

    std::unique_ptr<FrameSink> sink_;
    std::string path_;
    int frameRate_;
    bool timed_ = false;
    bool streamMade_ = false;
    std::int64_t next_ = 0;                 // the index of the next frame: its start (timed) or its period
    std::shared_ptr<const DibHandle> last_; // the last frame in the stream's format (sinks without times)
};
