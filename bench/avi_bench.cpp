// The AVI writer against its peers, side by side in one run:
//   - uncompressed 1920 x 1080 32-bit frames through AviWriter, against plain write() calls of
//     the same bytes, both into a file on tmpfs (/dev/shm);
//   - Motion JPEG at 1920 x 1080 through AviWriter, against libavcodec's own encode loop
//     (libswscale conversion, avcodec_send_frame / avcodec_receive_packet, write()) with the
//     same settings;
//   - one Motion JPEG frame at 1920 x 1080 and quality 97 from MjpegFrameEncoder, its Huffman
//     symbols counted by the JPEG library's own statistics pass against the encoder's own
//     counting, plain and with AVX2 (the frames are the same bytes);
//   - the conversion of a 1920 x 1080 B G R X frame into Y Cb Cr 4:2:0 planes, each chroma
//     sample the mean of its 2 x 2 block, plain and with AVX2, against libswscale's conversion
//     to the same planes (its area scaler, which also averages the chroma).
// Files are started afresh every kFramesPerFile frames, outside the timing, so tmpfs stays small.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "avibuild/AviWriter.h"
#include "avibuild/BgrToYuv420.h"
#include "avibuild/Compressor.h"
#include "avibuild/JpegCoefficientPruning.h"
#include "avibuild/JpegForwardDct.h"
#include "avibuild/MjpegFrameEncoder.h"
#include "image/Dib.h"

extern "C" {
#include <jpeglib.h>
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kFramesPerFile = 32;
const char* const kPath = "/dev/shm/tessaplume-avi-bench.avi";

// A screen-like picture: smooth gradients with some detail, so JPEG has real work to do.
DibHandle BenchPicture(int seed) {
    DibHandle dib = DibCreate(kWidth, kHeight, 32);
    std::uint8_t* p = DibPixels(dib.Data());
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x, p += 4) {
            p[0] = std::uint8_t(x / 8 + seed);
            p[1] = std::uint8_t(y / 4);
            p[2] = std::uint8_t((x ^ y) & 0x3F) + std::uint8_t(x * y / 4096);
        }
    return dib;
}

int OpenFile() {
    return ::open(kPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
}

void WriteAll(benchmark::State& state, int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n <= 0) {
            state.SkipWithError("write failed");
            return;
        }
        data += n;
        size -= std::size_t(n);
    }
}

void RunAviWriter(benchmark::State& state, const char* codec) {
    const DibHandle dib = BenchPicture(0);
    const BitmapInfoHeader* h = DibHeader(dib);
    CompressionOptions options;
    options.codec = codec;
    FixedCompressionChooser chooser(options);
    AviWriter out(&chooser);
    int index = kFramesPerFile;
    for (auto _ : state) {
        if (index == kFramesPerFile) {
            state.PauseTiming();
            if (!out.Close())
                state.SkipWithError("the AVI file was not completed");
            if (!out.Open(kPath) || !out.CreateStream(25, dib))
                state.SkipWithError("cannot create the AVI file");
            index = 0;
            state.ResumeTiming();
        }
        if (!out.WriteFrame(index, dib, h->sizeImage, index == 0))
            state.SkipWithError("write failed");
        ++index;
    }
    if (!out.Close())
        state.SkipWithError("the AVI file was not completed");
    state.SetBytesProcessed(state.iterations() * std::int64_t(h->sizeImage));
}

void BM_AviWriterUncompressed(benchmark::State& state) {
    RunAviWriter(state, "raw");
}

void BM_PlainWriteUncompressed(benchmark::State& state) {
    const DibHandle dib = BenchPicture(0);
    const BitmapInfoHeader* h = DibHeader(dib);
    int fd = -1;
    int index = kFramesPerFile;
    for (auto _ : state) {
        if (index == kFramesPerFile) {
            state.PauseTiming();
            if (fd >= 0)
                ::close(fd);
            fd = OpenFile();
            index = 0;
            state.ResumeTiming();
        }
        WriteAll(state, fd, DibPixels(dib.Data()), h->sizeImage);
        ++index;
    }
    ::close(fd);
    state.SetBytesProcessed(state.iterations() * std::int64_t(h->sizeImage));
}

void BM_AviWriterMjpeg(benchmark::State& state) {
    RunAviWriter(state, "mjpeg");
}

// What any program would write to compress the same frames with libavcodec: the same pixel
// conversion, quantiser (quality 75 -> 10), threads and output file.
void BM_LibavcodecMjpeg(benchmark::State& state) {
    const DibHandle dib = BenchPicture(0);
    const BitmapInfoHeader* h = DibHeader(dib);
    const AVCodec* codec = avcodec_find_encoder_by_name("mjpeg");
    AVCodecContext* c = avcodec_alloc_context3(codec);
    c->width = kWidth;
    c->height = kHeight;
    c->pix_fmt = AV_PIX_FMT_YUVJ420P;
    c->time_base = AVRational{1, 25};
    c->framerate = AVRational{25, 1};
    c->max_b_frames = 0;
    c->thread_count = 0;
    c->flags |= AV_CODEC_FLAG_QSCALE;
    c->global_quality = FF_QP2LAMBDA * 10;
    if (avcodec_open2(c, codec, nullptr) < 0) {
        state.SkipWithError("mjpeg does not open");
        return;
    }
    AVFrame* frame = av_frame_alloc();
    frame->format = c->pix_fmt;
    frame->width = kWidth;
    frame->height = kHeight;
    av_frame_get_buffer(frame, 0);
    AVPacket* packet = av_packet_alloc();
    SwsContext* sws =
        sws_getContext(kWidth, kHeight, AV_PIX_FMT_BGR0, kWidth, kHeight, c->pix_fmt,
                       SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr, nullptr, nullptr);
    const int stride = kWidth * 4;
    const std::uint8_t* src[4] = {DibPixels(dib.Data()) + std::ptrdiff_t(kHeight - 1) * stride, nullptr,
                                  nullptr, nullptr};
    const int srcStride[4] = {-stride, 0, 0, 0};
    int fd = -1;
    int index = kFramesPerFile;
    std::int64_t pts = 0;
    for (auto _ : state) {
        if (index == kFramesPerFile) {
            state.PauseTiming();
            if (fd >= 0)
                ::close(fd);
            fd = OpenFile();
            index = 0;
            state.ResumeTiming();
        }
        av_frame_make_writable(frame);
        sws_scale(sws, src, srcStride, 0, kHeight, frame->data, frame->linesize);
        frame->pts = pts++;
        frame->quality = c->global_quality;
        avcodec_send_frame(c, frame);
        while (avcodec_receive_packet(c, packet) == 0) {
            WriteAll(state, fd, packet->data, std::size_t(packet->size));
            av_packet_unref(packet);
        }
        ++index;
    }
    ::close(fd);
    sws_freeContext(sws);
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&c);
    state.SetBytesProcessed(state.iterations() * std::int64_t(h->sizeImage));
}

void BM_MjpegFrame(benchmark::State& state, MjpegFrameEncoder::SymbolCounting counting) {
    const DibHandle dib = BenchPicture(0);
    auto encoder = MjpegFrameEncoder::Open(kWidth, kHeight, 32, 3, counting);
    if (!encoder) {
        state.SkipWithError(encoder.error().message.c_str());
        return;
    }
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto frame = (*encoder)->Encode(DibPixels(dib.Data()));
        if (!frame) {
            state.SkipWithError(frame.error().message.c_str());
            return;
        }
        bytes = frame->size();
    }
    state.counters["frame_bytes"] = double(bytes);
}

void BM_BgrToYuv420(benchmark::State& state, Yuv420Kernel kernel) {
    const DibHandle dib = BenchPicture(0);
    const int stride = DibRowStride(32, kWidth);
    const BgrRows picture{DibPixels(dib.Data()) + std::ptrdiff_t(kHeight - 1) * stride, -stride, 4, kWidth,
                          kHeight};
    std::vector<std::uint8_t> planes(std::size_t(kWidth) * kHeight * 3 / 2);
    std::uint8_t* y = planes.data();
    std::uint8_t* cb = y + std::ptrdiff_t(kWidth) * kHeight;
    std::uint8_t* cr = cb + std::ptrdiff_t(kWidth / 2) * (kHeight / 2);
    BgrToYuv420Converter converter(kWidth, 4, kernel);
    for (auto _ : state) {
        // In bands of 8 chroma rows, as the Motion JPEG encoder converts.
        for (int j = 0; j < kHeight / 2; j += 8) {
            const int rows = std::min(8, kHeight / 2 - j);
            converter.ConvertRows(picture, j, rows, y + std::ptrdiff_t(2 * j) * kWidth, kWidth,
                                  cb + std::ptrdiff_t(j) * (kWidth / 2),
                                  cr + std::ptrdiff_t(j) * (kWidth / 2), kWidth / 2);
        }
        benchmark::DoNotOptimize(planes.data());
    }
}

void BM_SwscaleToYuv420(benchmark::State& state) {
    const DibHandle dib = BenchPicture(0);
    const int stride = DibRowStride(32, kWidth);
    SwsContext* sws = sws_getContext(kWidth, kHeight, AV_PIX_FMT_BGR0, kWidth, kHeight, AV_PIX_FMT_YUVJ420P,
                                     SWS_AREA, nullptr, nullptr, nullptr);
    std::vector<std::uint8_t> planes(std::size_t(kWidth) * kHeight * 3 / 2);
    std::uint8_t* dst[4] = {planes.data(), planes.data() + kWidth * kHeight,
                            planes.data() + kWidth * kHeight * 5 / 4, nullptr};
    int dstStride[4] = {kWidth, kWidth / 2, kWidth / 2, 0};
    const std::uint8_t* src[4] = {DibPixels(dib.Data()) + std::ptrdiff_t(kHeight - 1) * stride, nullptr,
                                  nullptr, nullptr};
    int srcStride[4] = {-stride, 0, 0, 0};
    for (auto _ : state) {
        sws_scale(sws, src, srcStride, 0, kHeight, dst, dstStride);
        benchmark::DoNotOptimize(planes.data());
    }
    sws_freeContext(sws);
}

// The DCT and quantisation of every block of a 1080p 4:2:0 frame (a Y plane of 1920 x 1080 and
// two chroma planes of 960 x 540, as 1.5 luma planes' worth of blocks) on one channel of the
// picture: its green (1), smooth, where few blocks have AC coefficients, or its red (2), a
// pattern of fine detail, where most blocks have many; without and with the pruning of costly
// coefficients the encoder does after it.
void BM_JpegForwardDct(benchmark::State& state, JpegDctPass pass, int channel, bool prune) {
    const DibHandle dib = BenchPicture(0);
    const std::uint8_t* pixels = DibPixels(dib.Data());
    const auto stride = static_cast<std::size_t>(DibRowStride(32, kWidth));
    std::vector<std::uint8_t> plane(std::size_t(kWidth) * kHeight);
    for (std::size_t i = 0; i < plane.size(); ++i)
        plane[i] = pixels[(i / kWidth) * stride + (i % kWidth) * 4 + std::size_t(channel)];
    std::uint16_t steps[64];
    MjpegFrameEncoder::QuantTable(3, steps);
    const JpegQuantMultipliers multipliers = MakeJpegQuantMultipliers(steps);
    std::vector<std::int16_t> blocks(std::size_t(kWidth / 8) * 64);
    auto* out = reinterpret_cast<std::int16_t(*)[64]>(blocks.data());
    const JpegCoefficientRates rates =
        MjpegFrameEncoder::StandardPruningRates(0, MjpegFrameEncoder::kLumaPruningLambda);
    for (auto _ : state) {
        for (int pass15 = 0; pass15 < 3; ++pass15) {
            for (int y = pass15 == 2 ? kHeight / 2 : 0; y + 8 <= kHeight; y += 8) {
                const std::uint8_t* rows[8];
                for (int r = 0; r < 8; ++r)
                    rows[r] = plane.data() + std::size_t(y + r) * kWidth;
                JpegForwardDctQuantize(rows, 0, kWidth / 8, multipliers, prune ? &rates : nullptr, out, pass);
            }
            if (pass15 == 1)
                ++pass15; // the two chroma planes are one luma plane's worth of blocks
        }
        benchmark::DoNotOptimize(blocks.data());
    }
}

} // namespace

BENCHMARK_CAPTURE(BM_BgrToYuv420, plain, Yuv420Kernel::Plain)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK_CAPTURE(BM_BgrToYuv420, fastest, Yuv420Kernel::Fastest)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);
BENCHMARK(BM_SwscaleToYuv420)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK_CAPTURE(BM_JpegForwardDct, fastest, JpegDctPass::Fastest, 1, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_JpegForwardDct, plain, JpegDctPass::Plain, 1, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_JpegForwardDct, fastest_detail, JpegDctPass::Fastest, 2, false)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_JpegForwardDct, fastest_detail_pruned, JpegDctPass::Fastest, 2, true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_JpegForwardDct, plain_detail, JpegDctPass::Plain, 2, false)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_JpegForwardDct, plain_detail_pruned, JpegDctPass::Plain, 2, true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_MjpegFrame, library_counts, MjpegFrameEncoder::SymbolCounting::Library)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);
BENCHMARK_CAPTURE(BM_MjpegFrame, plain_counts, MjpegFrameEncoder::SymbolCounting::Plain)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);
BENCHMARK_CAPTURE(BM_MjpegFrame, fastest_counts, MjpegFrameEncoder::SymbolCounting::Fastest)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

BENCHMARK(BM_PlainWriteUncompressed)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_AviWriterUncompressed)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_LibavcodecMjpeg)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();
BENCHMARK(BM_AviWriterMjpeg)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();
