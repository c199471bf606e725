/*
 * Tests the JPEG side of the picture code. DibToRgbRows turns every DIB bit count into the
 * top-down R G B rows that the writer feeds to libjpeg. WriteJpeg and WriteJpegFile are checked
 * byte-for-byte against direct libjpeg compression and by ImageMagick decoding. ReadJpeg,
 * ReadJpegFile and ReadJpegMemory are checked against ImageMagick and on padded, cut, damaged and
 * oversized streams. Result-returning calls are checked for exact messages, the File variants for
 * their 0/1 or null results, and failing calls for leaving no file behind.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>

#include "PictureTestSupport.h"
#include "imagefile/JpegFile.h"

namespace {

using pictest::MakePatternDib;
using pictest::ReadBytes;
using pictest::TempDir;
using pictest::WriteBytes;

std::vector<std::uint8_t> RgbRows(const DibHandle& dib) {
    const BitmapInfoHeader* h = DibHeader(dib);
    // Output rows are tightly packed, 3 * width bytes each, top row first.
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(3 * h->width * h->height));
    std::vector<std::uint8_t*> rows;
    for (int r = 0; r < h->height; ++r)
        rows.push_back(bytes.data() + r * 3 * h->width);
    // A failed conversion is only an expectation failure, so the caller then gets the zero-filled
    // buffer.
    const Result<void> converted = DibToRgbRows(dib, 3 * h->width, rows.data());
    EXPECT_TRUE(converted) << converted.error().message;
    return bytes;
}

TEST(DibToRgbRows, EveryBitCountGivesTopRowFirstRgb) {
    // In the 1-bit case, width 10 has a 4-byte stride. Bottom-row bytes 0x80, 0x40 set pixels 0
    // and 9, and top-row bytes 0x01, 0x80 set pixels 7 and 8. In the 8-bit case index 255 gives
    // blue 255, green 355 and red 455, which wrap to 99 and 199. In the 16-bit case level 31 gives
    // 255, level 1 gives 16 and level 2 gives 24, and 0x001F is pure blue.
    struct Case {
        const char* name;
        int bits, width;
        std::vector<std::uint8_t> bottomRow, topRow; // as stored, padded
        std::vector<std::uint8_t> expectTop, expectBottom;
    } cases[] = {
        // Colour-table entry i is B G R = i, 100 + i, 200 + i, so red comes out as 200 + i.
        {"1 bit, leftmost pixel in the top bit",
         1,
         10,
         {0x80, 0x40, 0, 0},
         {0x01, 0x80, 0, 0},
         {200, 100, 0, 200, 100, 0, 200, 100, 0, 200, 100, 0, 200, 100, 0,
          200, 100, 0, 200, 100, 0, 201, 101, 1, 201, 101, 1, 200, 100, 0},
         {201, 101, 1, 200, 100, 0, 200, 100, 0, 200, 100, 0, 200, 100, 0,
          200, 100, 0, 200, 100, 0, 200, 100, 0, 200, 100, 0, 201, 101, 1}},
        {"4 bits, high half first",
         4,
         3,
         {0x45, 0x60, 0, 0},
         {0x12, 0x30, 0, 0},
         {201, 101, 1, 202, 102, 2, 203, 103, 3},
         {204, 104, 4, 205, 105, 5, 206, 106, 6}},
        {"8 bits",
         8,
         2,
         {7, 9, 0, 0},
         {255, 0, 0, 0},
         {199, 99, 255, 200, 100, 0},
         {207, 107, 7, 209, 109, 9}},
        {"16 bits 5-5-5 through the level table",
         16,
         3,
         {0x00, 0x00, 0xFF, 0xFF, 0x1F, 0x00, 0, 0},
         {0xFF, 0x7F, 0x21, 0x04, 0x42, 0x08, 0, 0},
         {255, 255, 255, 16, 16, 16, 24, 24, 24},
         {0, 0, 0, 255, 255, 255, 0, 0, 255}},
        {"24 bits",
         24,
         2,
         {1, 2, 3, 4, 5, 6, 0, 0},
         {7, 8, 9, 10, 11, 12, 0, 0},
         {9, 8, 7, 12, 11, 10},
         {3, 2, 1, 6, 5, 4}},
        {"32 bits, fourth byte ignored",
         32,
         2,
         {1, 2, 3, 99, 4, 5, 6, 98},
         {7, 8, 9, 97, 10, 11, 12, 96},
         {9, 8, 7, 12, 11, 10},
         {3, 2, 1, 6, 5, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Height 2, so the two stored rows are the bottom and the top.
        DibHandle dib = DibCreate(c.width, 2, c.bits);
        for (int i = 0; i < DibColorCount(DibHeader(dib)); ++i)
            DibColors(dib)[i] = RgbQuad{static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(100 + i),
                                        static_cast<std::uint8_t>(200 + i), 0};
        // Each case must give exactly one padded stride per row.
        const auto stride = static_cast<std::size_t>(DibRowStride(c.bits, c.width));
        ASSERT_EQ(c.bottomRow.size(), stride);
        // Stored rows run bottom-up, so bottomRow goes first and topRow second.
        std::memcpy(DibPixels(dib.Data()), c.bottomRow.data(), stride);
        std::memcpy(DibPixels(dib.Data()) + stride, c.topRow.data(), stride);
        std::vector<std::uint8_t> rgb = RgbRows(dib);
        const std::size_t rowBytes = 3 * static_cast<std::size_t>(c.width);
        EXPECT_EQ(std::vector<std::uint8_t>(rgb.begin(), rgb.begin() + rowBytes), c.expectTop);
        EXPECT_EQ(std::vector<std::uint8_t>(rgb.begin() + rowBytes, rgb.end()), c.expectBottom);
    }
}

TEST(DibToRgbRows, RefusesWhatItCannotConvert) {
    DibHandle odd = DibCreate(2, 2, 8);
    // The bit count is changed after creation to a value the converter does not accept.
    DibHeader(odd)->bitCount = 2;
    const DibHandle good = DibCreate(2, 2, 24);
    std::vector<std::uint8_t> buffer(64);
    // The two rows are 32 bytes apart, room enough for 2 pixels of 3 bytes.
    std::uint8_t* rows[2] = {buffer.data(), buffer.data() + 32};
    // The row length must be at least 3 * width, here 6, so 3 is refused along with 0.
    struct Case {
        const char* name;
        const DibHandle* dib;
        int rowLength;
        const char* expect;
    } cases[] = {
        {"null picture", nullptr, 6, "Invalid input data"},
        {"row length 0", &good, 0, "Invalid input data"},
        {"row length shorter than the row", &good, 3, "Invalid input data"},
        {"bit count 2", &odd, 6, "Invalid bitmap bit count"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DibHandle none;
        // none is an empty handle, used for the null picture case.
        const Result<void> converted = DibToRgbRows(c.dib ? *c.dib : none, c.rowLength, rows);
        ASSERT_FALSE(converted);
        EXPECT_EQ(converted.error().message, c.expect);
    }
}

// The file libjpeg makes from plain R G B rows with the same settings as the writer.
std::vector<std::uint8_t> CompressRgbWithLibjpeg(const DibHandle& dib, int quality) {
    const BitmapInfoHeader* h = DibHeader(dib);
    std::vector<std::uint8_t> rgb = RgbRows(dib);
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    // jpeg_mem_dest allocates and grows the output with malloc, so the buffer is copied and then
    // released with std::free.
    jpeg_mem_dest(&cinfo, &out, &size);
    cinfo.image_width = static_cast<JDIMENSION>(h->width);
    cinfo.image_height = static_cast<JDIMENSION>(h->height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    // Defaults follow the colour space, as in the writer under test.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<JSAMPROW> rows;
    for (int r = 0; r < h->height; ++r)
        rows.push_back(rgb.data() + r * 3 * h->width);
    jpeg_write_scanlines(&cinfo, rows.data(), static_cast<JDIMENSION>(rows.size()));
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::vector<std::uint8_t> bytes(out, out + size);
    std::free(out);
    return bytes;
}

TEST(JpegWriter, DirectRowsGiveTheSameFileAsRgbRows) {
    TempDir dir;
    for (int bits : {24, 32}) {
        for (int quality : {0, 75, 100}) {
            SCOPED_TRACE(testing::Message() << bits << " bits, quality " << quality);
            const DibHandle dib = MakePatternDib(bits, 37, 19);
            const std::string path = dir.File("direct.jpg");
            // WriteJpegFile returns 1 on success and 0 on failure.
            ASSERT_EQ(WriteJpegFile(path, dib, quality), 1);
            // Equal bytes show that the writer feeds libjpeg the same R G B rows and settings,
            // with no extra markers; quality 0 is accepted as a valid setting.
            EXPECT_EQ(ReadBytes(path), CompressRgbWithLibjpeg(dib, quality));
        }
    }
}

// 48 x 32 pixels in 3 x 2 blocks of 16 x 16, each block its own colour (blocks 0 and 1 share
// theirs in the 1-bit picture), so that chroma subsampling and the block transform change
// almost nothing; no two rows or columns of blocks alike.
DibHandle BlockPicture(int bits) {
    // MakePatternDib supplies the colour table; its pixels are cleared and rewritten below.
    DibHandle dib = MakePatternDib(bits, 48, 32);
    const auto stride = DibRowStride(bits, 48);
    std::uint8_t* pixels = DibPixels(dib.Data());
    std::memset(pixels, 0, static_cast<std::size_t>(stride * 32));
    for (int y = 0; y < 32; ++y) {
        std::uint8_t* row = pixels + y * stride;
        for (int x = 0; x < 48; ++x) {
            // k is the block number from 1 to 6: block column plus 3 times block row plus 1, so x
            // = 20, y = 18 gives 1 + 3 + 1 = 5.
            const unsigned k = static_cast<unsigned>(x / 16 + 3 * (y / 16) + 1);
            switch (bits) {
            case 1:
                // In the 1-bit case only the parity of k survives.
                row[x / 8] |= static_cast<std::uint8_t>((k % 2) << (7 - x % 8));
                break;
            case 4:
                row[x / 2] |= static_cast<std::uint8_t>(k << (x % 2 == 0 ? 4 : 0));
                break;
            case 8:
                row[x] = static_cast<std::uint8_t>(k * 3);
                break;
            case 16: {
                // For k = 1 the fields are 5, 11 and 27; 31 - 4k stays positive for every k up to
                // 6.
                const unsigned w = (k * 5 % 32) << 10 | (k * 11 % 32) << 5 | (31 - k * 4);
                row[2 * x] = static_cast<std::uint8_t>(w);
                row[2 * x + 1] = static_cast<std::uint8_t>(w >> 8);
                break;
            }
            default:
                for (int c = 0; c < bits / 8; ++c)
                    row[bits / 8 * x + c] = static_cast<std::uint8_t>(k * 40 + c * 70);
            }
        }
    }
    return dib;
}

TEST(JpegWriter, IndependentReaderSeesThePicture) {
    REQUIRE_MAGICK();
    TempDir dir;
    for (int bits : {1, 4, 8, 16, 24, 32}) {
        SCOPED_TRACE(testing::Message() << bits << " bits");
        const DibHandle blocks = BlockPicture(bits);
        const std::string path = dir.File("w.jpg");
        ASSERT_EQ(WriteJpegFile(path, blocks, 100), 1);
        const pictest::Rgb seen = pictest::MagickRgb(path);
        ASSERT_EQ(seen.width, 48);
        ASSERT_EQ(seen.height, 32);
        const std::vector<std::uint8_t> expect = RgbRows(blocks);
        ASSERT_EQ(seen.bytes.size(), expect.size());
        double total = 0;
        for (std::size_t i = 0; i < expect.size(); ++i)
            total += std::abs(seen.bytes[i] - expect[i]);
        EXPECT_LT(total / static_cast<double>(expect.size()), 6.0); // a flip or a colour swap gives over 40
    }
}

TEST(JpegWriter, ReportsBadInputWithoutCreatingFiles) {
    TempDir dir;
    const DibHandle dib = MakePatternDib(24, 8, 8);
    DibHandle odd = DibCreate(8, 8, 8);
    DibHeader(odd)->bitCount = 2;
    const std::string path = dir.File("x.jpg");
    // Quality must lie in 0 to 100, and an empty path is refused before any open.
    struct Case {
        const char* name;
        const DibHandle* dib;
        int quality;
        std::string path;
        std::string expect;
    } cases[] = {
        {"quality -1", &dib, -1, path, "Invalid input data"},
        {"quality 101", &dib, 101, path, "Invalid input data"},
        {"null picture", nullptr, 75, path, "Invalid input data"},
        {"empty path", &dib, 75, "", "Invalid input data"},
        {"folder missing", &dib, 75, dir.File("missing/x.jpg"), "Cannot open " + dir.File("missing/x.jpg")},
        {"bit count 2", &odd, 75, path, "Invalid bitmap bit count"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DibHandle none;
        // Both entry points get the same input: WriteJpeg must give the message and WriteJpegFile
        // must give 0.
        const Result<void> written = WriteJpeg(c.path, c.dib ? *c.dib : none, c.quality);
        ASSERT_FALSE(written);
        EXPECT_EQ(written.error().message, c.expect);
        EXPECT_EQ(WriteJpegFile(c.path, c.dib ? *c.dib : none, c.quality), 0);
        // Every case checks that the shared path x.jpg has not been created.
        EXPECT_FALSE(pictest::FileExists(path));
    }
}

TEST(JpegWriter, LibraryErrorIsAFailureNotAnExit) {
    const DibHandle dib = MakePatternDib(24, 64, 64);
    // libjpeg's write failure on the full device comes back as its own message in the Result
    // instead of ending the process.
    const Result<void> full = WriteJpeg("/dev/full", dib, 75);
    ASSERT_FALSE(full);
    EXPECT_EQ(full.error().message, "Output file write error --- out of disk space?");
    EXPECT_EQ(WriteJpegFile("/dev/full", dib, 75), 0);
    EXPECT_TRUE(pictest::FileExists("/dev/full"));
    // A picture wider than the library allows (65,500 pixels) fails inside the library too.
    const DibHandle wide = DibCreate(70000, 1, 8);
    TempDir dir;
    const Result<void> tooWide = WriteJpeg(dir.File("wide.jpg"), wide, 75);
    ASSERT_FALSE(tooWide);
    EXPECT_EQ(tooWide.error().message, "Maximum supported image dimension is 65500 pixels");
    // The failed write leaves no partial file.
    EXPECT_FALSE(pictest::FileExists(dir.File("wide.jpg")));
}

class JpegReaderTest : public testing::Test {
  protected:
    // Each test gets a fresh scratch folder, removed when the test ends.
    TempDir dir_;
};

TEST_F(JpegReaderTest, FilesOtherToolsWriteReadAsTheyDecode) {
    REQUIRE_MAGICK();
    const std::string source = dir_.File("source.ppm");
    ASSERT_TRUE(pictest::Magick("-size 5x4 xc:'rgb(200,30,40)' -fill blue -draw 'point 0,0' -fill lime "
                                "-draw 'point 4,3' " +
                                source));
    // stride is the padded row length for 5 pixels: 15 bytes rounded up to 16 for colour, 5
    // rounded up to 8 for grey.
    struct Case {
        const char* name;
        const char* options;
        int bits;
        std::int64_t stride;
    } cases[] = {
        {"colour", "-quality 95", 24, 16},
        {"greyscale", "-colorspace Gray -quality 95", 8, 8},
        {"progressive", "-interlace JPEG -quality 95", 24, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir_.File(std::string(c.name) + ".jpg");
        ASSERT_TRUE(pictest::Magick(source + " " + c.options + " " + path));
        const DibHandle dib = ReadJpegFile(path);
        ASSERT_TRUE(dib);
        const BitmapInfoHeader* h = DibHeader(dib);
        EXPECT_EQ(h->bitCount, c.bits);
        EXPECT_EQ(DibRowStride(h->bitCount, h->width), c.stride);
        // The block is the 40-byte header, the table and 4 padded rows.
        EXPECT_EQ(dib.Size(), 40u + DibColorTableSize(h) + c.stride * 4);
        // Greyscale comes back as 8 bits with a grey ramp table, where entry i has green i.
        if (c.bits == 8) {
            for (int i : {0, 1, 128, 255})
                EXPECT_EQ(DibColors(dib)[i].green, i);
        }
        const pictest::Rgb seen = pictest::MagickRgb(path);
        EXPECT_EQ(pictest::DibRgb(dib), seen.bytes);
    }
}

// A small colour JPEG made by this library's writer, to be cut and padded.
std::vector<std::uint8_t> SmallJpeg(const TempDir& dir, int width = 16, int height = 16) {
    // The same file name is reused, so each call overwrites the previous small.jpg.
    const std::string path = dir.File("small.jpg");
    EXPECT_EQ(WriteJpegFile(path, MakePatternDib(24, width, height), 90), 1);
    return ReadBytes(path);
}

TEST_F(JpegReaderTest, StreamBehindPaddingIsFoundOnlyAtEvenOffsetsAfterTwoZeros) {
    const auto jpeg = SmallJpeg(dir_);
    struct Case {
        std::size_t zeros;
        bool loads;
    } cases[] = {{0, true}, {512, true}, {1000, true}, {1002, false}, {3, false}, {1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.zeros << " zero bytes in front");
        std::vector<std::uint8_t> padded(c.zeros, 0);
        padded.insert(padded.end(), jpeg.begin(), jpeg.end());
        const std::string path = dir_.File("padded.jpg");
        WriteBytes(path, padded);
        // The file and memory readers must agree on each padding.
        EXPECT_EQ(static_cast<bool>(ReadJpegFile(path)), c.loads);
        EXPECT_EQ(static_cast<bool>(ReadJpegMemory(padded.data(), padded.size())), c.loads);
    }
}

TEST_F(JpegReaderTest, FailuresGiveTheirMessages) {
    const std::string missing = dir_.File("none.jpg");
    // ReadJpegFile prints its message to standard error with a newline; ReadJpeg below prints
    // nothing and returns the message.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(ReadJpegFile(missing));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "can't open " + missing + "\n");
    testing::internal::CaptureStderr();
    Result<DibHandle> read = ReadJpeg(missing);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message, "can't open " + missing);

    const std::string text = dir_.File("text.jpg");
    WriteBytes(text, {'H', 'e', 'l', 'l', 'o', '\n'});
    EXPECT_FALSE(ReadJpegFile(text));
    read = ReadJpeg(text);
    ASSERT_FALSE(read);
    // The message shows the first two bytes of the file in hex.
    EXPECT_EQ(read.error().message, text + ": Not a JPEG file: starts with 0x48 0x65");

    const std::vector<std::uint8_t> empty;
    read = ReadJpegMemory(empty.data(), 0);
    ASSERT_FALSE(read);
    // Zero bytes of memory are refused with their own message.
    EXPECT_EQ(read.error().message, "Empty input file");
}

TEST_F(JpegReaderTest, CutOffStreamStillGivesTheWholePicture) {
    const auto jpeg = SmallJpeg(dir_, 64, 64);
    const DibHandle whole = pictest::PictureOrNull(ReadJpegMemory(jpeg.data(), jpeg.size()));
    ASSERT_TRUE(whole);
    // Keeps the first two thirds of the stream.
    const std::vector<std::uint8_t> cut(jpeg.begin(), jpeg.begin() + static_cast<long>(jpeg.size() * 2 / 3));
    const DibHandle part = pictest::PictureOrNull(ReadJpegMemory(cut.data(), cut.size()));
    ASSERT_TRUE(part);
    // The cut stream still yields a picture of full size.
    ASSERT_EQ(part.Size(), whole.Size());
    // The top rows (last in memory) were decoded before the data ran out.
    const std::size_t rowBytes = 64 * 3;
    EXPECT_EQ(
        std::memcmp(part.Data() + part.Size() - rowBytes, whole.Data() + whole.Size() - rowBytes, rowBytes),
        0);
}

TEST_F(JpegReaderTest, HugeDimensionsAreRefusedBeforeDecoding) {
    auto jpeg = SmallJpeg(dir_);
    // Baseline frame header: FF C0, length, precision, then height and width (big-endian).
    std::size_t sof = 2;
    // The loop stops 9 bytes before the end, so the height and width bytes at sof + 5 to sof + 8
    // stay in range.
    while (sof + 9 < jpeg.size() && !(jpeg[sof] == 0xFF && jpeg[sof + 1] == 0xC0))
        ++sof;
    ASSERT_LT(sof + 9, jpeg.size());
    // limit is compared with width * height * 3 bytes: 1000 x 1000 needs 3,000,000, so one byte
    // less is refused. 20000 x 18000 needs 1.08 x 10^9, which is over 1 GiB.
    struct Case {
        int width, height;
        std::uint64_t limit;
        bool loads;
    } cases[] = {
        {60000, 60000, kMaxPictureBytes, false}, // 10.8 GB of pixels from a few hundred bytes
        {20000, 18000, kMaxPictureBytes, false}, // just over 1 GiB
        {1000, 1000, 1000 * 1000 * 3 - 1, false},
        {1000, 1000, 1000 * 1000 * 3, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        // The same stream is patched in place, and each case overwrites the previous size.
        jpeg[sof + 5] = static_cast<std::uint8_t>(c.height >> 8);
        jpeg[sof + 6] = static_cast<std::uint8_t>(c.height);
        jpeg[sof + 7] = static_cast<std::uint8_t>(c.width >> 8);
        jpeg[sof + 8] = static_cast<std::uint8_t>(c.width);
        // The third argument sets the byte limit for this read.
        EXPECT_EQ(static_cast<bool>(ReadJpegMemory(jpeg.data(), jpeg.size(), c.limit)), c.loads);
    }
}

} // namespace
