/*
 * Adapts the FrameSink calls to the AviOutput functions, in their order: Open, CreateStream,
 * WriteFrame for each frame, then Close; each failure's result code stays in lastError_.
 */
#include "avibuild/AviFrameSink.h"

#include <cstring>

bool AviFrameSink::Open(const std::string& path) {
    // Limits set beforehand through Output() survive the reset.
    const AviWriterLimits limits = out_.limits;
    AviOutputInit(out_);
    out_.limits = limits;
    lastError_ = AviOutputOpen(out_, path.c_str());
    return lastError_ == kAviOk;
}

bool AviFrameSink::CreateStream(int frameRate, const DibHandle& firstFrame) {
    const BitmapInfoHeader* header = DibHeader(firstFrame);
    if (AviOutputCreateStream(out_, chooser_, frameRate, header->width, header->height, header->bitCount,
                              header) == 1)
        return true;
    // CreateStream reports only 1 or 0, so every failure, a cancelled chooser included, is
    // recorded as kAviErrNoStream.
    lastError_ = kAviErrNoStream;
    return false;
}

bool AviFrameSink::WriteFrame(int index, const DibHandle& frame, std::uint32_t bytes, bool keyFrame) {
    const int result =
        AviOutputWriteFrame(out_, index, DibHeader(frame), DibPixels(frame.Data()), bytes, keyFrame);
    if (result != kAviOk)
        lastError_ = result;
    return result == kAviOk;
}

void AviFrameSink::Close() {
    framesStored_ = AviOutputClose(out_);
}

std::string AviFrameSink::FailureReason() const {
    // Empty when no system error lies behind the failure.
    return out_.systemError != 0 ? std::strerror(out_.systemError) : std::string();
}
