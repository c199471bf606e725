// Aligning a 12-megapixel stereo pair: the whole step (features on reduced grey copies, the
// fit, the two resamplings) and its two halves, next to the floor of any alignment that
// resamples both views once: OpenCV's warpAffine of both views alone. Run with one OpenCV
// thread (the build runs several pictures at once, each on its own thread) and with OpenCV's
// default.

#include <benchmark/benchmark.h>

#include <map>
#include <utility>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "stereoalign/StereoAlign.h"
#include "support/StereoScene.h"

namespace {

constexpr double kDegree = 3.14159265358979323846 / 180.0;

// One pair per size, made once: the scene drawing is slow.
const DibHandle& Pair(int width, int height) {
    static std::map<std::pair<int, int>, DibHandle> pairs;
    DibHandle& pair = pairs[{width, height}];
    if (!pair)
        pair = StereoScene(width, height, 5).Pair({14, 1.2 * kDegree, 1.012});
    return pair;
}

void SetThreads(const benchmark::State& state) {
    cv::setNumThreads(static_cast<int>(state.range(2)));
}

// Arguments: view width, view height, OpenCV threads (0: OpenCV's default).
void BM_AlignPair(benchmark::State& state) {
    const DibHandle& pair = Pair(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    SetThreads(state);
    for (auto _ : state) {
        const Result<StereoAlignment> alignment = EstimateStereoAlignment(pair, false);
        if (!alignment) {
            state.SkipWithError(alignment.error().message.c_str());
            break;
        }
        DibHandle aligned = ApplyStereoAlignment(pair, *alignment, false);
        benchmark::DoNotOptimize(aligned.Data());
    }
}

void BM_EstimateOnly(benchmark::State& state) {
    const DibHandle& pair = Pair(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    SetThreads(state);
    for (auto _ : state) {
        Result<StereoAlignment> alignment = EstimateStereoAlignment(pair, false);
        benchmark::DoNotOptimize(alignment.ok());
    }
}

void BM_ApplyOnly(benchmark::State& state) {
    const DibHandle& pair = Pair(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    SetThreads(state);
    const Result<StereoAlignment> alignment = EstimateStereoAlignment(pair, false);
    for (auto _ : state) {
        DibHandle aligned = ApplyStereoAlignment(pair, *alignment, false);
        benchmark::DoNotOptimize(aligned.Data());
    }
}

// The floor: both views turned by warpAffine into a new picture, nothing estimated.
void BM_OpenCvWarpBothViews(benchmark::State& state) {
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    const DibHandle& pair = Pair(w, h);
    SetThreads(state);
    const cv::Mat whole(h, 2 * w, CV_8UC3, const_cast<std::uint8_t*>(DibPixels(pair.Data())),
                        static_cast<std::size_t>(DibRowStride(24, 2 * w)));
    const cv::Mat turn = cv::getRotationMatrix2D(cv::Point2f(w / 2.0f, h / 2.0f), 1.2, 1.02);
    for (auto _ : state) {
        cv::Mat out(h, 2 * w, CV_8UC3);
        for (const int view : {0, 1}) {
            cv::Mat to = out(cv::Rect(view * w, 0, w, h));
            cv::warpAffine(whole(cv::Rect(view * w, 0, w, h)), to, turn, to.size(), cv::INTER_LINEAR,
                           cv::BORDER_REPLICATE);
        }
        benchmark::DoNotOptimize(out.data);
    }
}

// A pair of two 12-megapixel views (4000 x 3000 each), and a 12-megapixel pair (two views of
// 2828 x 2121), each with one OpenCV thread and with the default.
#define PAIR_SIZES                                                                                                     \
    Args({4000, 3000, 1})->Args({2828, 2121, 1})->Args({4000, 3000, 0})->Unit(benchmark::kMillisecond)->MinTime(2.0)
BENCHMARK(BM_OpenCvWarpBothViews)->PAIR_SIZES;
BENCHMARK(BM_AlignPair)->PAIR_SIZES;
BENCHMARK(BM_EstimateOnly)->PAIR_SIZES;
BENCHMARK(BM_ApplyOnly)->PAIR_SIZES;

} // namespace
