#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <jpeglib.h>
// These two need jpeglib.h first.
#include <jerror.h>
#include <jpegint.h>

#include "avibuild/BgrToYuv420.h"

namespace {

// A picture as R G B triples, top row first.
struct Picture {
    const char* name;
    int width, height;
    std::vector<std::array<int, 3>> rgb;
    const std::array<int, 3>& At(int x, int y) const {
        return rgb[std::size_t(y) * std::size_t(width) + std::size_t(x)];
    }
};

template <typename Draw> Picture Drawn(const char* name, int width, int height, Draw draw) {
    Picture p{name, width, height, {}};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            p.rgb.push_back(draw(x, y));
    return p;
}

Picture Noise(const char* name, int width, int height, unsigned seed) {
    std::mt19937 random(seed);
    return Drawn(name, width, height, [&](int, int) {
        return std::array<int, 3>{int(random() % 256), int(random() % 256), int(random() % 256)};
    });
}

// Grey pixels of random lightness: R = G = B.
Picture GreyNoise(int width, int height) {
    std::mt19937 random(11);
    return Drawn("grey noise", width, height, [&](int, int) {
        const int v = int(random() % 256);
        return std::array<int, 3>{v, v, v};
    });
}

// The fixtures of the conversion: noise at widths the 16-pixel steps do not divide; a one-pixel
// red line down an odd column and a green one across an odd row, on grey; colour edges off the
// 2 x 2 grid (blue | yellow at an odd column, magenta over them at an odd row); pure blue, red,
// yellow and cyan, the colours at the ends of the chroma range; and the smallest picture.
std::vector<Picture> Fixtures() {
    return {
        Noise("noise", 70, 6, 1),
        Noise("narrow noise", 6, 4, 2),
        Drawn("colour lines", 38, 10,
              [](int x, int y) {
                  if (x == 17)
                      return std::array<int, 3>{230, 20, 30};
                  return y == 5 ? std::array<int, 3>{10, 200, 40} : std::array<int, 3>{120, 120, 120};
              }),
        Drawn("edges", 48, 8,
              [](int x, int y) {
                  if (y < 3)
                      return std::array<int, 3>{200, 30, 190};
                  return x < 13 ? std::array<int, 3>{20, 40, 220} : std::array<int, 3>{240, 230, 10};
              }),
        Drawn("saturated", 34, 4,
              [](int x, int y) {
                  const std::array<int, 3> colours[4] = {
                      {0, 0, 255}, {255, 0, 0}, {255, 255, 0}, {0, 255, 255}};
                  return colours[(x / 9 + y / 2 * 2) % 4];
              }),
        Noise("smallest", 2, 2, 3),
    };
}

// The picture stored as a DIB stores it: B G R or B G R X (junk in X), each row followed by 4
// junk bytes, top-down or bottom-up. The block ends where the last row in memory does, so a
// read past it shows under the sanitizers.
struct Stored {
    std::vector<std::uint8_t> bytes;
    BgrRows rows;
};

Stored Store(const Picture& p, int bytesPerPixel, bool bottomUp) {
    const int stride = p.width * bytesPerPixel + 4;
    Stored s;
    s.bytes.assign(std::size_t(stride) * std::size_t(p.height - 1) + std::size_t(p.width * bytesPerPixel),
                   0xA5);
    for (int y = 0; y < p.height; ++y) {
        const int row = bottomUp ? p.height - 1 - y : y;
        for (int x = 0; x < p.width; ++x) {
            std::uint8_t* px =
                s.bytes.data() + std::size_t(row) * std::size_t(stride) + std::size_t(x * bytesPerPixel);
            px[0] = std::uint8_t(p.At(x, y)[2]);
            px[1] = std::uint8_t(p.At(x, y)[1]);
            px[2] = std::uint8_t(p.At(x, y)[0]);
            if (bytesPerPixel == 4)
                px[3] = std::uint8_t(x * 37 + y);
        }
    }
    const std::uint8_t* top =
        s.bytes.data() + (bottomUp ? std::size_t(stride) * std::size_t(p.height - 1) : 0);
    s.rows = BgrRows{top, bottomUp ? -stride : stride, bytesPerPixel, p.width, p.height};
    return s;
}

// The planes, each row followed by 3 bytes that must stay untouched.
constexpr std::uint8_t kUntouched = 0x5A;
struct Planes {
    int width, height;
    std::vector<std::uint8_t> y, cb, cr;
    int YStride() const { return width + 3; }
    int CStride() const { return width / 2 + 3; }
    std::uint8_t Y(int x, int r) const { return y[std::size_t(r * YStride() + x)]; }
    std::uint8_t Cb(int x, int r) const { return cb[std::size_t(r * CStride() + x)]; }
    std::uint8_t Cr(int x, int r) const { return cr[std::size_t(r * CStride() + x)]; }
};

Planes NewPlanes(int width, int height) {
    Planes p{width, height, {}, {}, {}};
    p.y.assign(std::size_t(p.YStride() * height), kUntouched);
    p.cb.assign(std::size_t(p.CStride() * height / 2), kUntouched);
    p.cr = p.cb;
    return p;
}

Planes Convert(const BgrRows& rows, Yuv420Kernel kernel) {
    Planes p = NewPlanes(rows.width, rows.height);
    std::uint8_t* const planes[3] = {p.y.data(), p.cb.data(), p.cr.data()};
    const int lineSizes[3] = {p.YStride(), p.CStride(), p.CStride()};
    EXPECT_TRUE(BgrToYuvj420(rows.top, rows.stride, rows.bytesPerPixel, rows.width, rows.height, planes,
                             lineSizes, kernel));
    return p;
}

// The luma formula, as the JPEG library computes it.
int ReferenceLuma(const std::array<int, 3>& c) {
    return (19595 * c[0] + 38470 * c[1] + 7471 * c[2] + 32768) >> 16;
}

// Cb (which 1) or Cr (which 2) of block (bx, by) in double precision: the mean of its four
// pixels' full-range chroma.
double ReferenceChroma(const Picture& p, int which, int bx, int by) {
    double sum = 0;
    for (int j = 0; j < 2; ++j)
        for (int i = 0; i < 2; ++i) {
            const auto& c = p.At(2 * bx + i, 2 * by + j);
            sum += which == 1 ? 128 - 0.168736 * c[0] - 0.331264 * c[1] + 0.5 * c[2]
                              : 128 + 0.5 * c[0] - 0.418688 * c[1] - 0.081312 * c[2];
        }
    return std::clamp(sum / 4, 0.0, 255.0);
}

struct Layout {
    int bytesPerPixel;
    bool bottomUp;
    Yuv420Kernel kernel;
};

std::vector<Layout> Layouts() {
    std::vector<Layout> all;
    for (int bytes : {3, 4})
        for (bool bottomUp : {false, true})
            for (Yuv420Kernel kernel : {Yuv420Kernel::Plain, Yuv420Kernel::Fastest})
                all.push_back({bytes, bottomUp, kernel});
    return all;
}

std::string Describe(const Layout& l) {
    return std::to_string(l.bytesPerPixel) + " bytes a pixel, " + (l.bottomUp ? "bottom-up" : "top-down") +
           ", " + (l.kernel == Yuv420Kernel::Plain ? "plain" : "fastest");
}

// Luma to the bit; chroma rounded once from the exact mean (within half a step and the 1/65536
// of the fixed-point weights); nothing written beyond the rows.
TEST(BgrToYuvj420, MatchesTheReferenceConversion) {
    for (const Picture& p : Fixtures())
        for (const Layout& layout : Layouts()) {
            SCOPED_TRACE(std::string(p.name) + ", " + Describe(layout));
            const Stored stored = Store(p, layout.bytesPerPixel, layout.bottomUp);
            const Planes planes = Convert(stored.rows, layout.kernel);
            for (int y = 0; y < p.height; ++y) {
                for (int x = 0; x < p.width; ++x)
                    ASSERT_EQ(planes.Y(x, y), ReferenceLuma(p.At(x, y))) << "luma " << x << ", " << y;
                ASSERT_EQ(planes.Y(p.width, y), kUntouched) << "row " << y;
            }
            for (int by = 0; by < p.height / 2; ++by) {
                for (int bx = 0; bx < p.width / 2; ++bx) {
                    ASSERT_NEAR(planes.Cb(bx, by), ReferenceChroma(p, 1, bx, by), 0.51)
                        << "Cb " << bx << ", " << by;
                    ASSERT_NEAR(planes.Cr(bx, by), ReferenceChroma(p, 2, bx, by), 0.51)
                        << "Cr " << bx << ", " << by;
                }
                ASSERT_EQ(planes.Cb(p.width / 2, by), kUntouched) << "row " << by;
                ASSERT_EQ(planes.Cr(p.width / 2, by), kUntouched) << "row " << by;
            }
        }
}

TEST(BgrToYuvj420, GreyGivesExactly128) {
    const Picture grey = GreyNoise(50, 6);
    for (const Layout& layout : Layouts()) {
        SCOPED_TRACE(Describe(layout));
        const Planes planes = Convert(Store(grey, layout.bytesPerPixel, layout.bottomUp).rows, layout.kernel);
        for (int by = 0; by < grey.height / 2; ++by)
            for (int bx = 0; bx < grey.width / 2; ++bx) {
                ASSERT_EQ(planes.Cb(bx, by), 128) << bx << ", " << by;
                ASSERT_EQ(planes.Cr(bx, by), 128) << bx << ", " << by;
            }
    }
}

// The rows the JPEG library's own colour conversion hands to its downsampler: full-size Y
// rows, two at a time for 4:2:0.
struct LibraryLuma {
    void (*downsample)(j_compress_ptr, JSAMPIMAGE, JDIMENSION, JSAMPIMAGE, JDIMENSION) = nullptr;
    std::vector<std::uint8_t> y;
};

void RecordLuma(j_compress_ptr cinfo, JSAMPIMAGE input, JDIMENSION inRow, JSAMPIMAGE output,
                JDIMENSION outGroup) {
    auto* luma = static_cast<LibraryLuma*>(cinfo->client_data);
    for (int r = 0; r < cinfo->max_v_samp_factor; ++r)
        luma->y.insert(luma->y.end(), input[0][inRow + JDIMENSION(r)],
                       input[0][inRow + JDIMENSION(r)] + cinfo->image_width);
    luma->downsample(cinfo, input, inRow, output, outGroup);
}

std::vector<std::uint8_t> LumaOfTheLibrary(const BgrRows& rows) {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr errors;
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = JDIMENSION(rows.width);
    cinfo.image_height = JDIMENSION(rows.height);
    cinfo.input_components = rows.bytesPerPixel;
    cinfo.in_color_space = rows.bytesPerPixel == 4 ? JCS_EXT_BGRX : JCS_EXT_BGR;
    jpeg_set_defaults(&cinfo);
    LibraryLuma luma;
    cinfo.client_data = &luma;
    jpeg_start_compress(&cinfo, TRUE);
    luma.downsample = cinfo.downsample->downsample;
    cinfo.downsample->downsample = RecordLuma;
    for (int y = 0; y < rows.height; ++y) {
        JSAMPROW row = const_cast<JSAMPROW>(rows.top + rows.stride * y);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::free(buffer);
    luma.y.resize(std::size_t(rows.width) * std::size_t(rows.height));
    return luma.y;
}

TEST(BgrToYuvj420, LumaIsTheJpegLibrarysOwn) {
    const Picture noise = Noise("noise", 70, 6, 7);
    for (const Layout& layout : Layouts()) {
        SCOPED_TRACE(Describe(layout));
        const Stored stored = Store(noise, layout.bytesPerPixel, layout.bottomUp);
        const std::vector<std::uint8_t> library = LumaOfTheLibrary(stored.rows);
        const Planes planes = Convert(stored.rows, layout.kernel);
        for (int y = 0; y < noise.height; ++y)
            for (int x = 0; x < noise.width; ++x)
                ASSERT_EQ(planes.Y(x, y), library[std::size_t(y * noise.width + x)]) << x << ", " << y;
    }
}

// A picture converted in bands, as the Motion JPEG encoder converts it, gives the planes of the
// whole conversion, whatever the band height; and a converter that goes on to another picture
// in the same memory (the next frame), even after a first band alone, converts that one: it
// keeps nothing of the one before.
TEST(BgrToYuv420Converter, BandsGiveTheWholePicturesPlanes) {
    const Picture first = Noise("first", 36, 22, 5), second = Noise("second", 36, 22, 6);
    for (Yuv420Kernel kernel : {Yuv420Kernel::Plain, Yuv420Kernel::Fastest})
        for (int band : {1, 3, 8}) {
            SCOPED_TRACE("band of " + std::to_string(band) + " chroma rows, " +
                         (kernel == Yuv420Kernel::Plain ? "plain" : "fastest"));
            Stored stored = Store(first, 4, true);
            BgrToYuv420Converter converter(36, 4, kernel);
            struct Frame {
                const Picture* picture;
                bool whole;
            };
            for (const Frame frame : {Frame{&first, false}, Frame{&second, true}, Frame{&first, true}}) {
                const Picture* p = frame.picture;
                const Stored next = Store(*p, 4, true);
                std::copy(next.bytes.begin(), next.bytes.end(),
                          stored.bytes.begin()); // same block, new pixels
                const Planes whole = Convert(stored.rows, Yuv420Kernel::Plain);
                Planes banded = NewPlanes(36, 22);
                for (int j = 0; j < (frame.whole ? 11 : 1); j += band) {
                    const int rows = std::min(band, 11 - j);
                    converter.ConvertRows(stored.rows, j, rows, banded.y.data() + 2 * j * banded.YStride(),
                                          banded.YStride(), banded.cb.data() + j * banded.CStride(),
                                          banded.cr.data() + j * banded.CStride(), banded.CStride());
                }
                if (!frame.whole)
                    continue;
                EXPECT_EQ(banded.y, whole.y) << p->name;
                EXPECT_EQ(banded.cb, whole.cb) << p->name;
                EXPECT_EQ(banded.cr, whole.cr) << p->name;
            }
        }
}

TEST(BgrToYuvj420, RefusesOddSizesAndOtherPixelSizes) {
    std::vector<std::uint8_t> pixels(64, 0);
    std::uint8_t plane[64] = {};
    std::uint8_t* const planes[3] = {plane, plane, plane};
    const int lineSizes[3] = {8, 4, 4};
    struct Refused {
        int width, height, bytes;
    };
    for (const Refused r : {Refused{3, 2, 4}, Refused{2, 3, 4}, Refused{0, 2, 4}, Refused{2, 2, 2}}) {
        SCOPED_TRACE(testing::Message() << r.width << " x " << r.height << ", " << r.bytes << " bytes");
        EXPECT_FALSE(BgrToYuvj420(pixels.data(), 16, r.bytes, r.width, r.height, planes, lineSizes));
    }
}

} // namespace
