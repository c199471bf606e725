#pragma once
// Compressors for the video stream of an AVI build, and how the user (or the command line)
// picks one.
//
// A compressor is named by a short stable name ("raw", "mjpeg", "ffv1", "huffyuv", "utvideo",
// "h264", "mpeg4", ...) that the command-line builder accepts and the settings store keeps, and
// carries a display name for the compression dialog. "raw" stores the frames as their DIB rows
// and always works; the others are libavcodec encoders, which work only when they open here for
// the frame format at hand (an encoder missing from this libavcodec, or one that refuses the
// frame size, does not).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "avibuild/CompressionOptions.h"
#include "image/Dib.h"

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
// Every encoder is opened once to find out, so this takes a moment: it is for lists shown to
// the user, not for a build that already knows its compressor.
std::vector<CompressorInfo> AvailableCompressors(const BitmapInfoHeader& format,
                                                 const RgbQuad* colors = nullptr);

// Whether the compressor of that short name works here for frames of this format: only its own
// encoder is opened.
bool CompressorWorks(std::string_view name, const BitmapInfoHeader& format, const RgbQuad* colors = nullptr);

// Every compressor this program knows, whether or not it works here, "raw" first. For help
// texts and for telling "unknown name" from "not available here".
std::vector<CompressorInfo> KnownCompressors();

// Asked once per build, when the first frame is ready and before the stream is written, which
// compressor the stream gets. The Build AVI dialog shows its compression dialog with the
// compressors that work for the stream; the command-line builder answers from its flags.
// Returning no value cancels the build.
class CompressionChooser {
  public:
    virtual ~CompressionChooser() = default;
    // `streamFormat` is the header of the stream's frames, `colors` what follows it (its
    // bit-field masks; null when there is nothing), as AvailableCompressors takes them.
    virtual std::optional<CompressionOptions> Choose(const BitmapInfoHeader& streamFormat,
                                                     const RgbQuad* colors) = 0;
};

// A chooser that always answers with the same options: for tests and programs that know their
// compressor. It cancels when its compressor does not work for the stream.
class FixedCompressionChooser : public CompressionChooser {
  public:
    explicit FixedCompressionChooser(CompressionOptions options) : options_(std::move(options)) {}
    std::optional<CompressionOptions> Choose(const BitmapInfoHeader& streamFormat,
                                             const RgbQuad* colors) override;

  private:
    CompressionOptions options_;
};
