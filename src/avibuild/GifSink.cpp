#include "avibuild/GifSink.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <future>
#include <system_error>
#include <unistd.h>
#include <utility>

#include "avibuild/GifChange.h"
#include "avibuild/GifQuantizer.h"
#include "avibuild/PartialFile.h"
#include "image/Dib.h"
#include "image/Resample.h"

namespace {

constexpr char kNoStream[] = "no video stream";
constexpr char kInvalidFrame[] = "invalid frame";
// The shortest delay browsers show as it is.
constexpr std::int64_t kMinDelay = 2;
// Bytes gathered before they go to the file.
constexpr std::size_t kFlushBytes = 1 << 20;
// Pictures handed over that wait while the worker stores the one before: one keeps both threads
// busy when their stages take about as long; more would only hold more pictures in memory.
constexpr std::size_t kWaitingPictures = 1;
// Picture blocks the worker hands back for ToGifSize to use again.
constexpr std::size_t kReturnedBlocks = 2;

Error WithReason(Error error) {
    if (error.systemError != 0)
        error.message += ": " + error.SystemReason();
    return error;
}

bool WriteAll(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// One transparent pixel: the frame that only stretches a delay.
GifIndexedImage EmptyImage() {
    GifIndexedImage image;
    image.palette.resize(2);
    image.transparent = 0;
    image.indexes.assign(1, 0);
    return image;
}

} // namespace

std::int64_t GifCentiseconds(std::int64_t index, int rate) {
    return (index * 200 + rate) / (2 * static_cast<std::int64_t>(rate));
}

GifSink::GifSink(const GifOptions& options) : options_(options), settings_(QuantizeSettingsFor(options)) {}

GifSink::~GifSink() {
    (void)Close();
}

Result<void> GifSink::Open(const std::string& path) {
    if (fd_ >= 0)
        return Error{"the file could not be created", ErrorKind::NotReady};
    framesStored_ = -1;
    Result<PartialFile> created = CreatePartialFile(path.c_str());
    if (!created)
        return WithReason(created.error());
    fd_ = created->fd;
    target_ = std::move(created->target);
    temporary_ = std::move(created->temporary);
    return Success();
}

Result<void> GifSink::CreateStream(int frameRate, const DibHandle& firstFrame) {
    if (fd_ < 0 || streamCreated_)
        return Error{kNoStream, ErrorKind::NotReady};
    if (!firstFrame || frameRate < 1)
        return Error{kNoStream, ErrorKind::InvalidArgument};
    const BitmapInfoHeader& first = *DibHeader(firstFrame);
    if (first.width < 1 || first.height < 1)
        return Error{"the first frame's format cannot make a video stream", ErrorKind::WrongFormat};
    streamWidth_ = first.width;
    streamHeight_ = first.height;
    // Frames come in the first one's format when it is one read here (pictures from files are
    // mostly 24-bit), saving the build a conversion of each.
    bitCount_ = first.compression == kBiRgb && first.bitCount == 24 ? 24 : 32;
    width_ = streamWidth_;
    height_ = streamHeight_;
    if (options_.maxWidth > 0 && width_ > options_.maxWidth) {
        width_ = options_.maxWidth;
        height_ = static_cast<int>(std::max<std::int64_t>(
            1, (std::int64_t{streamHeight_} * width_ * 2 + streamWidth_) / (2 * std::int64_t{streamWidth_})));
    }
    if (width_ > 65535 || height_ > 65535)
        return Error{"the frames are too large for a GIF", ErrorKind::TooLarge};
    rate_ = frameRate;
    AppendGifHeader(width_, height_, buffer_);
    streamCreated_ = true;
    return Success();
}

DibHandle GifSink::ToGifSize(const DibHandle& frame) {
    if (width_ != streamWidth_ || height_ != streamHeight_)
        return ResizeToFrame(frame, width_, height_, kResizeStretch, nullptr, 0);
    // The block of a picture left out or stored earlier is used again: a new one of a screen's
    // size would be mapped fresh from the system and its pages faulted in for every frame.
    DibHandle copy = std::move(spare_);
    if (!copy) {
        std::lock_guard lock(mutex_);
        if (!returned_.empty()) {
            copy = std::move(returned_.back());
            returned_.pop_back();
        }
    }
    if (!copy || copy.Size() != frame.Size())
        return DibDuplicate(frame);
    std::memcpy(copy.Data(), frame.Data(), frame.Size());
    return copy;
}

namespace {

DibRows RowsOf(const DibHandle& picture) {
    const BitmapInfoHeader& h = *DibHeader(picture);
    return DibRows{DibPixels(picture.Data()), DibRowStride(h.bitCount, h.width), h.bitCount / 8, h.height};
}

bool SamePixels(const DibHandle& a, const DibHandle& b) {
    const BitmapInfoHeader& ha = *DibHeader(a);
    const BitmapInfoHeader& hb = *DibHeader(b);
    return ha.bitCount == hb.bitCount &&
           std::memcmp(DibPixels(a.Data()), DibPixels(b.Data()),
                       static_cast<std::size_t>(DibImageSize(ha.bitCount, ha.width, ha.height))) == 0;
}

} // namespace

Result<void> GifSink::WriteFrame(int index, const DibHandle& frame, std::uint32_t bytes, bool keyFrame) {
    (void)bytes;
    (void)keyFrame;
    if (!streamCreated_)
        return Error{kNoStream, ErrorKind::NotReady};
    if (std::optional<Error> failure = WorkerFailure())
        return *failure;
    if (!frame || index <= lastIndex_)
        return Error{kInvalidFrame, ErrorKind::InvalidArgument};
    const BitmapInfoHeader& h = *DibHeader(frame);
    if (h.width != streamWidth_ || h.height != streamHeight_ || h.compression != kBiRgb ||
        (h.bitCount != 24 && h.bitCount != 32))
        return Error{"the frame's format differs from the stream's", ErrorKind::WrongFormat};
    Picture picture;
    picture.pixels = ToGifSize(frame);
    if (!picture.pixels)
        return Error{"out of memory", ErrorKind::TooLarge};
    picture.start = GifCentiseconds(index, rate_);
    lastIndex_ = index;

    if (!hasPending_) {
        picture.start = 0; // the clip starts with its first picture
    } else if (SamePixels(picture.pixels, pending_.pixels)) {
        spare_ = std::move(picture.pixels);
        return Success(); // the pending picture goes on
    } else if (picture.start - pending_.start >= kMinDelay) {
        if (Result<void> handed = HandOver(std::move(pending_)); !handed)
            return handed;
        handedOver_ = true;
    } else if (!handedOver_) {
        picture.start = pending_.start; // the first picture is replaced; see the class comment
    }
    // Otherwise the pending picture would be shown too briefly and is left out.
    if (pending_.pixels)
        spare_ = std::move(pending_.pixels);
    pending_ = std::move(picture);
    hasPending_ = true;
    return Success();
}

Result<void> GifSink::HandOver(Picture picture) {
    std::unique_lock lock(mutex_);
    if (!worker_.joinable() && !workerless_) {
        try {
            worker_ = std::thread(&GifSink::StoreHandedOver, this);
        } catch (const std::system_error&) {
            workerless_ = true; // no thread to be had: the pictures are stored here
        }
    }
    if (workerless_) {
        if (Result<void> committed = Commit(picture); !committed)
            workerError_ = committed.error();
        else if (failed_)
            workerError_ = Failure().error();
        if (workerError_)
            return *workerError_;
        return Success();
    }
    changed_.wait(lock, [this] { return queue_.size() < kWaitingPictures || workerError_; });
    if (workerError_)
        return *workerError_;
    queue_.push_back(std::move(picture));
    changed_.notify_all();
    return Success();
}

void GifSink::StoreHandedOver() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (queue_.empty())
            return;
        Picture picture = std::move(queue_.front());
        queue_.pop_front();
        const bool store = !workerError_; // after a failure the pictures are only let go
        changed_.notify_all();
        lock.unlock();
        std::optional<Error> error;
        if (store) {
            if (Result<void> committed = Commit(picture); !committed)
                error = committed.error();
            else if (failed_)
                error = Failure().error();
        }
        lock.lock();
        if (error && !workerError_)
            workerError_ = std::move(error);
        if (picture.pixels && returned_.size() < kReturnedBlocks)
            returned_.push_back(std::move(picture.pixels));
    }
}

void GifSink::StopWorker() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    if (worker_.joinable())
        worker_.join();
    std::lock_guard lock(mutex_);
    stopping_ = false;
}

std::optional<Error> GifSink::WorkerFailure() {
    std::lock_guard lock(mutex_);
    return workerError_;
}

Result<void> GifSink::Commit(Picture& picture) {
    const bool first = !hasHeld_;
    const DibRows previous = first ? DibRows{} : RowsOf(previous_);
    GifChange change = FindGifChange(first ? nullptr : &previous, first ? nullptr : shown_.data(),
                                     RowsOf(picture.pixels), width_, height_, settings_.keepTolerance);
    if (change.rect.width == 0)
        return Success(); // it looks as what is shown: the held frame lasts longer
    Result<GifIndexedImage> image =
        QuantizeGifImage(change.rgba.data(), change.rect.width, change.rect.height, settings_);
    if (!image)
        return image.error();
    if (first)
        shown_.assign(static_cast<std::size_t>(width_) * height_, 0);
    const GifIndexedImage& indexed = *image;
    for (int y = 0; y < change.rect.height; ++y) {
        std::uint32_t* row =
            shown_.data() + static_cast<std::size_t>(change.rect.y + y) * width_ + change.rect.x;
        const std::uint8_t* in = indexed.indexes.data() + static_cast<std::size_t>(y) * change.rect.width;
        for (int x = 0; x < change.rect.width; ++x) {
            if (in[x] == indexed.transparent)
                continue;
            const GifColor& c = indexed.palette[in[x]];
            row[x] = std::uint32_t{c.red} | std::uint32_t{c.green} << 8 | std::uint32_t{c.blue} << 16 |
                     0xFF000000u;
        }
    }
    if (hasHeld_)
        WriteHeld(picture.start);
    held_.transparent = indexed.transparent;
    // The LZW coding of the frame runs beside the search of the next one: the frame is written
    // only when the next one is stored or the file ends, and nothing else depends on its bytes.
    held_.image = std::async(std::launch::async, [rect = change.rect, indexed = std::move(*image)] {
        std::vector<std::uint8_t> bytes;
        AppendGifImage(rect, indexed, bytes);
        return bytes;
    });
    held_.start = picture.start;
    hasHeld_ = true;
    std::swap(previous_, picture.pixels); // the pending picture's block becomes the spare one
    return Success();
}

void GifSink::WriteHeld(std::int64_t until) {
    std::int64_t delay = until - held_.start;
    AppendGifControl(static_cast<int>(std::min<std::int64_t>(delay, kGifMaxDelay)), held_.transparent,
                     buffer_);
    const std::vector<std::uint8_t> image = held_.image.get();
    buffer_.insert(buffer_.end(), image.begin(), image.end());
    ++framesWritten_;
    static const GifIndexedImage kEmpty = EmptyImage();
    for (delay -= kGifMaxDelay; delay > 0; delay -= kGifMaxDelay) {
        AppendGifControl(static_cast<int>(std::min<std::int64_t>(delay, kGifMaxDelay)), kEmpty.transparent,
                         buffer_);
        AppendGifImage(PixelRect{0, 0, 1, 1}, kEmpty, buffer_);
    }
    hasHeld_ = false;
    if (buffer_.size() >= kFlushBytes)
        Flush();
}

void GifSink::Flush() {
    if (failed_ || buffer_.empty())
        return;
    if (!WriteAll(fd_, buffer_.data(), buffer_.size())) {
        failed_ = true;
        systemError_ = errno != 0 ? errno : EIO;
    }
    buffer_.clear();
}

Result<void> GifSink::Failure() const {
    return WithReason(Error{"writing the file failed", ErrorKind::WriteFailed, systemError_});
}

Result<void> GifSink::Close() {
    // From here on the worker's members are this thread's again.
    StopWorker();
    if (fd_ < 0)
        return failed_ ? Failure() : Success();
    Result<void> result = Success();
    std::optional<Error> workerError = std::exchange(workerError_, std::nullopt);
    if (workerError && !failed_)
        result = std::move(*workerError); // the frames stored before it are still written out
    if (hasPending_ && !failed_) {
        const std::int64_t end =
            GifCentiseconds(end_ >= 0 ? std::max(end_, lastIndex_ + 1) : lastIndex_ + 1, rate_);
        // After a failure the pending picture is not stored; the frames before it are.
        if (result) {
            if (Result<void> committed = Commit(pending_); !committed)
                result = committed;
        }
        if (hasHeld_)
            WriteHeld(std::max(end, held_.start + kMinDelay));
        AppendGifTrailer(buffer_);
        Flush();
    }
    hasPending_ = hasHeld_ = handedOver_ = false;
    if (::close(fd_) != 0 && !failed_) {
        failed_ = true;
        systemError_ = errno;
    }
    fd_ = -1;
    framesStored_ = framesWritten_;
    // As for AVI files: a GIF without frames is not made, and one that failed stays under its
    // temporary name, the output left as it was.
    if (framesWritten_ == 0 && !failed_ && result) {
        ::unlink(temporary_.c_str());
    } else if (failed_ || !result) {
        if (framesWritten_ > 0)
            keptPath_ = temporary_;
        else
            ::unlink(temporary_.c_str());
    } else if (::rename(temporary_.c_str(), target_.c_str()) != 0) {
        failed_ = true;
        systemError_ = errno;
        keptPath_ = temporary_;
    }
    if (failed_)
        return Failure();
    return result;
}
