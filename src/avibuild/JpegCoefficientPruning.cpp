#include "avibuild/JpegCoefficientPruning.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "avibuild/JpegZigzag.h"

// This file is compiled without contracting multiplications and additions into fused ones
// (src/avibuild/CMakeLists.txt), as the DCT is: both of its passes call the function below with
// the same values, and must get the same choices from it.

namespace {

constexpr int kEob = 0x00, kZrl = 0xF0;

inline int SizeOf(int magnitude) {
    return std::bit_width(static_cast<unsigned>(magnitude));
}

} // namespace

JpegCoefficientRates MakeJpegCoefficientRates(const std::uint8_t (&acCodeBits)[256], float lambda) {
    JpegCoefficientRates rates;
    std::copy(std::begin(acCodeBits), std::end(acCodeBits), rates.acCodeBits);
    rates.lambda = lambda;
    for (int run = 0; run < 63; ++run)
        for (int size = 1; size <= 10; ++size) {
            const int bits = (run >> 4) * acCodeBits[kZrl] + acCodeBits[((run & 15) << 4) + size] + size;
            rates.weighted[run][size] = lambda * static_cast<float>(bits);
        }
    rates.weightedEob = lambda * static_cast<float>(acCodeBits[kEob]);
    // Dropping a coefficient after `run` zeros saves its own bits, and what the next one's symbol
    // loses by its longer run, if anything (without a next one, the EOB stays or is added).
    for (int run = 0; run < 63; ++run) {
        float longerRun = 0;
        for (int nextRun = 0; run + nextRun + 1 < 63; ++nextRun)
            for (int size = 1; size <= 10; ++size)
                longerRun = std::max(longerRun,
                                     rates.weighted[nextRun][size] - rates.weighted[run + nextRun + 1][size]);
        for (int size = 1; size <= 2; ++size)
            rates.mostSaved[run][size] = rates.weighted[run][size] + longerRun;
    }
    return rates;
}

JpegCoefficientRates MakeJpegCoefficientRates(const std::uint8_t (&bits)[17], const std::uint8_t* symbols,
                                              float lambda) {
    std::uint8_t acCodeBits[256];
    std::fill(std::begin(acCodeBits), std::end(acCodeBits), std::uint8_t(16));
    int at = 0;
    for (int length = 1; length <= 16; ++length)
        for (int i = 0; i < bits[length]; ++i)
            acCodeBits[symbols[at++]] = static_cast<std::uint8_t>(length);
    return MakeJpegCoefficientRates(acCodeBits, lambda);
}

void PruneJpegCoefficients(std::int16_t* block, const float* scaled, std::uint64_t zigzagNonzero,
                           const JpegCoefficientRates& rates) {
    std::uint64_t ac = zigzagNonzero & ~std::uint64_t(1);
    if (ac == 0 || rates.lambda <= 0)
        return;
    // The coefficient after the one looked at, as chosen already: its zigzag position and size,
    // or position 64 when there is none and the block ends in an EOB (none either after 63).
    // Costs below are lambda times bits, as J counts them.
    int next = 64, nextSize = 0;
    const auto tail = [&](int from) {
        if (next == 64)
            return from == 63 ? 0.0f : rates.weightedEob;
        return rates.weighted[next - from - 1][nextSize];
    };
    while (ac != 0) {
        const int k = 63 - std::countl_zero(ac);
        ac &= ~(std::uint64_t(1) << k);
        const int natural = kNaturalOfZigzag[k];
        const int value = block[natural];
        const int magnitude = value < 0 ? -value : value;
        // Only a power of two has a shorter size one below it; sizes over 10 are not JPEG's and
        // are left for the coder to refuse.
        if ((magnitude & (magnitude - 1)) != 0 || magnitude > 512) {
            next = k;
            nextSize = SizeOf(magnitude);
            continue;
        }
        const int previous = ac == 0 ? 0 : 63 - std::countl_zero(ac);
        const int run = k - previous - 1, size = SizeOf(magnitude);
        const float exact = std::fabs(scaled[natural]);
        const float m = static_cast<float>(magnitude);
        // What each choice saves against keeping the coefficient: its bits (lambda times them)
        // less the error it adds, (|c| / q - a)^2 - (|c| / q - |v|)^2. Lowered by one, a 1 goes
        // and a larger power of two becomes a bit shorter with the same coefficient after it; a
        // 2 may also go. Most 1s and 2s add more error than they could save at the most, and are
        // kept at once.
        const float lowerError = 2 * exact - 2 * m + 1, dropError = 4 * exact - 4;
        int best = magnitude;
        float bestGain = 0;
        if (magnitude == 1) {
            if (lowerError >= rates.mostSaved[run][1]) {
                next = k;
                nextSize = 1;
                continue;
            }
            const float gain = rates.weighted[run][1] + tail(k) - tail(previous) - lowerError;
            if (gain > 0)
                best = 0;
        } else {
            const float gain = rates.weighted[run][size] - rates.weighted[run][size - 1] - lowerError;
            if (gain > 0) {
                best = magnitude - 1;
                bestGain = gain;
            }
            if (magnitude == 2 && dropError < rates.mostSaved[run][2] &&
                rates.weighted[run][2] + tail(k) - tail(previous) - dropError > bestGain)
                best = 0;
        }
        if (best != magnitude)
            block[natural] = static_cast<std::int16_t>(value < 0 ? -best : best);
        if (best != 0) {
            next = k;
            nextSize = SizeOf(best);
        }
    }
}
