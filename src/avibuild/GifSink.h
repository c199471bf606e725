#pragma once
// The animated GIF of one build: a frame sink that keeps each picture's time.
//
// Timing. GIF delays are whole hundredths of a second (cs). Rounding each frame's duration on its
// own would let the errors add up over a long clip, so the sink rounds the start of each frame
// instead, from the start of the clip, and a frame's delay is the difference of two rounded
// starts: every frame then starts within 5 ms of its true time, however long the clip.
//
//   true starts  0    0.333  0.667  1.0 s   (frames of 1/3 s)
//   rounded      0    33     67     100 cs
//   delays       33   34     33
//
// Browsers show a delay below 2 cs as 10 cs, which would put every later frame late. A picture
// that would be shown for less than 2 cs is therefore left out: the frame before it lasts until
// the one after it starts, so no frame that is shown moves. Two exceptions: a first picture that
// short gives its place at 0 to the one after it (which then shows at most 15 ms early), and a
// last one is kept for 2 cs (the clip may end up to 15 ms late). A picture equal to the one before
// makes no frame of its own, nor does one that differs from what is shown by no more than the
// quality allows: the frame before lasts longer (so frames handed over once per frame period make
// the same GIF as each picture handed over once). A delay beyond the 655.35 s a GIF frame can hold
// goes on in empty frames of one transparent pixel.
//
// Storage. Each frame stores the rectangle that changed (GifChange.h) with a colour table of its
// own (GifQuantizer.h). Frames are kept in place (disposal 1) and the GIF loops for ever.
//
// The file is written under a temporary name beside the output and put in place by Close when it
// is complete (PartialFile.h); after a failed write it stays under that name (KeptFramesPath)
// and the output file is left as it was.
//
// Threads. Storing a picture (finding the change, choosing its colours, dithering) runs on a
// worker thread of the sink, while the caller's thread gets the next picture ready (copies it,
// compares it with the one before); the LZW coding of a stored frame runs on a third one. Each
// stage hands on in order, so the file is the same as with everything done on one thread.
//
//   caller   copy N+1 | compare N+1 | hand over N+1     copy N+2 ...
//   worker   store N (change, colours, dither)        | store N+1 ...
//   coder                  LZW of N-1                 | LZW of N ...
//
// At most one picture waits for the worker; WriteFrame waits when the worker is behind. A
// failure on the worker (a write, a colour reduction) stops the storing; WriteFrame returns it
// on the next call, and Close, which waits for the worker to end, returns it at the latest.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "avibuild/FrameSink.h"
#include "avibuild/GifBlocks.h"
#include "avibuild/GifOptions.h"
#include "image/DibHandle.h"

// The start of frame period `index` at `rate` periods per second, rounded to hundredths of a
// second (halves up).
std::int64_t GifCentiseconds(std::int64_t index, int rate);

class GifSink : public FrameSink {
  public:
    explicit GifSink(const GifOptions& options = {});
    // Closes the file if Close was not called.
    ~GifSink() override;
    GifSink(const GifSink&) = delete;
    GifSink& operator=(const GifSink&) = delete;

    Result<void> Open(const std::string& path) override;
    // Takes frames of any size up to 65535 x 65535 (after the width limit); the GIF's size is
    // the first frame's, scaled down to the width limit.
    Result<void> CreateStream(int frameRate, const DibHandle& firstFrame) override;
    // Frames are 24- or 32-bit pictures of the stream's size; `index` is the frame's start in
    // frame periods and must grow from one call to the next.
    Result<void> WriteFrame(int index, const DibHandle& frame, std::uint32_t bytes, bool keyFrame) override;
    Result<void> Close() override;

    bool KeepsFrameTimes() const override { return true; }
    void SetEnd(std::int64_t index) override { end_ = index; }

    // The frames (images) the GIF holds, the empty ones that stretch long delays not counted.
    int FramesStored() const override { return framesStored_; }
    std::string KeptFramesPath() const override { return keptPath_; }
    int StreamWidth() const override { return streamWidth_; }
    int StreamHeight() const override { return streamHeight_; }
    // 24 when the first frame has 24 bits, else 32.
    int StreamBitCount() const override { return bitCount_; }

    // The GIF's size, known after CreateStream.
    int GifWidth() const { return width_; }
    int GifHeight() const { return height_; }

  private:
    struct Picture {
        DibHandle pixels;       // the GIF's size, 24 or 32 bits
        std::int64_t start = 0; // in cs
    };
    struct Encoded {
        std::future<std::vector<std::uint8_t>> image; // image descriptor, colour table and data
        int transparent = -1;
        std::int64_t start = 0;
    };

    // A copy of the frame in the GIF's size; null when memory ran out.
    DibHandle ToGifSize(const DibHandle& frame);
    // Hands the pending picture to the worker to be stored, waiting while the worker is behind.
    // The worker's failure when it has failed.
    Result<void> HandOver(Picture picture);
    // The worker's loop: stores each handed-over picture in turn.
    void StoreHandedOver();
    // Waits until the worker has stored every picture handed over and ends it.
    void StopWorker();
    // The worker's failure, if any.
    std::optional<Error> WorkerFailure();
    // Stores the pending picture (when it differs from what is shown) as the held frame, writing
    // the frame held before it.
    Result<void> Commit(Picture& picture);
    // Writes the held frame, lasting until `until` (in cs).
    void WriteHeld(std::int64_t until);
    void Flush();
    Result<void> Failure() const;

    GifOptions options_;
    GifQuantizeSettings settings_;
    int fd_ = -1;
    std::string target_;
    std::string temporary_;
    std::string keptPath_;
    int systemError_ = 0;
    bool failed_ = false;
    bool streamCreated_ = false;
    int rate_ = 0;
    int streamWidth_ = 0;
    int streamHeight_ = 0;
    int bitCount_ = 32;
    int width_ = 0;
    int height_ = 0;
    std::int64_t lastIndex_ = -1;
    std::int64_t end_ = -1;
    int framesStored_ = -1;
    int framesWritten_ = 0;

    std::vector<std::uint8_t> buffer_; // bytes not yet written to the file
    bool hasPending_ = false;
    Picture pending_;         // the newest picture, stored once its duration is known
    bool handedOver_ = false; // a picture has gone to be stored (the worker's hasHeld_ soon)
    bool hasHeld_ = false;
    Encoded held_;                     // the newest stored frame, written once its delay is known
    DibHandle previous_;               // the source of the held frame
    DibHandle spare_;                  // a picture block to use again
    std::vector<std::uint32_t> shown_; // what the GIF shows after the held frame (GifChange.h)

    // The worker (see Threads above). From the first hand-over until StopWorker, the members
    // Commit uses (held_, previous_, shown_, buffer_, the file and its failure) are the worker's
    // alone; the caller's thread touches them again only after StopWorker.
    std::thread worker_;
    std::mutex mutex_;                // guards the members below
    std::condition_variable changed_; // a picture handed over, taken or stored, or the end asked for
    std::deque<Picture> queue_;       // handed over, not yet taken by the worker
    bool stopping_ = false;
    bool workerless_ = false; // no thread could be started: Commit runs on the caller's
    std::optional<Error> workerError_;
    std::vector<DibHandle> returned_; // blocks the worker is done with, for ToGifSize to use again
};
