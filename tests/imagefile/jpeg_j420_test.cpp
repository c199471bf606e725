// JPEG pictures read into frames of Y Cb Cr planes: which pictures come that way, and that the
// planes are the picture the B G R path makes. The pictures are written by Pillow, an encoder
// nobody here wrote.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "PictureTestSupport.h"
#include "image/J420Frame.h"
#include "image/Resample.h"
#include "imagefile/JpegFile.h"

namespace {

using pictest::TempDir;

// Writes `name` with Pillow: a smooth, asymmetric colour picture (two gradients and a disc off
// centre) saved by `save`, a Python expression over `img` and `path`.
bool PillowJpeg(const std::string& path, int width, int height, const std::string& save) {
    const std::string script = path + ".py";
    std::ofstream out(script);
    out << "from PIL import Image, ImageDraw\n"
           "w, h = "
        << width << ", " << height
        << "\n"
           "img = Image.new('RGB', (w, h))\n"
           "img.putdata([(40 + 180 * x // w, 30 + 200 * y // h, 200 - 150 * (x + y) // (w + h))\n"
           "             for y in range(h) for x in range(w)])\n"
           "ImageDraw.Draw(img).ellipse((w // 5, h // 4, w // 5 + w // 3, h // 4 + h // 3), fill=(220, 60, "
           "50))\n"
           "path = '"
        << path << "'\n"
        << save << "\n";
    out.close();
    return std::system(("/usr/bin/python3 " + script).c_str()) == 0;
}

// A frame's JFIF planes, computed here from the definition: Y at full size, Cb and Cr each the
// average of their two by two pixels.
struct Planes {
    std::vector<std::uint8_t> y, cb, cr;
};
Planes PlanesOfBgr(const DibHandle& bgr) {
    const int w = DibHeader(bgr)->width, h = DibHeader(bgr)->height;
    const std::vector<std::uint8_t> rgb = pictest::DibRgb(bgr);
    Planes out;
    out.y.resize(static_cast<std::size_t>(w) * h);
    std::vector<double> cb(out.y.size()), cr(out.y.size());
    for (int i = 0; i < w * h; ++i) {
        const double r = rgb[3 * i], g = rgb[3 * i + 1], b = rgb[3 * i + 2];
        out.y[i] = static_cast<std::uint8_t>(std::lround(0.299 * r + 0.587 * g + 0.114 * b));
        cb[i] = 128 - 0.168736 * r - 0.331264 * g + 0.5 * b;
        cr[i] = 128 + 0.5 * r - 0.418688 * g - 0.081312 * b;
    }
    for (int y = 0; y < h / 2; ++y)
        for (int x = 0; x < w / 2; ++x) {
            const auto avg = [&](const std::vector<double>& v) {
                const int i = 2 * y * w + 2 * x;
                return static_cast<std::uint8_t>(
                    std::clamp(std::lround((v[i] + v[i + 1] + v[i + w] + v[i + w + 1]) / 4), 0L, 255L));
            };
            out.cb.push_back(avg(cb));
            out.cr.push_back(avg(cr));
        }
    return out;
}

struct ReadCase {
    const char* name;
    int width, height;
    const char* save;
    bool shrink;
    bool planes; // comes out as a frame of Y Cb Cr planes
    // The least Cb and Cr PSNR against the B G R frame's planes. An enlargement's colour comes
    // blockier from the planes (each sample drawn over the pixels it covers) than through the
    // decoder's smooth upsampling in the B G R frame: there the bound is the measure of that.
    double chromaBound = 48.0;
};

constexpr const char* k420 = "img.save(path, quality=92, subsampling=2)";
const ReadCase kReadCases[] = {
    {"4:2:0", 160, 100, k420, false, true},
    {"4:2:2", 160, 100, "img.save(path, quality=92, subsampling=1)", false, true},
    {"4:4:4", 160, 100, "img.save(path, quality=92, subsampling=0)", false, true},
    {"progressive 4:2:0", 160, 100, "img.save(path, quality=92, subsampling=2, progressive=True)", false,
     true},
    {"progressive 4:2:2", 160, 100, "img.save(path, quality=92, subsampling=1, progressive=True)", false,
     true},
    {"4:2:0 enlarged twice", 32, 20, k420, false, true, 30.0},
    {"4:2:2 enlarged, odd chroma height", 48, 30, "img.save(path, quality=92, subsampling=1)", false, true,
     42.0},
    {"4:2:0 reduced five times, not shrunk on load", 320, 200, k420, false, true},
    // 4:2:0 of an even size whose chroma is a whole number of samples: 81 x 50 under 162 x 100.
    {"4:2:0 with an odd chroma width", 162, 100, k420, false, true},
    {"shrink on load asked for but not used", 160, 100, k420, true, true},
    // 161 x 101 at 4:2:0 has 81 x 51 colour samples, which do not divide the luma plane.
    {"odd-sized 4:2:0", 161, 101, k420, false, false},
    {"grey", 160, 100, "img.convert('L').save(path, quality=92)", false, false},
    {"CMYK", 160, 100, "img.convert('CMYK').save(path, quality=92)", false, false},
    {"EXIF orientation 6", 100, 160,
     "ex = Image.Exif(); ex[0x0112] = 6; img.save(path, quality=92, subsampling=2, exif=ex.tobytes())", false,
     false},
    // Decoded at 2/8 for the small frame, its colour planes brought to the luma size by the
    // decoder's inverse DCT.
    {"shrunk on load", 640, 400, k420, true, true},
};

// Every picture goes into a 64 x 48 letterboxed frame: a 1.6 : 1 picture lands 64 x 40 at row 4.
constexpr int kFrameWidth = 64, kFrameHeight = 48;

TEST(JpegToJ420Frame, PlanesForUprightYCbCrPicturesOnlyAndTheSamePictureAsBgr) {
    TempDir dir;
    for (const ReadCase& c : kReadCases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.File(std::string(c.name) == "grey" ? "g.jpg" : "p.jpg");
        ASSERT_TRUE(PillowJpeg(path, c.width, c.height, c.save));
        JpegFrame frame{kFrameWidth, kFrameHeight, 1, c.shrink, false};
        Result<DibHandle> bgr = ReadListJpegToFrame(path, kMaxPictureBytes, frame);
        frame.j420 = true;
        Result<DibHandle> planes = ReadListJpegToFrame(path, kMaxPictureBytes, frame);
        ASSERT_TRUE(bgr) << bgr.error().message;
        ASSERT_TRUE(planes) << planes.error().message;
        EXPECT_FALSE(IsJ420(*bgr));
        EXPECT_EQ(DibHeader(*bgr)->bitCount, 32);
        ASSERT_EQ(IsJ420(*planes), c.planes);
        if (!c.planes) {
            // The usual frame, the very same as without the planes asked for.
            EXPECT_EQ(pictest::DibRgb(*planes), pictest::DibRgb(*bgr));
            continue;
        }
        const J420Planes p = J420PlanesOf(*planes);
        ASSERT_EQ(p.width, kFrameWidth);
        ASSERT_EQ(p.height, kFrameHeight);
        // Bars: luma rows 0..3 and 44..47 exactly 0, colour rows 0..1 and 22..23 exactly 128.
        for (int y = 0; y < kFrameHeight; ++y) {
            if (y < 4 || y >= 44) {
                for (int x = 0; x < kFrameWidth; ++x)
                    ASSERT_EQ(p.y[y * kFrameWidth + x], 0) << x << "," << y;
            }
        }
        for (int y = 0; y < kFrameHeight / 2; ++y) {
            if (y < 2 || y >= 22) {
                for (int x = 0; x < kFrameWidth / 2; ++x) {
                    ASSERT_EQ(p.cb[y * kFrameWidth / 2 + x], 128) << x << "," << y;
                    ASSERT_EQ(p.cr[y * kFrameWidth / 2 + x], 128) << x << "," << y;
                }
            }
        }
        // Against the B G R frame: what the encoder would make of it (its JFIF planes, colour
        // averaged over two by two pixels), and J420ToBgr's picture against the frame itself.
        const Planes want = PlanesOfBgr(*bgr);
        const double psnrY = pictest::Psnr(want.y, std::vector<std::uint8_t>(p.y, p.y + want.y.size()));
        const double psnrCb = pictest::Psnr(want.cb, std::vector<std::uint8_t>(p.cb, p.cb + want.cb.size()));
        const double psnrCr = pictest::Psnr(want.cr, std::vector<std::uint8_t>(p.cr, p.cr + want.cr.size()));
        DibHandle converted = J420ToBgr(*planes);
        ASSERT_TRUE(converted);
        const double psnrRgb = pictest::Psnr(pictest::DibRgb(converted), pictest::DibRgb(*bgr));
        std::printf("[ psnr ] %s: Y %.2f Cb %.2f Cr %.2f dB; R G B %.2f dB\n", c.name, psnrY, psnrCb, psnrCr,
                    psnrRgb);
        // Measured 57 dB for Y, 54 to 61 dB for Cb and Cr; 33.8 to 34.9 dB in R G B, where the
        // frame's colour at half the size is the loss (the disc's sharp red edge).
        EXPECT_GE(psnrY, 50.0);
        EXPECT_GE(psnrCb, c.chromaBound);
        EXPECT_GE(psnrCr, c.chromaBound);
        EXPECT_GE(psnrRgb, 30.0);

        // Against the picture's own planes as ffmpeg decodes them (no colour conversion), each
        // drawn into the frame with StretchDrawPlane: the planes path must be those planes
        // resized, whatever the sampling.
        const std::string pixFmt =
            pictest::Capture("ffprobe -v error -show_entries stream=pix_fmt -of csv=p=0 '" + path + "'");
        const int xDiv = pixFmt.starts_with("yuvj444p") ? 1 : 2;
        const int yDiv = pixFmt.starts_with("yuvj420p") ? 2 : 1;
        ASSERT_TRUE(pixFmt.starts_with("yuvj4")) << pixFmt;
        const std::string raw =
            pictest::Capture("ffmpeg -v error -i '" + path + "' -f rawvideo - 2>/dev/null");
        const int cw = (c.width + xDiv - 1) / xDiv, ch = (c.height + yDiv - 1) / yDiv;
        ASSERT_EQ(raw.size(), std::size_t(c.width) * c.height + 2 * std::size_t(cw) * ch) << pixFmt;
        const auto* source = reinterpret_cast<const std::uint8_t*>(raw.data());
        std::vector<std::uint8_t> refY(want.y.size(), 0), refCb(want.cb.size(), 128), refCr = refCb;
        ASSERT_TRUE(StretchDrawPlane(refY.data(), kFrameWidth, kFrameWidth, kFrameHeight, {0, 4, 64, 40},
                                     source, c.width, c.width, c.height));
        source += std::size_t(c.width) * c.height;
        ASSERT_TRUE(StretchDrawPlane(refCb.data(), kFrameWidth / 2, kFrameWidth / 2, kFrameHeight / 2,
                                     {0, 2, 32, 20}, source, cw, cw, ch));
        source += std::size_t(cw) * ch;
        ASSERT_TRUE(StretchDrawPlane(refCr.data(), kFrameWidth / 2, kFrameWidth / 2, kFrameHeight / 2,
                                     {0, 2, 32, 20}, source, cw, cw, ch));
        const double refPsnrY = pictest::Psnr(refY, std::vector<std::uint8_t>(p.y, p.y + refY.size()));
        const double refPsnrCb = pictest::Psnr(refCb, std::vector<std::uint8_t>(p.cb, p.cb + refCb.size()));
        const double refPsnrCr = pictest::Psnr(refCr, std::vector<std::uint8_t>(p.cr, p.cr + refCr.size()));
        std::printf("[ psnr ] %s (%s) against ffmpeg's planes resized: Y %.2f Cb %.2f Cr %.2f dB\n", c.name,
                    pixFmt.substr(0, 8).c_str(), refPsnrY, refPsnrCb, refPsnrCr);
        EXPECT_GE(refPsnrY, 50.0);
        EXPECT_GE(refPsnrCb, 50.0);
        EXPECT_GE(refPsnrCr, 50.0);
    }
}

// A file cut off in its scan: the decoder fakes the end and leaves the rest of the picture as
// it has it; both paths must agree on what they make of it (or the planes path fail).
TEST(JpegToJ420Frame, ACutOffFileGivesWhatTheBgrPathGives) {
    TempDir dir;
    const std::string whole = dir.File("whole.jpg"), cut = dir.File("cut.jpg");
    for (const char* save : {k420, "img.save(path, quality=92, subsampling=2, progressive=True)"})
        for (const double keep : {0.6, 0.3}) {
            SCOPED_TRACE(testing::Message() << save << ", kept " << keep);
            ASSERT_TRUE(PillowJpeg(whole, 160, 100, save));
            const std::vector<std::uint8_t> bytes = pictest::ReadBytes(whole);
            pictest::WriteBytes(
                cut, std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + bytes.size() * keep));
            JpegFrame frame{kFrameWidth, kFrameHeight, 1, false, false};
            Result<DibHandle> bgr = ReadListJpegToFrame(cut, kMaxPictureBytes, frame);
            frame.j420 = true;
            Result<DibHandle> planes = ReadListJpegToFrame(cut, kMaxPictureBytes, frame);
            ASSERT_TRUE(bgr) << "the B G R path reads a cut-off file with a warning";
            if (!planes) {
                std::printf("[ cut ] planes path failed: %s\n", planes.error().message.c_str());
                continue;
            }
            ASSERT_TRUE(IsJ420(*planes));
            const J420Planes p = J420PlanesOf(*planes);
            const Planes want = PlanesOfBgr(*bgr);
            const double psnrY = pictest::Psnr(want.y, std::vector<std::uint8_t>(p.y, p.y + want.y.size()));
            const double psnrCb =
                pictest::Psnr(want.cb, std::vector<std::uint8_t>(p.cb, p.cb + want.cb.size()));
            const double psnrCr =
                pictest::Psnr(want.cr, std::vector<std::uint8_t>(p.cr, p.cr + want.cr.size()));
            std::printf("[ psnr ] %s cut at %.0f %%: Y %.2f Cb %.2f Cr %.2f dB\n", save, keep * 100, psnrY,
                        psnrCb, psnrCr);
            EXPECT_GE(psnrY, 50.0);
            EXPECT_GE(psnrCb, 48.0);
            EXPECT_GE(psnrCr, 48.0);
        }
}

} // namespace
