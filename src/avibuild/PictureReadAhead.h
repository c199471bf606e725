#pragma once
// Reads and prepares the pictures of coming list lines on other threads while the build loop
// writes the current one. The loop stays strictly in list order: it asks for line i's picture
// when it gets there, and receives it only when it was read from the same name with the same
// preparation as the loop would use now; otherwise it reads the picture itself. Questions, stop
// points and frames are therefore those of a loop without read-ahead.
//
// A read can block for ever (a pipe that nobody writes to has a picture's name). The loop waits
// for a picture in short steps, asking the caller each time whether to go on waiting, so a Stop
// is seen while it waits; a reading thread that is still blocked when the read-ahead is
// abandoned is left behind rather than waited for, and owns what it uses.

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "avibuild/ListState.h"
#include "base/Result.h"
#include "image/Dib.h"

// Reads `name` (completed with the preparation's folder) and brings it to the frame size and
// picture options of the preparation. The reader's error when the picture cannot be read; an
// error of kind TooLarge when the picture, or one that its preparation makes, would hold more
// than `maxPixelBytes` pixel bytes, found out before that picture is allocated. The reader's
// warnings are added to `warnings` when given (LoadPicture).
Result<DibHandle> ReadPreparedPicture(const std::string& name, const PicturePreparation& preparation,
                                      std::uint64_t maxPixelBytes = kMaxPictureBytes,
                                      std::vector<std::string>* warnings = nullptr);

class PictureReadAhead {
  public:
    // `threads` pictures are read at the same time; at most `depth` pictures are queued or held,
    // and the pictures held or being read stay within about `budgetBytes`: a reading thread
    // starts only while the pictures held leave part of the budget free, and may make no
    // picture larger than half of what is free then (the limit it gives ReadPreparedPicture). A
    // picture that does not fit is left to the build loop, which reads it when it gets there, so
    // a build's memory stays near one picture plus the budget whatever sizes the pictures claim.
    PictureReadAhead(int threads, int depth, std::size_t budgetBytes);
    // Waits for the reading threads to end, unless Abandon was called.
    ~PictureReadAhead();
    PictureReadAhead(const PictureReadAhead&) = delete;
    PictureReadAhead& operator=(const PictureReadAhead&) = delete;

    // True when another picture may be queued.
    bool HasRoom() const;
    // Queues line `index`'s picture for reading. Lines must be queued in rising order.
    void Queue(int index, const std::string& name, const PicturePreparation& preparation);

    enum class Result { Taken, NotQueued, TooLarge, GaveUp };
    // Line `index`'s picture when it was queued with this name and preparation, waiting for a
    // reading thread while `keepWaiting` (called about every 50 ms) says so. NotQueued when it
    // was not queued; TooLarge when it did not fit the budget (the caller reads it itself);
    // GaveUp when `keepWaiting` said no. Entries for earlier lines, and a mismatching entry for
    // this line, are dropped. With Taken, the reader's warnings are added to `warnings` when
    // given (and the picture is null when the read failed).
    Result Take(int index, const std::string& name, const PicturePreparation& preparation,
                const std::function<bool()>& keepWaiting, DibHandle& picture,
                std::vector<std::string>* warnings = nullptr);

    // Drops everything queued or held.
    void Clear();

    // The destructor will not wait for threads that are still reading.
    void Abandon() { abandoned_ = true; }

  private:
    enum class JobState { Queued, Reading, Done, Dropped };
    struct Job {
        int index = 0;
        std::string name;
        PicturePreparation preparation;
        JobState state = JobState::Queued;
        DibHandle picture;
        std::vector<std::string> warnings;
        bool tooLarge = false;
    };
    // What the reading threads share with the read-ahead; they keep it alive while they run.
    struct Shared {
        std::mutex mutex;
        std::condition_variable wake;          // reading threads wait for queued jobs here
        std::condition_variable finished;      // Take and the destructor wait here
        std::deque<std::shared_ptr<Job>> jobs; // in line order
        bool quit = false;
        int liveThreads = 0;
        std::size_t budget = 0;
        std::size_t held = 0;     // bytes of the pictures read and not yet taken
        std::size_t reserved = 0; // the picture caps of the reads under way
    };
    static void Work(std::shared_ptr<Shared> shared);
    void DropFront();

    const std::size_t depth_;
    std::shared_ptr<Shared> shared_;
    bool abandoned_ = false;
};
