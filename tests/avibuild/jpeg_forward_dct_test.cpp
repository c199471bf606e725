// The Motion JPEG encoder's DCT and quantisation against the DCT computed in double precision
// under the encoder's rounding rule, both as the function gives them and as libjpeg reads them
// back from the frames the encoder writes.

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

// Each plane is 32 x 16 samples: two rows of four blocks.
std::vector<PlaneCase> PlaneCases() {
    return {
        {"noise", Noise(32, 16, 7)},
        {"flat grey", MakePlane(32, 16, [](int, int) { return 128; })},
        {"flat dark", MakePlane(32, 16, [](int, int) { return 37; })},
        {"checkerboard of black and white",
         MakePlane(32, 16, [](int x, int y) { return (x + y) % 2 ? 255 : 0; })},
        {"steep gradient", MakePlane(32, 16, [](int x, int y) { return std::min(255, x * 9 + y); })},
        {"one white sample", MakePlane(32, 16, [](int x, int y) { return x == 13 && y == 10 ? 255 : 0; })},
        {"stripes three samples apart", MakePlane(32, 16, [](int x, int) { return x % 3 == 0 ? 200 : 60; })},
    };
}

TEST(JpegForwardDct, EveryPassGivesTheExactDctUnderTheRoundingRule) {
    for (const PlaneCase& c : PlaneCases()) {
        for (const int quantiser : {2, 3, 10, 31}) {
            SCOPED_TRACE(std::string(c.name) + ", quantiser " + std::to_string(quantiser));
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
                    std::vector<std::int16_t> fastest(std::size_t(count) * 64), plain(fastest.size());
                    JpegForwardDctQuantize(rows, std::size_t(first) * 8, std::size_t(count), multipliers,
                                           reinterpret_cast<std::int16_t(*)[64]>(fastest.data()),
                                           JpegDctPass::Fastest);
                    JpegForwardDctQuantize(rows, std::size_t(first) * 8, std::size_t(count), multipliers,
                                           reinterpret_cast<std::int16_t(*)[64]>(plain.data()),
                                           JpegDctPass::Plain);
                    EXPECT_EQ(fastest, plain) << "row " << top << ", from block " << first;
                    for (int b = 0; b < count; ++b) {
                        double exact[64];
                        ExactDct(c.plane, (first + b) * 8, top, exact);
                        for (int i = 0; i < 64; ++i) {
                            ++total;
                            const Expected e = Rule(exact[i], steps[i], i == 0);
                            if (e.nearEdge)
                                continue;
                            ++compared;
                            EXPECT_EQ(plain[std::size_t(b) * 64 + i], e.value)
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

// The whole encoder: a frame of planes goes in, libjpeg reads the frame's coefficients back, and
// every one is the rule's for the exact DCT of the plane given. The library's own DCT, rounding to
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

        jpeg_decompress_struct in;
        jpeg_error_mgr errors;
        in.err = jpeg_std_error(&errors);
        jpeg_create_decompress(&in);
        jpeg_mem_src(&in, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
        ASSERT_EQ(jpeg_read_header(&in, TRUE), JPEG_HEADER_OK);
        jvirt_barray_ptr* coefficients = jpeg_read_coefficients(&in);
        ASSERT_EQ(in.num_components, 3);
        int compared = 0;
        for (int c = 0; c < 3; ++c) {
            const jpeg_component_info& component = in.comp_info[c];
            for (int by = 0; by < planes[c].height / 8; ++by) {
                JBLOCKARRAY row = (*in.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&in),
                                                                coefficients[c], JDIMENSION(by), 1, FALSE);
                for (int bx = 0; bx < planes[c].width / 8; ++bx) {
                    double exact[64];
                    ExactDct(planes[c], bx * 8, by * 8, exact);
                    for (int i = 0; i < 64; ++i) {
                        const Expected e = Rule(exact[i], steps[i], i == 0);
                        if (e.nearEdge)
                            continue;
                        ++compared;
                        EXPECT_EQ(row[0][bx][i], e.value)
                            << "component " << c << ", block " << bx << "," << by << ", coefficient " << i;
                    }
                }
            }
            EXPECT_EQ(component.quant_tbl_no, 0);
        }
        jpeg_finish_decompress(&in);
        jpeg_destroy_decompress(&in);
        EXPECT_GT(compared, (24 + 2 * 6) * 64 * 9 / 10);
    }
}

} // namespace
