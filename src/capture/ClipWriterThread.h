#pragma once
// The writer thread of a recording into a clip (ClipOutput.h): compressing a frame of a large
// screen takes longer than grabbing it, so frames are handed over here and encoded while the
// next grabs go on.
//
// The queue between the grabs and the encoder is bounded, and Push never waits for it. The
// recording session asks HasRoom before it grabs and leaves out the grab while the encoder is
// behind (RecordingSession::GrabsSkipped), so that no picture is grabbed, copied and compared
// only to be thrown away. A frame pushed all the same when `capacity` frames are waiting
// replaces the newest waiting frame and is counted as dropped:
//
//   waiting: f3 f4 f5      new f6 -> waiting: f3 f4 f6     (f5 dropped)
//
// The frames already waiting keep their times, the one before f6 simply lasts until f6 starts,
// and the clip still ends with the newest picture of the screen, so a screen that stops changing
// right after a dropped frame is never left showing an older picture. (Dropping the new frame
// instead would do exactly that: the recorder compares each grab with the last kept one and
// would see the next equal grabs as unchanged.)
//
// The first failed write ends the writing: a container cannot go on after a frame it did not
// take. Later frames are counted as failed, and the recording session ends the recording.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "base/Result.h"
#include "capture/ClipOutput.h"

class ClipWriterThread {
  public:
    // Writes into `output`, which must be open already.
    ClipWriterThread(std::unique_ptr<ClipOutput> output, std::size_t capacity);
    // Finishes the clip at the last frame's time if Finish was not called.
    ~ClipWriterThread();
    ClipWriterThread(const ClipWriterThread&) = delete;
    ClipWriterThread& operator=(const ClipWriterThread&) = delete;

    // Hands a frame grabbed `milliseconds` after the start to the writer; never waits.
    void Push(std::shared_ptr<const DibHandle> frame, std::int64_t milliseconds);
    // True while fewer than `capacity` frames wait: a frame pushed now is kept.
    bool HasRoom() const;
    // Writes every frame still waiting, ends the video at `milliseconds` (at least the last
    // frame's time) and completes the file; the thread ends. The first failure of the clip, a
    // failed write or the failed completion, is the answer.
    Result<void> Finish(std::int64_t milliseconds);

    std::uint64_t Written() const;
    std::uint64_t Dropped() const;
    std::uint64_t Failed() const;
    // The failed write that ended the writing; nullopt while every frame was taken.
    std::optional<Error> Failure() const;
    const std::string& Path() const { return path_; }
    std::string KeptPath() const;

  private:
    struct Item {
        std::shared_ptr<const DibHandle> frame;
        std::int64_t milliseconds = 0;
    };
    void Run();

    std::unique_ptr<ClipOutput> output_;
    const std::string path_;
    const std::size_t capacity_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Item> items_;
    bool finishing_ = false;
    bool finished_ = false;
    std::int64_t lastTime_ = 0;
    std::uint64_t written_ = 0;
    std::uint64_t dropped_ = 0;
    std::uint64_t failed_ = 0;
    std::optional<Error> failure_;
    std::thread thread_; // last: it starts once everything above exists
};
