// Motion JPEG frames made by libjpeg-turbo against the frames the stream had before, which
// libavcodec's encoder made from the same picture at the same quality setting (the files in
// data/avibuild, written once from that encoder). Both are decoded by libavcodec.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "avibuild/LibavHandles.h"
#include "avibuild/MjpegFrameEncoder.h"
#include "image/Dib.h"

#include <jpeglib.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

namespace {

// The quality settings of the reference frames and the quantisers they stand for.
struct Setting {
    int quality;
    int quantiser;
};
constexpr Setting kQuality97{97, 3}, kQuality75{75, 10}, kQuality30{30, 23};

// A frame like a build's, top row first: gradients, a hard-edged disc, a thin white diagonal
// and fine stripes in one corner. No row or column mirrors another, so a frame stored upside
// down or mirrored shows.
DibHandle MjpegTestPicture(int bitCount, int width = 160, int height = 96) {
    DibHandle dib = DibCreate(width, height, bitCount);
    const int bytes = bitCount / 8;
    const auto stride = static_cast<std::size_t>(DibRowStride(bitCount, width));
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = DibPixels(dib.Data()) + std::size_t(height - 1 - y) * stride;
        for (int x = 0; x < width; ++x) {
            int r = 128 + (x * 3 + y * 5) % 97, g = y * 255 / (height - 1), b = x * 255 / (width - 1);
            if ((x - 48) * (x - 48) + (y - 36) * (y - 36) < 400) {
                r = 220;
                g = 40;
                b = 60;
            }
            if (std::abs(x - 2 * y - 20) < 2)
                r = g = b = 250;
            if (x > 120 && y > 70 && (x / 2 + y) % 2 == 0)
                r = g = b = 16;
            std::uint8_t* p = row + x * bytes;
            p[0] = std::uint8_t(b);
            p[1] = std::uint8_t(g);
            p[2] = std::uint8_t(r);
        }
    }
    return dib;
}

struct Decoded {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> bgr; // B G R, top row first
};

// One JPEG through libavcodec's decoder, into B G R pixels.
Decoded DecodeJpeg(const std::vector<std::uint8_t>& jpeg) {
    Decoded out;
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MJPEG);
    CodecContextHandle c(avcodec_alloc_context3(codec));
    FrameHandle frame(av_frame_alloc());
    PacketHandle packet(av_packet_alloc());
    if (!c || !frame || !packet || avcodec_open2(c.get(), codec, nullptr) < 0 ||
        av_new_packet(packet.get(), static_cast<int>(jpeg.size())) < 0)
        return out;
    std::copy(jpeg.begin(), jpeg.end(), packet->data);
    if (avcodec_send_packet(c.get(), packet.get()) < 0 || avcodec_receive_frame(c.get(), frame.get()) < 0)
        return out;
    out.width = frame->width;
    out.height = frame->height;
    out.bgr.resize(std::size_t(out.width) * std::size_t(out.height) * 3);
    SwsHandle sws(sws_getContext(out.width, out.height, AVPixelFormat(frame->format), out.width, out.height,
                                 AV_PIX_FMT_BGR24, SWS_BILINEAR | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT,
                                 nullptr, nullptr, nullptr));
    std::uint8_t* dst[4] = {out.bgr.data(), nullptr, nullptr, nullptr};
    int dstStride[4] = {out.width * 3, 0, 0, 0};
    sws_scale(sws.get(), frame->data, frame->linesize, 0, out.height, dst, dstStride);
    return out;
}

std::vector<std::uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

double Psnr(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    double sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        sum += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
    return sum == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * double(a.size()) / sum);
}

// The same frame with the library's standard Huffman tables: its coefficients copied as they
// are (no decoding to pixels and back), only their coding changed.
std::vector<std::uint8_t> WithStandardTables(const std::vector<std::uint8_t>& jpeg) {
    jpeg_decompress_struct in;
    jpeg_compress_struct out;
    jpeg_error_mgr inErrors, outErrors;
    in.err = jpeg_std_error(&inErrors);
    out.err = jpeg_std_error(&outErrors);
    jpeg_create_decompress(&in);
    jpeg_create_compress(&out);
    jpeg_mem_src(&in, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&in, TRUE);
    jvirt_barray_ptr* coefficients = jpeg_read_coefficients(&in);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&out, &buffer, &size);
    jpeg_copy_critical_parameters(&in, &out);
    out.optimize_coding = FALSE;
    jpeg_write_coefficients(&out, coefficients);
    jpeg_finish_compress(&out);
    jpeg_finish_decompress(&in);
    std::vector<std::uint8_t> standard(buffer, buffer + size);
    jpeg_destroy_compress(&out);
    jpeg_destroy_decompress(&in);
    std::free(buffer);
    return standard;
}

// Test pictures for the symbol counts, drawn through `rgb(x, y)` with the top row first.
template <typename Draw> DibHandle DrawPicture(int width, int height, int bitCount, Draw rgb) {
    DibHandle dib = DibCreate(width, height, bitCount);
    const int bytes = bitCount / 8;
    const auto stride = static_cast<std::size_t>(DibRowStride(bitCount, width));
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = DibPixels(dib.Data()) + std::size_t(height - 1 - y) * stride;
        for (int x = 0; x < width; ++x) {
            const std::array<int, 3> c = rgb(x, y);
            row[x * bytes] = std::uint8_t(c[2]);
            row[x * bytes + 1] = std::uint8_t(c[1]);
            row[x * bytes + 2] = std::uint8_t(c[0]);
            if (bytes == 4)
                row[x * bytes + 3] = std::uint8_t(x * 7 + y); // the unused byte must not matter
        }
    }
    return dib;
}

struct SymbolPicture {
    const char* name;
    int width, height;
    DibHandle (*make)(int width, int height, int bitCount);
};

// Noise: nearly every coefficient nonzero, large ones at the finest quantiser.
DibHandle NoisePicture(int width, int height, int bitCount) {
    std::mt19937 random(27);
    std::vector<int> values(std::size_t(width) * std::size_t(height) * 3);
    for (int& v : values)
        v = int(random() % 256);
    return DrawPicture(width, height, bitCount, [&](int x, int y) {
        const std::size_t at = (std::size_t(y) * std::size_t(width) + std::size_t(x)) * 3;
        return std::array<int, 3>{values[at], values[at + 1], values[at + 2]};
    });
}

// One colour: every block is its DC coefficient alone, and every DC difference after the first
// of each component is 0.
DibHandle FlatPicture(int width, int height, int bitCount) {
    return DrawPicture(width, height, bitCount, [](int, int) { return std::array<int, 3>{200, 30, 90}; });
}

// A slanted gradient: a few low-frequency coefficients and DC differences of both signs.
DibHandle GradientPicture(int width, int height, int bitCount) {
    return DrawPicture(width, height, bitCount, [=](int x, int y) {
        return std::array<int, 3>{x * 255 / width, 255 - y * 255 / height, (x + 2 * y) % 256};
    });
}

// Patterns whose blocks hold the highest frequencies only, behind runs of 16 zeros or more: a
// checkerboard (coefficient 63, the last of the block, so no end-of-block symbol), one-pixel
// stripes across (coefficient 56 at zigzag position 35) and down (7, at zigzag 28); the lower
// rows black and white blocks at random, for DC steps of the largest size.
DibHandle LongZeroRunPicture(int width, int height, int bitCount) {
    std::mt19937 random(5);
    std::vector<int> blocks(std::size_t(width / 8 + 1) * std::size_t(height / 8 + 1));
    for (int& b : blocks)
        b = int(random() % 2) * 255;
    return DrawPicture(width, height, bitCount, [&](int x, int y) {
        int v = 0;
        if (y >= height * 3 / 4)
            v = blocks[std::size_t(y / 8) * std::size_t(width / 8 + 1) + std::size_t(x / 8)];
        else if (x < width / 3)
            v = (x + y) % 2 * 255;
        else if (x < 2 * width / 3)
            v = y % 2 * 160 + 40;
        else
            v = x % 2 * 255;
        return std::array<int, 3>{v, 255 - v, v / 2};
    });
}

} // namespace

// The encoder counts the Huffman symbols of each frame itself, with and without vector
// instructions, and makes exactly the bytes the library's own statistics pass makes: on noise,
// flat colour, a gradient and long zero runs, of sizes that end in part blocks and part MCUs, from
// 24 and 32 bits, at the finest, the benchmarks' and the coarsest quantiser. Each encoder makes two
// frames of different pictures, so the second shows that counting starts afresh.
TEST(MjpegFrameEncoder, OwnSymbolCountsMakeTheLibrarysBytes) {
    const SymbolPicture pictures[] = {
        {"noise", 37, 29, NoisePicture},
        {"flat", 48, 32, FlatPicture},
        {"gradient", 161, 97, GradientPicture},
        {"long zero runs", 130, 75, LongZeroRunPicture},
    };
    using Counting = MjpegFrameEncoder::SymbolCounting;
    for (const SymbolPicture& picture : pictures)
        for (int bitCount : {24, 32})
            for (int quantiser : {2, 3, 31}) {
                SCOPED_TRACE(std::string(picture.name) + ", " + std::to_string(bitCount) +
                             " bits, quantiser " + std::to_string(quantiser));
                const DibHandle first = picture.make(picture.width, picture.height, bitCount);
                const DibHandle second = NoisePicture(picture.width, picture.height, bitCount);
                std::vector<std::uint8_t> frames[3][2];
                const Counting countings[3] = {Counting::Library, Counting::Plain, Counting::Fastest};
                for (int c = 0; c < 3; ++c) {
                    auto encoder = MjpegFrameEncoder::Open(picture.width, picture.height, bitCount, quantiser,
                                                           countings[c]);
                    ASSERT_TRUE(encoder) << encoder.error().message;
                    for (int f = 0; f < 2; ++f) {
                        auto bytes = (*encoder)->Encode(DibPixels((f == 0 ? first : second).Data()));
                        ASSERT_TRUE(bytes) << bytes.error().message;
                        EXPECT_EQ((*encoder)->LastFrameCounting(), countings[c]);
                        frames[c][f].assign(bytes->begin(), bytes->end());
                    }
                }
                for (int f = 0; f < 2; ++f) {
                    EXPECT_EQ(frames[1][f], frames[0][f]) << "plain count, frame " << f;
                    EXPECT_EQ(frames[2][f], frames[0][f]) << "fastest count, frame " << f;
                }
            }
}

// Each frame carries Huffman tables made for it: smaller than with the standard tables, and a
// reader nobody here wrote decodes it to exactly the pixels of the standard-table frame, so the
// tables change the size alone.
TEST(MjpegFrameEncoder, HuffmanTablesMadeForEachFrameOnlyMakeItSmaller) {
    const DibHandle picture = MjpegTestPicture(24);
    for (const Setting setting : {kQuality97, kQuality75, kQuality30}) {
        SCOPED_TRACE("quality " + std::to_string(setting.quality));
        auto encoder = MjpegFrameEncoder::Open(160, 96, 24, setting.quantiser);
        ASSERT_TRUE(encoder) << encoder.error().message;
        auto bytes = (*encoder)->Encode(DibPixels(picture.Data()));
        ASSERT_TRUE(bytes) << bytes.error().message;
        const std::vector<std::uint8_t> frame(bytes->begin(), bytes->end());
        const std::vector<std::uint8_t> standard = WithStandardTables(frame);
        EXPECT_LT(frame.size(), standard.size());
        const Decoded ours = DecodeJpeg(frame);
        const Decoded theirs = DecodeJpeg(standard);
        ASSERT_EQ(ours.width, 160);
        EXPECT_EQ(ours.bgr, theirs.bgr);
    }
}

// The frames keep the pictures the stream had: they decode close to the earlier encoder's, from
// B G R and from B G R X rows alike. The earlier encoder rounded coefficients toward zero and kept
// every one; the costly lone coefficients the encoder now drops (JpegCoefficientPruning.h) put the
// frames 44.8 dB from it at quality 97 and 39.9 dB at quality 75, where the steps, and so what a
// dropped coefficient leaves, are larger. Before that pruning the frames were within 45 dB at
// both, and the library's own rounding fell below that at quality 75. Held at the quality the
// benchmarks use (97) and the default (75). At coarse settings the two DCTs, which round
// differently, now and then put a large coefficient one step apart: at quality 30 the blocks of
// this picture's thin white line come to 41.6 dB, video frames to 49 dB.
TEST(MjpegFrameEncoder, FramesDecodeCloseToTheEarlierEncoders) {
    struct Held {
        Setting setting;
        double psnr;
    };
    for (const auto [setting, held] : {Held{kQuality97, 44.5}, Held{kQuality75, 39.5}}) {
        const int quality = setting.quality;
        const std::string golden =
            std::string(TESSAPLUME_TEST_DATA) + "/avibuild/mjpeg-quality" + std::to_string(quality) + ".jpg";
        const Decoded before = DecodeJpeg(ReadFile(golden));
        ASSERT_EQ(before.width, 160) << golden;
        for (int bitCount : {24, 32}) {
            SCOPED_TRACE("quality " + std::to_string(quality) + ", " + std::to_string(bitCount) + " bits");
            const DibHandle picture = MjpegTestPicture(bitCount);
            auto encoder = MjpegFrameEncoder::Open(160, 96, bitCount, setting.quantiser);
            ASSERT_TRUE(encoder) << encoder.error().message;
            // The second frame shows that the compressor starts afresh for each one.
            for (int frame = 0; frame < 2; ++frame) {
                auto bytes = (*encoder)->Encode(DibPixels(picture.Data()));
                ASSERT_TRUE(bytes) << bytes.error().message;
                const Decoded now = DecodeJpeg(std::vector<std::uint8_t>(bytes->begin(), bytes->end()));
                ASSERT_EQ(now.width, 160);
                ASSERT_EQ(now.height, 96);
                EXPECT_GE(Psnr(now.bgr, before.bgr), held);
            }
        }
    }
}

// A frame decoded by a reader nobody here wrote (libavcodec) is close to the picture it was
// made from, at the quality the benchmarks use: at sizes the blocks divide, at sizes they do not
// (rows and columns repeated to the blocks' edge; 18 x 34 ends in a band of 2 rows) and at odd
// sizes, which the JPEG library converts itself. The picture's hard colour edges (the red disc,
// the stripes) are what 4:2:0 loses: the frames come to 29.3 to 30.9 dB; a chroma plane one row
// or column off, or Cb and Cr swapped, falls well below the 28.5 held here.
TEST(MjpegFrameEncoder, FramesDecodeCloseToTheirPictures) {
    struct Size {
        int width, height;
    };
    for (const Size size : {Size{160, 96}, Size{150, 90}, Size{161, 97}, Size{18, 34}})
        for (int bitCount : {24, 32}) {
            SCOPED_TRACE(std::to_string(size.width) + " x " + std::to_string(size.height) + ", " +
                         std::to_string(bitCount) + " bits");
            const DibHandle picture = MjpegTestPicture(bitCount, size.width, size.height);
            auto encoder = MjpegFrameEncoder::Open(size.width, size.height, bitCount, kQuality97.quantiser);
            ASSERT_TRUE(encoder) << encoder.error().message;
            auto bytes = (*encoder)->Encode(DibPixels(picture.Data()));
            ASSERT_TRUE(bytes) << bytes.error().message;
            const Decoded decoded = DecodeJpeg(std::vector<std::uint8_t>(bytes->begin(), bytes->end()));
            ASSERT_EQ(decoded.width, size.width);
            ASSERT_EQ(decoded.height, size.height);
            std::vector<std::uint8_t> source;
            const int bytesPerPixel = bitCount / 8;
            const auto stride = std::size_t(DibRowStride(bitCount, size.width));
            for (int y = 0; y < size.height; ++y) {
                const std::uint8_t* row =
                    DibPixels(picture.Data()) + std::size_t(size.height - 1 - y) * stride;
                for (int x = 0; x < size.width; ++x)
                    source.insert(source.end(), row + x * bytesPerPixel, row + x * bytesPerPixel + 3);
            }
            EXPECT_GE(Psnr(decoded.bgr, source), 28.5);
        }
}

// The quantisation table is the one the earlier encoder wrote into its frames (its DQT segment,
// in zigzag order), so the detail kept at a quality setting is unchanged.
TEST(MjpegFrameEncoder, QuantTableIsTheEarlierEncodersAtEveryQuality) {
    static constexpr int kZigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                        12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                        35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                        58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};
    for (const Setting setting : {kQuality97, kQuality75, kQuality30}) {
        const int quality = setting.quality;
        SCOPED_TRACE("quality " + std::to_string(quality));
        const std::vector<std::uint8_t> jpeg = ReadFile(
            std::string(TESSAPLUME_TEST_DATA) + "/avibuild/mjpeg-quality" + std::to_string(quality) + ".jpg");
        std::size_t at = 2;
        while (at + 4 < jpeg.size() && !(jpeg[at] == 0xFF && jpeg[at + 1] == 0xDB))
            at += 2 + (std::size_t(jpeg[at + 2]) << 8 | jpeg[at + 3]);
        ASSERT_LT(at + 5 + 64, jpeg.size());
        ASSERT_EQ(jpeg[at + 4], 0) << "one 8-bit table, number 0";
        std::uint16_t table[64];
        MjpegFrameEncoder::QuantTable(setting.quantiser, table);
        for (int k = 0; k < 64; ++k)
            EXPECT_EQ(table[kZigzag[k]], jpeg[at + 5 + k]) << "zigzag position " << k;
    }
}

TEST(MjpegFrameEncoder, RefusesWhatItCannotCompress) {
    struct Case {
        int width, height, bitCount, quantiser;
    };
    for (const Case c : {Case{160, 96, 16, 3}, Case{160, 96, 8, 3}, Case{0, 96, 24, 3}, Case{70000, 2, 24, 3},
                         Case{160, 96, 24, 1}, Case{160, 96, 24, 32}}) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " " +
                     std::to_string(c.bitCount) + " bits, quantiser " + std::to_string(c.quantiser));
        EXPECT_FALSE(MjpegFrameEncoder::Open(c.width, c.height, c.bitCount, c.quantiser));
    }
}
