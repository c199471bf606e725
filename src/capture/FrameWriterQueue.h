#pragma once
// A writer thread for recorded frames, so that encoding a frame overlaps the next grab.
//
// Frames are written one at a time, in the order they were handed in. The queue is bounded:
// Push waits while `capacity` frames are waiting, which slows the grabs down instead of dropping
// a kept frame or holding an unbounded number of pictures.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "capture/FrameWriters.h"

struct FrameWriteJob {
    // Frames are never changed after they are made, so the recorder and the writer share them.
    std::shared_ptr<const DibHandle> frame;
    std::string path;
    int type = 0; // index into the writers
    int quality = 0;
};

class FrameWriterQueue {
  public:
    // `onFailure` receives the path of every pushed frame whose write failed; it runs on the
    // writer thread.
    using FailureSink = std::function<void(const std::string& path)>;

    FrameWriterQueue(FrameWriters writers, FailureSink onFailure, std::size_t capacity);
    // Writes every frame still waiting, then ends the thread.
    ~FrameWriterQueue();
    FrameWriterQueue(const FrameWriterQueue&) = delete;
    FrameWriterQueue& operator=(const FrameWriterQueue&) = delete;

    void Push(FrameWriteJob job);
    // Writes after everything already pushed and returns the writer's result.
    int WriteNow(FrameWriteJob job);
    // Returns once every frame pushed so far is written (or has failed).
    void Flush();

    std::uint64_t Written() const;
    std::uint64_t Failed() const;

  private:
    struct Item {
        FrameWriteJob job;
        std::promise<int>* result = nullptr; // set for WriteNow, which waits on it
    };
    void Run();
    int Write(const FrameWriteJob& job) const;

    FrameWriters writers_;
    FailureSink onFailure_;
    std::size_t capacity_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Item> items_;
    bool busy_ = false;
    bool stopping_ = false;
    std::uint64_t written_ = 0;
    std::uint64_t failed_ = 0;
    std::thread thread_; // last: starts once everything above exists
};
