// Image operations side by side with their reference costs in the same run: the resampler
// against libswscale's area filter, the per-pixel operations against a memcpy of their input.

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

extern "C" {
#include <libswscale/swscale.h>
}

#include "image/Dib.h"
#include "image/FrameOps.h"
#include "image/LeastSquaresAnaglyph.h"
#include "image/Resample.h"
#include "image/ResamplePlanePass.h"
#include "image/StereoConvert.h"
#include "image/StereoConvertPass.h"

namespace {

// A picture with some texture, so that nothing can be skipped.
DibHandle TexturedPicture(int width, int height, int bits) {
    DibHandle dib = DibCreate(width, height, bits);
    std::uint8_t* p = DibPixels(dib.Data());
    const std::size_t bytes = static_cast<std::size_t>(DibImageSize(bits, width, height));
    std::uint32_t state = 12345;
    for (std::size_t i = 0; i < bytes; ++i) {
        state = state * 1103515245u + 12345u;
        p[i] = static_cast<std::uint8_t>(state >> 16);
    }
    return dib;
}

// A 24-bit picture of the first two arguments letterboxed into a frame of the last two:
// 4000 x 3000 into 1920 x 1080 (four taps each way), and the build benchmark's letterbox job,
// 1920 x 1080 into 1280 x 720 (two taps each way).
void BM_ResizeToFrame_letterbox(benchmark::State& state) {
    const DibHandle source =
        TexturedPicture(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), 24);
    for (auto _ : state) {
        DibHandle out = ResizeToFrame(source, static_cast<int>(state.range(2)),
                                      static_cast<int>(state.range(3)), kResizeLetterbox, nullptr, 0);
        benchmark::DoNotOptimize(out.Data());
    }
}
BENCHMARK(BM_ResizeToFrame_letterbox)
    ->Args({4000, 3000, 1920, 1080})
    ->Args({1920, 1080, 1280, 720})
    ->Unit(benchmark::kMillisecond);

// One 8-bit plane drawn from 1920 x 1080 into 1280 x 720 (the luma of a YCbCr frame), with
// the fastest horizontal pass (argument 0) or the plain one (argument 1); next to it StretchDraw
// of a 24-bit picture of the same size, which does three channels.
void BM_StretchDrawPlane_1920x1080_to_1280x720(benchmark::State& state) {
    const DibHandle source = TexturedPicture(1920, 1080, 8);
    const std::uint8_t* plane = DibPixels(source.Data());
    std::vector<std::uint8_t> canvas(1280 * 720);
    const PlanePass pass = state.range(0) == 0 ? PlanePass::kFastest : PlanePass::kPlain;
    for (auto _ : state) {
        StretchDrawPlaneWith(pass, canvas.data(), 1280, 1280, 720, {0, 0, 1280, 720}, plane, 1920, 1920,
                             1080);
        benchmark::DoNotOptimize(canvas.data());
    }
}
BENCHMARK(BM_StretchDrawPlane_1920x1080_to_1280x720)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_StretchDraw_1920x1080x24_to_1280x720(benchmark::State& state) {
    const DibHandle source = TexturedPicture(1920, 1080, 24);
    DibHandle canvas = DibCreate(1280, 720, 32);
    for (auto _ : state) {
        StretchDraw(canvas, {0, 0, 1280, 720}, source, {0, 0, 1920, 1080});
        benchmark::DoNotOptimize(canvas.Data());
    }
}
BENCHMARK(BM_StretchDraw_1920x1080x24_to_1280x720)->Unit(benchmark::kMillisecond);

// A whole 4:2:0 frame: the 1920 x 1080 luma plane into 1280 x 720 and both 960 x 540 chroma
// planes into 640 x 360.
void BM_StretchDrawPlane_Yuv420_1920x1080_to_1280x720(benchmark::State& state) {
    const DibHandle luma = TexturedPicture(1920, 1080, 8);
    const DibHandle chroma = TexturedPicture(960, 540 * 2, 8);
    std::vector<std::uint8_t> y(1280 * 720), cb(640 * 360), cr(640 * 360);
    const std::uint8_t* cbSource = DibPixels(chroma.Data());
    const std::uint8_t* crSource = cbSource + 960 * 540;
    for (auto _ : state) {
        StretchDrawPlane(y.data(), 1280, 1280, 720, {0, 0, 1280, 720}, DibPixels(luma.Data()), 1920, 1920,
                         1080);
        StretchDrawPlane(cb.data(), 640, 640, 360, {0, 0, 640, 360}, cbSource, 960, 960, 540);
        StretchDrawPlane(cr.data(), 640, 640, 360, {0, 0, 640, 360}, crSource, 960, 960, 540);
        benchmark::DoNotOptimize(y.data());
        benchmark::DoNotOptimize(cb.data());
        benchmark::DoNotOptimize(cr.data());
    }
}
BENCHMARK(BM_StretchDrawPlane_Yuv420_1920x1080_to_1280x720)->Unit(benchmark::kMillisecond);

struct SwsFree {
    void operator()(SwsContext* c) const { sws_freeContext(c); }
};

// The same scale (4000 x 3000 to 1440 x 1080, the picture area of the letterboxed frame) with
// libswscale's area filter, 24-bit in and 32-bit out as the resampler does.
void BM_Swscale_Area_4000x3000_to_1440x1080(benchmark::State& state) {
    const DibHandle source = TexturedPicture(4000, 3000, 24);
    std::unique_ptr<SwsContext, SwsFree> ctx(sws_getContext(
        4000, 3000, AV_PIX_FMT_BGR24, 1440, 1080, AV_PIX_FMT_BGRA, SWS_AREA, nullptr, nullptr, nullptr));
    if (!ctx) {
        state.SkipWithError("sws_getContext failed");
        return;
    }
    std::vector<std::uint8_t> out(1920u * 1080u * 4u);
    const std::uint8_t* src[1] = {DibPixels(source.Data())};
    const int srcStride[1] = {static_cast<int>(DibRowStride(24, 4000))};
    std::uint8_t* dst[1] = {out.data()};
    const int dstStride[1] = {1920 * 4};
    for (auto _ : state) {
        sws_scale(ctx.get(), src, srcStride, 0, 3000, dst, dstStride);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_Swscale_Area_4000x3000_to_1440x1080)->Unit(benchmark::kMillisecond);

void MemcpyOf(benchmark::State& state, const DibHandle& picture) {
    std::vector<std::uint8_t> copy(picture.Size());
    for (auto _ : state) {
        std::memcpy(copy.data(), picture.Data(), picture.Size());
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
}

void BM_Memcpy_3840x1080x32(benchmark::State& state) {
    MemcpyOf(state, TexturedPicture(3840, 1080, 32));
}
BENCHMARK(BM_Memcpy_3840x1080x32)->Unit(benchmark::kMillisecond);

void BM_StereoConvert_3840x1080x32(benchmark::State& state) {
    const DibHandle pair = TexturedPicture(3840, 1080, 32);
    const int mode = static_cast<int>(state.range(0));
    for (auto _ : state) {
        DibHandle out = StereoConvert(pair, mode, FrameOptions{});
        benchmark::DoNotOptimize(out.Data());
    }
}
BENCHMARK(BM_StereoConvert_3840x1080x32)->Arg(2)->Arg(12)->Arg(3)->Unit(benchmark::kMillisecond);

// 24-bit pairs, as JPEG pictures are decoded: the whole 3840 x 1080 pair (larger than the
// processor's second-level cache), and a band of 64 rows that stays in it, which shows the
// arithmetic apart from the memory traffic. The third argument picks the least-squares pass:
// 0 the widest the processor has (as the build takes), 1 AVX-512, 2 AVX2, 3 the plain one.
void BM_StereoConvert_3840x24(benchmark::State& state) {
    const DibHandle pair = TexturedPicture(3840, static_cast<int>(state.range(1)), 24);
    const int mode = static_cast<int>(state.range(0));
    constexpr AnaglyphPass kPasses[] = {AnaglyphPass::kFastest, AnaglyphPass::kAvx512, AnaglyphPass::kAvx2,
                                        AnaglyphPass::kPlain};
    const AnaglyphPass pass = kPasses[state.range(2)];
    if (!AnaglyphPassAvailable(pass)) {
        state.SkipWithError("the processor lacks this pass");
        return;
    }
    for (auto _ : state) {
        DibHandle out = StereoConvertWith(pass, pair, mode, FrameOptions{});
        benchmark::DoNotOptimize(out.Data());
    }
    state.SetItemsProcessed(state.iterations() * 1920 * state.range(1));
}
BENCHMARK(BM_StereoConvert_3840x24)
    ->ArgsProduct({{12}, {1080, 64}, {0, 1, 2, 3}})
    ->Args({2, 1080, 0})
    ->Unit(benchmark::kMicrosecond);

// The least-squares row kernel alone over one 1920 x 1080 frame of 24-bit pixels, as the build
// calls it: each input row fresh from the decoder (a band of 64 rows of the pair, which stays in
// the second-level cache, taken over and over), each output row into a frame in memory. The
// argument picks the pass: 1 AVX-512, 2 AVX2 (which leaves the last few pixels of each row to the
// caller's pixel loop, not timed here).
void BM_LeastSquaresRowStart_1920x1080x24(benchmark::State& state) {
    constexpr int kBand = 64, kWidth = 1920, kHeight = 1080;
    const DibHandle band = TexturedPicture(2 * kWidth, kBand, 24);
    const std::size_t inStride = static_cast<std::size_t>(DibRowStride(24, 2 * kWidth));
    std::vector<std::uint8_t> frame(static_cast<std::size_t>(kWidth) * 3 * kHeight);
    const AnaglyphPass pass = state.range(0) == 1 ? AnaglyphPass::kAvx512 : AnaglyphPass::kAvx2;
    if (!AnaglyphPassAvailable(pass)) {
        state.SkipWithError("the processor lacks this pass");
        return;
    }
    const std::uint8_t* in = DibPixels(band.Data());
    for (auto _ : state) {
        for (int y = 0; y < kHeight; ++y) {
            const std::uint8_t* row = in + inStride * static_cast<std::size_t>(y % kBand);
            benchmark::DoNotOptimize(LeastSquaresRowStart(
                row, row + kWidth * 3, frame.data() + static_cast<std::size_t>(y) * kWidth * 3, kWidth, 3,
                false, pass));
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_LeastSquaresRowStart_1920x1080x24)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

void BM_Memcpy_1920x1080x32(benchmark::State& state) {
    MemcpyOf(state, TexturedPicture(1920, 1080, 32));
}
BENCHMARK(BM_Memcpy_1920x1080x32)->Unit(benchmark::kMillisecond);

void BM_BlendFrames_1920x1080x32(benchmark::State& state) {
    const DibHandle previous = TexturedPicture(1920, 1080, 32);
    const DibHandle current = TexturedPicture(1920, 1080, 32);
    for (auto _ : state) {
        DibHandle out = BlendFrames(previous, current, 100);
        benchmark::DoNotOptimize(out.Data());
    }
}
BENCHMARK(BM_BlendFrames_1920x1080x32)->Unit(benchmark::kMillisecond);

void BM_FlipVertical_1920x1080x32(benchmark::State& state) {
    const DibHandle picture = TexturedPicture(1920, 1080, 32);
    for (auto _ : state) {
        DibHandle out = FlipVertical(picture);
        benchmark::DoNotOptimize(out.Data());
    }
}
BENCHMARK(BM_FlipVertical_1920x1080x32)->Unit(benchmark::kMillisecond);

} // namespace
