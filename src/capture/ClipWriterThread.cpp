/*
 * Runs a clip's encoder on its own thread. Push appends frames to a bounded deque under the mutex
 * and wakes Run, which writes them to the ClipOutput one at a time. Finish sets finishing_, joins
 * the thread once the queue is drained, then completes the output; the destructor calls Finish if
 * nothing else did.
 */
#include "capture/ClipWriterThread.h"

#include <algorithm>

// A capacity of 0 becomes 1, so HasRoom can be true and a full queue always has a back element for
// Push to replace.
ClipWriterThread::ClipWriterThread(std::unique_ptr<ClipOutput> output, std::size_t capacity)
    : output_(std::move(output)), path_(output_->Path()), capacity_(std::max<std::size_t>(capacity, 1)),
      thread_([this] { Run(); }) {}

ClipWriterThread::~ClipWriterThread() {
    std::int64_t end = 0;
    {
        std::lock_guard lock(mutex_);
        if (finished_)
            return;
        // The end time also covers frames still queued, because Finish writes them before ending
        // the clip.
        end = lastTime_;
        for (const Item& item : items_)
            end = std::max(end, item.milliseconds);
    }
    (void)Finish(end);
}

void ClipWriterThread::Push(std::shared_ptr<const DibHandle> frame, std::int64_t milliseconds) {
    {
        std::lock_guard lock(mutex_);
        if (finishing_)
            return;
        if (failure_) {
            ++failed_;
            return;
        }
        if (items_.size() >= capacity_) {
            items_.back() = Item{std::move(frame), milliseconds};
            ++dropped_;
            return;
        }
        items_.push_back(Item{std::move(frame), milliseconds});
    }
    changed_.notify_all();
}

void ClipWriterThread::Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return !items_.empty() || finishing_; });
        if (items_.empty())
            return; // finishing, and everything handed over is written
        Item item = std::move(items_.front());
        items_.pop_front();
        if (failure_) {
            ++failed_;
            continue;
        }
        // The lock is released during the write so Push, HasRoom and the counters do not wait
        // while a frame is encoded.
        lock.unlock();
        Result<void> written = output_->Write(std::move(item.frame), item.milliseconds);
        lock.lock();
        lastTime_ = std::max(lastTime_, item.milliseconds);
        if (written) {
            ++written_;
        } else {
            ++failed_;
            failure_ = written.error();
        }
    }
}

Result<void> ClipWriterThread::Finish(std::int64_t milliseconds) {
    {
        std::lock_guard lock(mutex_);
        if (finished_)
            return failure_ ? Result<void>(*failure_) : Success();
        finishing_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable())
        thread_.join();
    std::optional<Error> failure;
    {
        std::lock_guard lock(mutex_);
        finished_ = true;
        failure = failure_;
        milliseconds = std::max(milliseconds, lastTime_);
    }
    // The output is completed even after a failed write, so the frames already written end up in a
    // file; the write failure outranks the completion's own result.
    Result<void> completed = output_->Finish(milliseconds);
    if (failure)
        return *failure;
    return completed;
}

bool ClipWriterThread::HasRoom() const {
    std::lock_guard lock(mutex_);
    return items_.size() < capacity_;
}

std::uint64_t ClipWriterThread::Written() const {
    std::lock_guard lock(mutex_);
    return written_;
}

std::uint64_t ClipWriterThread::Dropped() const {
    std::lock_guard lock(mutex_);
    return dropped_;
}

std::uint64_t ClipWriterThread::Failed() const {
    std::lock_guard lock(mutex_);
    return failed_;
}

std::optional<Error> ClipWriterThread::Failure() const {
    std::lock_guard lock(mutex_);
    return failure_;
}

std::string ClipWriterThread::KeptPath() const {
    return output_->KeptPath();
}
