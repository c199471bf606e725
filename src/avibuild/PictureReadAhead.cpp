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

PictureReadAhead::PictureReadAhead(int depth)
    : depth_(depth < 1 ? 1 : static_cast<std::size_t>(depth)), worker_([this] { Work(); }) {}

PictureReadAhead::~PictureReadAhead() {
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
    }
    wake_.notify_all();
    worker_.join();
}

bool PictureReadAhead::HasRoom() const {
    std::lock_guard lock(mutex_);
    return jobs_.size() < depth_;
}

void PictureReadAhead::Queue(int index, const std::string& name, const PicturePreparation& preparation) {
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(Job{index, name, preparation, false, DibHandle()});
    }
    wake_.notify_one();
}

std::optional<DibHandle> PictureReadAhead::Take(int index, const std::string& name,
                                                const PicturePreparation& preparation) {
    std::unique_lock lock(mutex_);
    // The worker only ever reads the first undone job and never touches the deque's shape, so
    // entries may be removed from the front once they are done or not yet started.
    auto dropFront = [&] {
        finished_.wait(lock, [&] { return jobs_.front().done || !busy_; });
        jobs_.pop_front();
    };
    while (!jobs_.empty() && jobs_.front().index < index)
        dropFront();
    if (jobs_.empty() || jobs_.front().index != index)
        return std::nullopt;
    if (jobs_.front().name != name || !(jobs_.front().preparation == preparation)) {
        dropFront();
        return std::nullopt;
    }
    finished_.wait(lock, [&] { return jobs_.front().done; });
    DibHandle picture = std::move(jobs_.front().picture);
    jobs_.pop_front();
    lock.unlock();
    wake_.notify_one();
    return picture;
}

void PictureReadAhead::Clear() {
    std::unique_lock lock(mutex_);
    finished_.wait(lock, [&] { return !busy_; });
    jobs_.clear();
}

void PictureReadAhead::Work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        Job* job = nullptr;
        wake_.wait(lock, [&] {
            if (quit_)
                return true;
            for (Job& j : jobs_) {
                if (!j.done) {
                    job = &j;
                    return true;
                }
            }
            return false;
        });
        if (quit_)
            return;
        busy_ = true;
        const std::string name = job->name;
        const PicturePreparation preparation = job->preparation;
        lock.unlock();
        DibHandle picture = ReadPreparedPicture(name, preparation);
        lock.lock();
        busy_ = false;
        job->picture = std::move(picture);
        job->done = true;
        finished_.notify_all();
    }
}
