/*
 * Supplies the one shared monotonic clock used by recordings given no clock of their own.
 */
#include "capture/RecordingClock.h"

const RecordingClock& SystemRecordingClock() {
    // Built on the first call and returned to every later caller.
    static const SteadyRecordingClock clock;
    return clock;
}
