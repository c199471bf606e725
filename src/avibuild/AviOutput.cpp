#include "avibuild/AviOutput.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "avibuild/AviFileWriter.h"
#include "avibuild/CodecEncoder.h"

namespace {

// The 'strf' body of an uncompressed stream: the first frame's header and its colour table.
// Palette frames always carry their table: a colours-used field of 0 means "all 2^bits
// colours", and dropping the table then would leave a reader nothing to draw the indexes with.
std::vector<std::uint8_t> DibStreamFormat(const BitmapInfoHeader& header) {
    BitmapInfoHeader h = header;
    h.size = sizeof h;
    h.sizeImage = static_cast<std::uint32_t>(DibImageSize(h.bitCount, h.width, h.height));
    std::size_t tableBytes = 0;
    if (const int count = DibColorCount(&h); count > 0) {
        if (h.clrUsed == 0 || h.clrUsed > std::uint32_t(count))
            h.clrUsed = 0;
        tableBytes = (h.clrUsed != 0 ? h.clrUsed : std::uint32_t(count)) * sizeof(RgbQuad);
    } else {
        // True-colour frames made here carry no table, whatever colours-used says.
        h.clrUsed = 0;
        tableBytes = std::size_t(DibColorTableSize(&h)); // the three masks of compression 3
    }
    std::vector<std::uint8_t> out(sizeof h + tableBytes);
    std::memcpy(out.data(), &h, sizeof h);
    std::memcpy(out.data() + sizeof h, reinterpret_cast<const std::uint8_t*>(&header) + header.size,
                tableBytes);
    return out;
}

// Where an encoder's packets go: one chunk each, marked key as the encoder says.
CodecEncoder::PacketSink ChunkSink(AviFileWriter& file) {
    return [&file](const std::uint8_t* data, std::size_t size, bool key) {
        return file.WriteChunk(data, size, key);
    };
}

const RgbQuad* ColorsOf(const BitmapInfoHeader* header) {
    return reinterpret_cast<const RgbQuad*>(reinterpret_cast<const std::uint8_t*>(header) + header->size);
}

// A picture block of a frame given as header (colour table after it) and pixel rows.
DibHandle CopyFrame(const BitmapInfoHeader& header, const std::uint8_t* pixels) {
    DibHandle dib = DibCreateUnfilled(header.width, header.height, header.bitCount, header.compression);
    if (!dib)
        return {};
    std::memcpy(dib.Data() + sizeof(BitmapInfoHeader), ColorsOf(&header),
                std::size_t(DibColorTableSize(&header)));
    std::memcpy(DibPixels(dib.Data()), pixels,
                std::size_t(DibImageSize(header.bitCount, header.width, header.height)));
    return dib;
}

} // namespace

AviOutput::AviOutput() = default;
AviOutput::~AviOutput() {
    AviOutputClose(*this);
}
AviOutput::AviOutput(AviOutput&&) noexcept = default;
AviOutput& AviOutput::operator=(AviOutput&&) noexcept = default;

void AviOutputInit(AviOutput& out) {
    out.aviFile.reset();
    out.rawStream = false;
    out.compressedStream.reset();
    out.streamWidth = out.streamHeight = 0;
    out.targetWidth = out.targetHeight = 0;
    out.bitCount = 0;
    out.compression = 0;
    out.format = FrameFormat{};
    out.framesWritten = 0;
}

int AviOutputOpen(AviOutput& out, const char* path) {
    if (out.aviFile)
        return kAviErrOpen;
    out.systemError = 0;
    out.aviFile = AviFileWriter::Create(path, out.limits);
    if (!out.aviFile)
        out.systemError = errno;
    return out.aviFile ? kAviOk : kAviErrOpen;
}

int AviOutputCreateStream(AviOutput& out, CompressionChooser* chooser, int frameRate, std::int32_t width,
                          std::int32_t height, std::int32_t bitCount, const BitmapInfoHeader* header) {
    if (!out.aviFile || out.rawStream || header == nullptr || frameRate < 1)
        return 0;
    // The stream's format is the first frame's; a header that contradicts the stated size
    // would make the stream describe pixels it does not hold.
    if (header->size != sizeof(BitmapInfoHeader) || header->width != width || header->height != height ||
        header->bitCount != bitCount || !DibSizeAllowed(width, height, bitCount) ||
        (header->compression != kBiRgb && header->compression != kBiBitfields))
        return 0;

    AviStreamFormat format;
    format.width = width;
    format.height = height;
    format.rate = static_cast<std::uint32_t>(frameRate);
    // width x height x bits / 8: computed in 64 bits, where it always fits for a picture that
    // may exist, so very large frames do not wrap round to a negative size.
    format.suggestedBufferSize = static_cast<std::uint32_t>(std::int64_t(width) * height * bitCount / 8);
    out.streamWidth = width;
    out.streamHeight = height;

    // The stream takes the format every frame can be brought to (FrameFormat.h): palette frames
    // make a 24-bit stream, 32-bit bit fields a plain 32-bit one. `stream` is that format's
    // header with its masks after it, as a frame of the stream would carry them.
    const FrameFormat streamFormat =
        StreamFormatFor(*header, reinterpret_cast<const std::uint8_t*>(ColorsOf(header)));
    struct {
        BitmapInfoHeader header;
        std::uint32_t masks[3];
    } stream;
    static_assert(sizeof stream == sizeof(BitmapInfoHeader) + 12);
    stream.header = *header;
    stream.header.bitCount = static_cast<std::uint16_t>(streamFormat.bitCount);
    stream.header.compression = streamFormat.compression;
    if (streamFormat.bitCount != bitCount)
        stream.header.clrUsed = stream.header.clrImportant = 0;
    std::memcpy(stream.masks, streamFormat.masks, sizeof stream.masks);
    header = &stream.header;
    bitCount = streamFormat.bitCount;
    format.suggestedBufferSize = static_cast<std::uint32_t>(std::int64_t(width) * height * bitCount / 8);

    out.compressOptions = CompressionOptions{};
    const std::vector<CompressorInfo> offered = AvailableCompressors(*header, ColorsOf(header));
    std::optional<CompressionOptions> choice = chooser != nullptr
                                                   ? chooser->Choose(*header, offered)
                                                   : std::optional<CompressionOptions>(CompressionOptions{});
    if (!choice)
        return 0;
    if (std::none_of(offered.begin(), offered.end(),
                     [&](const CompressorInfo& c) { return c.name == choice->codec; }))
        return 0;
    out.compressOptions = *choice;

    if (choice->codec != "raw") {
        out.compressedStream = CodecEncoder::Open(*choice, *header, ColorsOf(header), frameRate);
        if (!out.compressedStream)
            return 0;
        format.compressed = true;
        format.handler = out.compressedStream->Handler();
        format.format = out.compressedStream->StreamFormat();
    } else {
        format.format = DibStreamFormat(*header);
    }
    out.bitCount = bitCount;
    out.compression = header->compression;
    out.format = streamFormat;
    if (!out.aviFile->BeginStream(format)) {
        out.systemError = out.aviFile->SystemError();
        return 0;
    }
    out.rawStream = true;
    return 1;
}

int AviOutputWriteFrame(AviOutput& out, std::int32_t index, const BitmapInfoHeader* frame,
                        const std::uint8_t* pixels, std::uint32_t byteCount, bool keyFrame) {
    if (!out.aviFile || !out.rawStream)
        return kAviErrNoStream;
    if (frame == nullptr || pixels == nullptr || index != out.framesWritten)
        return kAviErrArgument;
    if (frame->width != out.streamWidth || frame->height != out.streamHeight)
        return kAviErrFormat;
    std::int64_t imageBytes = DibImageSize(frame->bitCount, frame->width, frame->height);
    if (!DibSizeAllowed(frame->width, frame->height, frame->bitCount) || std::int64_t(byteCount) < imageBytes)
        return kAviErrArgument;
    // A frame of another format is brought to the stream's where the stream can hold it.
    DibHandle converted;
    if (frame->bitCount != out.bitCount || frame->compression != out.compression ||
        (out.compression == kBiBitfields && std::memcmp(ColorsOf(frame), out.format.masks, 12) != 0)) {
        converted = ConvertToFrameFormat(CopyFrame(*frame, pixels), out.format);
        if (!converted)
            return kAviErrFormat;
        frame = DibHeader(converted);
        pixels = DibPixels(converted.Data());
        imageBytes = DibImageSize(frame->bitCount, frame->width, frame->height);
    }

    int result;
    if (out.compressedStream) {
        result =
            out.compressedStream->Encode(*frame, ColorsOf(frame), pixels, keyFrame, ChunkSink(*out.aviFile));
    } else {
        result = out.aviFile->WriteChunk(pixels, std::size_t(imageBytes), keyFrame);
    }
    if (result == kAviOk)
        ++out.framesWritten;
    else if (out.aviFile->SystemError() != 0)
        out.systemError = out.aviFile->SystemError();
    return result;
}

int AviOutputClose(AviOutput& out) {
    int frames = 0;
    if (out.aviFile) {
        if (out.compressedStream) {
            out.compressedStream->Flush(ChunkSink(*out.aviFile));
        }
        out.aviFile->Finish();
        frames = static_cast<int>(out.aviFile->FramesWritten());
        if (out.systemError == 0)
            out.systemError = out.aviFile->SystemError();
    }
    AviOutputInit(out);
    return frames;
}

const char* AviResultText(int result) {
    switch (result) {
    case kAviOk:
        return "success";
    case kAviErrOpen:
        return "the file could not be created";
    case kAviErrWrite:
        return "writing the file failed";
    case kAviErrNoStream:
        return "no video stream";
    case kAviErrFormat:
        return "the frame's format differs from the stream's";
    case kAviErrEncode:
        return "the compressor failed";
    case kAviErrArgument:
        return "invalid frame";
    case kAviErrTooLarge:
        return "the file is too large";
    default:
        return "unknown error";
    }
}
