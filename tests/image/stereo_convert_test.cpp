#include <gtest/gtest.h>

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "TestPictures.h"
#include "image/StereoConvert.h"
#include "image/StereoConvertPass.h"

// The pass by name in the tests' messages (below, with the names of the tests).
void PrintTo(AnaglyphPass pass, std::ostream* os);

namespace {

constexpr FrameOptions kPlain{};
constexpr FrameOptions kCrossed{1, 0, 0, 0};

// An 8-bit pair whose left half uses entry 1 and right half entry 2 of a colour table holding
// the two colours: it must convert exactly as the true-colour pair does.
DibHandle PalettePair(int width, int height, std::uint32_t left, std::uint32_t right) {
    DibHandle dib = PairPicture(width, height, 8, 1, 2);
    auto entry = [](std::uint32_t c) {
        return RgbQuad{static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(c >> 8),
                       static_cast<std::uint8_t>(c >> 16), 0};
    };
    DibColors(dib)[1] = entry(left);
    DibColors(dib)[2] = entry(right);
    return dib;
}

DibHandle Pair(int bits, int width, int height, std::uint32_t left, std::uint32_t right) {
    return bits == 8 ? PalettePair(width, height, left, right)
                     : PairPicture(width, height, bits, left, right);
}

// The least-squares coefficients, written out again so that a changed table shows.
constexpr double kDubois[3][6] = {
    {0.4561, 0.500484, 0.176381, -0.0434706, -0.0879388, -0.00155529},
    {-0.0400822, -0.0378246, -0.0157589, 0.378476, 0.73364, -0.0184503},
    {-0.0152161, -0.0205971, -0.00546856, -0.0721527, -0.112961, 1.2264},
};

// The least-squares sums written out directly, as the coefficient table reads, for a left and
// a right pixel (0xRRGGBB): each channel's double sum clamped to 0..255 and rounded half up. With
// `greenForRed` each view's green stands in for its red.
std::uint32_t DirectDoubleSums(std::uint32_t l, std::uint32_t r, bool greenForRed = false) {
    const int lr = greenForRed ? l >> 8 & 255 : l >> 16 & 255;
    const int rr = greenForRed ? r >> 8 & 255 : r >> 16 & 255;
    const double in[6] = {double(lr), double(l >> 8 & 255), double(l & 255),
                          double(rr), double(r >> 8 & 255), double(r & 255)};
    std::uint32_t expected = 0;
    const auto& k = kDubois;
    for (int c = 0; c < 3; ++c) {
        double sum = k[c][0] * in[0] + k[c][1] * in[1] + k[c][2] * in[2] + k[c][3] * in[3] + k[c][4] * in[4] +
                     k[c][5] * in[5];
        sum = sum < 0 ? 0 : sum > 255 ? 255 : sum;
        expected = expected << 8 | static_cast<std::uint32_t>(sum + 0.5);
    }
    return expected;
}

// How far the nearest of the three unclamped double sums lies from a rounding edge (a
// half-integer).
double DistanceToRoundingEdge(std::uint32_t l, std::uint32_t r) {
    const double in[6] = {double(l >> 16 & 255), double(l >> 8 & 255), double(l & 255),
                          double(r >> 16 & 255), double(r >> 8 & 255), double(r & 255)};
    double nearest = 1;
    for (int c = 0; c < 3; ++c) {
        double sum = 0;
        for (int i = 0; i < 6; ++i)
            sum += kDubois[c][i] * in[i];
        nearest = std::min(nearest, std::abs(sum - std::floor(sum) - 0.5));
    }
    return nearest;
}

TEST(StereoConvert, GivesHalfTheWidthInTheDocumentedFormat) {
    const struct {
        int bits, width, outBits;
    } cases[] = {{8, 6, 24}, {16, 7, 16}, {24, 6, 24}, {24, 7, 24}, {32, 7, 32}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bits << " bits, width " << c.width);
        for (int mode : {0, 2, 3, 9, 12, 19}) {
            const DibHandle out = StereoConvert(Pair(c.bits, c.width, 3, 0, 0), mode, kPlain);
            ASSERT_TRUE(out);
            const BitmapInfoHeader* h = DibHeader(out);
            EXPECT_EQ(h->width, 3);
            EXPECT_EQ(h->height, 3);
            EXPECT_EQ(h->bitCount, c.outBits);
            const std::uint32_t stride = (3u * c.outBits + 31) / 32 * 4;
            EXPECT_EQ(h->sizeImage, stride * 3);
            EXPECT_EQ(out.Size(), 40 + stride * 3); // no colour table
        }
    }
}

TEST(StereoConvert, ComputesEveryModeFromTheTwoViews) {
    // L = (200, 100, 50): luma 124; R = (10, 20, 30): luma 18. Through the anaglyph colour matrix
    // L becomes (170, 110, 80) and R (13, 19, 25).
    constexpr std::uint32_t L = Rgb(200, 100, 50), R = Rgb(10, 20, 30);
    const struct {
        int mode;
        std::uint32_t expected;
    } cases[] = {
        {0, Rgb(124, 18, 0)},
        {1, Rgb(124, 0, 18)},
        {2, Rgb(200, 20, 30)},
        {5, Rgb(124, 18, 18)},
        {6, Rgb(200, 100, 30)},
        {7, Rgb(200, 10, 30)},
        {10, Rgb(170, 19, 25)},
        {11, Rgb(10, 100, 30)},
        {16, Rgb(170, 110, 25)},
        {19, L},
        {4, 0},
        {9, 0},
        {13, 0},
        {17, 0},
        {18, 0},
        {20, 0},
        {99, 0},
    };
    for (int bits : {8, 24, 32}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << bits << " bits, mode " << c.mode);
            const DibHandle out = StereoConvert(Pair(bits, 6, 2, L, R), c.mode, kPlain);
            ASSERT_TRUE(out);
            for (int y = 0; y < 2; ++y)
                for (int x = 0; x < 3; ++x)
                    EXPECT_EQ(GetPixel(out, x, y), c.expected);
        }
    }
}

std::string PassName(AnaglyphPass pass) {
    return pass == AnaglyphPass::kPlain ? "Plain" : pass == AnaglyphPass::kAvx2 ? "Avx2" : "Avx512";
}

// The least-squares tests run once for each pass (the plain pass, AVX2, AVX-512), each where the
// processor has it: StereoConvert takes only the widest, which would leave the others unchecked.
class LeastSquaresPass : public testing::TestWithParam<AnaglyphPass> {
  protected:
    void SetUp() override {
        if (!AnaglyphPassAvailable(GetParam()))
            GTEST_SKIP() << "this processor cannot run the pass";
    }
    DibHandle Convert(const DibHandle& pair, int mode, const FrameOptions& options = kPlain) const {
        return StereoConvertWith(GetParam(), pair, mode, options);
    }
};

INSTANTIATE_TEST_SUITE_P(StereoConvert, LeastSquaresPass,
                         testing::Values(AnaglyphPass::kPlain, AnaglyphPass::kAvx2, AnaglyphPass::kAvx512),
                         [](const testing::TestParamInfo<AnaglyphPass>& info) {
                             return PassName(info.param);
                         });

// StereoConvert itself takes the widest pass, which the pass tests check; one frame through it
// shows it converts at all.
TEST(StereoConvert, LeastSquaresTakesAPassThatGivesTheSameBytes) {
    DibHandle pair = DibCreate(2 * 37, 3, 24);
    std::uint32_t seed = 3;
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 2 * 37; ++x) {
            seed = seed * 1664525u + 1013904223u;
            SetPixel(pair, x, y, seed >> 8);
        }
    const DibHandle fastest = StereoConvert(pair, 12, kPlain);
    const DibHandle plain = StereoConvertWith(AnaglyphPass::kPlain, pair, 12, kPlain);
    ASSERT_TRUE(fastest);
    ASSERT_TRUE(plain);
    ASSERT_EQ(fastest.Size(), plain.Size());
    EXPECT_EQ(std::memcmp(fastest.Data(), plain.Data(), plain.Size()), 0);
}

TEST_P(LeastSquaresPass, ModesRoundHalfUpAndClamp) {
    constexpr std::uint32_t kWhite = Rgb(255, 255, 255), kGrey = Rgb(128, 128, 128);
    const struct {
        int mode;
        std::uint32_t left, right, expected;
    } cases[] = {
        {12, kWhite, kWhite, kWhite}, // each row of the matrix sums to 1
        {12, kGrey, kGrey, kGrey},
        {12, 0, 0, 0},
        {12, Rgb(0, 255, 0), 0, Rgb(128, 0, 0)}, // red 127.62 up, green -9.65 to 0
        {12, Rgb(255, 0, 0), 0, Rgb(116, 0, 0)},
        {12, 0, Rgb(0, 0, 255), Rgb(0, 0, 255)}, // blue 312.73 clamped to 255
        {15, Rgb(0, 255, 0), 0, Rgb(244, 0, 0)}, // green taken for red: 243.93
        {15, Rgb(255, 0, 0), 0, 0},              // the red channels are not used
    };
    for (int bits : {8, 24, 32}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << bits << " bits, mode " << c.mode << ", left " << std::hex
                                            << c.left << ", right " << c.right);
            const DibHandle out = Convert(Pair(bits, 4, 1, c.left, c.right), c.mode, kPlain);
            ASSERT_TRUE(out);
            EXPECT_EQ(GetPixel(out, 0, 0), c.expected);
            EXPECT_EQ(GetPixel(out, 1, 0), c.expected);
        }
    }
}

// The sums written out directly, as the coefficient table reads, against the conversion over a
// large set of random pairs.
TEST_P(LeastSquaresPass, MatchesTheDirectDoubleSums) {
    constexpr int kHalfWidth = 4096, kHeight = 16;
    DibHandle pair = DibCreate(2 * kHalfWidth, kHeight, 24);
    std::uint32_t seed = 7;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < 2 * kHalfWidth; ++x) {
            seed = seed * 1664525u + 1013904223u;
            SetPixel(pair, x, y, seed >> 8);
        }
    const DibHandle out = Convert(pair, 12, kPlain);
    ASSERT_TRUE(out);
    int mismatches = 0;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kHalfWidth; ++x)
            mismatches += GetPixel(out, x, y) !=
                          DirectDoubleSums(GetPixel(pair, x, y), GetPixel(pair, kHalfWidth + x, y));
    EXPECT_EQ(mismatches, 0);
}

// Pairs whose sums lie within 2.5e-4 of a rounding edge, gathered from many random ones: there
// the wide passes' single-precision sums (within 1e-4 of the exact ones) could round the other
// way, so they must hand them to double sums. Both pixel sizes, with the near pixels at every
// place of a group of eight or sixteen.
TEST_P(LeastSquaresPass, MatchesTheDirectDoubleSumsNearRoundingEdges) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> near;
    std::uint32_t seed = 11;
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    while (near.size() < 4000) {
        const std::uint32_t l = next(), r = next();
        if (DistanceToRoundingEdge(l, r) < 2.5e-4)
            near.emplace_back(l, r);
    }
    constexpr int kHalfWidth = 1000;
    const int height = static_cast<int>(near.size()) / kHalfWidth;
    for (int bits : {24, 32}) {
        SCOPED_TRACE(std::to_string(bits) + " bits");
        DibHandle pair = DibCreate(2 * kHalfWidth, height, bits);
        for (int i = 0; i < kHalfWidth * height; ++i) {
            SetPixel(pair, i % kHalfWidth, i / kHalfWidth, near[static_cast<std::size_t>(i)].first);
            SetPixel(pair, kHalfWidth + i % kHalfWidth, i / kHalfWidth,
                     near[static_cast<std::size_t>(i)].second);
        }
        const DibHandle out = Convert(pair, 12, kPlain);
        ASSERT_TRUE(out);
        int mismatches = 0;
        for (int i = 0; i < kHalfWidth * height; ++i)
            mismatches += GetPixel(out, i % kHalfWidth, i / kHalfWidth) !=
                          DirectDoubleSums(near[static_cast<std::size_t>(i)].first,
                                           near[static_cast<std::size_t>(i)].second);
        EXPECT_EQ(mismatches, 0);
    }
}

// Pairs whose double sums lie within 1e-13 of a rounding edge (found by search): a product and
// an addition fused into one rounding, as a compiler may do to code it is left to contract,
// puts these on the other side of the edge. Each pair at every place of a group of eight or
// sixteen, and of the sixteen-pixel pass's shorter group at the row's end.
TEST_P(LeastSquaresPass, KeepsDoubleSumsThatTouchARoundingEdge) {
    const std::pair<std::uint32_t, std::uint32_t> edges[] = {
        {0x421019, 0x7C87AD}, {0x33C226, 0xF462CC}, {0xBE2847, 0xF26B7F}, {0x92465D, 0xDA1E39},
        {0x897DBE, 0xE840AD}, {0x0D6BCD, 0xF6A2E6}, {0xCEA2B6, 0x5764F6}, {0x99832F, 0xE6CC4B},
        {0xF4685A, 0x183A6F}, {0x98A3E4, 0x93C03E},
    };
    constexpr int kHalfWidth = 24;
    for (int bits : {24, 32})
        for (const auto& [l, r] : edges) {
            SCOPED_TRACE(testing::Message() << bits << " bits, " << std::hex << l << " and " << r);
            DibHandle pair = DibCreate(2 * kHalfWidth, 1, bits);
            for (int x = 0; x < kHalfWidth; ++x) {
                SetPixel(pair, x, 0, l);
                SetPixel(pair, kHalfWidth + x, 0, r);
            }
            const DibHandle out = Convert(pair, 12, kPlain);
            ASSERT_TRUE(out);
            for (int x = 0; x < kHalfWidth; ++x)
                EXPECT_EQ(GetPixel(out, x, 0), DirectDoubleSums(l, r)) << "at " << std::dec << x;
        }
}

// The same sums for both least-squares modes, 24- and 32-bit pixels, both halves' orders, and
// widths whose rows end in many positions of a group of eight or sixteen (the AVX2 pass leaves
// the rest of each row to the pixel loop, the AVX-512 pass converts it with masked loads and
// stores, which must neither drop nor spill a pixel). The random pixels put some sums within a
// hair of a rounding edge, where the wide passes fall back to double sums.
TEST_P(LeastSquaresPass, MatchesTheDirectDoubleSumsInEveryLayout) {
    constexpr int kHeight = 9;
    for (int bits : {24, 32})
        for (int mode : {12, 15})
            for (const FrameOptions* options : {&kPlain, &kCrossed})
                for (int halfWidth : {1, 7, 8, 9, 10, 11, 15, 16, 17, 18, 31, 33, 1000, 1003}) {
                    SCOPED_TRACE(std::to_string(bits) + " bits, mode " + std::to_string(mode) +
                                 (options == &kCrossed ? ", crossed" : "") + ", half width " +
                                 std::to_string(halfWidth));
                    // An odd total width: the last column belongs to neither view.
                    DibHandle pair = DibCreate(2 * halfWidth + 1, kHeight, bits);
                    std::uint32_t seed = static_cast<std::uint32_t>(halfWidth * 131 + bits + mode);
                    for (int y = 0; y < kHeight; ++y)
                        for (int x = 0; x < 2 * halfWidth + 1; ++x) {
                            seed = seed * 1664525u + 1013904223u;
                            SetPixel(pair, x, y, seed);
                        }
                    const DibHandle out = Convert(pair, mode, *options);
                    ASSERT_TRUE(out);
                    int mismatches = 0;
                    for (int y = 0; y < kHeight; ++y)
                        for (int x = 0; x < halfWidth; ++x) {
                            const bool crossed = options == &kCrossed;
                            const std::uint32_t l = GetPixel(pair, crossed ? halfWidth + x : x, y);
                            const std::uint32_t r = GetPixel(pair, crossed ? x : halfWidth + x, y);
                            // The fourth byte of 32-bit output is 0.
                            mismatches += GetPixel(out, x, y) != DirectDoubleSums(l, r, mode == 15);
                        }
                    EXPECT_EQ(mismatches, 0);
                }
}

// The wide passes convert their single-precision sums to integers in the processor's rounding
// mode; under any other mode than the nearest, a sum that lands on another integer must count as
// unclear and go to the double sums, so the bytes stay those of the nearest mode.
TEST_P(LeastSquaresPass, GivesTheSameBytesInEveryRoundingMode) {
    constexpr int kHalfWidth = 1003, kHeight = 4;
    DibHandle pair = DibCreate(2 * kHalfWidth, kHeight, 24);
    std::uint32_t seed = 17;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < 2 * kHalfWidth; ++x) {
            seed = seed * 1664525u + 1013904223u;
            SetPixel(pair, x, y, seed >> 8);
        }
    const DibHandle expected = Convert(pair, 12);
    ASSERT_TRUE(expected);
    for (int mode : {FE_DOWNWARD, FE_UPWARD, FE_TOWARDZERO}) {
        SCOPED_TRACE(testing::Message() << "rounding mode " << mode);
        ASSERT_EQ(std::fesetround(mode), 0);
        const DibHandle out = Convert(pair, 12);
        std::fesetround(FE_TONEAREST);
        ASSERT_TRUE(out);
        int mismatches = 0;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kHalfWidth; ++x)
                mismatches += GetPixel(out, x, y) != GetPixel(expected, x, y);
        EXPECT_EQ(mismatches, 0);
    }
}

// The row kernel itself at every short length: each view's pixels end just before a page the
// process may not touch, so a load past the row faults, and the output row is followed by guard
// bytes that must stay as they were. The pixels it converts are those of the direct double sums.
TEST_P(LeastSquaresPass, RowStartStaysInsideTheRow) {
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    void* mapped = mmap(nullptr, 4 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mapped, MAP_FAILED);
    const std::unique_ptr<void, std::function<void(void*)>> unmap(mapped,
                                                                  [&](void* p) { munmap(p, 4 * page); });
    auto* base = static_cast<std::uint8_t*>(mapped);
    ASSERT_EQ(mprotect(base + page, page, PROT_NONE), 0);
    ASSERT_EQ(mprotect(base + 3 * page, page, PROT_NONE), 0);
    std::uint32_t seed = 5;
    for (std::size_t i = 0; i < page; ++i) {
        seed = seed * 1664525u + 1013904223u;
        base[i] = static_cast<std::uint8_t>(seed >> 24);
        base[2 * page + i] = static_cast<std::uint8_t>(seed >> 16);
    }
    constexpr std::uint8_t kGuard = 0xA5;
    for (int bytes : {3, 4})
        for (bool greenForRed : {false, true})
            for (int count = 1; count <= 40; ++count) {
                SCOPED_TRACE(testing::Message() << bytes << " bytes, green for red " << greenForRed << ", "
                                                << count << " pixels");
                const std::size_t rowBytes = static_cast<std::size_t>(count) * bytes;
                const std::uint8_t* left = base + page - rowBytes;
                const std::uint8_t* right = base + 3 * page - rowBytes;
                std::vector<std::uint8_t> out(rowBytes + 64, kGuard);
                const int done =
                    LeastSquaresRowStart(left, right, out.data(), count, bytes, greenForRed, GetParam());
                ASSERT_GE(done, 0);
                ASSERT_LE(done, count);
                if (GetParam() == AnaglyphPass::kAvx512) {
                    EXPECT_EQ(done, count); // the row's end by masked loads and stores
                }
                for (int x = 0; x < done; ++x) {
                    const std::uint8_t* l = left + x * bytes;
                    const std::uint8_t* r = right + x * bytes;
                    const std::uint32_t want =
                        DirectDoubleSums(Rgb(l[2], l[1], l[0]), Rgb(r[2], r[1], r[0]), greenForRed);
                    const std::uint8_t* o = &out[static_cast<std::size_t>(x) * bytes];
                    EXPECT_EQ(Rgb(o[2], o[1], o[0]), want) << "at " << x;
                    if (bytes == 4) {
                        EXPECT_EQ(o[3], 0) << "at " << x;
                    }
                }
                EXPECT_EQ(std::count(out.begin() + static_cast<std::ptrdiff_t>(rowBytes), out.end(), kGuard),
                          64);
            }
}

TEST(StereoConvert, TakesTheHalvesCrosswiseWhenTransposed) {
    constexpr std::uint32_t kRed = Rgb(255, 0, 0), kCyan = Rgb(0, 255, 255);
    for (int bits : {8, 24, 32}) {
        SCOPED_TRACE(bits);
        EXPECT_EQ(ColorAt(StereoConvert(Pair(bits, 4, 1, kRed, kCyan), 2, kPlain), 0, 0), Rgb(255, 255, 255));
        EXPECT_EQ(ColorAt(StereoConvert(Pair(bits, 4, 1, kRed, kCyan), 2, kCrossed), 0, 0), 0u);
        // Left view only: always the left half of the input.
        EXPECT_EQ(ColorAt(StereoConvert(Pair(bits, 4, 1, kRed, kCyan), 19, kCrossed), 0, 0), kRed);
    }
}

// Interlaces: a whole pixel of one view or the other, by row or by column. Rows count from the
// first stored row, which is the bottom of the picture.
TEST(StereoConvert, InterlacesWholePixels) {
    constexpr std::uint32_t L = 0x11000000 | Rgb(200, 100, 50), R = 0x22000000 | Rgb(10, 20, 30);
    for (int bits : {24, 32}) {
        SCOPED_TRACE(bits);
        const std::uint32_t mask = bits == 32 ? 0xFFFFFFFF : 0xFFFFFF;
        const DibHandle rows = StereoConvert(PairPicture(8, 4, bits, L, R), 3, kPlain);
        const DibHandle columns = StereoConvert(PairPicture(8, 4, bits, L, R), 8, kPlain);
        const DibHandle alternate = StereoConvert(PairPicture(8, 4, bits, L, R), 14, kPlain);
        for (int x = 0; x < 4; ++x) {
            EXPECT_EQ(GetPixel(rows, x, 3), L & mask); // bottom row from the left view
            EXPECT_EQ(GetPixel(rows, x, 2), R & mask);
            EXPECT_EQ(GetPixel(columns, x, 0), (x % 2 == 0 ? L : R) & mask);
            EXPECT_EQ(GetPixel(alternate, x, 0), x % 2 == 0 ? Rgb(200, 20, 50) : Rgb(10, 100, 30));
        }
        // A computed 32-bit pixel has a fourth byte of 0, whatever the source holds.
        EXPECT_EQ(GetPixel(StereoConvert(PairPicture(8, 1, bits, L, R), 2, kPlain), 0, 0), Rgb(200, 20, 30));
    }
}

TEST(StereoConvert, Reads16BitFields) {
    // Left: red field 31 (and bit 15 set); right: green and blue fields 31.
    const DibHandle pair = PairPicture(4, 2, 16, 0xFC00, 0x03FF);
    EXPECT_EQ(GetPixel(StereoConvert(pair, 2, kPlain), 0, 0), 0x7FFFu);
    EXPECT_EQ(GetPixel(StereoConvert(pair, 10, kPlain), 0, 0), 0x7FFFu); // no colour matrix at 16 bits
    EXPECT_EQ(GetPixel(StereoConvert(pair, 16, kPlain), 0, 0), 0x7C1Fu); // as amber-blue: L.r, L.g, R.b
    EXPECT_EQ(GetPixel(StereoConvert(pair, 3, kPlain), 0, 1), 0xFC00u);  // whole words copied
    // Column-alternating is computed at 16 bits too: even columns L.r, R.g, L.b.
    const DibHandle alternate = StereoConvert(pair, 14, kPlain);
    EXPECT_EQ(GetPixel(alternate, 0, 0), 0x7FE0u);
    EXPECT_EQ(GetPixel(alternate, 1, 0), 0x001Fu);
    // Luma of white at 16 bits: 248, stored as 31.
    EXPECT_EQ(GetPixel(StereoConvert(PairPicture(4, 1, 16, 0x7FFF, 0x7FFF), 0, kPlain), 0, 0), 0x7FE0u);
}

// Hands out the rows of a 24-bit picture top row first, counting them, and fails after
// `failAfter` rows when that is not -1.
class RowsOf final : public PictureRowSupplier {
  public:
    explicit RowsOf(const DibHandle& picture, int failAfter = -1)
        : picture_(picture), failAfter_(failAfter) {}
    bool NextRow(std::uint8_t* bgr) override {
        if (given_ == failAfter_)
            return false;
        const BitmapInfoHeader* h = DibHeader(picture_);
        std::memcpy(bgr, PixelRow(const_cast<DibHandle&>(picture_), given_),
                    static_cast<std::size_t>(h->width) * 3);
        ++given_;
        return true;
    }
    int given() const { return given_; }

  private:
    const DibHandle& picture_;
    int failAfter_;
    int given_ = 0;
};

// Converting the rows as they come makes the picture a conversion of the whole makes, in every
// mode (the row interlace takes its view by the row's place in the picture, so odd and even
// heights differ), both halves' orders, and odd widths, whose last column belongs to neither view.
TEST(StereoConvertRows, MakesThePictureOfTheWholeConversion) {
    for (int width : {2, 19, 64})
        for (int height : {1, 4, 5}) {
            DibHandle pair = DibCreate(width, height, 24);
            std::uint32_t seed = static_cast<std::uint32_t>(width * 7 + height);
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x) {
                    seed = seed * 1664525u + 1013904223u;
                    SetPixel(pair, x, y, seed >> 8);
                }
            for (int mode : {0, 1, 2, 3, 5, 6, 7, 8, 9, 10, 11, 12, 14, 15, 16, 19})
                for (const FrameOptions* options : {&kPlain, &kCrossed}) {
                    SCOPED_TRACE(testing::Message() << width << " x " << height << ", mode " << mode
                                                    << (options == &kCrossed ? ", crossed" : ""));
                    const DibHandle whole = StereoConvert(pair, mode, *options);
                    RowsOf rows(pair);
                    const DibHandle converted = StereoConvertRows(rows, width, height, mode, *options);
                    ASSERT_TRUE(whole);
                    ASSERT_TRUE(converted);
                    EXPECT_EQ(rows.given(), height);
                    ASSERT_EQ(converted.Size(), whole.Size());
                    EXPECT_EQ(std::memcmp(converted.Data(), whole.Data(), whole.Size()), 0);
                }
        }
}

TEST(StereoConvertRows, IsNullWhenARowIsMissingOrThePictureTooNarrow) {
    const DibHandle pair = PairPicture(8, 4, 24, Rgb(200, 10, 20), Rgb(5, 150, 250));
    RowsOf failing(pair, 2);
    EXPECT_FALSE(StereoConvertRows(failing, 8, 4, 12, kPlain));
    EXPECT_EQ(failing.given(), 2);
    // A picture one pixel wide is not converted, and none of its rows is asked for.
    const DibHandle narrow = UniformPicture(1, 4, 24, Rgb(1, 2, 3));
    RowsOf untouched(narrow);
    EXPECT_FALSE(StereoConvertRows(untouched, 1, 4, 12, kPlain));
    EXPECT_EQ(untouched.given(), 0);
}

TEST(StereoConvert, RefusesWhatItCannotRead) {
    EXPECT_FALSE(StereoConvert(DibHandle{}, 2, kPlain));
    EXPECT_FALSE(StereoConvert(DibCreate(8, 2, 4), 2, kPlain));
    EXPECT_FALSE(StereoConvert(DibCreate(8, 2, 32, 3), 2, kPlain)); // bit-field pixels
    EXPECT_FALSE(StereoConvert(DibCreate(1, 2, 24), 2, kPlain));
}

} // namespace

void PrintTo(AnaglyphPass pass, std::ostream* os) {
    *os << PassName(pass);
}
