/*
 * Reads AVI files back for tests through libavformat and libavcodec, and separately walks the raw
 * RIFF chunk tree. ReadAvi opens the file, records the best video stream's fields and index key
 * marks, and keeps each of its packets, decoding them through DecodeInto and ToBgr24 when asked.
 * It also keeps a copy of the codec parameters, so DecodesAlone can later decode one stored packet
 * with a fresh decoder. LogErrorCollector captures libav's error-level messages into the result
 * during the read, one collector at a time per process. The remaining helpers build and unpack DIB
 * test pictures, and count frames by running ffprobe or gst-launch through popen.
 */
#include "avi_readback.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>

#include "avibuild/LibavHandles.h"
#include "image/PixelRows.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

namespace {

struct FormatClose {
    // avformat_close_input nulls only this local copy of the pointer, which is all a unique_ptr
    // deleter needs.
    void operator()(AVFormatContext* f) const { avformat_close_input(&f); }
};
using Decoder = CodecContextHandle;

// Returns null on any failure: no decoder for the codec id, or a failed allocation, parameter copy
// or open. The handle frees a partly built context.
Decoder OpenDecoder(const AVCodecParameters* par) {
    const AVCodec* codec = avcodec_find_decoder(par->codec_id);
    if (codec == nullptr)
        return nullptr;
    Decoder d(avcodec_alloc_context3(codec));
    if (!d || avcodec_parameters_to_context(d.get(), par) < 0)
        return nullptr;
    // One thread avoids frame threading, which holds pictures back and would stop DecodesAlone's
    // single packet from yielding its frame promptly.
    d->thread_count = 1;
    if (avcodec_open2(d.get(), codec, nullptr) < 0)
        return nullptr;
    return d;
}

// Source and target sizes are equal, so only the pixel format changes. Point sampling with
// accurate rounding avoids blending neighbours, keeping lossless comparisons exact.
std::vector<std::uint8_t> ToBgr24(const AVFrame* f) {
    std::vector<std::uint8_t> out(std::size_t(f->width) * f->height * 3);
    SwsContext* sws =
        sws_getContext(f->width, f->height, AVPixelFormat(f->format), f->width, f->height, AV_PIX_FMT_BGR24,
                       SWS_POINT | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr, nullptr, nullptr);
    std::uint8_t* dst[4] = {out.data(), nullptr, nullptr, nullptr};
    // Rows are packed with no padding; for example, a width of 641 gives 1923 bytes per row.
    int dstStride[4] = {f->width * 3, 0, 0, 0};
    sws_scale(sws, f->data, f->linesize, 0, f->height, dst, dstStride);
    sws_freeContext(sws);
    return out;
}

// Sends one packet (or the flush signal) and collects the pictures that come out.
void DecodeInto(AVCodecContext* d, const AVPacket* p, AviReadBack& out) {
    // A rejected packet counts one error, and nothing is drained for it.
    if (avcodec_send_packet(d, p) < 0) {
        ++out.decodeErrors;
        return;
    }
    FrameHandle f(av_frame_alloc());
    for (;;) {
        const int r = avcodec_receive_frame(d, f.get());
        // EAGAIN means the decoder wants more input. EOF only follows a flush, which is a null
        // packet.
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF)
            return;
        if (r < 0) {
            ++out.decodeErrors;
            return;
        }
        out.frames.push_back(ToBgr24(f.get()));
        // Unreferencing lets the same frame be reused for the next receive.
        av_frame_unref(f.get());
    }
}

std::uint32_t U32(const std::uint8_t* p) {
    std::uint32_t v;
    // memcpy avoids an unaligned read; the value is in host byte order.
    std::memcpy(&v, p, 4);
    return v;
}

// Reads 8-byte headers (a 4-character id and a 32-bit size) between begin and end. A chunk whose
// body runs past end stops the walk, dropping it and every later sibling.
void WalkRiff(const std::vector<std::uint8_t>& bytes, std::uint64_t begin, std::uint64_t end,
              std::vector<RiffChunk>& out) {
    std::uint64_t at = begin;
    while (at + 8 <= end) {
        RiffChunk c;
        c.id.assign(reinterpret_cast<const char*>(&bytes[at]), 4);
        c.size = U32(&bytes[at + 4]);
        c.offset = at;
        const std::uint64_t bodyAt = at + 8;
        if (bodyAt + c.size > end)
            return;
        // A RIFF or LIST body starts with its 4-byte type; the chunks after it are its children.
        if ((c.id == "RIFF" || c.id == "LIST") && c.size >= 4) {
            c.type.assign(reinterpret_cast<const char*>(&bytes[bodyAt]), 4);
            WalkRiff(bytes, bodyAt + 4, bodyAt + c.size, c.children);
        } else {
            c.body.assign(bytes.begin() + std::ptrdiff_t(bodyAt),
                          bytes.begin() + std::ptrdiff_t(bodyAt + c.size));
        }
        // The size is saved because c is moved from on the next line.
        const std::uint32_t size = c.size;
        out.push_back(std::move(c));
        // Bodies are padded to even length: a chunk at 12 with size 5 has its body at 20, and the
        // next chunk starts at 26.
        at = bodyAt + size + (size & 1);
    }
}

// Collects the messages libav logs at error level or worse while it lives; the others go to
// libav's own logger as before. One at a time: the logger is one for the whole process.
class LogErrorCollector {
  public:
    explicit LogErrorCollector(std::vector<std::string>& into) {
        // Locking before the callback is installed makes a second collector wait until the first
        // is destroyed.
        lock_.lock();
        into_ = &into;
        av_log_set_callback(&LogErrorCollector::Log);
    }
    ~LogErrorCollector() {
        av_log_set_callback(av_log_default_callback);
        into_ = nullptr;
        lock_.unlock();
    }
    LogErrorCollector(const LogErrorCollector&) = delete;
    LogErrorCollector& operator=(const LogErrorCollector&) = delete;

  private:
    static void Log(void* context, int level, const char* format, va_list args) {
        // Larger libav levels are less severe, so warnings and info go to the default logger.
        if (level > AV_LOG_ERROR || into_ == nullptr) {
            av_log_default_callback(context, level, format, args);
            return;
        }
        char text[1024];
        // Messages longer than 1023 characters are truncated.
        std::vsnprintf(text, sizeof text, format, args);
        into_->push_back(text);
    }
    static inline std::mutex lock_;
    // Static because the libav callback carries no pointer to this object.
    static inline std::vector<std::string>* into_ = nullptr;
};

} // namespace

AviReadBack ReadAvi(const std::string& path, bool decode) {
    AviReadBack out;
    // The collector is declared before fmt, so it outlives it and also catches messages logged
    // while the file is closed.
    const LogErrorCollector collector(out.logErrors);
    AVFormatContext* raw = nullptr;
    if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0)
        return out;
    // Ownership is taken only after a successful open, because avformat_open_input frees the
    // context itself on failure.
    std::unique_ptr<AVFormatContext, FormatClose> fmt(raw);
    if (avformat_find_stream_info(fmt.get(), nullptr) < 0)
        return out;
    out.opened = true;
    out.streams = int(fmt->nb_streams);
    const int video = av_find_best_stream(fmt.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    // With no video stream, opened stays true but every stream field stays zero.
    if (video < 0)
        return out;
    AVStream* st = fmt->streams[video];
    out.codecId = st->codecpar->codec_id;
    out.width = st->codecpar->width;
    out.height = st->codecpar->height;
    out.rateNum = st->avg_frame_rate.num;
    out.rateDen = st->avg_frame_rate.den;
    for (int i = 0; i < avformat_index_get_entries_count(st); ++i)
        out.indexKeyFlags.push_back((avformat_index_get_entry(st, i)->flags & AVINDEX_KEYFRAME) != 0);
    // The copy outlives fmt, which lets DecodesAlone open a decoder after the file is closed.
    AVCodecParameters* par = avcodec_parameters_alloc();
    avcodec_parameters_copy(par, st->codecpar);
    out.parameters.reset(par, [](AVCodecParameters* p) { avcodec_parameters_free(&p); });

    Decoder d = decode ? OpenDecoder(st->codecpar) : nullptr;
    // A decoder that cannot be opened counts one error, but the packets are still collected.
    if (decode && !d)
        ++out.decodeErrors;
    PacketHandle p(av_packet_alloc());
    while (av_read_frame(fmt.get(), p.get()) >= 0) {
        if (p->stream_index == video) {
            out.keyFlags.push_back((p->flags & AV_PKT_FLAG_KEY) != 0);
            out.packets.emplace_back(p->data, p->data + p->size);
            if (d)
                DecodeInto(d.get(), p.get(), out);
        }
        // Packets of other streams are dropped; unref lets p be refilled.
        av_packet_unref(p.get());
    }
    if (d)
        DecodeInto(d.get(), nullptr, out);
    return out;
}

bool DecodesAlone(const AviReadBack& file, std::size_t index) {
    Decoder d = OpenDecoder(file.parameters.get());
    if (!d || index >= file.packets.size())
        return false;
    PacketHandle p(av_packet_alloc());
    std::vector<std::uint8_t> data(file.packets[index]);
    // Decoders may read past a packet's end, so zero padding is appended; p->size keeps the
    // unpadded length.
    data.resize(data.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    p->data = data.data();
    p->size = int(file.packets[index].size());
    p->flags = AV_PKT_FLAG_KEY;
    AviReadBack got;
    DecodeInto(d.get(), p.get(), got);
    DecodeInto(d.get(), nullptr, got);
    // Success needs exactly one picture after the flush and no errors.
    return got.decodeErrors == 0 && got.frames.size() == 1;
}

std::vector<std::uint8_t> DibToBgr24(const DibHandle& dib) {
    const BitmapInfoHeader* h = DibHeader(dib);
    const int w = h->width;
    const int height = h->height;
    const int bits = h->bitCount;
    const std::int64_t stride = DibRowStride(bits, w);
    const std::uint8_t* pixels = DibPixels(dib.Data());
    const RgbQuad* colors = DibColors(dib);
    std::vector<std::uint8_t> out;
    for (int y = 0; y < height; ++y) {
        // DIB rows are stored bottom-up, so output row y reads stored row height-1-y.
        const std::uint8_t* row = pixels + (height - 1 - y) * stride;
        for (int x = 0; x < w; ++x) {
            std::uint8_t b, g, r;
            if (bits <= 8) {
                const int perByte = 8 / bits;
                // Pixels are packed high bits first. For 4 bits and x=3: byte 1, shift 8-4*2=0,
                // mask 15, so the low nibble.
                const int index = (row[x / perByte] >> (8 - bits * (x % perByte + 1))) & ((1 << bits) - 1);
                b = colors[index].blue;
                g = colors[index].green;
                r = colors[index].red;
            } else if (h->compression == kBiBitfields) {
                // With bit fields, the red, green and blue masks sit where the colour table would
                // be.
                const auto* masks = reinterpret_cast<const std::uint32_t*>(colors);
                const std::uint32_t v = bits == 16
                                            ? std::uint32_t(row[2 * x] | row[2 * x + 1] << 8)
                                            : std::uint32_t(row[4 * x] | row[4 * x + 1] << 8 |
                                                            row[4 * x + 2] << 16 | row[4 * x + 3] << 24);
                b = MaskField(masks[2]).Extract(v);
                g = MaskField(masks[1]).Extract(v);
                r = MaskField(masks[0]).Extract(v);
            } else if (bits == 16) {
                const int v = row[2 * x] | row[2 * x + 1] << 8;
                // Five-bit channels are widened by repeating their top bits: 31 becomes 255, and 0
                // stays 0.
                auto widen = [](int c) { return std::uint8_t(c << 3 | c >> 2); };
                b = widen(v & 31);
                g = widen(v >> 5 & 31);
                r = widen(v >> 10 & 31);
            } else {
                // 24- and 32-bit pixels store B G R first; a fourth byte is ignored.
                const std::uint8_t* p = row + x * (bits / 8);
                b = p[0];
                g = p[1];
                r = p[2];
            }
            out.insert(out.end(), {b, g, r});
        }
    }
    return out;
}

DibHandle TestPicture(int width, int height, int bitCount, int seed) {
    DibHandle dib = DibCreate(width, height, bitCount);
    const int count = DibColorCount(DibHeader(dib));
    RgbQuad* colors = DibColors(dib);
    // The palette depends only on i, so it is the same for every seed.
    for (int i = 0; i < count; ++i) {
        colors[i].blue = std::uint8_t(i * 37 + 5);
        colors[i].green = std::uint8_t(i * 91 + 13);
        colors[i].red = std::uint8_t(255 - i * 7);
    }
    const std::int64_t stride = DibRowStride(bitCount, width);
    // Only the bytes that hold pixels are filled; any row padding keeps the value DibCreate gave
    // it.
    const std::int64_t used = (std::int64_t(bitCount) * width + 7) / 8;
    std::uint32_t state = 2166136261u ^ std::uint32_t(seed * 16777619);
    std::uint8_t* pixels = DibPixels(dib.Data());
    for (int y = 0; y < height; ++y)
        for (std::int64_t i = 0; i < used; ++i) {
            // Each byte is the top 8 bits of a linear congruential step, because the low bits of
            // such a step repeat with a short period.
            state = state * 1664525u + 1013904223u;
            pixels[y * stride + i] = std::uint8_t(state >> 24);
        }
    return dib;
}

// Searches children only, never this chunk itself. If a matching branch lacks the rest of the
// path, the search moves on to later siblings.
const RiffChunk* RiffChunk::Find(const std::string& path) const {
    const std::size_t slash = path.find('/');
    const std::string head = path.substr(0, slash);
    for (const RiffChunk& c : children) {
        if (c.type == head || (c.type.empty() && c.id == head)) {
            if (slash == std::string::npos)
                return &c;
            if (const RiffChunk* found = c.Find(path.substr(slash + 1)))
                return found;
        }
    }
    return nullptr;
}

std::vector<RiffChunk> ReadRiff(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A missing or unreadable file yields no bytes and therefore no chunks.
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<RiffChunk> out;
    WalkRiff(bytes, 0, bytes.size(), out);
    return out;
}

int FfprobeDecodedFrames(const std::string& path) {
    // stderr is merged into the output, so any error text ends up in front of or after the count.
    const std::string command = "ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                                "stream=nb_read_frames -of csv=p=0 '" +
                                path + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return -1;
    std::string text;
    char buffer[256];
    while (fgets(buffer, sizeof buffer, pipe) != nullptr)
        text += buffer;
    if (pclose(pipe) != 0)
        return -1;
    int frames = -1;
    char rest[8];
    // sscanf returns 1 only for a lone integer; trailing text makes it 2, and empty output makes
    // it EOF.
    if (std::sscanf(text.c_str(), "%d%7s", &frames, rest) != 1)
        return -1; // anything beside the count is an error message
    return frames;
}

int GstreamerDemuxedFrames(const std::string& path) {
    // With -v, fakesink prints its last-message property for each buffer; each chain message is
    // counted as one frame.
    const std::string command =
        "gst-launch-1.0 -v filesrc location='" + path + "' ! avidemux ! fakesink silent=false 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return -1;
    int frames = 0;
    std::string line;
    char buffer[4096];
    while (fgets(buffer, sizeof buffer, pipe) != nullptr) {
        line += buffer;
        // Pieces of a line longer than the buffer are joined until its newline arrives; a final
        // line without a newline is never counted.
        if (line.back() != '\n')
            continue;
        if (line.find("last-message = chain") != std::string::npos)
            ++frames;
        line.clear();
    }
    return pclose(pipe) == 0 ? frames : -1;
}
