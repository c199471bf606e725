#include "avibuild/AviWriter.h"

#include <cstring>
#include <vector>

#include "avibuild/CodecEncoder.h"
#include "avibuild/CodecTable.h"
#include "avibuild/Compressor.h"
#include "image/J420Frame.h"

namespace {

const RgbQuad* ColorsOf(const BitmapInfoHeader* header) {
    return reinterpret_cast<const RgbQuad*>(reinterpret_cast<const std::uint8_t*>(header) + header->size);
}

// The header of the stream's frames with their bit-field masks after it, as a frame of the
// stream carries them: the first frame's header in the stream's format.
struct StreamHeader {
    BitmapInfoHeader header;
    std::uint32_t masks[3];
};
static_assert(sizeof(StreamHeader) == sizeof(BitmapInfoHeader) + 12);

StreamHeader StreamHeaderFor(const BitmapInfoHeader& first, const FrameFormat& format) {
    StreamHeader stream;
    stream.header = first;
    stream.header.bitCount = static_cast<std::uint16_t>(format.bitCount);
    stream.header.compression = format.compression;
    if (format.bitCount != first.bitCount)
        stream.header.clrUsed = stream.header.clrImportant = 0;
    std::memcpy(stream.masks, format.masks, sizeof stream.masks);
    return stream;
}

// The 'strf' body of an uncompressed stream: the stream's header and its masks. Palette frames
// never make a stream of their own bit count (StreamFormatFor), so there is no colour table.
std::vector<std::uint8_t> DibStreamFormat(const BitmapInfoHeader& header) {
    BitmapInfoHeader h = header;
    h.size = sizeof h;
    h.sizeImage = static_cast<std::uint32_t>(DibImageSize(h.bitCount, h.width, h.height));
    h.clrUsed = 0; // true-colour frames carry no table, whatever colours-used says
    const std::size_t tableBytes = std::size_t(DibColorTableSize(&h)); // the masks of compression 3
    std::vector<std::uint8_t> out(sizeof h + tableBytes);
    std::memcpy(out.data(), &h, sizeof h);
    std::memcpy(out.data() + sizeof h, ColorsOf(&header), tableBytes);
    return out;
}

// Room in the super index of a lossy stream: up to 1 TiB of frames.
constexpr std::uint32_t kLossySegments = 1024;

constexpr char kNoStream[] = "no video stream";
constexpr char kInvalidFrame[] = "invalid frame";
constexpr char kOtherFormat[] = "the frame's format differs from the stream's";

// The error as the user reads it: the system's reason, when it gave one, after the message.
Error WithReason(Error error) {
    if (error.systemError != 0)
        error.message += ": " + error.SystemReason();
    return error;
}

// Where an encoder's packets go: one chunk each, marked key as the encoder says.
CodecEncoder::PacketSink ChunkSink(AviFileWriter& file) {
    return [&file](const std::uint8_t* data, std::size_t size, bool key) {
        return file.WriteChunk(data, size, key);
    };
}

} // namespace

AviWriter::AviWriter(CompressionChooser* chooser, const AviWriterLimits& limits)
    : chooser_(chooser), limits_(limits) {}

AviWriter::~AviWriter() {
    (void)Close();
}

Result<void> AviWriter::Open(const std::string& path) {
    if (file_)
        return Error{"the file could not be created", ErrorKind::NotReady};
    framesStored_ = -1;
    Result<std::unique_ptr<AviFileWriter>> created = AviFileWriter::Create(path.c_str(), limits_);
    if (!created)
        return WithReason(created.error());
    file_ = std::move(*created);
    return Success();
}

bool AviWriter::Precheck(const DibHandle& firstFrame) {
    if (!firstFrame || chooser_ == nullptr)
        return true;
    const BitmapInfoHeader& first = *DibHeader(firstFrame);
    if (first.size != sizeof(BitmapInfoHeader) ||
        (first.compression != kBiRgb && first.compression != kBiBitfields))
        return true; // CreateStream refuses it with its own reason
    const FrameFormat format =
        StreamFormatFor(first, reinterpret_cast<const std::uint8_t*>(DibColors(firstFrame)));
    const StreamHeader stream = StreamHeaderFor(first, format);
    return chooser_->Precheck(stream.header, ColorsOf(&stream.header));
}

Result<void> AviWriter::CreateStream(int frameRate, const DibHandle& firstFrame) {
    if (!file_ || streamCreated_)
        return Error{kNoStream, ErrorKind::NotReady};
    if (!firstFrame || frameRate < 1)
        return Error{kNoStream, ErrorKind::InvalidArgument};
    const BitmapInfoHeader& first = *DibHeader(firstFrame);
    if (first.size != sizeof(BitmapInfoHeader) ||
        !DibSizeAllowed(first.width, first.height, first.bitCount) ||
        (first.compression != kBiRgb && first.compression != kBiBitfields))
        return Error{"the first frame's format cannot make a video stream", ErrorKind::WrongFormat};

    // The stream takes the format every frame can be brought to (FrameFormat.h).
    const FrameFormat format =
        StreamFormatFor(first, reinterpret_cast<const std::uint8_t*>(DibColors(firstFrame)));
    const StreamHeader stream = StreamHeaderFor(first, format);
    streamWidth_ = first.width;
    streamHeight_ = first.height;

    // The compressor first: its encoder's format goes into the stream's header.
    compression_ = CompressionOptions{};
    const std::optional<CompressionOptions> choice =
        chooser_ != nullptr ? chooser_->Choose(stream.header, ColorsOf(&stream.header))
                            : std::optional<CompressionOptions>(CompressionOptions{});
    if (!choice)
        return Error{"the compression was cancelled"};
    compression_ = *choice;

    // Uncompressed 32-bit frames are stored as 24-bit rows. Their fourth byte is not alpha here
    // (screen grabs leave it 0), but readers take a 32-bit DIB stream as B G R A and show such
    // frames transparent or with shifted colours; 24-bit rows look the same in every reader and
    // are a quarter smaller. Compressors are handed the 32-bit rows and convert them themselves.
    FrameFormat stored = format;
    if (choice->codec == "raw" && format.bitCount == 32)
        stored = FrameFormat{24, kBiRgb, {}};
    const StreamHeader storedHeader = StreamHeaderFor(first, stored);

    AviStreamFormat container;
    container.width = first.width;
    container.height = first.height;
    container.rate = static_cast<std::uint32_t>(frameRate);
    // The size of one frame's rows with their padding, which an uncompressed chunk always has;
    // the container raises it to the largest chunk it writes (compressed frames can be larger).
    container.suggestedBufferSize =
        static_cast<std::uint32_t>(DibImageSize(stored.bitCount, first.width, first.height));
    if (choice->codec != "raw") {
        encoder_ = CodecEncoder::Open(*choice, stream.header, ColorsOf(&stream.header), frameRate);
        if (!encoder_)
            return Error{"the compressor '" + choice->codec + "' does not open for these frames"};
        container.compressed = true;
        // A lossy stream takes tens to hundreds of KiB a frame, so 1,024 segments of a GiB are
        // days of video; the 4,096 of the limit would put 48 KiB more of empty index into every
        // file. Raw and lossless frames are large enough to need the whole limit.
        if (const CodecEntry* codec = FindCodec(choice->codec); codec != nullptr && !codec->lossless)
            container.maxSegments = kLossySegments;
        container.handler = encoder_->Handler();
        container.format = encoder_->StreamFormat();
    } else {
        container.format = DibStreamFormat(storedHeader.header);
    }
    format_ = stored;
    if (Result<void> begun = file_->BeginStream(container); !begun)
        return WithReason(begun.error());
    streamCreated_ = true;
    return Success();
}

Result<void> AviWriter::WriteFrame(int index, const DibHandle& frame, std::uint32_t bytes, bool keyFrame) {
    if (!file_ || !streamCreated_)
        return Error{kNoStream, ErrorKind::NotReady};
    if (!frame || index != framesWritten_)
        return Error{kInvalidFrame, ErrorKind::InvalidArgument};
    const BitmapInfoHeader* h = DibHeader(frame);
    if (h->width != streamWidth_ || h->height != streamHeight_)
        return Error{kOtherFormat, ErrorKind::WrongFormat};
    if (IsJ420(frame)) {
        if (!TakesJ420Frames())
            return Error{kOtherFormat, ErrorKind::WrongFormat};
        if (const Result<void> stored = encoder_->EncodeJ420(frame, ChunkSink(*file_)); !stored)
            return WithReason(stored.error());
        ++framesWritten_;
        return Success();
    }
    if (!DibSizeAllowed(h->width, h->height, h->bitCount) ||
        std::int64_t(bytes) < DibImageSize(h->bitCount, h->width, h->height))
        return Error{kInvalidFrame, ErrorKind::InvalidArgument};

    Result<void> stored = Success();
    if (HasFrameFormat(frame, format_)) {
        stored = Store(frame, keyFrame);
    } else {
        // A frame of another format is brought to the stream's where the stream can hold it.
        const DibHandle converted = ConvertToFrameFormat(frame, format_);
        if (!converted)
            return Error{kOtherFormat, ErrorKind::WrongFormat};
        stored = Store(converted, keyFrame);
    }
    if (!stored)
        return WithReason(stored.error());
    ++framesWritten_;
    return Success();
}

bool AviWriter::TakesJ420Frames() const {
    return streamCreated_ && encoder_ && encoder_->TakesJ420Frames();
}

Result<void> AviWriter::Store(const DibHandle& frame, bool keyFrame) {
    const BitmapInfoHeader* h = DibHeader(frame);
    const std::uint8_t* pixels = DibPixels(frame.Data());
    if (encoder_)
        return encoder_->Encode(*h, ColorsOf(h), pixels, keyFrame, ChunkSink(*file_));
    // Every uncompressed frame stands alone, whatever the caller marked: a repeated picture is
    // a whole copy, and a reader seeking to it must be allowed to start there.
    (void)keyFrame;
    return file_->WriteChunk(pixels, std::size_t(DibImageSize(h->bitCount, h->width, h->height)), true);
}

Result<void> AviWriter::Close() {
    framesStored_ = 0;
    keptPath_.clear();
    Result<void> finished = Success();
    if (file_) {
        // A frame the encoder cannot give back is lost like one the disk had no room for; the
        // file is completed for the frames it holds either way.
        if (encoder_)
            (void)encoder_->Flush(ChunkSink(*file_));
        finished = file_->Finish();
        framesStored_ = static_cast<int>(file_->FramesWritten());
        keptPath_ = file_->KeptTemporary() ? file_->TemporaryPath() : std::string();
    }
    file_.reset();
    encoder_.reset();
    streamCreated_ = false;
    streamWidth_ = streamHeight_ = 0;
    format_ = FrameFormat{};
    framesWritten_ = 0;
    if (!finished)
        return WithReason(finished.error());
    return Success();
}
