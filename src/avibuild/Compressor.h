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

// How one compressor takes frames of a given format, told to the user before a build writes
// anything: whether it takes them at all (an encoder that needs even sizes refuses odd ones), and
// in which pixel format it stores them.
struct CompressorFit {
    CompressorInfo info;
    bool works = false;
    // The encoder's pixel format as libavutil names it ("yuv420p", "gbrp"); for "raw", the
    // frame's own rows ("24-bit rows"). Empty when the compressor does not work.
    std::string pixelFormat;
    // The compressor stores 4:2:0 at even sizes but 4:4:4 at this odd one, which many hardware
    // and browser players cannot play.
    bool fullChroma = false;
    // Why it does not work: "needs an even frame width and height", "not available here", ...
    std::string reason;
};

// Every compressor this program knows, "raw" first, and how each takes frames of this format
// (`colors` as AvailableCompressors takes them). Opens every encoder, as AvailableCompressors does.
std::vector<CompressorFit> CompressorFits(const BitmapInfoHeader& format, const RgbQuad* colors = nullptr);

// One line about a compressor's fit for the user: "yuv420p", "yuv444p (4:4:4, as 641 x 481 is
// odd; hardware and browser players may not play it)", "refused: needs an even frame width and
// height" or "not available here".
std::string FitText(const CompressorFit& fit, const BitmapInfoHeader& format);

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
    // Told the first frame's format (as Choose would be) before the output file is made, when
    // the build can know it then. False refuses the build before anything is written; a chooser
    // that knows its compressor refuses one that cannot take the frames.
    virtual bool Precheck(const BitmapInfoHeader& firstFrame, const RgbQuad* colors) {
        (void)firstFrame;
        (void)colors;
        return true;
    }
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
