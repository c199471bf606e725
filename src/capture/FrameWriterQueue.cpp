#include "capture/FrameWriterQueue.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "imagefile/OutputFile.h"

namespace {

// The time of an Outcome of WriteNow, which is no frame of the recording.
constexpr std::int64_t kNotPushed = -2;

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

Result<void> FrameWriterQueue::WriteNow(FrameWriteJob job) {
    std::promise<Result<void>> result;
    std::future<Result<void>> done = result.get_future();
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

std::uint64_t FrameWriterQueue::FailedInARow() const {
    std::lock_guard lock(mutex_);
    return failedInARow_;
}

void FrameWriterQueue::ResetFailedInARow() {
    std::lock_guard lock(mutex_);
    failedInARow_ = 0;
}

Result<void> FrameWriterQueue::WriteJob(const FrameWriteJob& job, std::string& hidden) const {
    if (!job.publish)
        return Write(job, job.path);
    hidden = CreateHiddenFileBeside(job.path);
    if (hidden.empty())
        return Error{"Could not create a file beside it", ErrorKind::WriteFailed, errno};
    Result<void> result = Write(job, hidden);
    if (!result) {
        // The picture writers remove what they started, but a writer that stopped without doing
        // so must not leave its hidden file to pile up.
        ::unlink(hidden.c_str());
        hidden.clear();
    }
    return result;
}

void FrameWriterQueue::Publish(Outcome& outcome) {
    Result<std::string> published = outcome.publish(outcome.hidden);
    if (published) {
        outcome.path = std::move(*published);
    } else {
        ::unlink(outcome.hidden.c_str());
        outcome.ok = false;
        outcome.report = true;
        outcome.error = published.error();
    }
    outcome.hidden.clear();
}

Result<void> FrameWriterQueue::Write(const FrameWriteJob& job, const std::string& path) const {
    if (job.type < 0 || job.type >= static_cast<int>(writers_.size()) || !writers_[job.type] || !job.frame)
        return Error{"No writer for this file type", ErrorKind::InvalidArgument};
    // The writers report failures as values; anything thrown (memory running out inside the
    // library) is a failed frame too, never the end of a writer thread.
    try {
        return writers_[job.type](path, *job.frame, job.quality);
    } catch (...) {
        return Error{"Out of memory", ErrorKind::Failed, ENOMEM};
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
    std::vector<Outcome> ready;
    {
        std::lock_guard lock(mutex_);
        finished_.emplace(sequence, std::move(outcome));
        for (auto it = finished_.begin(); it != finished_.end() && it->first == nextReport_;
             it = finished_.erase(it)) {
            ++nextReport_;
            ready.push_back(std::move(it->second));
        }
    }
    // Frames are moved to their own names outside the queue's lock (a move is a system call that
    // may wait on the disk), and still one after another in push order, under the report lock.
    for (Outcome& o : ready)
        if (o.ok && !o.hidden.empty())
            Publish(o);
    std::vector<Outcome> failures;
    std::vector<Outcome> written;
    {
        std::lock_guard lock(mutex_);
        for (Outcome& o : ready) {
            ++(o.ok ? written_ : failed_);
            if (o.report || (o.ok && o.timeMs != kNotPushed))
                failedInARow_ = o.ok ? 0 : failedInARow_ + 1;
            if (o.report)
                failures.push_back(std::move(o));
            else if (o.ok && o.timeMs >= 0 && onWritten_)
                written.push_back(std::move(o));
        }
    }
    for (const Outcome& w : written)
        onWritten_(w.path, w.timeMs);
    if (onFailure_)
        for (const Outcome& f : failures)
            onFailure_(f.path, f.error);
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

        std::string hidden;
        Result<void> result = WriteJob(item.job, hidden);
        const bool ok = result.ok();
        Error error = ok ? Error{} : result.error();
        if (item.result != nullptr)
            item.result->set_value(std::move(result));
        item.job.frame.reset(); // the picture goes before the next one is taken

        lock.lock();
        writing_.erase(std::find(writing_.begin(), writing_.end(), item.job.path));
        changed_.notify_all(); // a frame for the same path may start now
        lock.unlock();

        const bool pushed = item.result == nullptr;
        Report(item.sequence, Outcome{ok, pushed && !ok, std::move(item.job.path), std::move(error),
                                      pushed ? item.job.timeMs : kNotPushed, std::move(hidden),
                                      std::move(item.job.publish)});

        lock.lock();
        --busy_;
        changed_.notify_all();
    }
}
