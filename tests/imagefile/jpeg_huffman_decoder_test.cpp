// The reader's own decoder of Huffman-coded scans against the library's: every file is decoded
// twice by the library, once as it comes and once with the decoder put in place of the library's
// after jpeg_start_decompress, and the pixels must be the same bit for bit, at full size and at
// each reduced size (the reduced inverse DCTs read different coefficients). The files are written
// by libjpeg here with the layouts cameras and editors use, from noisy pictures whose coefficients
// reach long codes and magnitudes that do not fit the decoder's look-up. Damaged files must come
// out of both decoders the same way too: an error, or a picture with a warning and the same pixels.

#include <gtest/gtest.h>

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <jpeglib.h>
// After jpeglib.h.
#include <jerror.h>

#include "imagefile/JpegFile.h"
#include "imagefile/JpegHuffmanDecoder.h"

namespace {

struct Layout {
    const char* name;
    int width;
    int height;
    int components; // 1 grey, 3 Y Cb Cr, 4 YCCK (written from C M Y K)
    int lumaH;      // the first component's sampling factors; the others are 1 x 1
    int lumaV;
    int restartMcus; // 0: no restart markers
    bool optimise;   // tables made for the picture rather than the standard ones
    int quality;
};

struct TestError {
    jpeg_error_mgr library;
    std::jmp_buf recovery;
};

void ExitToTest(j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<TestError*>(cinfo->err)->recovery, 1);
}
void QuietMessage(j_common_ptr) {}

TestError* InstallTestError(TestError& error) {
    jpeg_std_error(&error.library);
    error.library.error_exit = ExitToTest;
    error.library.output_message = QuietMessage;
    return &error;
}

// A picture with smooth parts, sharp edges and noise, different on every row and column so that
// a block put in the wrong place shows.
std::vector<std::uint8_t> Pixels(int width, int height, int components, std::uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * components);
    std::size_t i = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            for (int c = 0; c < components; ++c) {
                int v = (x * (3 + c)) / 2 + y * (5 - c) + ((x / 7 + y / 5) % 2) * 60;
                if (x > width / 2)
                    v += static_cast<int>(random() % 90); // noise: large, rare coefficients
                pixels[i++] = static_cast<std::uint8_t>(v);
            }
        }
    }
    return pixels;
}

std::vector<std::uint8_t> Compress(const Layout& layout) {
    jpeg_compress_struct cinfo;
    TestError error;
    cinfo.err = &InstallTestError(error)->library;
    unsigned char* data = nullptr;
    unsigned long size = 0;
    std::vector<std::uint8_t> file;
    if (setjmp(error.recovery)) {
        jpeg_destroy_compress(&cinfo);
        std::free(data);
        return {};
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, &data, &size);
    cinfo.image_width = static_cast<JDIMENSION>(layout.width);
    cinfo.image_height = static_cast<JDIMENSION>(layout.height);
    cinfo.input_components = layout.components;
    cinfo.in_color_space = layout.components == 1   ? JCS_GRAYSCALE
                           : layout.components == 3 ? JCS_RGB
                                                    : JCS_CMYK;
    jpeg_set_defaults(&cinfo);
    if (layout.components == 4)
        jpeg_set_colorspace(&cinfo, JCS_YCCK);
    jpeg_set_quality(&cinfo, layout.quality, TRUE);
    cinfo.comp_info[0].h_samp_factor = layout.lumaH;
    cinfo.comp_info[0].v_samp_factor = layout.lumaV;
    for (int c = 1; c < cinfo.num_components; ++c)
        cinfo.comp_info[c].h_samp_factor = cinfo.comp_info[c].v_samp_factor = 1;
    cinfo.restart_interval = static_cast<unsigned int>(layout.restartMcus);
    cinfo.optimize_coding = layout.optimise ? TRUE : FALSE;
    jpeg_start_compress(&cinfo, TRUE);
    const std::vector<std::uint8_t> pixels = Pixels(layout.width, layout.height, layout.components, 7);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(pixels.data() + static_cast<std::size_t>(cinfo.next_scanline) *
                                                                layout.width * layout.components);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    file.assign(data, data + size);
    jpeg_destroy_compress(&cinfo);
    std::free(data);
    return file;
}

struct Outcome {
    bool failed = true;
    bool warned = false;
    bool fastDecoder = false; // the decoder was put in place
    std::vector<std::uint8_t> pixels;
};

// A source that hands the file over `chunk` bytes at a time, as the reader's source does in
// blocks of 64 KiB, and at its end a made-up end-of-image marker with a warning, as the library's
// sources do. Small odd chunks put block ends inside codes, in 0xFF 0x00 pairs and in markers.
struct ChunkSource {
    jpeg_source_mgr library;
    const std::vector<std::uint8_t>* file;
    std::size_t at;
    std::size_t chunk;
};

boolean FillChunk(j_decompress_ptr cinfo) {
    static const JOCTET kEnd[] = {0xFF, JPEG_EOI};
    auto* source = reinterpret_cast<ChunkSource*>(cinfo->src);
    if (source->at >= source->file->size()) {
        WARNMS(cinfo, JWRN_JPEG_EOF);
        source->library.next_input_byte = kEnd;
        source->library.bytes_in_buffer = 2;
        return TRUE;
    }
    const std::size_t n = std::min(source->chunk, source->file->size() - source->at);
    source->library.next_input_byte = source->file->data() + source->at;
    source->library.bytes_in_buffer = n;
    source->at += n;
    return TRUE;
}

void SkipChunks(j_decompress_ptr cinfo, long count) {
    while (count > static_cast<long>(cinfo->src->bytes_in_buffer)) {
        count -= static_cast<long>(cinfo->src->bytes_in_buffer);
        FillChunk(cinfo);
    }
    cinfo->src->next_input_byte += count;
    cinfo->src->bytes_in_buffer -= static_cast<std::size_t>(count);
}

void NoSourceAction(j_decompress_ptr) {}

// Decodes `file` at eighths/8 of its size with the library's accurate inverse DCT, from one
// buffer or, with `chunk`, from a source of that many bytes at a time.
Outcome Decode(const std::vector<std::uint8_t>& file, int eighths, bool fast, std::size_t chunk = 0) {
    ChunkSource source{};
    source.file = &file;
    source.chunk = chunk;
    source.library.init_source = NoSourceAction;
    source.library.fill_input_buffer = FillChunk;
    source.library.skip_input_data = SkipChunks;
    source.library.resync_to_restart = jpeg_resync_to_restart;
    source.library.term_source = NoSourceAction;
    jpeg_decompress_struct cinfo;
    TestError error;
    cinfo.err = &InstallTestError(error)->library;
    Outcome outcome;
    if (setjmp(error.recovery)) {
        outcome.failed = true;
        outcome.warned = cinfo.err->num_warnings != 0;
        jpeg_destroy_decompress(&cinfo);
        return outcome;
    }
    jpeg_create_decompress(&cinfo);
    if (chunk == 0)
        jpeg_mem_src(&cinfo, file.data(), static_cast<unsigned long>(file.size()));
    else
        cinfo.src = &source.library;
    jpeg_read_header(&cinfo, TRUE);
    cinfo.scale_num = static_cast<unsigned int>(eighths);
    cinfo.scale_denom = 8;
    cinfo.dct_method = JDCT_ISLOW;
    jpeg_start_decompress(&cinfo);
    if (fast)
        outcome.fastDecoder = UseFastJpegHuffmanDecoder(&cinfo);
    const std::size_t rowBytes = static_cast<std::size_t>(cinfo.output_width) * cinfo.output_components;
    outcome.pixels.resize(rowBytes * cinfo.output_height);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = outcome.pixels.data() + rowBytes * cinfo.output_scanline;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    outcome.failed = false;
    outcome.warned = cinfo.err->num_warnings != 0;
    jpeg_destroy_decompress(&cinfo);
    return outcome;
}

const Layout kLayouts[] = {
    {"grey", 61, 35, 1, 1, 1, 0, false, 90},
    {"grey_restarts_optimised", 61, 35, 1, 1, 1, 5, true, 100},
    {"ycc444", 29, 23, 3, 1, 1, 0, false, 92},
    {"ycc422_optimised", 45, 19, 3, 2, 1, 0, true, 97},
    {"ycc420", 51, 37, 3, 2, 2, 0, false, 92},
    {"ycc420_restart_every_mcu", 51, 37, 3, 2, 2, 1, false, 85},
    {"ycc420_restarts_optimised", 83, 57, 3, 2, 2, 7, true, 100},
    {"ycc440", 33, 41, 3, 1, 2, 3, false, 75},
    {"ycc411_optimised", 70, 18, 3, 4, 1, 0, true, 100},
    {"ycck", 27, 21, 4, 2, 2, 2, false, 92},
    // Large enough for the library's own faster path and for more than one block of the reader's.
    {"ycc420_large", 700, 520, 3, 2, 2, 0, false, 95},
    {"ycc422_large_restarts_optimised", 650, 410, 3, 2, 1, 40, true, 98},
};

class HuffmanDecoderLayouts : public ::testing::TestWithParam<Layout> {};

TEST_P(HuffmanDecoderLayouts, SamePixelsAsTheLibraryAtEveryScale) {
    const std::vector<std::uint8_t> file = Compress(GetParam());
    ASSERT_FALSE(file.empty());
    for (const int eighths : {8, 4, 2, 1}) {
        const Outcome library = Decode(file, eighths, false);
        ASSERT_FALSE(library.failed);
        for (const std::size_t chunk : {std::size_t{0}, std::size_t{97}, std::size_t{65536}}) {
            const Outcome ours = Decode(file, eighths, true, chunk);
            ASSERT_TRUE(ours.fastDecoder) << eighths << "/8, chunk " << chunk;
            EXPECT_FALSE(ours.failed) << eighths << "/8, chunk " << chunk;
            EXPECT_FALSE(ours.warned) << eighths << "/8, chunk " << chunk;
            EXPECT_TRUE(ours.pixels == library.pixels) << eighths << "/8, chunk " << chunk;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Files, HuffmanDecoderLayouts, ::testing::ValuesIn(kLayouts),
                         [](const auto& info) { return std::string(info.param.name); });

// Where the entropy-coded data starts: after the start-of-scan segment.
std::size_t ScanStart(const std::vector<std::uint8_t>& file) {
    for (std::size_t i = 2; i + 3 < file.size();) {
        if (file[i] != 0xFF)
            return 0;
        const std::size_t length = static_cast<std::size_t>(file[i + 2]) << 8 | file[i + 3];
        if (file[i + 1] == 0xDA)
            return i + 2 + length;
        i += 2 + length;
    }
    return 0;
}

struct Damage {
    const char* name;
    // False where the library's pixels depend on how it happened to read ahead (see the case).
    bool samePixels;
    // Changes the file; `scan` is where its entropy-coded data starts.
    void (*apply)(std::vector<std::uint8_t>& file, std::size_t scan);
};

const Damage kDamages[] = {
    {"cut_early", true, [](auto& f, std::size_t s) { f.resize(s + (f.size() - s) / 5); }},
    {"cut_late", true, [](auto& f, std::size_t s) { f.resize(s + (f.size() - s) * 4 / 5 + 1); }},
    {"cut_after_a_stuffed_ff", true,
     [](auto& f, std::size_t s) {
         for (std::size_t i = s + (f.size() - s) / 2; i + 1 < f.size(); ++i) {
             if (f[i] == 0xFF && f[i + 1] == 0x00) {
                 f.resize(i + 1);
                 return;
             }
         }
     }},
    // A code of sixteen 1 bits is in no table: stuffed 0xFF bytes in a row.
    {"code_in_no_table", true,
     [](auto& f, std::size_t s) {
         const std::size_t at = s + (f.size() - s) / 3;
         const std::uint8_t ones[] = {0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00};
         f.insert(f.begin() + static_cast<std::ptrdiff_t>(at), std::begin(ones), std::end(ones));
     }},
    {"stray_marker", true,
     [](auto& f, std::size_t s) {
         const std::size_t at = s + (f.size() - s) / 2;
         const std::uint8_t marker[] = {0xFF, 0xE3, 0x12};
         f.insert(f.begin() + static_cast<std::ptrdiff_t>(at), std::begin(marker), std::end(marker));
     }},
    // 0xFF bytes before a 0xFF 0x00 are one data byte 0xFF to the library's byte reader, but its
    // faster path, reading ahead in a large buffer, takes them for a marker, fills the MCU from
    // zero bits and has the byte reader decode it again over what it stored: which MCU keeps
    // such stray coefficients depends on where the read-ahead stood.
    {"ff_padding_in_the_data", false,
     [](auto& f, std::size_t s) {
         const std::size_t at = s + (f.size() - s) / 2;
         const std::uint8_t padding[] = {0xFF, 0xFF, 0xFF, 0x00};
         f.insert(f.begin() + static_cast<std::ptrdiff_t>(at), std::begin(padding), std::end(padding));
     }},
    {"garbage", true,
     [](auto& f, std::size_t s) {
         std::mt19937 random(11);
         for (std::size_t i = s + (f.size() - s) / 4; i < s + (f.size() - s) / 2; ++i)
             f[i] = static_cast<std::uint8_t>(random());
     }},
    {"restart_marker_lost", true,
     [](auto& f, std::size_t s) {
         for (std::size_t i = s + (f.size() - s) / 3; i + 1 < f.size(); ++i) {
             if (f[i] == 0xFF && f[i + 1] >= 0xD0 && f[i + 1] <= 0xD7) {
                 f.erase(f.begin() + static_cast<std::ptrdiff_t>(i),
                         f.begin() + static_cast<std::ptrdiff_t>(i) + 2);
                 return;
             }
         }
     }},
    // More junk than the library's bit buffer takes in unnoticed, which it reports.
    {"junk_before_the_end", true,
     [](auto& f, std::size_t) {
         const std::vector<std::uint8_t> junk(12, 0x5A);
         f.insert(f.end() - 2, junk.begin(), junk.end());
     }},
};

class HuffmanDecoderDamage : public ::testing::TestWithParam<Damage> {};

TEST_P(HuffmanDecoderDamage, SameOutcomeAsTheLibrary) {
    for (const Layout& layout : {kLayouts[4], kLayouts[6], kLayouts[1], kLayouts[10], kLayouts[11]}) {
        std::vector<std::uint8_t> file = Compress(layout);
        const std::size_t scan = ScanStart(file);
        ASSERT_GT(scan, 0u);
        GetParam().apply(file, scan);
        for (const int eighths : {8, 1}) {
            const Outcome library = Decode(file, eighths, false);
            for (const std::size_t chunk : {std::size_t{0}, std::size_t{61}}) {
                const Outcome ours = Decode(file, eighths, true, chunk);
                EXPECT_EQ(ours.failed, library.failed)
                    << layout.name << " " << eighths << "/8, chunk " << chunk;
                EXPECT_EQ(ours.warned, library.warned)
                    << layout.name << " " << eighths << "/8, chunk " << chunk;
                if (GetParam().samePixels) {
                    EXPECT_TRUE(ours.pixels == library.pixels)
                        << layout.name << " " << eighths << "/8, chunk " << chunk;
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Files, HuffmanDecoderDamage, ::testing::ValuesIn(kDamages),
                         [](const auto& info) { return std::string(info.param.name); });

// Files the decoder does not decode exactly keep the library's: a progressive one, here.
TEST(HuffmanDecoder, LeavesOtherFilesToTheLibrary) {
    jpeg_compress_struct cinfo;
    TestError error;
    cinfo.err = &InstallTestError(error)->library;
    unsigned char* data = nullptr;
    unsigned long size = 0;
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, &data, &size);
    cinfo.image_width = 40;
    cinfo.image_height = 24;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    const std::vector<std::uint8_t> pixels = Pixels(40, 24, 3, 3);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row =
            const_cast<JSAMPROW>(pixels.data() + static_cast<std::size_t>(cinfo.next_scanline) * 40 * 3);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    const std::vector<std::uint8_t> file(data, data + size);
    jpeg_destroy_compress(&cinfo);
    std::free(data);

    const Outcome ours = Decode(file, 8, true);
    EXPECT_FALSE(ours.fastDecoder);
    EXPECT_FALSE(ours.failed);
    EXPECT_TRUE(ours.pixels == Decode(file, 8, false).pixels);
}

} // namespace
