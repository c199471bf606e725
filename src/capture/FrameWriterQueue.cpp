#include "capture/FrameWriterQueue.h"

#include <algorithm>

namespace {

unsigned WriterThreads(unsigned asked) {
    if (asked != 0)
        return asked;
    // JPEG compression is the cost of a recording; one writer per processor keeps them all busy,
    // and a second one overlaps one frame's file output with another's compression even on one.
    return std::clamp(std::thread::hardware_concurrency(), 2u, 4u);
}

} // namespace

FrameWriterQueue::FrameWriterQueue(FrameWriters writers, FailureSink onFailure, std::size_t capacity,
                                   unsigned threads)
    : writers_(std::move(writers)), onFailure_(std::move(onFailure)),
      capacity_(capacity == 0 ? 1 : capacity) {
    const unsigned count = WriterThreads(threads);
    threads_.reserve(count);
    for (unsigned i = 0; i < count; ++i)
        threads_.emplace_back([this] { Run(); });
}

FrameWriterQueue::~FrameWriterQueue() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    for (std::thread& t : threads_)
        t.join();
}

void FrameWriterQueue::Push(FrameWriteJob job) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return items_.size() < capacity_; });
    items_.push_back(Item{std::move(job), nullptr, pushed_++});
    changed_.notify_all();
}

int FrameWriterQueue::WriteNow(FrameWriteJob job) {
    std::promise<int> result;
    std::future<int> done = result.get_future();
    {
        std::lock_guard lock(mutex_);
        items_.push_back(Item{std::move(job), &result, pushed_++});
    }
    changed_.notify_all();
    return done.get();
}

void FrameWriterQueue::Flush() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return items_.empty() && busy_ == 0; });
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
    // library) is a failed frame too, never the end of a writer thread.
    try {
        return writers_[job.type](job.path, *job.frame, job.quality);
    } catch (...) {
        return 0;
    }
}

bool FrameWriterQueue::FrontCanStart() const {
    return !items_.empty() &&
           std::find(writing_.begin(), writing_.end(), items_.front().job.path) == writing_.end();
}

void FrameWriterQueue::Report(std::uint64_t sequence, Outcome outcome) {
    // Whoever finishes the oldest outstanding write reports it and every later one that is
    // already done; the report lock keeps two threads' batches from overtaking each other.
    std::lock_guard reporting(reportMutex_);
    std::vector<std::string> failures;
    std::vector<Outcome> written;
    {
        std::lock_guard lock(mutex_);
        finished_.emplace(sequence, std::move(outcome));
        for (auto it = finished_.begin(); it != finished_.end() && it->first == nextReport_;
             it = finished_.erase(it)) {
            ++nextReport_;
            ++(it->second.ok ? written_ : failed_);
            if (it->second.report)
                failures.push_back(std::move(it->second.path));
            else if (it->second.ok && it->second.timeMs >= 0 && onWritten_)
                written.push_back(std::move(it->second));
        }
    }
    for (const Outcome& w : written)
        onWritten_(w.path, w.timeMs);
    if (onFailure_)
        for (const std::string& path : failures)
            onFailure_(path);
}

void FrameWriterQueue::Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return FrontCanStart() || (stopping_ && items_.empty()); });
        if (items_.empty())
            return; // stopping, and nothing is left to write
        Item item = std::move(items_.front());
        items_.pop_front();
        writing_.push_back(item.job.path);
        ++busy_;
        changed_.notify_all(); // room for a waiting Push
        lock.unlock();

        const int result = Write(item.job);
        if (item.result != nullptr)
            item.result->set_value(result);
        item.job.frame.reset(); // the picture goes before the next one is taken

        lock.lock();
        writing_.erase(std::find(writing_.begin(), writing_.end(), item.job.path));
        changed_.notify_all(); // a frame for the same path may start now
        lock.unlock();

        const bool pushed = item.result == nullptr;
        Report(item.sequence, Outcome{result != 0, pushed && result == 0, std::move(item.job.path),
                                      pushed ? item.job.timeMs : -1});

        lock.lock();
        --busy_;
        changed_.notify_all();
    }
}
