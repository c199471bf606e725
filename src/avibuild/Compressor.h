#pragma once
// Compressors for the video stream of an AVI build, and how the user (or the command line)
// picks one.
//
// A compressor is named by a short stable name ("raw", "mjpeg", "ffv1", "huffyuv", "utvideo",
// "h264", "mpeg4", ...) that the command-line builder accepts and the settings store keeps, and
// carries a display name for the compression dialog. "raw" stores the frames as their DIB rows
// and is always offered first; the others are libavcodec encoders, offered only when they open
// here for the frame format at hand (an encoder missing from this libavcodec, or one that
// refuses the frame size, is not listed).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "image/Dib.h"

// The user's choice, as the dialog remembers it and the command line builds it.
struct CompressionOptions {
    std::string codec = "raw"; // short name of the compressor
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

// What the compression dialog shows for one compressor.
struct CompressorInfo {
    std::string name;        // short stable name
    std::string displayName; // "Full Frames (Uncompressed)", "Motion JPEG", ...
    bool takesQuality = false;
    bool takesKeyInterval = false;
    bool takesDataRate = false;
    bool lossless = false; // decoded pixels equal the input
};

// The compressors that work here for frames of this format (width, height, bit count,
// compression of the first frame), "raw" first. `colors` is what follows the header in the frame
// (the bit-field masks of compression 3, or the colour table; null when there is nothing).
// Encoders are opened once to find out, so this takes a moment; call it once per stream.
std::vector<CompressorInfo> AvailableCompressors(const BitmapInfoHeader& format,
                                                 const RgbQuad* colors = nullptr);

// Every compressor this program knows, whether or not it works here, "raw" first. For help
// texts and for telling "unknown name" from "not available here".
std::vector<CompressorInfo> KnownCompressors();

// Asked once per build, when the first frame is ready, which compressor the stream gets. The
// Build AVI dialog shows its compression dialog; the command-line builder answers from its
// flags. Returning no value cancels the build.
class CompressionChooser {
  public:
    virtual ~CompressionChooser() = default;
    // `firstFrame` is the header of the stream's first frame; `offered` is
    // AvailableCompressors(firstFrame), never empty ("raw" is always there).
    virtual std::optional<CompressionOptions> Choose(const BitmapInfoHeader& firstFrame,
                                                     const std::vector<CompressorInfo>& offered) = 0;
};

// A chooser that always answers with the same options: for the command line and for tests.
// It cancels when its compressor is not among those offered.
class FixedCompressionChooser : public CompressionChooser {
  public:
    explicit FixedCompressionChooser(CompressionOptions options) : options_(std::move(options)) {}
    std::optional<CompressionOptions> Choose(const BitmapInfoHeader& firstFrame,
                                             const std::vector<CompressorInfo>& offered) override;

  private:
    CompressionOptions options_;
};
