#pragma once
// The clock a recording reads: when each grab was taken, how long the recording has run, when
// the disk is looked at next. It is passed in, so that tests run a recording on a clock they
// move by hand instead of waiting.

#include <chrono>

class RecordingClock {
  public:
    using time_point = std::chrono::steady_clock::time_point;
    virtual ~RecordingClock() = default;
    virtual time_point Now() const = 0;
};

// The system's monotonic clock.
class SteadyRecordingClock : public RecordingClock {
  public:
    time_point Now() const override { return std::chrono::steady_clock::now(); }
};

// The clock of every recording that is given none.
const RecordingClock& SystemRecordingClock();
