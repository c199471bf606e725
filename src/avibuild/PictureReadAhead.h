#pragma once
// Reads and prepares the pictures of coming list lines on a second thread while the build loop
// writes the current one. The loop stays strictly in list order: it asks for line i's picture
// when it gets there, and receives it only when it was read from the same name with the same
// preparation as the loop would use now; otherwise it reads the picture itself. Questions, stop
// points and frames are therefore those of a loop without read-ahead.

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "avibuild/ListState.h"
#include "image/DibHandle.h"

// Reads `name` (completed with the preparation's folder) and brings it to the frame size and
// picture options of the preparation. Null when the picture cannot be read.
DibHandle ReadPreparedPicture(const std::string& name, const PicturePreparation& preparation);

class PictureReadAhead {
  public:
    // `threads` pictures are read at the same time; at most `depth` pictures are queued or held,
    // so memory does not grow with the length of the list.
    PictureReadAhead(int threads, int depth);
    ~PictureReadAhead();
    PictureReadAhead(const PictureReadAhead&) = delete;
    PictureReadAhead& operator=(const PictureReadAhead&) = delete;

    // True when another picture may be queued.
    bool HasRoom() const;
    // Queues line `index`'s picture for reading. Lines must be queued in rising order.
    void Queue(int index, const std::string& name, const PicturePreparation& preparation);

    // Line `index`'s picture when it was queued with this name and preparation (waiting for a
    // reading thread if one is still at work on it); nothing when it was not. Entries for earlier
    // lines, and a mismatching entry for this line, are dropped.
    std::optional<DibHandle> Take(int index, const std::string& name, const PicturePreparation& preparation);

    // Drops everything queued or held.
    void Clear();

  private:
    enum class JobState { Queued, Reading, Done };
    struct Job {
        int index = 0;
        std::string name;
        PicturePreparation preparation;
        JobState state = JobState::Queued;
        DibHandle picture;
    };
    void Work();
    // Removes the first job once no thread is reading it. Called with the lock held.
    void DropFront(std::unique_lock<std::mutex>& lock);

    const std::size_t depth_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;     // reading threads wait for queued jobs here
    std::condition_variable finished_; // Take waits for a job's result here
    // In line order. Jobs are only added at the back and removed at the front, so a reading
    // thread's reference to its job stays valid; a job being read is never removed.
    std::deque<Job> jobs_;
    bool quit_ = false;
    std::vector<std::thread> workers_;
};
