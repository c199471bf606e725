#pragma once
// One video file that a recording writes its frames into, each with the moment it was grabbed,
// instead of numbered picture files (tessaplume-record -o clip.mp4). The capture engine knows
// only this interface; the program that records supplies the file and its container (the video
// writers live in the build engine, which the capture engine does not use).
//
// Calling order: Open once, on the recording's thread, when the recording starts (so that a file
// that cannot be made refuses the start); Write for every kept frame, in grab order, with times
// that never go back; Finish once at the end, whatever happened before. Write runs on the clip's
// writer thread (ClipWriterThread), Finish once that thread has ended: never two at once.

#include <cstdint>
#include <memory>
#include <string>

#include "base/Result.h"
#include "image/DibHandle.h"

class ClipOutput {
  public:
    virtual ~ClipOutput() = default;

    // Creates the file; until Finish completes it, it lies under a temporary name beside its own.
    virtual Result<void> Open() = 0;
    // Adds a frame shown from `milliseconds` after the recording's start until the next frame.
    // The first frame gives the video its size. The frame is never changed; an output may keep it.
    virtual Result<void> Write(std::shared_ptr<const DibHandle> frame, std::int64_t milliseconds) = 0;
    // Ends the video at `milliseconds` and puts the completed file under its own name. An Error
    // when it could not be completed; the frames written are then left where KeptPath says.
    virtual Result<void> Finish(std::int64_t milliseconds) = 0;

    // The file's own name, for messages.
    virtual const std::string& Path() const = 0;
    // After a Finish that failed with frames written: the file that holds them; empty otherwise.
    virtual std::string KeptPath() const { return {}; }
};
