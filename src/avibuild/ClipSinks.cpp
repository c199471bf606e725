#include "avibuild/ClipSinks.h"

#include <algorithm>

#include "avibuild/OutputSinks.h"

namespace {

constexpr ClipFormat kFormats[] = {
    {"MP4", ".mp4"}, {"WebM", ".webm"}, {"MKV", ".mkv"}, {"GIF", ".gif"}, {"AVI", ".avi"},
};
// "Export recording" offers the formats before AVI, which the Build AVI dialog writes.
constexpr std::size_t kExportFormats = 4;

// The format of the name's extension, read as the writers' table reads it; a name that is only
// an extension (".mp4") names no clip.
const ClipFormat* FormatOf(const std::string& path) {
    const std::string extension = OutputExtension(path);
    if (extension.empty() || extension.size() == path.size())
        return nullptr;
    for (const ClipFormat& format : kFormats)
        if (extension == format.extension)
            return &format;
    return nullptr;
}

} // namespace

std::span<const ClipFormat> ClipFormats() {
    return std::span<const ClipFormat>(kFormats, kExportFormats);
}

bool IsClipName(const std::string& path) {
    return FormatOf(path) != nullptr;
}

Result<std::unique_ptr<FrameSink>> MakeClipSink(const std::string& path, const ClipRequest& request) {
    const ClipFormat* format = FormatOf(path);
    if (format == nullptr)
        return Error{"'" + path + "' does not end in .mp4, .webm, .mkv, .gif or .avi",
                     ErrorKind::InvalidArgument};
    // The writers' own table decides; a format it has no row for is refused here, as it would
    // take the name for an AVI file.
    const std::vector<std::string> written = OutputExtensions();
    if (std::find(written.begin(), written.end(), format->extension) == written.end())
        return Error{std::string(format->name) + " files cannot be written by this build",
                     ErrorKind::InvalidArgument};
    // Each container's own compressor (raw frames for AVI) at the quality asked for.
    ClipOptions options;
    options.compression.quality = request.quality;
    options.live = request.live;
    options.gif.quality = std::max(request.quality, 1);
    options.gif.maxWidth = request.maxWidth;
    return MakeOutputSink(path, options);
}
