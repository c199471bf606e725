/*
 * Chooses the sink for an output name by its extension, through one table that pairs each
 * lower-case extension with a factory and a flag for whether that container keeps frame times. Any
 * name whose extension is not in the table gets an AVI sink. Each factory checks the compressor
 * against its container before making anything, so a refusal comes back as an InvalidArgument
 * error before any file exists.
 */
#include "avibuild/OutputSinks.h"

#include <string_view>

#include "avibuild/AviWriter.h"
#include "avibuild/CodecTable.h"
#include "avibuild/Compressor.h"
#include "avibuild/GifSink.h"
#include "avibuild/LibavClipSink.h"

namespace {

// An AVI writer with a chooser of its own, for callers that give none: the chooser is made
// before the writer that points at it.
struct OwnChooser {
    FixedCompressionChooser chooser;
};
// OwnChooser is listed as a base before AviWriter, so the chooser is built before AviWriter
// receives its address. With the order reversed, the writer would be handed a chooser not yet
// constructed.
class AviWriterWithChooser : private OwnChooser, public AviWriter {
  public:
    explicit AviWriterWithChooser(CompressionOptions options)
        : OwnChooser{FixedCompressionChooser(std::move(options))}, AviWriter(&chooser) {}
};

Result<std::unique_ptr<FrameSink>> MakeAviSink(std::string_view, const ClipOptions& options) {
    CompressionOptions compression = options.compression;
    // An empty codec name becomes "raw" before it is checked.
    if (compression.codec.empty())
        compression.codec = "raw";
    if (FindCodec(compression.codec) == nullptr) {
        // When AVI cannot hold the codec but clip containers know it, the error names that
        // compressor. Otherwise the name is reported as unknown.
        const CodecEntry* other = FindClipCodec(compression.codec);
        return Error{other != nullptr
                         ? "the AVI container cannot hold the " + std::string(other->displayName) +
                               " compressor (" + other->name + ")"
                         : "unknown compressor '" + compression.codec + "'",
                     ErrorKind::InvalidArgument};
    }
    // With a caller's chooser, `compression` is only checked here; the chooser picks the
    // compressor.
    if (options.aviChooser != nullptr)
        return std::unique_ptr<FrameSink>(std::make_unique<AviWriter>(options.aviChooser));
    return std::unique_ptr<FrameSink>(std::make_unique<AviWriterWithChooser>(std::move(compression)));
}

Result<std::unique_ptr<FrameSink>> MakeLibavSink(std::string_view extension, const ClipOptions& options) {
    // Reached only through the table, so `extension` is one of the table's own clip extensions.
    const ClipContainer* container = FindClipContainer(extension);
    if (Result<void> held = CheckClipCodec(*container, options.compression.codec); !held)
        return held.error();
    return std::unique_ptr<FrameSink>(
        std::make_unique<LibavClipSink>(*container, options.compression, options.refused, options.live));
}

// A GIF holds no compressor but its own: naming one (-c) is refused as for any container.
Result<std::unique_ptr<FrameSink>> MakeGifSink(std::string_view, const ClipOptions& options) {
    // Any codec name at all is refused, since GIF frames are always written by GifSink.
    if (!options.compression.codec.empty())
        return Error{"the GIF container cannot hold the compressor '" + options.compression.codec +
                         "'; it holds its own palette frames only",
                     ErrorKind::InvalidArgument};
    return std::unique_ptr<FrameSink>(std::make_unique<GifSink>(options.gif));
}

struct OutputKind {
    const char* extension; // lower case, with its dot
    Result<std::unique_ptr<FrameSink>> (*make)(std::string_view extension, const ClipOptions& options);
    // What OutputKeepsFrameTimes reports for names with this extension.
    bool keepsFrameTimes;
};

const OutputKind kOutputs[] = {
    {".avi", MakeAviSink, false},
    {".mp4", MakeLibavSink, true},
    {".webm", MakeLibavSink, true},
    {".mkv", MakeLibavSink, true},
    {".gif", MakeGifSink, true},
};

const OutputKind* FindOutput(const std::string& path) {
    const std::string extension = OutputExtension(path);
    for (const OutputKind& kind : kOutputs)
        if (extension == kind.extension)
            return &kind;
    return nullptr;
}

} // namespace

std::string OutputExtension(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    const std::size_t dot = path.rfind('.');
    // Only a dot after the last '/' counts. "my.clips/a" gives nothing, while "dir/x.MKV" gives
    // ".MKV", lowered below to ".mkv".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return {};
    std::string extension = path.substr(dot);
    for (char& c : extension)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return extension;
}

std::vector<std::string> OutputExtensions() {
    std::vector<std::string> out;
    for (const OutputKind& kind : kOutputs)
        out.emplace_back(kind.extension);
    return out;
}

bool OutputKeepsFrameTimes(const std::string& path) {
    const OutputKind* kind = FindOutput(path);
    return kind != nullptr && kind->keepsFrameTimes;
}

Result<std::unique_ptr<FrameSink>> MakeOutputSink(const std::string& path, const ClipOptions& options) {
    // Every other name is an AVI file, as every name was before the other containers came.
    const OutputKind* kind = FindOutput(path);
    // A name with no extension, or an unlisted one, goes to MakeAviSink.
    return kind != nullptr ? kind->make(kind->extension, options) : MakeAviSink(".avi", options);
}
