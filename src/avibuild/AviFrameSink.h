#pragma once
// The frame sink of real builds: the AVI file of AviOutput.h.

#include "avibuild/AviOutput.h"
#include "avibuild/FrameSink.h"

class AviFrameSink : public FrameSink {
  public:
    // `chooser` picks the compressor when the stream is made; null means uncompressed frames.
    explicit AviFrameSink(CompressionChooser* chooser) : chooser_(chooser) {}
    ~AviFrameSink() override { AviOutputClose(out_); }

    bool Open(const std::string& path) override;
    bool CreateStream(int frameRate, const DibHandle& firstFrame) override;
    bool WriteFrame(int index, const DibHandle& frame, std::uint32_t bytes, bool keyFrame) override;
    void Close() override;
    int FramesStored() const override { return framesStored_; }
    std::string FailureReason() const override;
    int StreamWidth() const override { return out_.streamWidth; }
    int StreamHeight() const override { return out_.streamHeight; }
    int StreamBitCount() const override { return out_.bitCount; }
    FrameFormat StreamFormat() const override { return out_.format; }

    // The result code of the last failed call (an AviResult), 0 when none failed.
    int LastError() const { return lastError_; }
    // Lets tests reach the OpenDML path without writing gigabytes.
    AviOutput& Output() { return out_; }

  private:
    CompressionChooser* chooser_;
    AviOutput out_;
    int lastError_ = 0;
    int framesStored_ = -1;
};
