#include "capture/FrameWriterQueue.h"

FrameWriterQueue::FrameWriterQueue(FrameWriters writers, FailureSink onFailure, std::size_t capacity)
    : writers_(std::move(writers)), onFailure_(std::move(onFailure)), capacity_(capacity == 0 ? 1 : capacity),
      thread_([this] { Run(); }) {}

FrameWriterQueue::~FrameWriterQueue() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void FrameWriterQueue::Push(FrameWriteJob job) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return items_.size() < capacity_; });
    items_.push_back(Item{std::move(job), nullptr});
    changed_.notify_all();
}

int FrameWriterQueue::WriteNow(FrameWriteJob job) {
    std::promise<int> result;
    std::future<int> done = result.get_future();
    {
        std::lock_guard lock(mutex_);
        items_.push_back(Item{std::move(job), &result});
    }
    changed_.notify_all();
    return done.get();
}

void FrameWriterQueue::Flush() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return items_.empty() && !busy_; });
}

std::uint64_t FrameWriterQueue::Written() const {
    std::lock_guard lock(mutex_);
    return written_;
}

std::uint64_t FrameWriterQueue::Failed() const {
    std::lock_guard lock(mutex_);
    return failed_;
}

int FrameWriterQueue::Write(const FrameWriteJob& job) const {
    if (job.type < 0 || job.type >= static_cast<int>(writers_.size()) || !writers_[job.type] || !job.frame)
        return 0;
    // The writers report failures as values; anything thrown (memory running out inside the
    // library) is a failed frame too, never the end of the writer thread.
    try {
        return writers_[job.type](job.path, *job.frame, job.quality);
    } catch (...) {
        return 0;
    }
}

void FrameWriterQueue::Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return !items_.empty() || stopping_; });
        if (items_.empty())
            return; // stopping, and nothing is left to write
        Item item = std::move(items_.front());
        items_.pop_front();
        busy_ = true;
        changed_.notify_all(); // room for a waiting Push
        lock.unlock();

        const int result = Write(item.job);
        if (item.result != nullptr)
            item.result->set_value(result);
        else if (result == 0 && onFailure_)
            onFailure_(item.job.path);
        item.job.frame.reset(); // the picture goes before the next one is taken

        lock.lock();
        busy_ = false;
        ++(result != 0 ? written_ : failed_);
        changed_.notify_all();
    }
}
