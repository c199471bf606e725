#include "avibuild/CodecEncoder.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

#include "avibuild/BgrToYuv420.h"
#include "avibuild/CodecTable.h"
#include "avibuild/LibavHandles.h"
#include "avibuild/MjpegFrameEncoder.h"
#include "image/PixelRows.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace {

// The libraries announce every encoder they open at their default log level; only errors
// belong on a user's terminal.
void QuietLibraryLog() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (av_log_get_level() > AV_LOG_ERROR)
            av_log_set_level(AV_LOG_ERROR);
    });
}

// Opening tries several pixel formats and encoders that may refuse the frame (x264 wants even
// sizes in 4:2:0); a refusal is an answer here, not an error for the terminal.
int OpenQuietly(AVCodecContext* c, const AVCodec* codec) {
    const int level = av_log_get_level();
    av_log_set_level(AV_LOG_QUIET);
    const int result = avcodec_open2(c, codec, nullptr);
    av_log_set_level(level);
    return result;
}

// Whether the frame's rows are widened to B G R X pixels before the scaler sees them (see
// Encode): palette rows, and 16-bit rows. libswscale widens 5- and 6-bit fields by a plain shift
// on all but its packed RGB paths (to planar GBR for Ut Video, MagicYUV and HuffYUV extended, to
// YUV for the lossy compressors), so white came out as 248 there while FFV1 and HuffYUV gave 255;
// widening by bit replication here gives every compressor the same full-range 8-bit pixels, those
// the rest of the program makes of 16-bit pictures.
bool WidenedRows(int bitCount) {
    return bitCount <= 8 || bitCount == 16;
}

// The pixel format of a packed DIB's rows as libswscale is handed them, or AV_PIX_FMT_NONE.
// Palette and 16-bit rows are widened to B G R X pixels first, so they count as BGR0.
AVPixelFormat DibPixelFormat(const BitmapInfoHeader& h, const RgbQuad* colors) {
    const auto* masks = reinterpret_cast<const std::uint32_t*>(colors);
    switch (h.bitCount) {
    case 1:
    case 4:
    case 8:
        return h.compression == kBiRgb ? AV_PIX_FMT_BGR0 : AV_PIX_FMT_NONE;
    case 16:
        if (h.compression == kBiRgb)
            return AV_PIX_FMT_BGR0;
        if (h.compression == kBiBitfields && masks[0] == 0x7C00 && masks[1] == 0x03E0 && masks[2] == 0x001F)
            return AV_PIX_FMT_BGR0;
        if (h.compression == kBiBitfields && masks[0] == 0xF800 && masks[1] == 0x07E0 && masks[2] == 0x001F)
            return AV_PIX_FMT_BGR0;
        return AV_PIX_FMT_NONE;
    case 24:
        return h.compression == kBiRgb ? AV_PIX_FMT_BGR24 : AV_PIX_FMT_NONE;
    case 32:
        if (h.compression == kBiRgb)
            return AV_PIX_FMT_BGR0;
        if (h.compression == kBiBitfields && masks[0] == 0xFF0000 && masks[1] == 0xFF00 && masks[2] == 0xFF)
            return AV_PIX_FMT_BGR0;
        return AV_PIX_FMT_NONE;
    default:
        return AV_PIX_FMT_NONE;
    }
}

// The encoder's formats in order of preference for these source pixels: the table's fixed
// choice first, then whatever of the encoder's list loses least. Palette formats are left out:
// they would need the palette carried beside the pixels.
std::vector<AVPixelFormat> CandidateFormats(const CodecEntry& entry, const AVCodec& codec,
                                            AVPixelFormat source, int width, int height) {
    std::vector<AVPixelFormat> usable;
    for (const AVPixelFormat* p = codec.pix_fmts; p != nullptr && *p != AV_PIX_FMT_NONE; ++p) {
        // Subsampled chroma needs sizes it divides (x264 refuses odd sizes in 4:2:0, and leaks
        // as it does); odd frames get a format without subsampling instead.
        const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(*p);
        const bool fits =
            d != nullptr && width % (1 << d->log2_chroma_w) == 0 && height % (1 << d->log2_chroma_h) == 0;
        if (fits && *p != AV_PIX_FMT_PAL8 && sws_isSupportedOutput(*p))
            usable.push_back(*p);
    }
    std::vector<AVPixelFormat> order;
    if (entry.pixelFormat != AV_PIX_FMT_NONE &&
        std::find(usable.begin(), usable.end(), entry.pixelFormat) != usable.end())
        order.push_back(entry.pixelFormat);
    usable.push_back(AV_PIX_FMT_NONE);
    int loss = 0;
    AVPixelFormat best = avcodec_find_best_pix_fmt_of_list(usable.data(), source, 0, &loss);
    if (best != AV_PIX_FMT_NONE && (order.empty() || order[0] != best))
        order.push_back(best);
    return order;
}

Error EncoderFailed() {
    return Error{"the compressor failed"};
}

int QualityValue(QualityControl control, int quality) {
    quality = std::clamp(quality, 0, 100);
    switch (control) {
    case QualityControl::kQscale:
        return 31 - quality * 29 / 100; // 0 -> 31, 75 -> 10, 100 -> 2
    case QualityControl::kCrf:
        return 50 - quality * 40 / 100; // 0 -> 50, 75 -> 20, 100 -> 10
    case QualityControl::kNone:
        break;
    }
    return 0;
}

} // namespace

struct CodecEncoder::Impl {
    const CodecEntry* entry = nullptr;
    CodecContextHandle context;
    // The pictures handed to the encoder. Its threads hold a picture until they are done with
    // it, so the next one goes into a picture that is free again, and a new one is made only
    // while all are held: no picture is allocated (nor its pages first touched) per frame.
    std::vector<FrameHandle> pictures;
    PacketHandle packet;
    SwsHandle sws;
    AVPixelFormat source = AV_PIX_FMT_NONE;
    int bitCount = 0;
    std::vector<std::uint8_t> widened; // palette and 16-bit rows as B G R X pixels, top row first
    // B G R and B G R X rows go to Motion JPEG's full-range 4:2:0 planes without the scaler.
    bool directYuv = false;
    std::int64_t nextPts = 0;
    // Motion JPEG made by libjpeg-turbo straight from the rows (see OpenJpeg); the libavcodec
    // members above are then unused.
    std::unique_ptr<MjpegFrameEncoder> jpeg;
    int width = 0;
    int height = 0;

    // A picture the encoder no longer holds, or a new one; null when memory runs out.
    AVFrame* FreePicture();

    static std::unique_ptr<Impl> Open(const AVCodec& codec, const CodecEntry& entry,
                                      const CompressionOptions& options, const BitmapInfoHeader& format,
                                      AVPixelFormat source, AVPixelFormat target, int frameRate);
    static std::unique_ptr<Impl> OpenJpeg(const CodecEntry& entry, const CompressionOptions& options,
                                          const BitmapInfoHeader& format, AVPixelFormat source);
};

AVFrame* CodecEncoder::Impl::FreePicture() {
    for (const auto& picture : pictures) {
        if (av_frame_is_writable(picture.get()))
            return picture.get();
    }
    FrameHandle picture(av_frame_alloc());
    if (!picture)
        return nullptr;
    picture->format = context->pix_fmt;
    picture->width = context->width;
    picture->height = context->height;
    if (av_frame_get_buffer(picture.get(), 0) < 0)
        return nullptr;
    pictures.push_back(std::move(picture));
    return pictures.back().get();
}

CodecEncoder::CodecEncoder(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
CodecEncoder::~CodecEncoder() = default;

namespace {

// Sets up the context of one attempt: frame size and rate, the encoder's threads, its quality or
// data rate, and its key frames.
void Configure(AVCodecContext* c, const CodecEntry& entry, const CompressionOptions& options, int width,
               int height, AVPixelFormat target, int frameRate) {
    c->width = width;
    c->height = height;
    c->pix_fmt = target;
    c->time_base = AVRational{1, frameRate};
    c->framerate = AVRational{frameRate, 1};
    c->sample_aspect_ratio = AVRational{1, 1};
    c->max_b_frames = 0; // AVI stores frames in decoding order and cannot reorder them
    // Frames held by the encoder's threads are lost when the build is killed or the disk
    // fills up, though the build counted them as written: the threads (each holding one
    // frame) and the look-ahead together stay below one second of video.
    c->thread_count = std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, frameRate);
    if (entry.takesKeyInterval && options.keyInterval > 0)
        c->gop_size = options.keyInterval;
    if (entry.takesDataRate && options.dataRateKbps > 0) {
        c->bit_rate = std::int64_t(options.dataRateKbps) * 1000;
    } else if (entry.quality == QualityControl::kQscale) {
        c->flags |= AV_CODEC_FLAG_QSCALE;
        c->global_quality = FF_QP2LAMBDA * QualityValue(entry.quality, options.quality);
    } else if (entry.quality == QualityControl::kCrf) {
        av_opt_set_double(c->priv_data, "crf", QualityValue(entry.quality, options.quality), 0);
    }
    if (entry.quality == QualityControl::kCrf) {
        // A frame marked key becomes an IDR frame, after which no earlier frame is needed.
        av_opt_set_int(c->priv_data, "forced-idr", 1, 0);
        // x264 threads by slices here, which holds no frames back, so that its look-ahead
        // (plus the one frame being encoded) alone decides the backlog.
        c->thread_type = FF_THREAD_SLICE;
        av_opt_set_int(c->priv_data, "rc-lookahead", std::clamp(frameRate - 2, 0, 40), 0);
    }
    if (entry.allIntra)
        c->gop_size = 1;
}

} // namespace

// The encoder opened for one target pixel format, with the frame, packet and conversion it
// needs; null when the encoder refuses that format or memory runs out.
std::unique_ptr<CodecEncoder::Impl> CodecEncoder::Impl::Open(const AVCodec& codec, const CodecEntry& entry,
                                                             const CompressionOptions& options,
                                                             const BitmapInfoHeader& format,
                                                             AVPixelFormat source, AVPixelFormat target,
                                                             int frameRate) {
    auto impl = std::make_unique<Impl>();
    impl->entry = &entry;
    impl->source = source;
    impl->bitCount = format.bitCount;
    impl->context.reset(avcodec_alloc_context3(&codec));
    if (!impl->context)
        return nullptr;
    Configure(impl->context.get(), entry, options, format.width, format.height, target, frameRate);
    if (OpenQuietly(impl->context.get(), &codec) < 0)
        return nullptr;

    impl->packet.reset(av_packet_alloc());
    if (!impl->packet || impl->FreePicture() == nullptr)
        return nullptr;
    impl->sws.reset(sws_getContext(format.width, format.height, source, format.width, format.height, target,
                                   SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr, nullptr,
                                   nullptr));
    if (!impl->sws)
        return nullptr;
    impl->directYuv = target == AV_PIX_FMT_YUVJ420P &&
                      (source == AV_PIX_FMT_BGR0 || source == AV_PIX_FMT_BGR24) && format.bitCount >= 24 &&
                      format.width % 2 == 0 && format.height % 2 == 0;
    if (WidenedRows(format.bitCount))
        impl->widened.resize(std::size_t(format.width) * std::size_t(format.height) * 4);
    return impl;
}

// Motion JPEG frames of B G R and B G R X rows of even size, which libavcodec would make 4:2:0 at
// a fixed quantiser, are made by libjpeg-turbo straight from the rows in about half the time,
// quantised alike (MjpegFrameEncoder.h). A data-rate target needs libavcodec's rate control.
// Null when this does not apply, or the JPEG library here cannot quantise alike.
std::unique_ptr<CodecEncoder::Impl> CodecEncoder::Impl::OpenJpeg(const CodecEntry& entry,
                                                                 const CompressionOptions& options,
                                                                 const BitmapInfoHeader& format,
                                                                 AVPixelFormat source) {
    if (std::string_view(entry.name) != "mjpeg" || options.dataRateKbps > 0 ||
        (source != AV_PIX_FMT_BGR0 && source != AV_PIX_FMT_BGR24) || format.bitCount < 24 ||
        format.width % 2 != 0 || format.height % 2 != 0)
        return nullptr;
    Result<std::unique_ptr<MjpegFrameEncoder>> jpeg = MjpegFrameEncoder::Open(
        format.width, format.height, format.bitCount, QualityValue(entry.quality, options.quality));
    if (!jpeg)
        return nullptr;
    auto impl = std::make_unique<Impl>();
    impl->entry = &entry;
    impl->bitCount = format.bitCount;
    impl->jpeg = std::move(*jpeg);
    impl->width = format.width;
    impl->height = format.height;
    return impl;
}

std::unique_ptr<CodecEncoder> CodecEncoder::Open(const CompressionOptions& options,
                                                 const BitmapInfoHeader& format, const RgbQuad* colors,
                                                 int frameRate) {
    const CodecEntry* entry = FindCodec(options.codec);
    if (entry == nullptr || entry->encoder == nullptr || frameRate < 1 || format.width < 1 ||
        format.height < 1)
        return nullptr;
    QuietLibraryLog();
    const AVCodec* codec = avcodec_find_encoder_by_name(entry->encoder);
    const AVPixelFormat source = DibPixelFormat(format, colors);
    if (codec == nullptr || source == AV_PIX_FMT_NONE)
        return nullptr;
    if (std::unique_ptr<Impl> jpeg = Impl::OpenJpeg(*entry, options, format, source))
        return std::unique_ptr<CodecEncoder>(new CodecEncoder(std::move(jpeg)));
    // The first of the candidate formats that the encoder takes.
    for (AVPixelFormat target : CandidateFormats(*entry, *codec, source, format.width, format.height)) {
        if (std::unique_ptr<Impl> impl =
                Impl::Open(*codec, *entry, options, format, source, target, frameRate))
            return std::unique_ptr<CodecEncoder>(new CodecEncoder(std::move(impl)));
    }
    return nullptr;
}

std::uint32_t CodecEncoder::Handler() const {
    return impl_->context && impl_->context->codec_tag != 0 ? impl_->context->codec_tag
                                                            : impl_->entry->fourcc;
}

const char* CodecEncoder::PixelFormatName() const {
    // Motion JPEG from libjpeg-turbo is full-range 4:2:0, as libavcodec's would be.
    const AVPixelFormat format = impl_->context ? impl_->context->pix_fmt : AV_PIX_FMT_YUVJ420P;
    const char* name = av_get_pix_fmt_name(format);
    return name != nullptr ? name : "unknown";
}

std::vector<std::uint8_t> CodecEncoder::StreamFormat() const {
    const AVCodecContext* c = impl_->context.get(); // null for Motion JPEG from libjpeg-turbo
    const int extra = c != nullptr && c->extradata != nullptr ? c->extradata_size : 0;
    BitmapInfoHeader h;
    h.size = static_cast<std::uint32_t>(sizeof h + extra);
    h.width = c != nullptr ? c->width : impl_->width;
    h.height = c != nullptr ? c->height : impl_->height;
    h.bitCount = static_cast<std::uint16_t>(
        c != nullptr && c->bits_per_coded_sample > 0 ? c->bits_per_coded_sample : 24);
    h.compression = Handler();
    h.sizeImage = static_cast<std::uint32_t>(
        std::min<std::int64_t>(DibImageSize(h.bitCount, h.width, h.height), 0xFFFFFFFFll));
    std::vector<std::uint8_t> out(sizeof h + extra);
    std::memcpy(out.data(), &h, sizeof h);
    if (extra > 0)
        std::memcpy(out.data() + sizeof h, c->extradata, std::size_t(extra));
    return out;
}

bool CodecEncoder::TakesJ420Frames() const {
    return impl_->jpeg != nullptr;
}

Result<void> CodecEncoder::EncodeJ420(const DibHandle& frame, const PacketSink& sink) {
    Impl& s = *impl_;
    if (!s.jpeg)
        return EncoderFailed();
    const Result<std::span<const std::uint8_t>> bytes = s.jpeg->EncodeJ420(frame);
    return bytes ? sink(bytes->data(), bytes->size(), true) : EncoderFailed();
}

Result<void> CodecEncoder::Encode(const BitmapInfoHeader& frame, const RgbQuad* colors,
                                  const std::uint8_t* pixels, bool keyFrame, const PacketSink& sink) {
    Impl& s = *impl_;
    if (s.jpeg) {
        // Every Motion JPEG frame stands alone.
        const Result<std::span<const std::uint8_t>> bytes = s.jpeg->Encode(pixels);
        return bytes ? sink(bytes->data(), bytes->size(), true) : EncoderFailed();
    }
    // Every pixel of the picture is written below.
    AVFrame* f = s.FreePicture();
    if (f == nullptr)
        return EncoderFailed();

    const int width = frame.width;
    const int height = frame.height;
    const auto stride = static_cast<int>(DibRowStride(frame.bitCount, width));
    // DIB rows run bottom-up: start at the top row (the last in memory) and step backwards.
    const std::uint8_t* src[4] = {pixels + std::ptrdiff_t(height - 1) * stride, nullptr, nullptr, nullptr};
    int srcStride[4] = {-stride, 0, 0, 0};
    if (WidenedRows(s.bitCount)) {
        // Palette rows become B G R X pixels through the frame's own colour table, 16-bit rows
        // by bit replication of their fields; top row first.
        const std::optional<PictureLayout> layout =
            ReadLayout(frame, reinterpret_cast<const std::uint8_t*>(colors), pixels,
                       static_cast<std::size_t>(stride) * static_cast<std::size_t>(height));
        if (!layout)
            return EncoderFailed();
        for (int y = 0; y < height; ++y)
            ExpandRow(*layout, layout->StoredRow(y), 0, width,
                      s.widened.data() + std::ptrdiff_t(y) * width * 4);
        src[0] = s.widened.data();
        srcStride[0] = width * 4;
    }
    if (s.directYuv) {
        if (!BgrToYuvj420(src[0], srcStride[0], s.bitCount / 8, width, height, f->data, f->linesize))
            return EncoderFailed();
    } else if (sws_scale(s.sws.get(), src, srcStride, 0, height, f->data, f->linesize) != height) {
        return EncoderFailed();
    }

    f->pts = s.nextPts++;
    f->pict_type = keyFrame ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    f->quality = s.context->global_quality;
    if (avcodec_send_frame(s.context.get(), f) < 0)
        return EncoderFailed();
    return Drain(sink);
}

Result<void> CodecEncoder::Flush(const PacketSink& sink) {
    if (impl_->jpeg)
        return Success();
    if (avcodec_send_frame(impl_->context.get(), nullptr) < 0)
        return EncoderFailed();
    return Drain(sink);
}

Result<void> CodecEncoder::Drain(const PacketSink& sink) {
    AVPacket* p = impl_->packet.get();
    for (;;) {
        const int r = avcodec_receive_packet(impl_->context.get(), p);
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF)
            return Success();
        if (r < 0)
            return EncoderFailed();
        Result<void> written = sink(p->data, std::size_t(p->size), (p->flags & AV_PKT_FLAG_KEY) != 0);
        av_packet_unref(p);
        if (!written)
            return written;
    }
}
