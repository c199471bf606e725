#include "avibuild/PictureReadAhead.h"

#include <chrono>
#include <thread>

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
    : depth_(static_cast<std::size_t>(depth < 1 ? 1 : depth)), shared_(std::make_shared<Shared>()) {
    for (int i = 0; i < (threads < 1 ? 1 : threads); ++i) {
        {
            std::lock_guard lock(shared_->mutex);
            ++shared_->liveThreads;
        }
        // Detached: a thread blocked in a read must not hold up the end of a stopped build.
        std::thread([shared = shared_] { Work(shared); }).detach();
    }
}

PictureReadAhead::~PictureReadAhead() {
    std::unique_lock lock(shared_->mutex);
    shared_->quit = true;
    shared_->jobs.clear();
    shared_->wake.notify_all();
    if (!abandoned_)
        shared_->finished.wait(lock, [&] { return shared_->liveThreads == 0; });
}

bool PictureReadAhead::HasRoom() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->jobs.size() < depth_;
}

void PictureReadAhead::Queue(int index, const std::string& name, const PicturePreparation& preparation) {
    {
        std::lock_guard lock(shared_->mutex);
        shared_->jobs.push_back(std::make_shared<Job>(Job{index, name, preparation, JobState::Queued, DibHandle()}));
    }
    shared_->wake.notify_one();
}

PictureReadAhead::Result PictureReadAhead::Take(int index, const std::string& name,
                                                const PicturePreparation& preparation,
                                                const std::function<bool()>& keepWaiting, DibHandle& picture) {
    std::unique_lock lock(shared_->mutex);
    auto& jobs = shared_->jobs;
    while (!jobs.empty() && jobs.front()->index < index)
        jobs.pop_front();
    if (jobs.empty() || jobs.front()->index != index)
        return Result::NotQueued;
    if (jobs.front()->name != name || !(jobs.front()->preparation == preparation)) {
        jobs.pop_front();
        return Result::NotQueued;
    }
    const std::shared_ptr<Job> job = jobs.front();
    while (job->state != JobState::Done) {
        if (shared_->finished.wait_for(lock, std::chrono::milliseconds(50)) == std::cv_status::timeout ||
            job->state != JobState::Done) {
            lock.unlock();
            const bool wait = keepWaiting();
            lock.lock();
            if (!wait)
                return Result::GaveUp;
        }
    }
    picture = std::move(job->picture);
    if (!jobs.empty() && jobs.front() == job)
        jobs.pop_front();
    return Result::Taken;
}

void PictureReadAhead::Clear() {
    std::lock_guard lock(shared_->mutex);
    shared_->jobs.clear();
}

void PictureReadAhead::Work(std::shared_ptr<Shared> shared) {
    std::unique_lock lock(shared->mutex);
    for (;;) {
        std::shared_ptr<Job> job;
        shared->wake.wait(lock, [&] {
            if (shared->quit)
                return true;
            for (const std::shared_ptr<Job>& j : shared->jobs) {
                if (j->state == JobState::Queued) {
                    job = j;
                    return true;
                }
            }
            return false;
        });
        if (shared->quit)
            break;
        job->state = JobState::Reading;
        const std::string name = job->name;
        const PicturePreparation preparation = job->preparation;
        lock.unlock();
        DibHandle picture = ReadPreparedPicture(name, preparation);
        lock.lock();
        job->picture = std::move(picture);
        job->state = JobState::Done;
        shared->finished.notify_all();
    }
    --shared->liveThreads;
    shared->finished.notify_all();
}
