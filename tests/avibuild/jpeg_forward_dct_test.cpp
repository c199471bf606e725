// The Motion JPEG encoder's DCT and quantisation against the DCT computed in double precision
// under the encoder's rounding rule and its pruning of costly coefficients, both as the function
// gives them and as libjpeg reads them back from the frames the encoder writes; and the pruning
// alone, on blocks made to show each of its choices.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "avibuild/JpegCoefficientPruning.h"
#include "avibuild/JpegForwardDct.h"
#include "avibuild/MjpegFrameEncoder.h"
#include "image/Dib.h"
#include "image/J420Frame.h"

namespace {

// A plane of samples, rows top-down, no padding.
struct Plane {
    int width = 0, height = 0;
    std::vector<std::uint8_t> samples;
    const std::uint8_t* Row(int y) const { return samples.data() + std::size_t(y) * width; }
};

Plane MakePlane(int width, int height, const std::function<int(int, int)>& at) {
    Plane p{width, height, std::vector<std::uint8_t>(std::size_t(width) * height)};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            p.samples[std::size_t(y) * width + x] = static_cast<std::uint8_t>(at(x, y));
    return p;
}

Plane Noise(int width, int height, unsigned seed) {
    std::mt19937 random(seed);
    return MakePlane(width, height, [&](int, int) { return int(random() % 256); });
}

// The quantised coefficient the rule gives for the exact coefficient c, and whether c / step
// lies so close to the edge where the result changes that single precision may fall either side.
struct Expected {
    int value;
    bool nearEdge;
};

Expected Rule(double c, int step, bool dc) {
    const double a = std::fabs(c) / step + (dc ? 0.5 : 0.375);
    const int q = static_cast<int>(std::floor(a));
    return {c < 0 ? -q : q, std::fabs(a - std::round(a)) < 1e-3};
}

constexpr int kZigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                             12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                             35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                             58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

int BitsOf(int magnitude) {
    int bits = 0;
    while (magnitude >> bits)
        ++bits;
    return bits;
}

// The pruning in double precision: the AC coefficients `value` (rounded by the rule) from the last
// toward the first, each given the cheapest of its choices by J(a) = (|c| / q - a)^2 + lambda
// (bits of a's symbol and of the next one's, or of the EOB). Returns the zigzag position of the
// first choice, from the last, too close to call (-1 when none was).
int PruneInDouble(int (&value)[64], const double (&scaled)[64], const JpegCoefficientRates& rates) {
    const auto codeBits = [&](int run, int size) {
        return (run / 16) * rates.acCodeBits[0xF0] + rates.acCodeBits[(run % 16) * 16 + size] + size;
    };
    int next = 64, nextSize = 0;
    const auto tailBits = [&](int from) {
        return next == 64 ? (from == 63 ? 0 : rates.acCodeBits[0]) : codeBits(next - from - 1, nextSize);
    };
    for (int k = 63; k >= 1; --k) {
        const int i = kZigzag[k];
        const int magnitude = std::abs(value[i]);
        if (magnitude == 0)
            continue;
        int previous = k - 1;
        while (previous > 0 && value[kZigzag[previous]] == 0)
            --previous;
        std::vector<int> choices{magnitude};
        if ((magnitude & (magnitude - 1)) == 0) {
            choices.push_back(magnitude - 1);
            if (magnitude == 2)
                choices.push_back(0);
        }
        double best = 1e300, second = 1e300;
        int chosen = magnitude;
        for (const int a : choices) {
            const int bits =
                a == 0 ? tailBits(previous) : codeBits(k - previous - 1, BitsOf(a)) + tailBits(k);
            const double j = (scaled[i] - a) * (scaled[i] - a) + double(rates.lambda) * bits;
            if (j < best) {
                second = best;
                best = j;
                chosen = a;
            } else if (j < second) {
                second = j;
            }
        }
        if (second - best < 1e-4)
            return k;
        value[i] = value[i] < 0 ? -chosen : chosen;
        if (chosen != 0) {
            next = k;
            nextSize = BitsOf(chosen);
        }
    }
    return -1;
}

// A block's coefficients under the whole rule, from its exact coefficients: rounded, then pruned
// unless `rates` is null. A coefficient is `sure` unless single precision may make it otherwise:
// its rounding too close to call, or, with pruning, a choice at it or after it too close to call.
// A rounding too close to call ahead of others is tried both ways, and the others are sure where
// both ways agree.
struct ExpectedBlock {
    int value[64];
    bool sure[64];
};

ExpectedBlock RuleWithPruning(const double (&exact)[64], const std::uint16_t (&steps)[64],
                              const JpegCoefficientRates* rates) {
    ExpectedBlock e{};
    double scaled[64];
    std::vector<int> unclear; // natural positions of AC coefficients whose rounding is unclear
    for (int i = 0; i < 64; ++i) {
        const Expected r = Rule(exact[i], steps[i], i == 0);
        e.value[i] = r.value;
        e.sure[i] = !r.nearEdge;
        scaled[i] = std::fabs(exact[i]) / steps[i];
        if (r.nearEdge && i != 0)
            unclear.push_back(i);
    }
    if (rates == nullptr || rates->lambda == 0)
        return e;
    if (unclear.size() > 8) {
        std::fill(e.sure + 1, e.sure + 64, false);
        return e;
    }
    int first[64];
    std::copy(std::begin(e.value), std::end(e.value), first);
    for (unsigned ways = 0; ways < (1u << unclear.size()); ++ways) {
        int value[64];
        std::copy(std::begin(first), std::end(first), value);
        for (std::size_t u = 0; u < unclear.size(); ++u) {
            // The rounding's other way: one step nearer zero or further from it.
            const int i = unclear[u];
            const double a = scaled[i] + 0.375;
            const int other = std::round(a) > std::floor(a) ? int(std::round(a)) : int(std::floor(a)) - 1;
            if (ways & (1u << u))
                value[i] = exact[i] < 0 ? -other : other;
        }
        const int tie = PruneInDouble(value, scaled, *rates);
        for (int k = 1; k < 64; ++k) {
            const int i = kZigzag[k];
            if (ways == 0)
                e.value[i] = value[i];
            else if (value[i] != e.value[i])
                e.sure[i] = false;
            if (k <= tie)
                e.sure[i] = false;
        }
    }
    return e;
}

// The DCT JPEG defines, of the block at (left, top), on samples less 128.
void ExactDct(const Plane& plane, int left, int top, double (&out)[64]) {
    for (int v = 0; v < 8; ++v)
        for (int u = 0; u < 8; ++u) {
            double sum = 0;
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x)
                    sum += (plane.Row(top + y)[left + x] - 128.0) * std::cos((2 * y + 1) * v * M_PI / 16) *
                           std::cos((2 * x + 1) * u * M_PI / 16);
            const double cv = v == 0 ? M_SQRT1_2 : 1.0, cu = u == 0 ? M_SQRT1_2 : 1.0;
            out[v * 8 + u] = 0.25 * cv * cu * sum;
        }
}

struct PlaneCase {
    const char* name;
    Plane plane;
};

// Each plane is 32 x 16 samples, two rows of four blocks, but one: its rows of 37 blocks are
// more than the wide passes take in one group before pruning, and odd.
std::vector<PlaneCase> PlaneCases() {
    return {
        {"noise", Noise(32, 16, 7)},
        {"noise, 37 blocks across", Noise(37 * 8, 16, 11)},
        {"flat grey", MakePlane(32, 16, [](int, int) { return 128; })},
        {"flat dark", MakePlane(32, 16, [](int, int) { return 37; })},
        {"checkerboard of black and white",
         MakePlane(32, 16, [](int x, int y) { return (x + y) % 2 ? 255 : 0; })},
        {"steep gradient", MakePlane(32, 16, [](int x, int y) { return std::min(255, x * 9 + y); })},
        {"one white sample", MakePlane(32, 16, [](int x, int y) { return x == 13 && y == 10 ? 255 : 0; })},
        {"stripes three samples apart", MakePlane(32, 16, [](int x, int) { return x % 3 == 0 ? 200 : 60; })},
    };
}

// Each pass against the rule: without pruning, with the encoder's own weights, and with a lambda
// large enough to prune most blocks, by the luma and the chroma table.
TEST(JpegForwardDct, EveryPassGivesTheExactDctUnderTheRule) {
    struct Pruning {
        const char* name;
        bool prune;
        int table;
        float lambda;
    };
    const Pruning prunings[] = {
        {"no pruning", false, 0, 0},
        {"the encoder's luma pruning", true, 0, MjpegFrameEncoder::kLumaPruningLambda},
        {"the encoder's chroma pruning", true, 1, MjpegFrameEncoder::kChromaPruningLambda},
        {"heavy luma pruning", true, 0, 1.5f},
        {"heavy chroma pruning", true, 1, 0.6f},
    };
    for (const Pruning& pruning : prunings) {
        const JpegCoefficientRates rates =
            MjpegFrameEncoder::StandardPruningRates(pruning.table, pruning.lambda);
        const JpegCoefficientRates* given = pruning.prune ? &rates : nullptr;
        for (const PlaneCase& c : PlaneCases()) {
            for (const int quantiser : {2, 3, 10, 31}) {
                SCOPED_TRACE(std::string(c.name) + ", quantiser " + std::to_string(quantiser) + ", " +
                             pruning.name);
                std::uint16_t steps[64];
                MjpegFrameEncoder::QuantTable(quantiser, steps);
                const JpegQuantMultipliers multipliers = MakeJpegQuantMultipliers(steps);
                int compared = 0, total = 0;
                for (int top = 0; top < c.plane.height; top += 8) {
                    const std::uint8_t* rows[8];
                    for (int r = 0; r < 8; ++r)
                        rows[r] = c.plane.Row(top + r);
                    // From the first block, and from the second, so that the column counts.
                    for (const int first : {0, 1}) {
                        const int count = c.plane.width / 8 - first;
                        std::vector<std::int16_t> plain(std::size_t(count) * 64);
                        JpegForwardDctQuantize(rows, std::size_t(first) * 8, std::size_t(count), multipliers,
                                               given, reinterpret_cast<std::int16_t(*)[64]>(plain.data()),
                                               JpegDctPass::Plain);
                        // The wide passes give the plain pass's coefficients, each where the
                        // processor runs it (the AVX-512 one over odd counts of blocks too).
                        for (const auto& [pass, name] :
                             {std::pair{JpegDctPass::Avx512, "AVX-512"}, std::pair{JpegDctPass::Avx2, "AVX2"},
                              std::pair{JpegDctPass::Fastest, "fastest"}}) {
                            if (!JpegDctPassAvailable(pass))
                                continue;
                            std::vector<std::int16_t> wide(plain.size());
                            JpegForwardDctQuantize(rows, std::size_t(first) * 8, std::size_t(count),
                                                   multipliers, given,
                                                   reinterpret_cast<std::int16_t(*)[64]>(wide.data()), pass);
                            EXPECT_EQ(wide, plain) << name << ", row " << top << ", from block " << first;
                        }
                        for (int b = 0; b < count; ++b) {
                            double exact[64];
                            ExactDct(c.plane, (first + b) * 8, top, exact);
                            const ExpectedBlock e = RuleWithPruning(exact, steps, given);
                            for (int i = 0; i < 64; ++i) {
                                ++total;
                                if (!e.sure[i])
                                    continue;
                                ++compared;
                                EXPECT_EQ(plain[std::size_t(b) * 64 + i], e.value[i])
                                    << "block " << first + b << " at row " << top << ", coefficient " << i
                                    << ", exact " << exact[i] << ", step " << steps[i];
                            }
                        }
                    }
                }
                // Exactly on an edge are the flat blocks' DC halves and such; the rest is compared.
                EXPECT_GT(compared, total * 9 / 10);
            }
        }
    }
}

// The whole encoder: a frame of planes goes in, libjpeg reads the frame's coefficients back, and
// every one is the rule's for the exact DCT of the plane given, pruned by the encoder's weights
// (the luma table's for Y, the chroma table's for Cb and Cr). The library's own DCT, rounding to
// the nearest step, puts many of them one step further from zero.
TEST(JpegForwardDct, MotionJpegFramesCarryTheRulesCoefficients) {
    constexpr int kWidth = 48, kHeight = 32; // whole 16 x 16 units, so no block is padded
    DibHandle frame = DibCreateJ420(kWidth, kHeight);
    const J420Planes p = J420PlanesOf(frame);
    const Plane planes[3] = {
        MakePlane(kWidth, kHeight,
                  [](int x, int y) { return (x * 37 + y * 11) % 251 / 2 + (x == y ? 120 : 0); }),
        Noise(kWidth / 2, kHeight / 2, 3),
        MakePlane(kWidth / 2, kHeight / 2, [](int x, int y) { return 60 + x * 5 + (y % 4) * 20; }),
    };
    std::memcpy(p.y, planes[0].samples.data(), planes[0].samples.size());
    std::memcpy(p.cb, planes[1].samples.data(), planes[1].samples.size());
    std::memcpy(p.cr, planes[2].samples.data(), planes[2].samples.size());

    for (const int quantiser : {3, 12}) {
        SCOPED_TRACE("quantiser " + std::to_string(quantiser));
        auto encoder = MjpegFrameEncoder::Open(kWidth, kHeight, 32, quantiser);
        ASSERT_TRUE(encoder) << encoder.error().message;
        auto bytes = (*encoder)->EncodeJ420(frame);
        ASSERT_TRUE(bytes) << bytes.error().message;
        const std::vector<std::uint8_t> jpeg(bytes->begin(), bytes->end());
        std::uint16_t steps[64];
        MjpegFrameEncoder::QuantTable(quantiser, steps);
        const JpegCoefficientRates rates[2] = {
            MjpegFrameEncoder::StandardPruningRates(0, MjpegFrameEncoder::kLumaPruningLambda),
            MjpegFrameEncoder::StandardPruningRates(1, MjpegFrameEncoder::kChromaPruningLambda)};

        jpeg_decompress_struct in;
        jpeg_error_mgr errors;
        in.err = jpeg_std_error(&errors);
        jpeg_create_decompress(&in);
        jpeg_mem_src(&in, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
        ASSERT_EQ(jpeg_read_header(&in, TRUE), JPEG_HEADER_OK);
        jvirt_barray_ptr* coefficients = jpeg_read_coefficients(&in);
        ASSERT_EQ(in.num_components, 3);
        int compared = 0, pruned = 0;
        for (int c = 0; c < 3; ++c) {
            const jpeg_component_info& component = in.comp_info[c];
            for (int by = 0; by < planes[c].height / 8; ++by) {
                JBLOCKARRAY row = (*in.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&in),
                                                                coefficients[c], JDIMENSION(by), 1, FALSE);
                for (int bx = 0; bx < planes[c].width / 8; ++bx) {
                    double exact[64];
                    ExactDct(planes[c], bx * 8, by * 8, exact);
                    const ExpectedBlock e = RuleWithPruning(exact, steps, &rates[c == 0 ? 0 : 1]);
                    const ExpectedBlock unpruned = RuleWithPruning(exact, steps, nullptr);
                    for (int i = 0; i < 64; ++i) {
                        if (!e.sure[i])
                            continue;
                        pruned += e.value[i] != unpruned.value[i];
                        ++compared;
                        EXPECT_EQ(row[0][bx][i], e.value[i])
                            << "component " << c << ", block " << bx << "," << by << ", coefficient " << i;
                    }
                }
            }
            EXPECT_EQ(component.quant_tbl_no, 0);
        }
        jpeg_finish_decompress(&in);
        jpeg_destroy_decompress(&in);
        EXPECT_GT(compared, (24 + 2 * 6) * 64 * 9 / 10);
        EXPECT_GT(pruned, 0) << "the frame shows no pruning";
    }
}

// The pruning alone, with made-up code lengths that are easy to add up: every symbol 8 bits,
// but 6 for a coefficient of size 1 and 9 for one of size 2; EOB 4 bits, ZRL 10; lambda 0.1.
// Each block has a 5 at zigzag position 1 (c / q = 5.2) and the coefficients listed, given as
// c / q and rounded by the rule first; the sign of c goes with each. The costs in the comments
// are J = error^2 + 0.1 bits, from the coefficient's symbol, magnitude bits and what follows it.
TEST(JpegCoefficientPruning, DropsLowersOrKeepsByCost) {
    std::uint8_t codeBits[256];
    for (int symbol = 0; symbol < 256; ++symbol)
        codeBits[symbol] = (symbol & 15) == 1 ? 6 : (symbol & 15) == 2 ? 9 : 8;
    codeBits[0x00] = 4;
    codeBits[0xF0] = 10;
    const JpegCoefficientRates rates = MakeJpegCoefficientRates(codeBits, 0.1f);
    struct Coefficient {
        int zigzag;
        float scaled;
    };
    struct Case {
        const char* name;
        std::vector<Coefficient> given;
        std::vector<Coefficient> expected; // zigzag position and value after pruning (besides the 5)
    };
    const Case cases[] = {
        // Kept: 0.01 + 0.1 (10 + 6 + 1 + 4) = 2.11; dropped: 0.81 + 0.1 4 = 1.21.
        {"a lone 1 after 18 zeros is dropped", {{20, 0.9f}}, {}},
        {"a lone -1 after 18 zeros is dropped", {{20, -0.9f}}, {}},
        // Kept: 0.36 + 2.1 = 2.46; dropped: 2.56 + 0.4 = 2.96.
        {"a larger 1 at the same place is kept", {{20, 1.6f}}, {{20, 1}}},
        // Kept: 0.01 + 0.1 (6 + 1 + 4) = 1.11; dropped: 0.81 + 0.4 = 1.21.
        {"the same 1 right after the 5 is kept: its code is short", {{2, 0.9f}}, {{2, 1}}},
        // Kept: 0.01 + 0.1 (30 + 6 + 1) = 3.71, no EOB after position 63; dropped: 0.81 + 0.4.
        {"a 1 in the last position is dropped for an EOB", {{63, 0.9f}}, {}},
        // Kept: 0.04 + 0.1 (6 + 1) = 0.74, the block then needing no EOB; dropped: 0.64 + 0.4 = 1.04.
        {"a 1 in the last position right after a 3 is kept", {{62, 3.1f}, {63, 0.8f}}, {{62, 3}, {63, 1}}},
        // 2: 0.1225 + 0.1 (10 + 9 + 2 + 4) = 2.6225; 1: 0.4225 + 0.1 (10 + 6 + 1 + 4) = 2.5225;
        // 0: 2.7225 + 0.4 = 3.1225.
        {"a 2 just over its edge is lowered to 1", {{20, -1.65f}}, {{20, -1}}},
        // 2: 0.01 + 2.5 = 2.51; 1: 0.81 + 2.1 = 2.91.
        {"a 2 near its middle is kept", {{20, 1.9f}}, {{20, 2}}},
        // The 1 at 50 goes first (its run of 19 costs a ZRL), and then the one at 30 is last.
        {"a tail of lone 1s goes one after another", {{30, 0.8f}, {50, -0.8f}}, {}},
        // Kept: 0.01 + 0.1 (10 + 6 + 1 + 4) = 2.11; dropped: 0.81 + 0.4 = 1.21.
        {"a 1 that ends the block is dropped", {{30, 0.9f}}, {}},
        // The same 1 with a 3 right after it. Kept: 0.01 + 0.1 (17 + 9 + 2) = 2.81, the 3 coded
        // after no zeros; dropped: 0.81 + 0.1 (10 + 9 + 2) = 2.91, the 3 after 29 zeros.
        {"a 1 that spares the next coefficient a ZRL is kept", {{30, 0.9f}, {31, 3.1f}}, {{30, 1}, {31, 3}}},
        // Kept: a 3 is no power of two and has no shorter size below it.
        {"a 3 is never lowered", {{40, 2.7f}}, {{40, 3}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::int16_t block[64] = {};
        float scaled[64] = {};
        std::uint64_t mask = 0;
        std::vector<Coefficient> given = c.given;
        given.push_back({1, 5.2f});
        given.push_back({0, 2.0f}); // the DC: never pruned
        for (const Coefficient& g : given) {
            const int i = kZigzag[g.zigzag];
            scaled[i] = g.scaled;
            const int q = static_cast<int>(std::fabs(g.scaled) + (g.zigzag == 0 ? 0.5f : 0.375f));
            block[i] = static_cast<std::int16_t>(g.scaled < 0 ? -q : q);
            if (q != 0)
                mask |= std::uint64_t(1) << g.zigzag;
        }
        PruneJpegCoefficients(block, scaled, mask, rates);
        std::int16_t expected[64] = {};
        expected[kZigzag[0]] = 2;
        expected[kZigzag[1]] = 5;
        for (const Coefficient& e : c.expected)
            expected[kZigzag[e.zigzag]] = static_cast<std::int16_t>(e.scaled);
        for (int k = 0; k < 64; ++k)
            EXPECT_EQ(block[kZigzag[k]], expected[kZigzag[k]]) << "zigzag position " << k;
    }
}

} // namespace
