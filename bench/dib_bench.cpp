// DibDiffers on two equal 1920 x 1080 32-bit frames, beside a plain memcmp of the same bytes.
#include <benchmark/benchmark.h>

#include <cstring>

#include "image/Dib.h"

namespace {

// EqualFrames fills a with the pattern i * 7 + (i >> 12) over 1920 x 1080 x 4 bytes, then takes b
// from it by DibDuplicate, so both benchmarks compare two frames built the same way.
struct EqualFrames {
    DibHandle a = DibCreate(1920, 1080, 32);
    DibHandle b;
    EqualFrames() {
        std::uint8_t* p = DibPixels(a.Data());
        for (std::size_t i = 0; i < 1920u * 1080u * 4u; ++i)
            p[i] = static_cast<std::uint8_t>(i * 7 + (i >> 12));
        b = DibDuplicate(a);
    }
};

void BM_DibDiffers(benchmark::State& state) {
    EqualFrames frames;
    for (auto _ : state)
        benchmark::DoNotOptimize(DibDiffers(frames.a, frames.b));
    // The rate counts Size() of a for each iteration, the same byte count BM_Memcmp passes to
    // memcmp, so the two rates compare directly.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * frames.a.Size()));
}
BENCHMARK(BM_DibDiffers);

void BM_Memcmp(benchmark::State& state) {
    EqualFrames frames;
    for (auto _ : state)
        benchmark::DoNotOptimize(std::memcmp(frames.a.Data(), frames.b.Data(), frames.a.Size()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * frames.a.Size()));
}
BENCHMARK(BM_Memcmp);

} // namespace
