/*
 * Tests the bitmap reader and writer against hand-built byte layouts and against ImageMagick.
 * Writer cases write MakePatternDib pictures, check the file size and pixel offset fields, then
 * decode the file with both ImageMagick and ReadBmpFile. Reader cases build files with BitmapFile
 * or ImageMagick and check how header fields are completed, how rows are ordered and padded, and
 * the exact message of each refusal. U32 and PutU32 read and write little-endian fields at byte
 * offsets, matching the bitmap header layout.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "PictureTestSupport.h"
#include "imagefile/BmpFile.h"

namespace {

using pictest::DibRgb;
using pictest::MakePatternDib;
using pictest::ReadBytes;
using pictest::TempDir;
using pictest::WriteBytes;

// The top byte is widened to 32 bits before the shift by 24, so a byte of 128 or more does not
// shift into the sign bit of an int.
std::uint32_t U32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}
void PutU32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// A bitmap file of the given header fields, colour table and pixel bytes, put together by hand.
std::vector<std::uint8_t> BitmapFile(std::int32_t width, std::int32_t height, int bits,
                                     std::uint32_t sizeImage, std::uint32_t compression,
                                     const std::vector<std::uint8_t>& table,
                                     const std::vector<std::uint8_t>& pixels) {
    // 54 bytes is the 14-byte file header plus the 40-byte information header; fields not set
    // below, including the file size at offset 2, stay zero.
    std::vector<std::uint8_t> file(54);
    file[0] = 'B';
    file[1] = 'M';
    // The pixel offset points right after the table, so an 8-bit file with a 1024-byte table gets
    // 1078.
    PutU32(file, 10, static_cast<std::uint32_t>(54 + table.size()));
    // The header size goes at 14, then width at 18, height at 22 (two's complement, so a negative
    // height is kept), planes at 26, bit count at 28, compression at 30 and size image at 34.
    PutU32(file, 14, 40);
    PutU32(file, 18, static_cast<std::uint32_t>(width));
    PutU32(file, 22, static_cast<std::uint32_t>(height));
    file[26] = 1;
    file[28] = static_cast<std::uint8_t>(bits);
    PutU32(file, 30, compression);
    PutU32(file, 34, sizeImage);
    file.insert(file.end(), table.begin(), table.end());
    file.insert(file.end(), pixels.begin(), pixels.end());
    return file;
}

// Values wrap at 256: Iota(3, 254) is 254, 255, 0.
std::vector<std::uint8_t> Iota(std::size_t n, int start = 1) {
    std::vector<std::uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = static_cast<std::uint8_t>(start + i);
    return v;
}

TEST(BmpWriter, FileLayoutAndIndependentReaderAgree) {
    REQUIRE_MAGICK();
    TempDir dir;
    struct Case {
        int bits, width, height;
        std::uint32_t offBits;
    } cases[] = {{1, 11, 3, 54 + 8}, {4, 5, 3, 54 + 64}, {8, 3, 2, 1078}, {24, 5, 4, 54}, {32, 3, 2, 54}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bits << " bits");
        const DibHandle dib = MakePatternDib(c.bits, c.width, c.height);
        const std::string path = dir.File("w" + std::to_string(c.bits) + ".bmp");
        ASSERT_NE(WriteBmpFile(path, dib), 0);
        const auto bytes = ReadBytes(path);
        // The expected size is the offset plus the pixel bytes, so the writer must put nothing
        // after the rows.
        const std::size_t expectedSize = c.offBits + DibImageSize(c.bits, c.width, c.height);
        ASSERT_EQ(bytes.size(), expectedSize);
        EXPECT_EQ(U32(bytes, 2), expectedSize);
        EXPECT_EQ(U32(bytes, 10), c.offBits);
        const pictest::Rgb seen = pictest::MagickRgb(path);
        EXPECT_EQ(seen.width, c.width);
        EXPECT_EQ(seen.height, c.height);
        // A byte-for-byte match with ImageMagick shows that palette lookups, bit order and row
        // order agree with an outside decoder.
        EXPECT_EQ(seen.bytes, DibRgb(dib));
        // Our own reader gives back the same table and rows (it fills in "colours used").
        const DibHandle back = ReadBmpFile(path);
        ASSERT_TRUE(back);
        ASSERT_EQ(back.Size(), dib.Size());
        // Offset 40 skips only the information header, so both the colour table and the padded
        // rows are compared.
        EXPECT_EQ(std::memcmp(back.Data() + 40, dib.Data() + 40, dib.Size() - 40), 0);
    }
}

TEST(BmpReader, FilesOtherToolsWriteReadAsTheyDecode) {
    REQUIRE_MAGICK();
    TempDir dir;
    // The source is PPM, so it carries exact colours into each conversion.
    const std::string source = dir.File("source.ppm");
    // 7 x 5 with a few colours, no symmetry: the top-left pixel is blue, the bottom-right green.
    ASSERT_TRUE(pictest::Magick("-size 7x5 xc:'rgb(200,30,40)' -fill blue -draw 'point 0,0' -fill lime "
                                "-draw 'point 6,4' -fill yellow -draw 'point 2,1' " +
                                source));
    struct Case {
        const char* name;
        const char* options;
        // A bits value of 0 marks a case whose bit count is not checked.
        int bits;
    } cases[] = {
        {"bilevel", "-monochrome BMP3:", 1},
        {"palette16", "-type Palette BMP3:", 4},
        {"palette256", "-type Palette -define bmp:format=bmp3 +dither -colors 200 -depth 8 BMP3:", 0},
        {"rgb24", "-type TrueColor BMP3:", 24},
        {"core", "-type TrueColor BMP2:", 24},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.File(std::string(c.name) + ".bmp");
        ASSERT_TRUE(pictest::Magick(source + " " + c.options + path));
        const DibHandle dib = ReadBmpFile(path);
        ASSERT_TRUE(dib);
        const BitmapInfoHeader* h = DibHeader(dib);
        // Every variant, including the BMP2 core header, comes back with a 40-byte information
        // header.
        EXPECT_EQ(h->size, 40u);
        if (c.bits != 0) {
            EXPECT_EQ(h->bitCount, c.bits);
        }
        EXPECT_EQ(DibRgb(dib), pictest::MagickRgb(path).bytes);

        // The same data without its file header, a bare packed DIB, reads the same.
        auto bytes = ReadBytes(path);
        // Only when the header is 40 bytes and the pixels follow the table directly: then dropping
        // the 14-byte file header leaves a packed DIB with no offset field to consult. The core
        // case has 12 at offset 14 and is skipped.
        if (U32(bytes, 14) == 40 && U32(bytes, 10) == 54 + static_cast<std::uint32_t>(DibColorTableSize(h))) {
            bytes.erase(bytes.begin(), bytes.begin() + 14);
            const DibHandle bare = pictest::PictureOrNull(ReadBmpMemory(bytes.data(), bytes.size()));
            ASSERT_TRUE(bare);
            EXPECT_EQ(DibRgb(bare), DibRgb(dib));
        }
    }
}

TEST(BmpReader, CoreHeaderIsWidenedToInformationHeader) {
    // 8-bit core header, 3-byte palette entries, 2 x 1 pixels.
    std::vector<std::uint8_t> file = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                      0,   12,  0, 0, 0, 2, 0, 1, 0, 1, 0, 8, 0};
    // 768 bytes are 256 core entries of 3 bytes each, which the reader widens to 4-byte entries.
    // Entry 1 is bytes 3 to 5, giving B G R = 13, 14, 15; the red byte of entry 255 is byte 767,
    // and 10 + 767 wraps to 9.
    std::vector<std::uint8_t> palette = Iota(768, 10);
    file.insert(file.end(), palette.begin(), palette.end());
    // One row: pixels 1 and 0, then 2 padding bytes to the 4-byte stride, hence size image 4.
    file.insert(file.end(), {1, 0, 0, 0});
    // The offset is the 26 header bytes plus the 768-byte palette.
    PutU32(file, 10, static_cast<std::uint32_t>(26 + 768));
    const DibHandle dib = pictest::PictureOrNull(ReadBmpMemory(file.data(), file.size()));
    ASSERT_TRUE(dib);
    const BitmapInfoHeader* h = DibHeader(dib);
    EXPECT_EQ(h->size, 40u);
    EXPECT_EQ(h->bitCount, 8);
    // The core header has no colour counts, so both come back as the full 256 of an 8-bit picture.
    EXPECT_EQ(h->clrUsed, 256u);
    EXPECT_EQ(h->clrImportant, 256u);
    EXPECT_EQ(h->sizeImage, 4u);
    const RgbQuad* colors = DibColors(dib);
    EXPECT_EQ(colors[1].blue, 13);
    EXPECT_EQ(colors[1].green, 14);
    EXPECT_EQ(colors[1].red, 15);
    EXPECT_EQ(colors[1].reserved, 0);
    EXPECT_EQ(colors[255].red, static_cast<std::uint8_t>(10 + 767));
    EXPECT_EQ(DibPixels(dib.Data())[0], 1);
}

TEST(BmpReader, ShortPaletteTakesFollowingBytesAndPixelsComeFromTheOffset) {
    // colours used 16 and 16 palette entries; the pixel offset points past some filler.
    std::vector<std::uint8_t> table = Iota(16 * 4 + 8, 1);
    std::vector<std::uint8_t> file = BitmapFile(3, 1, 8, 0, 0, table, {7, 8, 9, 0});
    // Offset 46 (14 + 32) is colours used.
    PutU32(file, 46, 16);
    const DibHandle dib = pictest::PictureOrNull(ReadBmpMemory(file.data(), file.size()));
    ASSERT_TRUE(dib);
    // The table comes back at the full 256 entries of 8 bits, with entries from 16 onward taken
    // from the bytes after the 16 listed ones; entry 17 starts at table byte 68, whose value is
    // 69.
    EXPECT_EQ(DibColorTableSize(DibHeader(dib)), 1024);
    EXPECT_EQ(DibColors(dib)[16].blue, 65); // the filler right after the file's palette
    EXPECT_EQ(DibColors(dib)[17].blue, 69);
    const std::uint8_t* pixels = DibPixels(dib.Data());
    // The pixels come from the file's offset, so the filler is not read as pixels.
    EXPECT_EQ(std::vector<std::uint8_t>(pixels, pixels + 3), (std::vector<std::uint8_t>{7, 8, 9}));
}

TEST(BmpReader, HeaderFieldsAreCompletedAndEveryRowIsThere) {
    // The 3 x 2 24-bit rows need 12 bytes each (9 padded to 12), 24 in all, so a size image of 5
    // is raised to 24. The 1 x 1 case keeps 16 over its 4-byte stride. The 3 x 3 case needs 36
    // bytes but gets 13. Compression 3 brings a 12-byte mask table.
    struct Case {
        const char* name;
        std::int32_t width, height;
        int bits;
        std::uint32_t sizeImage, compression;
        std::vector<std::uint8_t> table, pixels;
        std::uint32_t expectSizeImage;
        int expectTable;
    } cases[] = {
        {"size image 0 computed", 3, 2, 24, 0, 0, {}, Iota(24), 24, 0},
        {"size image too small is raised", 3, 2, 24, 5, 0, {}, Iota(24), 24, 0},
        {"size image larger is kept", 1, 1, 24, 16, 0, {}, Iota(16), 16, 0},
        {"truncated rows are zero", 3, 3, 24, 0, 0, {}, Iota(13), 36, 0},
        {"16-bit bit-field masks", 2, 1, 16, 0, 3, Iota(12, 100), Iota(4), 4, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file =
            BitmapFile(c.width, c.height, c.bits, c.sizeImage, c.compression, c.table, c.pixels);
        const DibHandle dib = pictest::PictureOrNull(ReadBmpMemory(file.data(), file.size()));
        ASSERT_TRUE(dib);
        const BitmapInfoHeader* h = DibHeader(dib);
        EXPECT_EQ(h->compression, c.compression);
        EXPECT_EQ(h->sizeImage, c.expectSizeImage);
        EXPECT_EQ(DibColorTableSize(h), c.expectTable);
        // The block must at least hold the header, the table and size image bytes of pixels.
        ASSERT_GE(dib.Size(), 40u + c.expectTable + c.expectSizeImage);
        if (!c.table.empty()) {
            EXPECT_EQ(std::memcmp(DibColors(dib), c.table.data(), c.table.size()), 0);
        }
        const std::uint8_t* pixels = DibPixels(dib.Data());
        // present is what the file supplied, capped at size image; in the truncated case bytes 0
        // to 12 match and bytes 13 to 35 must be zero.
        const std::size_t present = std::min<std::size_t>(c.pixels.size(), c.expectSizeImage);
        EXPECT_EQ(std::memcmp(pixels, c.pixels.data(), present), 0);
        for (std::size_t i = present; i < c.expectSizeImage; ++i)
            ASSERT_EQ(pixels[i], 0) << "byte " << i;
    }
}

TEST(BmpReader, TopDownRowsComeBackBottomUp) {
    // Rows in the file: top "1 2 3", then bottom "4 5 6" (24-bit, stride 4 for 1 pixel wide).
    const std::vector<std::uint8_t> rows = {1, 2, 3, 0, 4, 5, 6, 0};
    // A height of -2 marks top-down rows; the reader returns height 2 with the rows swapped into
    // bottom-up order.
    const auto file = BitmapFile(1, -2, 24, 0, 0, {}, rows);
    const DibHandle dib = pictest::PictureOrNull(ReadBmpMemory(file.data(), file.size()));
    ASSERT_TRUE(dib);
    EXPECT_EQ(DibHeader(dib)->height, 2);
    const std::uint8_t* pixels = DibPixels(dib.Data());
    EXPECT_EQ(std::vector<std::uint8_t>(pixels, pixels + 8),
              (std::vector<std::uint8_t>{4, 5, 6, 0, 1, 2, 3, 0}));
}

TEST(BmpReader, RefusesUnreadableFiles) {
    auto unknownHeader = BitmapFile(2, 2, 24, 0, 0, {}, Iota(128));
    // 96 is not a header size the reader knows.
    PutU32(unknownHeader, 14, 96);
    auto shortV5 = BitmapFile(2, 2, 24, 0, 0, {}, Iota(16));
    // 124 bytes is the V5 header size, but the file is cut to 100 bytes after the file header.
    PutU32(shortV5, 14, 124);
    shortV5.resize(14 + 100);
    // A whole 1 x 1 24-bit core-header file is 30 bytes: too short for the 40-byte header read.
    std::vector<std::uint8_t> shortCore = {'B', 'M', 30, 0, 0, 0, 0, 0, 0, 0,  26, 0, 0, 0, 12,
                                           0,   0,   0,  1, 0, 1, 0, 1, 0, 24, 0,  1, 2, 3, 0};
    const std::string tooShort = "File too short for a bitmap header";
    const std::string unsupported = "Unsupported bitmap compression or bit count";
    const std::string badSize = "Invalid bitmap size or bit count";
    const std::string tooLarge = "Picture too large";
    // Compression values 1 to 4 select, in turn, 8-bit run-length, 4-bit run-length, bit fields
    // and embedded JPEG, none of which fits the bit counts given. 100000 x 100000 at 3 bytes is 3
    // x 10^10 pixel bytes.
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        std::string reason;
    } cases[] = {
        {"empty", {}, tooShort},
        {"short file header", {'B', 'M', 1, 2}, tooShort},
        {"96-byte header", unknownHeader, "Unsupported bitmap header size 96"},
        {"124-byte header cut short", shortV5, tooShort},
        {"run-length 8 with 4 bits", BitmapFile(2, 2, 4, 0, 1, Iota(64), Iota(8)), unsupported},
        {"run-length 4 with 8 bits", BitmapFile(2, 2, 8, 0, 2, Iota(1024), Iota(8)), unsupported},
        {"24-bit bit fields", BitmapFile(2, 2, 24, 0, 3, Iota(12), Iota(16)), unsupported},
        {"embedded JPEG", BitmapFile(2, 2, 24, 0, 4, {}, Iota(16)), unsupported},
        {"core header with less than 40 bytes", shortCore, tooShort},
        {"width 0", BitmapFile(0, 2, 24, 0, 0, {}, Iota(8)), badSize},
        {"height 0", BitmapFile(2, 0, 24, 0, 0, {}, {}), badSize},
        {"negative width", BitmapFile(-3, 2, 24, 0, 0, {}, Iota(8)), badSize},
        {"most negative height", BitmapFile(1, INT32_MIN, 24, 0, 0, {}, Iota(8)), badSize},
        // Refused by ImageMagick and Pillow too.
        {"bit count 2", BitmapFile(2, 2, 2, 0, 0, {}, Iota(8)), badSize},
        {"bit count 0", BitmapFile(2, 2, 0, 0, 0, {}, Iota(8)), badSize},
        {"pixels beyond 1 GiB", BitmapFile(100000, 100000, 24, 0, 0, {}, Iota(8)), badSize},
        {"size image beyond 1 GiB", BitmapFile(1, 1, 24, 0xFFFFFFF0u, 0, {}, Iota(8)), tooLarge},
        {"width times height overflows", BitmapFile(INT32_MAX, INT32_MAX, 32, 0, 0, {}, Iota(8)), badSize},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Result<DibHandle> read = ReadBmpMemory(c.bytes.data(), c.bytes.size());
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().message, c.reason);
    }
    // ReadBmp puts the path in front of its message; ReadBmpFile only gives a null handle.
    const Result<DibHandle> missing = ReadBmp("/nonexistent-folder/x.bmp");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "/nonexistent-folder/x.bmp: Cannot open the file");
    EXPECT_FALSE(ReadBmpFile("/nonexistent-folder/x.bmp"));
}

TEST(BmpWriter, FailuresReturnZeroAndLeaveNothing) {
    TempDir dir;
    const DibHandle dib = MakePatternDib(24, 64, 64);
    // A null picture is refused before any file is created.
    EXPECT_EQ(WriteBmpFile(dir.File("null.bmp"), DibHandle()), 0);
    EXPECT_FALSE(pictest::FileExists(dir.File("null.bmp")));
    EXPECT_EQ(WriteBmpFile(dir.File("missing/x.bmp"), dib), 0);
    // The writer does not create missing folders.
    EXPECT_FALSE(pictest::FileExists(dir.File("missing")));
    // A full device: the write fails and the device itself is left alone.
    EXPECT_EQ(WriteBmpFile("/dev/full", dib), 0);
    EXPECT_TRUE(pictest::FileExists("/dev/full"));
    // A block shorter than its header describes is refused rather than read past its end.
    DibHandle cut = MakePatternDib(24, 64, 64);
    // The block loses its last 100 bytes while its header still describes 64 x 64 pixels.
    ASSERT_TRUE(cut.Resize(cut.Size() - 100));
    EXPECT_EQ(WriteBmpFile(dir.File("cut.bmp"), cut), 0);
}

} // namespace
