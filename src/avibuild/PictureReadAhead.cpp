#include "avibuild/PictureReadAhead.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "avibuild/PreparePicture.h"
#include "imagefile/LoadPicture.h"

Result<DibHandle> ReadPreparedPicture(const std::string& name, const PicturePreparation& preparation,
                                      std::uint64_t maxPixelBytes, std::vector<std::string>* warnings) {
    std::string path = name;
    const FrameOptions& options = preparation.options;
    const bool resizing = preparation.targetWidth > 0 && preparation.targetHeight > 0;
    // The picture is resized first of all when the frame has a size (PreparePicture). Unless each
    // half goes into its own half of the frame, which reads the picture twice, it is resized as
    // it is read: a JPEG picture's rows go into the resampler as they are decoded, at a fraction
    // of its size when it is made smaller. A pair to be aligned is aligned whole before it is
    // resized, so it is read whole (at most shrunk on load).
    if (resizing && preparation.align == 0 &&
        !(options.resizeMode == kResizeLetterbox && options.stereo != 0)) {
        // Planes only where nothing below changes the picture.
        const bool j420 = preparation.j420Frames && options.flip == 0 && options.transpose == 0 &&
                          preparation.convertMode < 0;
        const JpegFrame frame{preparation.targetWidth, preparation.targetHeight, options.resizeMode,
                              preparation.shrinkOnLoad, j420};
        Result<DibHandle> read = LoadPictureToFrame(path, preparation.folder, maxPixelBytes, warnings, frame);
        if (!read)
            return read;
        DibHandle picture = std::move(*read);
        PicturePreparation rest = preparation;
        rest.targetWidth = rest.targetHeight = 0;
        if (PreparedPixelBytes(picture, rest) > maxPixelBytes)
            return Error{path + ": Picture too large", ErrorKind::TooLarge};
        ApplyPictureOptions(picture, preparation.convertMode, options);
        return picture;
    }
    // A picture that is only converted from a stereo pair: a JPEG picture's rows are converted
    // as they are decoded, so the pair is never held whole.
    if (!resizing && preparation.align == 0 && preparation.convertMode >= 0 && options.flip == 0)
        return LoadPictureConverted(path, preparation.folder, maxPixelBytes, warnings,
                                    preparation.convertMode, options);
    ShrinkTarget target;
    if (preparation.shrinkOnLoad && resizing)
        target = {preparation.targetWidth, preparation.targetHeight, options.resizeMode != kResizeStretch};
    Result<DibHandle> read = LoadPicture(path, preparation.folder, maxPixelBytes, warnings, target);
    if (!read)
        return read;
    DibHandle picture = std::move(*read);
    if (PreparedPixelBytes(picture, preparation) > maxPixelBytes)
        return Error{path + ": Picture too large", ErrorKind::TooLarge};
    PreparePicture(picture, preparation, warnings);
    return picture;
}

PictureReadAhead::PictureReadAhead(int threads, int depth, std::size_t budgetBytes)
    : depth_(static_cast<std::size_t>(depth < 1 ? 1 : depth)), shared_(std::make_shared<Shared>()) {
    shared_->budget = budgetBytes;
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
    while (!shared_->jobs.empty())
        DropFront();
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
        shared_->jobs.push_back(
            std::make_shared<Job>(Job{index, name, preparation, JobState::Queued, DibHandle(), {}}));
    }
    shared_->wake.notify_one();
}

PictureReadAhead::Result PictureReadAhead::Take(int index, const std::string& name,
                                                const PicturePreparation& preparation,
                                                const std::function<bool()>& keepWaiting, DibHandle& picture,
                                                std::vector<std::string>* warnings) {
    std::unique_lock lock(shared_->mutex);
    auto& jobs = shared_->jobs;
    while (!jobs.empty() && jobs.front()->index < index)
        DropFront();
    if (jobs.empty() || jobs.front()->index != index)
        return Result::NotQueued;
    if (jobs.front()->name != name || !jobs.front()->preparation.Serves(preparation)) {
        DropFront();
        return Result::NotQueued;
    }
    const std::shared_ptr<Job> job = jobs.front();
    // A picture is taken off the queue as a whole, so the memory it holds leaves the budget.
    while (job->state != JobState::Done) {
        // No read can start while the budget is taken and none is under way: the picture is
        // the caller's to read.
        if (job->state == JobState::Queued && shared_->reserved == 0 && shared_->held >= shared_->budget) {
            DropFront();
            return Result::TooLarge;
        }
        if (shared_->finished.wait_for(lock, std::chrono::milliseconds(50)) == std::cv_status::timeout ||
            job->state != JobState::Done) {
            lock.unlock();
            const bool wait = keepWaiting();
            lock.lock();
            if (!wait)
                return Result::GaveUp;
        }
    }
    const bool tooLarge = job->tooLarge;
    // A picture too large is read again by the caller, warnings and all.
    if (warnings != nullptr && !tooLarge)
        warnings->insert(warnings->end(), job->warnings.begin(), job->warnings.end());
    picture = std::move(job->picture);
    shared_->held -= picture.Size();
    jobs.pop_front();
    shared_->wake.notify_all();
    return tooLarge ? Result::TooLarge : Result::Taken;
}

void PictureReadAhead::Clear() {
    std::lock_guard lock(shared_->mutex);
    while (!shared_->jobs.empty())
        DropFront();
}

// Called with the lock held. A picture still being read is forgotten here; its thread gives
// back the memory when it finishes.
void PictureReadAhead::DropFront() {
    const std::shared_ptr<Job>& job = shared_->jobs.front();
    if (job->state == JobState::Done) {
        shared_->held -= job->picture.Size();
        job->picture.Reset();
    }
    job->state = JobState::Dropped;
    shared_->jobs.pop_front();
    shared_->wake.notify_all();
}

// How much lower than the build thread the reading threads run. There are more readers than
// cores, and the build thread, which compresses and writes the frames in order, is the one the
// others end up waiting for: with equal shares it got half a core while the readers filled the
// queue and then sat idle. Below it, they take what it leaves (measured on two cores: 5% less
// time for a letterboxed Motion JPEG build, 7% for an anaglyph one).
constexpr int kReaderNiceness = 5;

void PictureReadAhead::Work(std::shared_ptr<Shared> shared) {
    // Per thread on Linux; a thread may always lower its own priority, and if it cannot, the
    // reading goes on as it is.
    const id_t self = static_cast<id_t>(gettid());
    errno = 0;
    const int niceness = getpriority(PRIO_PROCESS, self);
    if (errno == 0)
        (void)setpriority(PRIO_PROCESS, self, niceness + kReaderNiceness);
    std::unique_lock lock(shared->mutex);
    for (;;) {
        std::shared_ptr<Job> job;
        shared->wake.wait(lock, [&] {
            if (shared->quit)
                return true;
            // A read starts only while part of the budget is free.
            if (shared->held + shared->reserved >= shared->budget)
                return false;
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
        // Half of what is free, so that the other thread finds room too.
        const std::size_t cap = (shared->budget - shared->held - shared->reserved) / 2;
        shared->reserved += cap;
        lock.unlock();
        std::vector<std::string> warnings;
        ::Result<DibHandle> read = ReadPreparedPicture(name, preparation, cap, &warnings);
        const bool tooLarge = !read && read.error().kind == ErrorKind::TooLarge;
        DibHandle picture = std::move(read).value_or({});
        lock.lock();
        shared->reserved -= cap;
        if (job->state == JobState::Reading) {
            shared->held += picture.Size();
            job->picture = std::move(picture);
            job->warnings = std::move(warnings);
            job->tooLarge = tooLarge;
            job->state = JobState::Done;
        }
        shared->finished.notify_all();
        shared->wake.notify_all();
    }
    --shared->liveThreads;
    shared->finished.notify_all();
}
