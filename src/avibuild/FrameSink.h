#pragma once
// Where the build engine puts its frames. The AVI file (AviWriter) is the real one; tests
// use sinks that only record what they were given. A failed step answers with the Error that
// says why, carrying the system's error number when the system gave one (a full disk); the
// build ends there.
//
// Calling order within one build: Open once; CreateStream once, when the first frame is ready
// (never after a frame was written); WriteFrame once per frame with indexes 0, 1, 2 ...;
// Close once at the end, whatever happened before.

#include <cstdint>
#include <string>

#include "base/Result.h"
#include "image/FrameFormat.h"

class DibHandle;

class FrameSink {
  public:
    virtual ~FrameSink() = default;

    // Creates (or replaces) the output file.
    virtual Result<void> Open(const std::string& path) = 0;

    // Creates the video stream from the first frame: its width, height, bit count and header
    // become the stream's, at `frameRate` frames per second. This is where the compression is
    // chosen; fails when that is cancelled or the stream cannot be made.
    virtual Result<void> CreateStream(int frameRate, const DibHandle& firstFrame) = 0;

    // Shown the first frame before Open, when the build can know it then, so that a stream that
    // cannot be made of it (a compressor that refuses its size) refuses the build before the
    // output file is made. False refuses; the default takes every frame.
    virtual bool Precheck(const DibHandle& firstFrame) {
        (void)firstFrame;
        return true;
    }

    // Appends the frame's pixel rows (the first `bytes` bytes from DibPixels) as frame `index`.
    virtual Result<void> WriteFrame(int index, const DibHandle& frame, std::uint32_t bytes,
                                    bool keyFrame) = 0;

    // Releases the stream and completes the file. An Error when the file could not be completed
    // (its indexes did not fit on the disk, it could not be put in place), or after a failed step.
    virtual Result<void> Close() = 0;

    // Sinks whose container keeps a time for each frame (MP4, WebM, MKV, GIF) answer true. The
    // engine then writes each picture once, however many frames its line repeats it for, and the
    // `index` of WriteFrame is where the frame starts, counted in frame periods (1 / frameRate s,
    // the rate CreateStream was given) from the start of the video: 0, 5, 6, ... A frame lasts
    // until the next one starts, the last one until the end given to SetEnd.
    //
    //   AVI (a frame per period):  a a a a a b c c
    //   timed (a frame per start): a@0       b@5 c@6   end 8
    virtual bool KeepsFrameTimes() const { return false; }
    // For sinks that keep frame times: the end of the video in frame periods, given once after the
    // last WriteFrame and before Close.
    virtual void SetEnd(std::int64_t index) { (void)index; }

    // Frames the completed file holds, known after Close; -1 when the sink cannot tell. After a
    // failed write it can be fewer than WriteFrame accepted (a compressor's backlog is lost).
    virtual int FramesStored() const { return -1; }
    // After a Close that failed with frames written: the file they were left in, the output
    // file being left as it was (a good video is not replaced by a cut-off one). Empty otherwise.
    virtual std::string KeptFramesPath() const { return {}; }

    // True when WriteFrame takes frames held as Y Cb Cr planes (image/J420Frame.h) as they are:
    // a stream whose encoder compresses those planes itself. The engine then may hand it such
    // frames once the stream exists; every other sink gets B G R frames only.
    virtual bool TakesJ420Frames() const { return false; }

    // The stream's format, set by CreateStream; 0 before.
    virtual int StreamWidth() const = 0;
    virtual int StreamHeight() const = 0;
    virtual int StreamBitCount() const = 0;
    // The pixel format frames must have; frames of another format are converted to it first.
    virtual FrameFormat StreamFormat() const {
        FrameFormat f;
        f.bitCount = StreamBitCount();
        return f;
    }
};
