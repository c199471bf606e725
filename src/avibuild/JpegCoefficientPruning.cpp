#include "avibuild/JpegCoefficientPruning.h"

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

// Bits of a coefficient of `size` bits after `run` zeros: a ZRL for every 16 zeros, the symbol and
// the magnitude bits.
inline int CostOf(const JpegCoefficientRates& rates, int run, int size) {
    return (run >> 4) * rates.acCodeBits[kZrl] + rates.acCodeBits[((run & 15) << 4) + size] + size;
}

} // namespace

JpegCoefficientRates MakeJpegCoefficientRates(const std::uint8_t (&bits)[17], const std::uint8_t* symbols,
                                              float lambda) {
    JpegCoefficientRates rates;
    for (std::uint8_t& b : rates.acCodeBits)
        b = 16;
    int at = 0;
    for (int length = 1; length <= 16; ++length)
        for (int i = 0; i < bits[length]; ++i)
            rates.acCodeBits[symbols[at++]] = static_cast<std::uint8_t>(length);
    rates.lambda = lambda;
    return rates;
}

void PruneJpegCoefficients(std::int16_t* block, const float* scaled, std::uint64_t zigzagNonzero,
                           const JpegCoefficientRates& rates) {
    std::uint64_t ac = zigzagNonzero & ~std::uint64_t(1);
    if (ac == 0 || rates.lambda <= 0)
        return;
    // The coefficient after the one looked at, as chosen already: its zigzag position and size,
    // or position 64 when there is none and the block ends in an EOB (none either after 63).
    int next = 64, nextSize = 0;
    const auto tailBits = [&](int from) {
        if (next == 64)
            return from == 63 ? 0 : int(rates.acCodeBits[kEob]);
        return CostOf(rates, next - from - 1, nextSize);
    };
    while (ac != 0) {
        const int k = 63 - std::countl_zero(ac);
        ac &= ~(std::uint64_t(1) << k);
        const int natural = kNaturalOfZigzag[k];
        const int value = block[natural];
        const int magnitude = value < 0 ? -value : value;
        // Only a power of two has a shorter size one below it; sizes over 10 are not JPEG's and
        // are left for the coder to refuse.
        if ((magnitude & (magnitude - 1)) != 0 || SizeOf(magnitude) > 10) {
            next = k;
            nextSize = SizeOf(magnitude);
            continue;
        }
        const int previous = ac == 0 ? 0 : 63 - std::countl_zero(ac);
        const float exact = std::fabs(scaled[natural]);
        const int after = tailBits(k);
        // Kept, and lowered by one to a size one bit shorter, or to nothing.
        const auto costAt = [&](int a) {
            const float error = exact - static_cast<float>(a);
            const int bitsOf =
                a == 0 ? tailBits(previous) : CostOf(rates, k - previous - 1, SizeOf(a)) + after;
            return error * error + rates.lambda * static_cast<float>(bitsOf);
        };
        // A power of two lowered by one is a bit shorter; a 1 may go, and a 2 lowered to 1 may go on
        // to nothing.
        int best = magnitude;
        float bestCost = costAt(magnitude);
        const auto consider = [&](int a) {
            const float cost = costAt(a);
            if (cost < bestCost) {
                best = a;
                bestCost = cost;
            }
        };
        consider(magnitude - 1);
        if (magnitude == 2)
            consider(0);
        if (best != magnitude)
            block[natural] = static_cast<std::int16_t>(value < 0 ? -best : best);
        if (best != 0) {
            next = k;
            nextSize = SizeOf(best);
        }
    }
}
