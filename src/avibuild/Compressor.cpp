#include "avibuild/Compressor.h"

#include <memory>

#include "avibuild/CodecEncoder.h"
#include "avibuild/CodecTable.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/pixdesc.h>
}

namespace {

CompressorInfo InfoOf(const CodecEntry& e) {
    CompressorInfo info;
    info.name = e.name;
    info.displayName = e.displayName;
    info.takesQuality = e.quality != QualityControl::kNone;
    info.takesKeyInterval = e.takesKeyInterval;
    info.takesDataRate = e.takesDataRate;
    info.lossless = e.lossless;
    return info;
}

// The encoder of `e` opened for this format; null when it does not work (and for "raw").
std::unique_ptr<CodecEncoder> Probe(const CodecEntry& e, const BitmapInfoHeader& format,
                                    const RgbQuad* colors) {
    // The probe needs the frame's bit-field masks, which decide its pixel format; of a colour
    // table only that it is there, its colours do not matter.
    const RgbQuad noColors[256] = {};
    CompressionOptions options;
    options.codec = e.name;
    return CodecEncoder::Open(options, format, colors != nullptr ? colors : noColors, 25);
}

bool EntryWorks(const CodecEntry& e, const BitmapInfoHeader& format, const RgbQuad* colors) {
    if (e.encoder == nullptr)
        return true; // DIB rows are stored as they come
    return Probe(e, format, colors) != nullptr;
}

// Whether the pixel format halves the chroma in a direction in which this size is odd.
bool SubsampledTooCoarse(AVPixelFormat pixelFormat, int width, int height) {
    const AVPixFmtDescriptor* d = pixelFormat != AV_PIX_FMT_NONE ? av_pix_fmt_desc_get(pixelFormat) : nullptr;
    return d != nullptr && (width % (1 << d->log2_chroma_w) != 0 || height % (1 << d->log2_chroma_h) != 0);
}

constexpr char kNotAvailable[] = "not available here";

std::string SizeText(const BitmapInfoHeader& format) {
    return std::to_string(format.width) + " x " + std::to_string(format.height);
}

} // namespace

std::vector<CompressorInfo> KnownCompressors() {
    std::vector<CompressorInfo> out;
    for (const CodecEntry& e : CodecTable())
        out.push_back(InfoOf(e));
    return out;
}

std::vector<CompressorFit> CompressorFits(const BitmapInfoHeader& format, const RgbQuad* colors) {
    std::vector<CompressorFit> out;
    for (const CodecEntry& e : CodecTable()) {
        CompressorFit fit;
        fit.info = InfoOf(e);
        if (e.encoder == nullptr) {
            fit.works = true;
            fit.pixelFormat = std::to_string(format.bitCount) + "-bit rows";
        } else if (const std::unique_ptr<CodecEncoder> encoder = Probe(e, format, colors)) {
            fit.works = true;
            fit.pixelFormat = encoder->PixelFormatName();
            // The encoder fell back from its usual subsampled format to a full one.
            fit.fullChroma =
                SubsampledTooCoarse(e.pixelFormat, format.width, format.height) &&
                !SubsampledTooCoarse(av_get_pix_fmt(fit.pixelFormat.c_str()), format.width, format.height);
        } else if (avcodec_find_encoder_by_name(e.encoder) == nullptr) {
            fit.reason = kNotAvailable;
        } else if (SubsampledTooCoarse(e.pixelFormat, format.width, format.height)) {
            fit.reason = "needs an even frame width and height";
        } else {
            fit.reason = "does not take frames of " + SizeText(format) + " at " +
                         std::to_string(format.bitCount) + " bits";
        }
        out.push_back(std::move(fit));
    }
    return out;
}

std::string FitText(const CompressorFit& fit, const BitmapInfoHeader& format) {
    // An encoder missing from this libavcodec refuses nothing in particular.
    if (!fit.works)
        return fit.reason == kNotAvailable ? fit.reason : "refused: " + fit.reason;
    if (fit.fullChroma)
        return fit.pixelFormat + " (4:4:4, as " + SizeText(format) +
               " is odd; hardware and browser players may not play it)";
    return fit.pixelFormat;
}

std::vector<CompressorInfo> AvailableCompressors(const BitmapInfoHeader& format, const RgbQuad* colors) {
    std::vector<CompressorInfo> out;
    for (const CodecEntry& e : CodecTable())
        if (EntryWorks(e, format, colors))
            out.push_back(InfoOf(e));
    return out;
}

bool CompressorWorks(std::string_view name, const BitmapInfoHeader& format, const RgbQuad* colors) {
    const CodecEntry* entry = FindCodec(name);
    return entry != nullptr && EntryWorks(*entry, format, colors);
}

std::optional<CompressionOptions> FixedCompressionChooser::Choose(const BitmapInfoHeader& streamFormat,
                                                                  const RgbQuad* colors) {
    if (!CompressorWorks(options_.codec, streamFormat, colors))
        return std::nullopt;
    return options_;
}
