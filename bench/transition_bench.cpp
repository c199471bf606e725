// One 1920 x 1080 transition frame per iteration, beside a plain copy of a frame of that size
// (the least any frame can cost).

#include <benchmark/benchmark.h>

#include <cstring>

#include "image/Dib.h"
#include "image/Transition.h"

namespace {

// Each benchmark renders one 1920 x 1080 frame of a named transition per iteration, between two
// 32-bit gradient pictures. RenderEffect does the setup once, before the timed loop: it loads both
// inputs, fills the renderer's transform factory, looks the transition up by name and sets the
// output rectangle. BM_FrameCopy only allocates a frame and copies one picture into it, as the
// lower bound for the others.
constexpr int kW = 1920;
constexpr int kH = 1080;

DibHandle Gradient(std::uint32_t seed) {
    DibHandle dib = DibCreate(kW, kH, 32);
    auto* px = reinterpret_cast<std::uint32_t*>(DibPixels(dib.Data()));
    for (std::size_t i = 0; i < std::size_t{kW} * kH; ++i)
        px[i] = static_cast<std::uint32_t>(i * seed) & 0xFFFFFF;
    return dib;
}

void RenderEffect(benchmark::State& state, const char* name) {
    DibHandle a = Gradient(7), b = Gradient(13);
    TransitionRenderer renderer;
    renderer.LoadInput(true, a);
    renderer.LoadInput(false, b);
    EnumerateTransitions(renderer.TransformFactory());
    TransitionId id = FindTransition(name);
    renderer.SetOutputRect(0, 0, kW, kH);
    float p = 0.0f;
    for (auto _ : state) {
        DibHandle frame = renderer.RenderFrame(id, p);
        benchmark::DoNotOptimize(frame.Data());
        // Progress climbs by 0.01 and goes back to 0 once it reaches 1, so a long run covers the
        // whole transition many times rather than repeating one stage.
        p = p >= 1.0f ? 0.0f : p + 0.01f;
    }
}

void BM_Fade(benchmark::State& state) {
    RenderEffect(state, "Fade");
}
void BM_IrisCircle(benchmark::State& state) {
    RenderEffect(state, "Iris Circle");
}
void BM_Clock(benchmark::State& state) {
    RenderEffect(state, "Clock");
}
void BM_RandomDissolve(benchmark::State& state) {
    RenderEffect(state, "Random Dissolve");
}

// The peer: a new frame block and a memcpy of one picture into it.
void BM_FrameCopy(benchmark::State& state) {
    DibHandle a = Gradient(7);
    for (auto _ : state) {
        DibHandle frame = DibCreate(kW, kH, 32);
        // 1920 x 1080 pixels at 4 bytes each is 8,294,400 bytes.
        std::memcpy(DibPixels(frame.Data()), DibPixels(a.Data()), std::size_t{kW} * kH * 4);
        benchmark::DoNotOptimize(frame.Data());
    }
}

BENCHMARK(BM_FrameCopy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Fade)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IrisCircle)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Clock)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RandomDissolve)->Unit(benchmark::kMillisecond);

} // namespace
