#include "capture/cli/ClipFile.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "image/Dib.h"
#include "image/FrameFormat.h"

namespace {

// The byte count of a frame's pixel rows; the frames here are made by the recorder and the
// format conversion, whose headers are right.
std::uint32_t PixelBytes(const DibHandle& frame) {
    const BitmapInfoHeader* header = DibHeader(frame);
    return static_cast<std::uint32_t>(DibImageSize(header->bitCount, header->width, header->height));
}

// A timed stream counts its frame starts in milliseconds.
constexpr int kMillisecondRate = 1000;

} // namespace

SinkClipOutput::SinkClipOutput(std::unique_ptr<FrameSink> sink, std::string path, int frameRate)
    : sink_(std::move(sink)), path_(std::move(path)), frameRate_(std::max(frameRate, 1)) {
    timed_ = sink_->KeepsFrameTimes();
}

Result<void> SinkClipOutput::Open() {
    return sink_->Open(path_);
}

std::int64_t SinkClipOutput::PeriodOf(std::int64_t milliseconds) const {
    // Rounded from the recording's start, so that no frame drifts by more than half a period.
    return (milliseconds * frameRate_ + 500) / 1000;
}

Result<void> SinkClipOutput::RepeatUntil(std::int64_t period) {
    for (; next_ < period; ++next_) {
        if (next_ >= INT_MAX)
            return Error{"The clip holds as many frames as it can", ErrorKind::TooLarge};
        if (Result<void> written =
                sink_->WriteFrame(static_cast<int>(next_), *last_, PixelBytes(*last_), false);
            !written)
            return written;
    }
    return Success();
}

Result<void> SinkClipOutput::Write(std::shared_ptr<const DibHandle> frame, std::int64_t milliseconds) {
    if (!streamMade_) {
        if (Result<void> made = sink_->CreateStream(timed_ ? kMillisecondRate : frameRate_, *frame); !made)
            return made;
        streamMade_ = true;
    }
    const BitmapInfoHeader* header = DibHeader(*frame);
    if (header->width != sink_->StreamWidth() || header->height != sink_->StreamHeight())
        return Error{"A frame of " + std::to_string(header->width) + "x" + std::to_string(header->height) +
                         " pixels does not fit the clip's " + std::to_string(sink_->StreamWidth()) + "x" +
                         std::to_string(sink_->StreamHeight()),
                     ErrorKind::WrongFormat};
    const FrameFormat format = sink_->StreamFormat();
    if (!HasFrameFormat(*frame, format)) {
        DibHandle converted = ConvertToFrameFormat(*frame, format);
        if (!converted)
            return Error{"A frame cannot be brought to the clip's pixel format", ErrorKind::WrongFormat};
        frame = std::make_shared<const DibHandle>(std::move(converted));
    }
    const DibHandle& picture = *frame;
    const bool first = next_ == 0;
    if (timed_) {
        // Two grabs within one millisecond: the later one starts a millisecond on, as two frames
        // cannot share a start; the next frames' own times take the clip back to the clock.
        const std::int64_t start = first ? 0 : std::max(milliseconds, next_);
        if (start >= INT_MAX)
            return Error{"The clip holds as long a recording as it can", ErrorKind::TooLarge};
        if (Result<void> written =
                sink_->WriteFrame(static_cast<int>(start), picture, PixelBytes(picture), first);
            !written)
            return written;
        next_ = start + 1;
        return Success();
    }
    // A frame whose period is taken by the frame before it replaces that one from the next
    // period on; the first frame starts the video whatever its time.
    if (!first)
        if (Result<void> repeated = RepeatUntil(PeriodOf(milliseconds)); !repeated)
            return repeated;
    last_ = std::move(frame);
    return RepeatUntil(next_ + 1);
}

Result<void> SinkClipOutput::Finish(std::int64_t milliseconds) {
    Result<void> ended = Success();
    if (streamMade_) {
        if (timed_)
            sink_->SetEnd(std::max(milliseconds, next_));
        else if (last_)
            ended = RepeatUntil(PeriodOf(milliseconds));
    }
    Result<void> closed = sink_->Close();
    if (!ended)
        return ended;
    return closed;
}
