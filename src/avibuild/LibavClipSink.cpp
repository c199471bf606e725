#include "avibuild/LibavClipSink.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <unistd.h>
#include <vector>

#include "avibuild/LibavHandles.h"
#include "avibuild/PartialFile.h"
#include "avibuild/RiffLayout.h"
#include "image/Dib.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

namespace {

using Q = QualityControl;

const ClipContainer kContainers[] = {
    {".mp4", "MP4", "mp4", "h264", "movflags=+faststart", FF_COMPLIANCE_NORMAL},
    {".webm", "WebM", "webm", "vp9", "", FF_COMPLIANCE_NORMAL},
    // Uncompressed B G R rows go in the VFW form, as in AVI, which the muxer takes only when asked.
    {".mkv", "Matroska", "matroska", "ffv1", "allow_raw_vfw=1", FF_COMPLIANCE_UNOFFICIAL},
};

// Columns as in CodecTable. VP9's hidden reference frames need a container with frame times.
const CodecEntry kVp9 = {"vp9", "VP9 (libvpx)", "libvpx-vp9", FourCc("VP90"), Q::kCrf,
                         true,  false,          true,         false,          AV_PIX_FMT_YUV420P};

// How the settings reach the encoders that differ from the AVI side's use of them: the constant
// rate factor's range for the quality 0..100, whether odd sizes in 4:2:0 are taken, and the
// encoder's own options.
struct EncoderTuning {
    const char* encoder;
    int crfWorst; // at quality 0
    int crfBest;  // at quality 100
    bool takesOddSizes;
    // libvpx's default speed (cpu-used 1) takes several times x264's time for a screen picture;
    // 4 is the fastest of its "good" speeds that still weighs every block, and row-mt lets each
    // core work on its own rows.
    const char* options;
};

const EncoderTuning kTunings[] = {
    {"libx264", 50, 10, false, ""},
    {"libvpx-vp9", 63, 12, true, "deadline=good:cpu-used=4:row-mt=1"},
};

const EncoderTuning* FindTuning(const char* encoder) {
    for (const EncoderTuning& t : kTunings)
        if (encoder != nullptr && std::strcmp(t.encoder, encoder) == 0)
            return &t;
    return nullptr;
}

// The encoder a compressor is made by here: "raw" stores the rows through libavcodec's
// rawvideo, which the containers hold as uncompressed video.
const char* EncoderName(const CodecEntry& entry) {
    return entry.encoder != nullptr ? entry.encoder : "rawvideo";
}

int QuantiserFor(int quality) {
    return 31 - std::clamp(quality, 0, 100) * 29 / 100; // as CodecEncoder: 75 -> 10
}

// The error of a failed libav call: the system's error number where it is one.
Error LibavError(const char* what, int code) {
    Error error{what, ErrorKind::WriteFailed};
    if (code < 0 && -code < 4096)
        error.systemError = -code;
    return error;
}

// The libraries announce every encoder and file they open at their default log level; only
// errors belong on a user's terminal.
void QuietLibraryLog() {
    if (av_log_get_level() > AV_LOG_ERROR)
        av_log_set_level(AV_LOG_ERROR);
}

struct FormatContextFree {
    void operator()(AVFormatContext* f) const {
        if (f->pb != nullptr)
            avio_closep(&f->pb);
        avformat_free_context(f);
    }
};
using FormatContextHandle = std::unique_ptr<AVFormatContext, FormatContextFree>;

// The rows of a stream frame as libswscale takes them: 24-bit B G R or 32-bit B G R X.
AVPixelFormat SourceFormat(int bitCount) {
    return bitCount == 32 ? AV_PIX_FMT_BGR0 : AV_PIX_FMT_BGR24;
}

// The encoder's pixel format for B G R rows: the table's 4:2:0 choice for the lossy
// compressors, otherwise the one of the encoder's formats that loses least (FFV1 takes B G R X
// as it is; rawvideo takes the rows as they come).
AVPixelFormat TargetFormat(const CodecEntry& entry, const AVCodec& codec, AVPixelFormat source) {
    if (entry.pixelFormat != AV_PIX_FMT_NONE)
        return entry.pixelFormat;
    if (codec.pix_fmts == nullptr)
        return source;
    std::vector<AVPixelFormat> usable;
    for (const AVPixelFormat* p = codec.pix_fmts; *p != AV_PIX_FMT_NONE; ++p)
        if (*p != AV_PIX_FMT_PAL8 && sws_isSupportedOutput(*p))
            usable.push_back(*p);
    usable.push_back(AV_PIX_FMT_NONE);
    int loss = 0;
    return avcodec_find_best_pix_fmt_of_list(usable.data(), source, 0, &loss);
}

bool Subsampled(AVPixelFormat format) {
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
    return d != nullptr && (d->log2_chroma_w > 0 || d->log2_chroma_h > 0);
}

} // namespace

std::span<const ClipContainer> ClipContainers() {
    return kContainers;
}

const ClipContainer* FindClipContainer(std::string_view extension) {
    for (const ClipContainer& c : kContainers)
        if (extension == c.extension)
            return &c;
    return nullptr;
}

const CodecEntry* FindClipCodec(std::string_view name) {
    if (name == kVp9.name)
        return &kVp9;
    return FindCodec(name);
}

namespace {

bool Holds(const ClipContainer& container, const CodecEntry& entry) {
    const AVOutputFormat* format = av_guess_format(container.muxer, nullptr, nullptr);
    // The codec is known to libavcodec even where its encoder is missing here (that is refused
    // later, for the first frame): by the encoder's name, else by the compressor's.
    const AVCodec* encoder = avcodec_find_encoder_by_name(EncoderName(entry));
    const AVCodecDescriptor* codec =
        encoder != nullptr ? avcodec_descriptor_get(encoder->id) : avcodec_descriptor_get_by_name(entry.name);
    return format != nullptr && codec != nullptr &&
           avformat_query_codec(format, codec->id, container.compliance) == 1;
}

} // namespace

Result<void> CheckClipCodec(const ClipContainer& container, std::string_view codec) {
    const CodecEntry* entry = FindClipCodec(codec.empty() ? std::string_view(container.defaultCodec) : codec);
    if (entry == nullptr)
        return Error{"unknown compressor '" + std::string(codec) + "'", ErrorKind::InvalidArgument};
    if (Holds(container, *entry))
        return Success();
    std::string held;
    const auto add = [&](const CodecEntry& e) {
        if (Holds(container, e))
            held += (held.empty() ? "" : ", ") + std::string(e.name);
    };
    for (const CodecEntry& e : CodecTable())
        add(e);
    add(kVp9);
    return Error{"the " + std::string(container.name) + " container cannot hold the " + entry->displayName +
                     " compressor (" + entry->name + "); it holds " + held,
                 ErrorKind::InvalidArgument};
}

struct LibavClipSink::Impl {
    const CodecEntry* entry = nullptr;
    const AVCodec* codec = nullptr;
    CodecContextHandle encoder;
    FormatContextHandle format;
    AVStream* stream = nullptr;
    FrameHandle picture;
    PacketHandle packet;
    SwsHandle sws;
    int codedWidth = 0; // the encoder's size: the frame's, or one larger where 4:2:0 needs it
    int codedHeight = 0;
    // The size the rows are converted at: even in 4:2:0, whatever the encoder's size. libswscale
    // leaves the last colour column of an odd width wrong (a yellow seam), so an odd frame is
    // converted one column and row larger, its last ones repeated, and an encoder that takes odd
    // sizes is handed the planes cut back to the frame's size.
    int paddedWidth = 0;
    int paddedHeight = 0;
    std::vector<std::uint8_t> padded; // a padded frame's rows, top row first
    std::string temporary;
    std::string target;
    bool headerWritten = false;
    bool failed = false;
    std::int64_t framesSent = 0;
    std::int64_t lastStart = -1;
    // Each frame lasts until the next one starts; a packet waits here until its frame's end is
    // known (the next frame was given, or the end), in the order the encoder gave them.
    std::map<std::int64_t, std::int64_t> ends;
    std::deque<PacketHandle> waiting;

    // Opens the encoder for frames of this size from rows of `source`; false when it does not.
    bool OpenEncoder(const CompressionOptions& options, int width, int height, AVPixelFormat source,
                     int frameRate, bool globalHeader);
    Result<void> Drain();
    Result<void> WriteWaiting(bool all);
    // The picture to convert the next frame into: the last one when the encoder no longer
    // holds it, else a new one, with room for the padded size.
    AVFrame* FreePicture();
};

AVFrame* LibavClipSink::Impl::FreePicture() {
    if (picture && av_frame_is_writable(picture.get()))
        return picture.get();
    FrameHandle fresh(av_frame_alloc());
    if (!fresh)
        return nullptr;
    fresh->format = encoder->pix_fmt;
    fresh->width = paddedWidth;
    fresh->height = paddedHeight;
    if (av_frame_get_buffer(fresh.get(), 0) < 0)
        return nullptr;
    fresh->width = codedWidth;
    fresh->height = codedHeight;
    fresh->color_range = encoder->color_range;
    fresh->colorspace = encoder->colorspace;
    picture = std::move(fresh);
    return picture.get();
}

bool LibavClipSink::Impl::OpenEncoder(const CompressionOptions& options, int width, int height,
                                      AVPixelFormat source, int frameRate, bool globalHeader) {
    codec = avcodec_find_encoder_by_name(EncoderName(*entry));
    if (codec == nullptr)
        return false;
    const AVPixelFormat target = TargetFormat(*entry, *codec, source);
    if (target == AV_PIX_FMT_NONE)
        return false;
    const EncoderTuning* tuning = FindTuning(codec->name);
    paddedWidth = width + (Subsampled(target) ? width % 2 : 0);
    paddedHeight = height + (Subsampled(target) ? height % 2 : 0);
    const bool takesOdd = tuning != nullptr && tuning->takesOddSizes;
    codedWidth = takesOdd ? width : paddedWidth;
    codedHeight = takesOdd ? height : paddedHeight;
    encoder.reset(avcodec_alloc_context3(codec));
    if (!encoder)
        return false;
    AVCodecContext* c = encoder.get();
    c->width = codedWidth;
    c->height = codedHeight;
    c->pix_fmt = target;
    c->time_base = AVRational{1, frameRate};
    // A nominal rate only where frames come at a steady one; a fine time base carries a
    // recording's own times, at no rate.
    if (frameRate <= 120)
        c->framerate = AVRational{frameRate, 1};
    c->sample_aspect_ratio = AVRational{1, 1};
    c->thread_count = 0; // as many as the encoder finds useful
    if (Subsampled(target)) {
        // libswscale's conversion of the rows: the BT.601 matrix over studio range, told to the
        // player so that it converts back with the same.
        c->color_range = target == AV_PIX_FMT_YUVJ420P ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
        c->colorspace = AVCOL_SPC_SMPTE170M;
        c->color_primaries = AVCOL_PRI_BT709;
        c->color_trc = AVCOL_TRC_IEC61966_2_1;
    }
    if (globalHeader)
        c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (entry->takesKeyInterval && options.keyInterval > 0)
        c->gop_size = options.keyInterval;
    if (entry->allIntra)
        c->gop_size = 1;
    if (entry->takesDataRate && options.dataRateKbps > 0) {
        c->bit_rate = std::int64_t(options.dataRateKbps) * 1000;
    } else if (entry->quality == QualityControl::kQscale) {
        c->flags |= AV_CODEC_FLAG_QSCALE;
        c->global_quality = FF_QP2LAMBDA * QuantiserFor(options.quality);
    } else if (entry->quality == QualityControl::kCrf && tuning != nullptr) {
        const int q = std::clamp(options.quality, 0, 100);
        c->bit_rate = 0;
        av_opt_set_double(c->priv_data, "crf",
                          tuning->crfWorst - q * (tuning->crfWorst - tuning->crfBest) / 100, 0);
    }
    if (tuning != nullptr && *tuning->options != '\0')
        av_set_options_string(c->priv_data, tuning->options, "=", ":");
    if (avcodec_open2(c, codec, nullptr) < 0)
        return false;
    packet.reset(av_packet_alloc());
    if (!packet || FreePicture() == nullptr)
        return false;
    sws.reset(sws_getContext(paddedWidth, paddedHeight, source, paddedWidth, paddedHeight, target,
                             SWS_BICUBIC, nullptr, nullptr, nullptr));
    return sws != nullptr;
}

Result<void> LibavClipSink::Impl::WriteWaiting(bool all) {
    while (!waiting.empty()) {
        AVPacket* p = waiting.front().get();
        const auto end = ends.find(p->pts);
        if (end == ends.end() && !all)
            break;
        p->duration = end != ends.end() ? end->second - p->pts : 1;
        if (end != ends.end())
            ends.erase(end);
        p->stream_index = stream->index;
        av_packet_rescale_ts(p, encoder->time_base, stream->time_base);
        const int r = av_interleaved_write_frame(format.get(), p);
        waiting.pop_front();
        if (r < 0) {
            failed = true;
            return LibavError("a frame could not be written", r);
        }
    }
    return Success();
}

Result<void> LibavClipSink::Impl::Drain() {
    for (;;) {
        const int r = avcodec_receive_packet(encoder.get(), packet.get());
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF)
            return WriteWaiting(false);
        if (r < 0) {
            failed = true;
            return Error{"the compressor failed"};
        }
        PacketHandle held(av_packet_alloc());
        if (!held)
            return Error{"the compressor failed"};
        av_packet_move_ref(held.get(), packet.get());
        waiting.push_back(std::move(held));
    }
}

LibavClipSink::LibavClipSink(const ClipContainer& container, CompressionOptions options,
                             std::function<void(const std::string&)> refused)
    : container_(container), options_(std::move(options)), refused_(std::move(refused)) {
    if (options_.codec.empty())
        options_.codec = container_.defaultCodec;
}

LibavClipSink::~LibavClipSink() {
    (void)Close();
}

namespace {

// The stream's rows: 32-bit frames stay B G R X, every other one becomes B G R.
FrameFormat ClipFrameFormat(const DibHandle& first) {
    FrameFormat f;
    f.bitCount = DibHeader(first)->bitCount == 32 && DibHeader(first)->compression == kBiRgb ? 32 : 24;
    return f;
}

} // namespace

bool LibavClipSink::Precheck(const DibHandle& firstFrame) {
    QuietLibraryLog();
    Impl probe;
    probe.entry = FindClipCodec(options_.codec);
    const BitmapInfoHeader* h = DibHeader(firstFrame);
    const bool opens = probe.entry != nullptr &&
                       probe.OpenEncoder(options_, h->width, std::abs(h->height),
                                         SourceFormat(ClipFrameFormat(firstFrame).bitCount), 25, false);
    if (!opens && refused_) {
        const std::string name = probe.entry != nullptr ? probe.entry->displayName : options_.codec;
        refused_(probe.codec == nullptr
                     ? "the " + name + " compressor is not available here"
                     : "the " + name + " compressor refuses frames of " + std::to_string(h->width) + " x " +
                           std::to_string(std::abs(h->height)));
    }
    return opens;
}

Result<void> LibavClipSink::Open(const std::string& path) {
    if (impl_)
        return Error{"the file could not be created", ErrorKind::NotReady};
    keptPath_.clear();
    Result<PartialFile> created = CreatePartialFile(path);
    if (!created)
        return created.error();
    // libavformat opens the file again by its name (the MP4 muxer reads it back to move its
    // index to the front), so the descriptor only made the name ours.
    ::close(created->fd);
    impl_ = std::make_unique<Impl>();
    impl_->temporary = created->temporary;
    impl_->target = created->target;
    path_ = path;
    return Success();
}

Result<void> LibavClipSink::CreateStream(int frameRate, const DibHandle& firstFrame) {
    if (!impl_ || impl_->encoder)
        return Error{"no video stream", ErrorKind::NotReady};
    QuietLibraryLog();
    Impl& s = *impl_;
    const BitmapInfoHeader* h = DibHeader(firstFrame);
    if (frameRate < 1 || h->width < 1 || h->height == 0)
        return Error{"invalid frame", ErrorKind::InvalidArgument};
    s.entry = FindClipCodec(options_.codec);
    if (s.entry == nullptr)
        return Error{"unknown compressor", ErrorKind::InvalidArgument};

    AVFormatContext* f = nullptr;
    if (avformat_alloc_output_context2(&f, nullptr, container_.muxer, nullptr) < 0 || f == nullptr)
        return Error{"the video stream could not be made"};
    s.format.reset(f);
    format_ = ClipFrameFormat(firstFrame);
    width_ = h->width;
    height_ = std::abs(h->height);
    if (!s.OpenEncoder(options_, width_, height_, SourceFormat(format_.bitCount), frameRate,
                       (f->oformat->flags & AVFMT_GLOBALHEADER) != 0))
        return Error{"the compressor could not be opened"};
    s.stream = avformat_new_stream(f, nullptr);
    if (s.stream == nullptr || avcodec_parameters_from_context(s.stream->codecpar, s.encoder.get()) < 0)
        return Error{"the video stream could not be made"};
    s.stream->time_base = s.encoder->time_base;
    if (frameRate <= 120)
        s.stream->avg_frame_rate = AVRational{frameRate, 1};
    // The name goes through the file protocol only: a name that looks like another protocol's
    // ("http:...", "concat:...") is still a file name.
    const std::string url = "file:" + s.temporary;
    f->url = av_strdup(url.c_str());
    f->protocol_whitelist = av_strdup("file");
    AVDictionary* open = nullptr;
    av_dict_set(&open, "protocol_whitelist", "file", 0);
    const int opened = avio_open2(&f->pb, url.c_str(), AVIO_FLAG_WRITE, nullptr, &open);
    av_dict_free(&open);
    if (opened < 0)
        return LibavError("the file could not be created", opened);
    AVDictionary* options = nullptr;
    if (*container_.muxerOptions != '\0')
        av_dict_parse_string(&options, container_.muxerOptions, "=", ":", 0);
    const int written = avformat_write_header(f, &options);
    av_dict_free(&options);
    if (written < 0) {
        s.failed = true;
        return LibavError("the video stream could not be made", written);
    }
    s.headerWritten = true;
    return Success();
}

Result<void> LibavClipSink::WriteFrame(int index, const DibHandle& frame, std::uint32_t bytes,
                                       bool keyFrame) {
    (void)keyFrame; // key frames are the encoder's choice (see the top of the header)
    if (!impl_ || !impl_->headerWritten)
        return Error{"no video stream", ErrorKind::NotReady};
    Impl& s = *impl_;
    if (s.failed)
        return Error{"a frame could not be written", ErrorKind::WriteFailed};
    const BitmapInfoHeader* h = DibHeader(frame);
    if (h->width != width_ || std::abs(h->height) != height_ || index <= s.lastStart)
        return Error{"invalid frame", ErrorKind::InvalidArgument};
    if (h->bitCount != format_.bitCount)
        return Error{"the frame's format differs from the stream's", ErrorKind::WrongFormat};
    const auto stride = static_cast<std::ptrdiff_t>(DibRowStride(h->bitCount, width_));
    if (bytes < static_cast<std::uint64_t>(stride) * static_cast<std::uint64_t>(height_))
        return Error{"invalid frame", ErrorKind::InvalidArgument};

    // DIB rows run bottom-up unless the height is negative.
    const std::uint8_t* pixels = DibPixels(frame.Data());
    const std::uint8_t* top = h->height > 0 ? pixels + (height_ - 1) * stride : pixels;
    std::ptrdiff_t step = h->height > 0 ? -stride : stride;
    if (s.paddedWidth != width_ || s.paddedHeight != height_) {
        // The frame one column or row larger, its last column and row repeated:
        //   a b c      a b c c
        //   d e f  ->  d e f f
        //              d e f f
        const int pixel = format_.bitCount / 8;
        const std::size_t rowBytes = std::size_t(s.paddedWidth) * pixel;
        s.padded.resize(rowBytes * std::size_t(s.paddedHeight));
        for (int y = 0; y < s.paddedHeight; ++y) {
            const std::uint8_t* from = top + std::min(y, height_ - 1) * step;
            std::uint8_t* to = s.padded.data() + rowBytes * std::size_t(y);
            std::memcpy(to, from, std::size_t(width_) * pixel);
            if (s.paddedWidth > width_)
                std::memcpy(to + std::size_t(width_) * pixel, from + std::size_t(width_ - 1) * pixel, pixel);
        }
        top = s.padded.data();
        step = static_cast<std::ptrdiff_t>(rowBytes);
    }
    AVFrame* picture = s.FreePicture();
    if (picture == nullptr)
        return Error{"the compressor failed"};
    const std::uint8_t* src[4] = {top, nullptr, nullptr, nullptr};
    const int srcStride[4] = {static_cast<int>(step), 0, 0, 0};
    if (sws_scale(s.sws.get(), src, srcStride, 0, s.paddedHeight, picture->data, picture->linesize) !=
        s.paddedHeight)
        return Error{"the compressor failed"};
    if (s.lastStart >= 0)
        s.ends[s.lastStart] = index;
    s.lastStart = index;
    picture->pts = index;
    picture->pict_type = AV_PICTURE_TYPE_NONE;
    if (avcodec_send_frame(s.encoder.get(), picture) < 0) {
        s.failed = true;
        return Error{"the compressor failed"};
    }
    ++s.framesSent;
    return s.Drain();
}

Result<void> LibavClipSink::Close() {
    if (!impl_)
        return Success();
    std::unique_ptr<Impl> closing = std::move(impl_);
    Impl& s = *closing;
    Result<void> result = Success();
    if (s.headerWritten) {
        if (s.lastStart >= 0)
            s.ends[s.lastStart] = std::max(end_, s.lastStart + 1);
        if (!s.failed && avcodec_send_frame(s.encoder.get(), nullptr) >= 0)
            result = s.Drain();
        if (result)
            result = s.WriteWaiting(true);
        if (const int r = av_write_trailer(s.format.get()); r < 0 && result) {
            s.failed = true;
            result = LibavError("the file could not be completed", r);
        }
    }
    if (s.format && s.format->pb != nullptr) {
        const int ioError = s.format->pb->error;
        avio_closep(&s.format->pb);
        if (ioError < 0 && result) {
            s.failed = true;
            result = LibavError("the file could not be completed", ioError);
        }
    }
    if (s.framesSent == 0) {
        // No frame: nothing is made, and a file that was there stays as it was.
        ::unlink(s.temporary.c_str());
        return result;
    }
    if (!result || s.failed) {
        keptPath_ = s.temporary;
        return result ? Result<void>(Error{"the file could not be completed", ErrorKind::WriteFailed})
                      : result;
    }
    if (::rename(s.temporary.c_str(), s.target.c_str()) != 0) {
        keptPath_ = s.temporary;
        return Error{"the file could not be completed", ErrorKind::WriteFailed, errno};
    }
    return Success();
}

std::string LibavClipSink::PixelFormatName() const {
    if (!impl_ || !impl_->encoder)
        return {};
    const char* name = av_get_pix_fmt_name(impl_->encoder->pix_fmt);
    return name != nullptr ? name : "";
}
