#pragma once
// Writer threads for recorded frames, so that encoding frames overlaps the next grabs.
//
// Compressing a frame costs far more than grabbing it, so several frames are written at the same
// time, each by one of the writer threads. Frames start in the order they were handed in, and
// what can be observed stays in that order too:
//
//   - a frame whose path is still being written by an earlier job waits for it, so a pattern
//     without a number (every frame to one file) ends with the last frame, never an older one;
//   - failures are reported, and Written/Failed counted, in the order the frames were pushed,
//     even when a later frame finishes first; Written counts frames that are wholly on disk;
//   - a frame written under a hidden name (FrameWriteJob::publish) is moved to its own name in
//     push order too, so the names it takes follow the grabs even when one must step aside.
//
// The queue is bounded: Push waits while `capacity` frames are waiting to start, which slows the
// grabs down instead of dropping a kept frame or holding an unbounded number of pictures.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "capture/FrameWriters.h"

struct FrameWriteJob {
    // Frames are never changed after they are made, so the recorder and the writers share them.
    std::shared_ptr<const DibHandle> frame;
    std::string path;
    int type = 0; // index into the writers
    int quality = 0;
    std::int64_t timeMs = -1; // when the frame was grabbed, for the written sink; -1 none
    // Set for a frame that must never be seen half-written nor replace a file: the writer then
    // writes it under a hidden name beside `path` (CreateHiddenFileBeside), and once it is
    // complete this is called with that name, in push order, to move it to its own name. It
    // returns the name the frame got, which is what the sinks are told.
    std::function<Result<std::string>(const std::string& hidden)> publish;
};

class FrameWriterQueue {
  public:
    // `onFailure` receives the path and the error of every pushed frame whose write failed, in
    // push order; it runs on a writer thread, never on two at once.
    using FailureSink = std::function<void(const std::string& path, const Error& error)>;
    // Receives every pushed frame with a time that was written completely, in push order, on a
    // writer thread, never on two at once.
    using WrittenSink = std::function<void(const std::string& path, std::int64_t timeMs)>;

    // `threads` 0 picks one writer per processor, at least 2 and at most 4.
    FrameWriterQueue(FrameWriters writers, FailureSink onFailure, std::size_t capacity, unsigned threads = 0);
    // Writes every frame still waiting, then ends the threads.
    ~FrameWriterQueue();
    FrameWriterQueue(const FrameWriterQueue&) = delete;
    FrameWriterQueue& operator=(const FrameWriterQueue&) = delete;

    // Set before the first Push.
    void OnWritten(WrittenSink sink) { onWritten_ = std::move(sink); }

    void Push(FrameWriteJob job);
    // Starts after everything already pushed, waits for this write and returns its result.
    Result<void> WriteNow(FrameWriteJob job);
    // Returns once every frame pushed so far is written (or has failed) and reported.
    void Flush();

    std::uint64_t Written() const;
    std::uint64_t Failed() const;
    // Pushed frames that failed one after another, up to the last one reported; 0 after a
    // frame that was written.
    std::uint64_t FailedInARow() const;
    // Starts the run of failures anew (a new recording).
    void ResetFailedInARow();
    unsigned Threads() const { return static_cast<unsigned>(threads_.size()); }

  private:
    struct Item {
        FrameWriteJob job;
        std::promise<Result<void>>* result = nullptr; // set for WriteNow, which waits on it
        std::uint64_t sequence = 0;
    };
    // A write that has finished but may not be reported yet: an earlier one is still running.
    struct Outcome {
        bool ok = false;
        bool report = false; // a failed Push, whose path goes to onFailure_
        std::string path;
        Error error;
        std::int64_t timeMs = -1; // a Push's grab time, for onWritten_
        std::string hidden;       // where a frame to publish was written; empty for the others
        std::function<Result<std::string>(const std::string&)> publish;
    };
    void Run();
    Result<void> Write(const FrameWriteJob& job, const std::string& path) const;
    // Writes the job to its path, or for a job to publish to a new hidden file, whose name is
    // put in `hidden`; a failed write leaves no file behind.
    Result<void> WriteJob(const FrameWriteJob& job, std::string& hidden) const;
    // Moves a finished hidden frame to its own name; a failure becomes the outcome's error.
    static void Publish(Outcome& outcome);
    bool FrontCanStart() const;
    void Report(std::uint64_t sequence, Outcome outcome);

    FrameWriters writers_;
    FailureSink onFailure_;
    WrittenSink onWritten_;
    std::size_t capacity_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Item> items_;
    std::vector<std::string> writing_; // paths being written now
    std::size_t busy_ = 0;             // jobs taken and not yet reported
    bool stopping_ = false;
    std::uint64_t pushed_ = 0;
    std::uint64_t nextReport_ = 0;
    std::map<std::uint64_t, Outcome> finished_;
    std::uint64_t written_ = 0;
    std::uint64_t failed_ = 0;
    std::uint64_t failedInARow_ = 0;
    std::mutex reportMutex_;           // keeps reports in order; taken before mutex_
    std::vector<std::thread> threads_; // last: they start once everything above exists
};
