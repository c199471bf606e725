#pragma once
// The user's choice of compression for the video stream of a build, as the compression dialog
// remembers it, the settings store keeps it and the command line builds it.

#include <optional>
#include <string>
#include <string_view>

struct CompressionOptions {
    std::string codec = "raw"; // short name of the compressor (CodecTable.h)
    int quality = 75;          // 0 (smallest) .. 100 (best); used where the compressor takes it
    int keyInterval = 0;       // a key frame at least every N frames; 0 = the compressor's default
    int dataRateKbps = 0;      // target data rate in kilobits per second; 0 = no target

    bool operator==(const CompressionOptions&) const = default;
};

// One line of text, "codec=mjpeg quality=75 key=0 kbps=0", for the settings store.
std::string CompressionOptionsToString(const CompressionOptions& options);
// The record back from that text; fields that are absent keep their defaults, values are
// clamped to their ranges. Empty when the text is not of this form.
std::optional<CompressionOptions> CompressionOptionsFromString(std::string_view text);
