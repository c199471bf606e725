// Picture files at 1920 x 1080: the JPEG writer beside libjpeg-turbo compressing the same pixels
// on its own (both at quality 75 into a file), and the JPEG reader and PNG writer and reader. And a
// stereo camera's MPO file read into one side-by-side picture, which bench/mpo_vs_pillow.sh makes
// and times beside Pillow's MPO reader.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "image/Dib.h"
#include "image/StereoConvertPass.h"
#include "imagefile/JpegFile.h"
#include "imagefile/JpegHuffmanDecoder.h"
#include "imagefile/MpoFile.h"
#include "imagefile/PngFile.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

// A screen-like frame: smooth gradients with some fine detail.
DibHandle Frame(int bitCount) {
    DibHandle dib = DibCreate(kWidth, kHeight, bitCount);
    const int n = bitCount / 8;
    const auto stride = DibRowStride(bitCount, kWidth);
    for (int y = 0; y < kHeight; ++y) {
        std::uint8_t* row = DibPixels(dib.Data()) + y * stride;
        for (int x = 0; x < kWidth; ++x)
            for (int c = 0; c < n; ++c)
                row[n * x + c] = static_cast<std::uint8_t>(x / 8 + y / (c + 2) + ((x ^ y) & 15) * (c == 1));
    }
    return dib;
}

std::string TempPath(const char* name) {
    return std::string("/tmp/tessaplume-bench-") + name;
}

void BM_WriteJpegFile(benchmark::State& state) {
    const DibHandle dib = Frame(32);
    const std::string path = TempPath("ours.jpg");
    for (auto _ : state)
        benchmark::DoNotOptimize(WriteJpegFile(path, dib, 75));
    std::remove(path.c_str());
}
BENCHMARK(BM_WriteJpegFile)->Unit(benchmark::kMillisecond);

// The peer: libjpeg-turbo alone, the same B G R X rows, the same settings and destination.
void BM_LibjpegTurboAlone(benchmark::State& state) {
    const DibHandle dib = Frame(32);
    const std::string path = TempPath("peer.jpg");
    std::vector<JSAMPROW> rows(kHeight);
    const auto stride = DibRowStride(32, kWidth);
    for (int r = 0; r < kHeight; ++r)
        rows[r] = const_cast<JSAMPROW>(DibPixels(dib.Data()) + (kHeight - 1 - r) * stride);
    for (auto _ : state) {
        std::FILE* file = std::fopen(path.c_str(), "wb");
        jpeg_compress_struct cinfo;
        jpeg_error_mgr err;
        cinfo.err = jpeg_std_error(&err);
        jpeg_create_compress(&cinfo);
        jpeg_stdio_dest(&cinfo, file);
        cinfo.image_width = kWidth;
        cinfo.image_height = kHeight;
        cinfo.input_components = 4;
        cinfo.in_color_space = JCS_EXT_BGRX;
        jpeg_set_defaults(&cinfo);
        jpeg_set_quality(&cinfo, 75, TRUE);
        jpeg_start_compress(&cinfo, TRUE);
        jpeg_write_scanlines(&cinfo, rows.data(), kHeight);
        jpeg_finish_compress(&cinfo);
        jpeg_destroy_compress(&cinfo);
        std::fclose(file);
    }
    std::remove(path.c_str());
}
BENCHMARK(BM_LibjpegTurboAlone)->Unit(benchmark::kMillisecond);

void BM_ReadJpegFile(benchmark::State& state) {
    const std::string path = TempPath("read.jpg");
    WriteJpegFile(path, Frame(32), 75);
    for (auto _ : state)
        benchmark::DoNotOptimize(ReadJpegFile(path));
    std::remove(path.c_str());
}
BENCHMARK(BM_ReadJpegFile)->Unit(benchmark::kMillisecond);

// A camera-like photograph of 6000 x 4000 as the build's "photos" job reads them: smooth shapes
// under grain, quality 92, 4:2:0 chroma, about 5.5 MB. Made once per run, unless
// TESSAPLUME_BENCH_PHOTO names a JPEG file to take instead (one of bench/build_vs_ffmpeg.sh's).
const std::vector<std::uint8_t>& GrainyPhoto() {
    static const std::vector<std::uint8_t> file = [] {
        if (const char* path = std::getenv("TESSAPLUME_BENCH_PHOTO")) {
            std::vector<std::uint8_t> bytes;
            if (std::FILE* f = std::fopen(path, "rb")) {
                std::uint8_t block[65536];
                for (std::size_t n; (n = std::fread(block, 1, sizeof block, f)) > 0;)
                    bytes.insert(bytes.end(), block, block + n);
                std::fclose(f);
            }
            return bytes;
        }
        constexpr int kPhotoWidth = 6000, kPhotoHeight = 4000;
        jpeg_compress_struct cinfo;
        jpeg_error_mgr err;
        cinfo.err = jpeg_std_error(&err);
        jpeg_create_compress(&cinfo);
        unsigned char* data = nullptr;
        unsigned long size = 0;
        jpeg_mem_dest(&cinfo, &data, &size);
        cinfo.image_width = kPhotoWidth;
        cinfo.image_height = kPhotoHeight;
        cinfo.input_components = 3;
        cinfo.in_color_space = JCS_RGB;
        jpeg_set_defaults(&cinfo);
        jpeg_set_quality(&cinfo, 92, TRUE);
        jpeg_start_compress(&cinfo, TRUE);
        std::mt19937 random(5);
        std::vector<std::uint8_t> row(kPhotoWidth * 3);
        while (cinfo.next_scanline < cinfo.image_height) {
            const int y = static_cast<int>(cinfo.next_scanline);
            for (int x = 0; x < kPhotoWidth; ++x) {
                const int shape = ((x / 400 + y / 300) % 3) * 50 + ((x + 2 * y) / 40) % 60;
                const int grain = static_cast<int>(random() % 13) - 6;
                for (int c = 0; c < 3; ++c) {
                    const int colourGrain = static_cast<int>(random() % 5) - 2;
                    row[3 * x + c] =
                        static_cast<std::uint8_t>(std::clamp(shape + c * 40 + grain + colourGrain, 0, 255));
                }
            }
            JSAMPROW p = row.data();
            jpeg_write_scanlines(&cinfo, &p, 1);
        }
        jpeg_finish_compress(&cinfo);
        std::vector<std::uint8_t> bytes(data, data + size);
        jpeg_destroy_compress(&cinfo);
        std::free(data);
        return bytes;
    }();
    return file;
}

// The photograph decoded into raw Y Cb Cr planes at M/8 of its size (the first argument: 4 as the
// build reads it into a 1920 x 1080 frame, 1 where the time is nearly all Huffman decoding), by
// the library's Huffman decoder (second argument 0) and by the reader's (1), side by side.
//
// Measured (medians of 5, 2 shared cores at 2.6 GHz with another build running beside), one of
// bench/build_vs_ffmpeg.sh's photographs (6.0 MB): at 4/8 80 ms by the library's decoder, 54 ms
// by the reader's; at 1/8 63 ms and 45 ms. Of that, the Huffman decoding is about 67 ms against
// 40 ms at 4/8 (the rest, about 13 ms, is the same in both), 1.65 times as fast; at 1/8 the
// library stores no AC coefficients of the luma, so its decoding there is about 56 ms.
void BM_DecodePhotoPlanes(benchmark::State& state) {
    const std::vector<std::uint8_t>& file = GrainyPhoto();
    const int eighths = static_cast<int>(state.range(0));
    const bool ours = state.range(1) != 0;
    std::vector<std::vector<std::uint8_t>> planes(3);
    std::vector<JSAMPROW> rows[3];
    for (auto _ : state) {
        jpeg_decompress_struct cinfo;
        jpeg_error_mgr err;
        cinfo.err = jpeg_std_error(&err);
        jpeg_create_decompress(&cinfo);
        jpeg_mem_src(&cinfo, file.data(), static_cast<unsigned long>(file.size()));
        jpeg_read_header(&cinfo, TRUE);
        cinfo.scale_num = static_cast<unsigned int>(eighths);
        cinfo.scale_denom = 8;
        cinfo.raw_data_out = TRUE;
        cinfo.out_color_space = JCS_YCbCr;
        jpeg_start_decompress(&cinfo);
        if (ours && !UseFastJpegHuffmanDecoder(&cinfo))
            state.SkipWithError("the reader's decoder refused the photograph");
        JSAMPARRAY bands[3];
        for (int c = 0; c < 3; ++c) {
            const jpeg_component_info& comp = cinfo.comp_info[c];
            const std::size_t width = static_cast<std::size_t>(comp.width_in_blocks) * comp.DCT_scaled_size;
            const int height = comp.v_samp_factor * comp.DCT_scaled_size;
            planes[c].resize(width * height);
            rows[c].resize(height);
            for (int r = 0; r < height; ++r)
                rows[c][r] = planes[c].data() + width * r;
            bands[c] = rows[c].data();
        }
        const JDIMENSION band = static_cast<JDIMENSION>(cinfo.max_v_samp_factor * cinfo.min_DCT_scaled_size);
        while (cinfo.output_scanline < cinfo.output_height)
            jpeg_read_raw_data(&cinfo, bands, band);
        benchmark::DoNotOptimize(planes[0].data());
        jpeg_finish_decompress(&cinfo);
        jpeg_destroy_decompress(&cinfo);
    }
    state.counters["MB"] = static_cast<double>(file.size()) / 1e6;
}
BENCHMARK(BM_DecodePhotoPlanes)
    ->ArgsProduct({{4, 1}, {0, 1}})
    ->ArgNames({"eighths", "ours"})
    ->Unit(benchmark::kMillisecond);

// A side-by-side pair of 3840 x 1080 decoded a row at a time and each row turned into the
// least-squares anaglyph as it comes, as the build's read-ahead threads do, with the pass of the
// argument: 1 AVX-512, 2 AVX2, 3 the plain one; 0 decodes alone. The conversion's cost is the
// difference, which shows too what a pass's wider registers cost the decoding around it.
void BM_DecodeStereoPairConverted(benchmark::State& state) {
    constexpr int kPairWidth = 3840;
    DibHandle pair = DibCreate(kPairWidth, kHeight, 24);
    const auto stride = DibRowStride(24, kPairWidth);
    for (int y = 0; y < kHeight; ++y) {
        std::uint8_t* row = DibPixels(pair.Data()) + y * stride;
        for (int x = 0; x < kPairWidth; ++x)
            for (int c = 0; c < 3; ++c)
                row[3 * x + c] =
                    static_cast<std::uint8_t>((x % kWidth) / 8 + y / (c + 2) + ((x ^ y) & 15) * (c == 1));
    }
    const std::string path = TempPath("pair.jpg");
    WriteJpegFile(path, pair, 95);
    std::vector<unsigned char> file;
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        unsigned char buffer[65536];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;)
            file.insert(file.end(), buffer, buffer + n);
        std::fclose(f);
    }
    std::remove(path.c_str());
    constexpr AnaglyphPass kPasses[] = {AnaglyphPass::kPlain, AnaglyphPass::kAvx512, AnaglyphPass::kAvx2,
                                        AnaglyphPass::kPlain};
    const AnaglyphPass pass = kPasses[state.range(0)];
    if (!AnaglyphPassAvailable(pass)) {
        state.SkipWithError("the processor lacks this pass");
        return;
    }
    struct Rows final : PictureRowSupplier {
        jpeg_decompress_struct* cinfo;
        bool NextRow(std::uint8_t* bgr) override { return jpeg_read_scanlines(cinfo, &bgr, 1) == 1; }
    };
    std::vector<std::uint8_t> row(kPairWidth * 3 + 32);
    for (auto _ : state) {
        jpeg_decompress_struct cinfo;
        jpeg_error_mgr err;
        cinfo.err = jpeg_std_error(&err);
        jpeg_create_decompress(&cinfo);
        jpeg_mem_src(&cinfo, file.data(), file.size());
        jpeg_read_header(&cinfo, TRUE);
        cinfo.out_color_space = JCS_EXT_BGR;
        jpeg_start_decompress(&cinfo);
        Rows rows;
        rows.cinfo = &cinfo;
        if (state.range(0) == 0) {
            for (int y = 0; y < kHeight; ++y)
                rows.NextRow(row.data());
        } else {
            DibHandle out = StereoConvertRowsWith(pass, rows, kPairWidth, kHeight, 12, FrameOptions{});
            benchmark::DoNotOptimize(out.Data());
        }
        jpeg_finish_decompress(&cinfo);
        jpeg_destroy_decompress(&cinfo);
    }
}
BENCHMARK(BM_DecodeStereoPairConverted)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

void BM_WritePngFile(benchmark::State& state) {
    const DibHandle dib = Frame(32);
    const std::string path = TempPath("write.png");
    for (auto _ : state)
        benchmark::DoNotOptimize(WritePngFile(path, dib));
    std::remove(path.c_str());
}
BENCHMARK(BM_WritePngFile)->Unit(benchmark::kMillisecond);

void BM_ReadPngFile(benchmark::State& state) {
    const std::string path = TempPath("read.png");
    WritePngFile(path, Frame(32));
    for (auto _ : state)
        benchmark::DoNotOptimize(ReadPngFile(path));
    std::remove(path.c_str());
}
BENCHMARK(BM_ReadPngFile)->Unit(benchmark::kMillisecond);

// The file named by TESSAPLUME_BENCH_MPO (two 4000 x 3000 views from bench/mpo_vs_pillow.sh).
void BM_ReadMpoFile(benchmark::State& state) {
    const char* path = std::getenv("TESSAPLUME_BENCH_MPO");
    if (path == nullptr) {
        state.SkipWithError("TESSAPLUME_BENCH_MPO names no file; bench/mpo_vs_pillow.sh makes one");
        return;
    }
    for (auto _ : state) {
        Result<DibHandle> pair = ReadMpo(path);
        if (!pair) {
            state.SkipWithError(pair.error().message.c_str());
            return;
        }
        benchmark::DoNotOptimize(pair);
    }
}
BENCHMARK(BM_ReadMpoFile)->Unit(benchmark::kMillisecond);

} // namespace
