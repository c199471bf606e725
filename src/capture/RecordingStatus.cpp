/*
 * Builds the one-line progress text from a RecordingProgress: elapsed time as hours, minutes and
 * seconds, then frame counts, with failures and low disk space added only when they apply.
 */
#include "capture/RecordingStatus.h"

#include <cstdio>

std::string RecordingStatusText(const RecordingProgress& progress) {
    // Negative elapsed time shows as 0:00:00; 83500 ms gives 83 s, printed as 0:01:23.
    const std::int64_t seconds = progress.milliseconds < 0 ? 0 : progress.milliseconds / 1000;
    char text[160];
    std::snprintf(text, sizeof text,
                  "Recording %lld:%02lld:%02lld - %llu frame%s written, %llu left out as unchanged",
                  static_cast<long long>(seconds / 3600), static_cast<long long>(seconds / 60 % 60),
                  static_cast<long long>(seconds % 60), static_cast<unsigned long long>(progress.written),
                  progress.written == 1 ? "" : "s", static_cast<unsigned long long>(progress.unchanged));
    std::string line = text;
    if (progress.failed > 0)
        line += ", " + std::to_string(progress.failed) + " could not be written";
    if (FreeSpaceLow(progress.space))
        line += " - only " + FormatBytes(progress.space.freeBytes) + " left on the disk";
    return line;
}
