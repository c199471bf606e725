#include "avibuild/PictureReadAhead.h"

#include "image/Resample.h"
#include "imagefile/LoadPicture.h"

DibHandle ReadPreparedPicture(const std::string& name, const PicturePreparation& preparation) {
    std::string path = name;
    DibHandle picture = LoadPicture(path, preparation.folder);
    if (!picture)
        return picture;
    ApplyFrameSize(picture, preparation.targetWidth, preparation.targetHeight, preparation.options);
    ApplyPictureOptions(picture, preparation.convertMode, preparation.options);
    return picture;
}

PictureReadAhead::PictureReadAhead(int threads, int depth)
    : depth_(static_cast<std::size_t>(depth < 1 ? 1 : depth)) {
    for (int i = 0; i < (threads < 1 ? 1 : threads); ++i)
        workers_.emplace_back([this] { Work(); });
}

PictureReadAhead::~PictureReadAhead() {
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
    }
    wake_.notify_all();
    for (std::thread& worker : workers_)
        worker.join();
}

bool PictureReadAhead::HasRoom() const {
    std::lock_guard lock(mutex_);
    return jobs_.size() < depth_;
}

void PictureReadAhead::Queue(int index, const std::string& name, const PicturePreparation& preparation) {
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(Job{index, name, preparation, JobState::Queued, DibHandle()});
    }
    wake_.notify_one();
}

void PictureReadAhead::DropFront(std::unique_lock<std::mutex>& lock) {
    finished_.wait(lock, [&] { return jobs_.front().state != JobState::Reading; });
    jobs_.pop_front();
}

std::optional<DibHandle> PictureReadAhead::Take(int index, const std::string& name,
                                                const PicturePreparation& preparation) {
    std::unique_lock lock(mutex_);
    while (!jobs_.empty() && jobs_.front().index < index)
        DropFront(lock);
    if (jobs_.empty() || jobs_.front().index != index)
        return std::nullopt;
    if (jobs_.front().name != name || !(jobs_.front().preparation == preparation)) {
        DropFront(lock);
        return std::nullopt;
    }
    if (jobs_.front().state == JobState::Queued) {
        // No thread has started on it: reading it here is as quick as waiting for one.
        jobs_.pop_front();
        lock.unlock();
        return ReadPreparedPicture(name, preparation);
    }
    finished_.wait(lock, [&] { return jobs_.front().state == JobState::Done; });
    DibHandle picture = std::move(jobs_.front().picture);
    jobs_.pop_front();
    return picture;
}

void PictureReadAhead::Clear() {
    std::unique_lock lock(mutex_);
    while (!jobs_.empty())
        DropFront(lock);
}

void PictureReadAhead::Work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        Job* job = nullptr;
        wake_.wait(lock, [&] {
            if (quit_)
                return true;
            for (Job& j : jobs_) {
                if (j.state == JobState::Queued) {
                    job = &j;
                    return true;
                }
            }
            return false;
        });
        if (quit_)
            return;
        job->state = JobState::Reading;
        const std::string name = job->name;
        const PicturePreparation preparation = job->preparation;
        lock.unlock();
        DibHandle picture = ReadPreparedPicture(name, preparation);
        lock.lock();
        job->picture = std::move(picture);
        job->state = JobState::Done;
        finished_.notify_all();
    }
}
