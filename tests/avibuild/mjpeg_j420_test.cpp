// Motion JPEG streams whose frames come as Y Cb Cr planes (image/J420Frame.h), written by
// AviWriter and decoded by ffmpeg to its own 4:2:0 planes, which are held against the planes
// given.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "PictureTestSupport.h"
#include "avibuild/AviWriter.h"
#include "avibuild/Compressor.h"
#include "image/Dib.h"
#include "image/J420Frame.h"

namespace {

// A frame whose planes hold gradients, a hard-edged block and a thin diagonal, shifted by
// `shift` so that the frames of a stream differ; no row or column mirrors another. The colours
// stay inside what B G R holds, so that J420ToBgr's copy of a frame is that frame.
DibHandle TestJ420Frame(int width, int height, int shift) {
    DibHandle frame = DibCreateJ420(width, height);
    const J420Planes p = J420PlanesOf(frame);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            int v = 70 + (x * 100) / width + (y * 30) / height + shift;
            if (std::abs(x - 2 * y - shift) < 2)
                v = 210;
            p.y[y * width + x] = static_cast<std::uint8_t>(v);
        }
    const int cw = width / 2, ch = height / 2;
    for (int y = 0; y < ch; ++y)
        for (int x = 0; x < cw; ++x) {
            const bool block = x >= cw / 4 && x < cw / 2 && y >= ch / 3 && y < 2 * ch / 3;
            p.cb[y * cw + x] = static_cast<std::uint8_t>(block ? 100 : 110 + (x * 30) / cw);
            p.cr[y * cw + x] = static_cast<std::uint8_t>(block ? 160 : 140 - (y * 30) / ch + shift);
        }
    return frame;
}

// J420ToBgr's copy of a frame, at 24 or 32 bits.
DibHandle Bgr(const DibHandle& frame, int bits) {
    DibHandle bgrx = J420ToBgr(frame);
    if (bits == 32)
        return bgrx;
    const int w = DibHeader(bgrx)->width, h = DibHeader(bgrx)->height;
    DibHandle out = DibCreate(w, h, 24);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int k = 0; k < 3; ++k)
                DibPixels(out.Data())[y * DibRowStride(24, w) + 3 * x + k] =
                    DibPixels(bgrx.Data())[y * DibRowStride(32, w) + 4 * x + k];
    return out;
}

// The file's frames as ffmpeg decodes them, one 4:2:0 block (Y, Cb, Cr) after another.
std::vector<std::uint8_t> FfmpegPlanes(const std::string& path) {
    const std::string bytes =
        pictest::Capture("ffmpeg -v error -i '" + path + "' -f rawvideo -pix_fmt yuvj420p - 2>/dev/null");
    return {bytes.begin(), bytes.end()};
}

CompressionOptions Mjpeg() {
    CompressionOptions o;
    o.codec = "mjpeg";
    o.quality = 100; // the finest quantiser
    return o;
}

std::string TempAvi(const std::string& name) {
    return (std::filesystem::temp_directory_path() /
            ("tessaplume_mjpeg_j420_" + std::to_string(::getpid()) + "_" + name + ".avi"))
        .string();
}

struct StreamCase {
    const char* name;
    int width, height;
    int bgrBits; // the stream is made of a B G R frame of this bit count
};

// 64 x 48: whole blocks. 72 x 40, 50 x 34 and 30 x 18: the last block column (and row) only partly the
// picture's, which the encoder pads itself.
const StreamCase kStreamCases[] = {
    {"64x48", 64, 48, 32},
    {"72x40", 72, 40, 32},
    {"50x34", 50, 34, 32},
    {"30x18", 30, 18, 32},
    {"72x40, 24-bit stream", 72, 40, 24},
};

TEST(MjpegJ420Frames, FfmpegDecodesThePlanesGiven) {
    for (const StreamCase& c : kStreamCases) {
        SCOPED_TRACE(c.name);
        const std::string path = TempAvi(c.name);
        // Frames 0 and 3 go as B G R (the stream's first, and one after frames of planes, as a
        // flipped line's would), the others as planes.
        constexpr int kFrames = 5;
        const bool asPlanes[kFrames] = {false, true, true, false, true};
        std::vector<DibHandle> frames;
        for (int i = 0; i < kFrames; ++i)
            frames.push_back(TestJ420Frame(c.width, c.height, 7 * i));
        {
            FixedCompressionChooser chooser(Mjpeg());
            AviWriter out(&chooser);
            ASSERT_TRUE(out.Open(path));
            EXPECT_FALSE(out.TakesJ420Frames()) << "before the stream exists";
            for (int i = 0; i < kFrames; ++i) {
                const DibHandle bgr = asPlanes[i] ? DibHandle() : Bgr(frames[i], c.bgrBits);
                if (i == 0) {
                    ASSERT_TRUE(out.CreateStream(10, bgr));
                    ASSERT_TRUE(out.TakesJ420Frames());
                }
                const DibHandle& frame = asPlanes[i] ? frames[i] : bgr;
                ASSERT_TRUE(out.WriteFrame(i, frame, DibHeader(frame)->sizeImage, true)) << "frame " << i;
            }
            // A frame of planes of another size is refused.
            EXPECT_FALSE(out.WriteFrame(kFrames, DibCreateJ420(c.width + 2, c.height), 0, true));
            ASSERT_TRUE(out.Close());
        }
        const std::vector<std::uint8_t> decoded = FfmpegPlanes(path);
        std::filesystem::remove(path);
        const std::size_t lumaSize = std::size_t(c.width) * c.height;
        const std::size_t chromaSize = std::size_t(c.width / 2) * (c.height / 2);
        const std::size_t frameSize = lumaSize + 2 * chromaSize;
        ASSERT_EQ(decoded.size(), kFrames * frameSize);
        for (int i = 0; i < kFrames; ++i) {
            const J420Planes want = J420PlanesOf(frames[i]);
            const std::uint8_t* got = decoded.data() + i * frameSize;
            const double y = pictest::Psnr(want.y, got, lumaSize);
            const double cb = pictest::Psnr(want.cb, got + lumaSize, chromaSize);
            const double cr = pictest::Psnr(want.cr, got + lumaSize + chromaSize, chromaSize);
            std::printf("[ psnr ] %s frame %d (%s): Y %.2f Cb %.2f Cr %.2f dB\n", c.name, i,
                        asPlanes[i] ? "planes" : "B G R", y, cb, cr);
            EXPECT_GE(y, 40.0) << "frame " << i;
            EXPECT_GE(cb, 40.0) << "frame " << i;
            EXPECT_GE(cr, 40.0) << "frame " << i;
        }
    }
}

// Only a Motion JPEG stream takes frames of planes; any other compressor refuses them as a
// frame of another format, and the stream goes on with B G R frames.
TEST(MjpegJ420Frames, OtherCompressorsRefuseFramesOfPlanes) {
    for (const char* codec : {"raw", "ffv1"}) {
        SCOPED_TRACE(codec);
        const std::string path = TempAvi(codec);
        CompressionOptions options;
        options.codec = codec;
        FixedCompressionChooser chooser(options);
        AviWriter out(&chooser);
        ASSERT_TRUE(out.Open(path));
        const DibHandle planes = TestJ420Frame(64, 48, 0);
        const DibHandle bgr = J420ToBgr(planes);
        ASSERT_TRUE(out.CreateStream(10, bgr));
        EXPECT_FALSE(out.TakesJ420Frames());
        const Result<void> refused = out.WriteFrame(0, planes, 0, true);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().kind, ErrorKind::WrongFormat);
        EXPECT_TRUE(out.WriteFrame(0, bgr, DibHeader(bgr)->sizeImage, true));
        EXPECT_TRUE(out.Close());
        std::filesystem::remove(path);
    }
}

} // namespace
