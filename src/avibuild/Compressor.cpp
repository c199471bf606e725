#include "avibuild/Compressor.h"

#include "avibuild/CodecEncoder.h"
#include "avibuild/CodecTable.h"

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

bool EntryWorks(const CodecEntry& e, const BitmapInfoHeader& format, const RgbQuad* colors) {
    if (e.encoder == nullptr)
        return true; // DIB rows are stored as they come
    // The probe needs the frame's bit-field masks, which decide its pixel format; of a colour
    // table only that it is there, its colours do not matter.
    const RgbQuad noColors[256] = {};
    CompressionOptions options;
    options.codec = e.name;
    return CodecEncoder::Open(options, format, colors != nullptr ? colors : noColors, 25) != nullptr;
}

} // namespace

std::vector<CompressorInfo> KnownCompressors() {
    std::vector<CompressorInfo> out;
    for (const CodecEntry& e : CodecTable())
        out.push_back(InfoOf(e));
    return out;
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
