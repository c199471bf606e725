/*
 * Checks the PNG reader and writer against files ImageMagick writes and decodes, and against
 * damaged or oversized files made by editing the bytes of a written file. Chunks splits a file
 * into its chunks so a test can check or find one, and FixCrc restores a chunk's checksum after a
 * test rewrites its data, so the reader gets past the CRC check. Tests that need ImageMagick begin
 * with REQUIRE_MAGICK; the others make their input with WritePngFile. Library messages on stderr
 * are captured wherever a test expects the reader to fail or warn.
 */
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstdio>
#include <cstring>

#include "PictureTestSupport.h"
#include "imagefile/LoadPicture.h"
#include "imagefile/PngFile.h"

namespace {

using pictest::DibRgb;
using pictest::MakePatternDib;
using pictest::ReadBytes;
using pictest::TempDir;
using pictest::WriteBytes;

// One chunk's place in a file: its four-letter type, where its length field starts, and the data
// length it declares.
struct Chunk {
    std::string type;
    std::size_t offset; // of the length field
    std::uint32_t length;
};

// Reads the four bytes at `at` as a big-endian number, the byte order PNG uses for lengths and
// CRCs; there is no bounds check, so the caller keeps at + 3 inside the vector.
std::uint32_t BigEndian(const std::vector<std::uint8_t>& b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) << 24 | b[at + 1] << 16 | b[at + 2] << 8 | b[at + 3];
}

// Walks the chunks after the 8-byte signature; each takes 12 bytes (length, type, CRC) plus its
// data. The loop stops when fewer than 12 bytes remain, so a truncated last chunk is left out, and
// a length running past the end pushes `at` beyond the size, ending the walk after that chunk is
// recorded.
std::vector<Chunk> Chunks(const std::vector<std::uint8_t>& png) {
    std::vector<Chunk> chunks;
    for (std::size_t at = 8; at + 12 <= png.size();) {
        const std::uint32_t length = BigEndian(png, at);
        chunks.push_back(
            {std::string(png.begin() + static_cast<long>(at) + 4, png.begin() + static_cast<long>(at) + 8),
             at, length});
        at += 12 + length;
    }
    return chunks;
}

// Returns the first chunk of that type, or null; the pointer is into `chunks` and lives only as
// long as it does.
const Chunk* Find(const std::vector<Chunk>& chunks, const std::string& type) {
    for (const Chunk& c : chunks)
        if (c.type == type)
            return &c;
    return nullptr;
}

// Recomputes a chunk's CRC after its data was changed.
void FixCrc(std::vector<std::uint8_t>& png, const Chunk& c) {
    // The CRC covers the type and the data, length + 4 bytes from offset + 4, and is stored
    // big-endian right after the data, at offset + 8 + length.
    const uLong crc = crc32(0, png.data() + c.offset + 4, c.length + 4);
    for (int i = 0; i < 4; ++i)
        png[c.offset + 8 + c.length + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
}

// Each test gets its own temporary directory; warnings_ collects the reader's warnings when it is
// passed to ReadPng or ReadPngMemory.
class PngTest : public testing::Test {
  protected:
    TempDir dir_;
    std::vector<std::string> warnings_; // the reader's warnings, where a test asks for them
};

TEST_F(PngTest, WriterMakesPaletteOrRgbFilesOthersDecode) {
    REQUIRE_MAGICK();
    struct Case {
        int bits;
        int depth, colorType;
        std::uint32_t paletteEntries;
    } cases[] = {{1, 1, 3, 2}, {4, 4, 3, 16}, {8, 8, 3, 256}, {16, 8, 2, 0}, {24, 8, 2, 0}, {32, 8, 2, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bits << " bits");
        const DibHandle dib = MakePatternDib(c.bits, 13, 5);
        const std::string path = dir_.File("w.png");
        ASSERT_EQ(WritePngFile(path, dib), 1);
        const auto png = ReadBytes(path);
        const auto chunks = Chunks(png);
        ASSERT_FALSE(chunks.empty());
        EXPECT_EQ(chunks.front().type, "IHDR");
        // IHDR data starts at byte 16 (8 signature, 4 length, 4 type); after the width and height,
        // byte 24 is the bit depth, 25 the colour type and 28 the interlace method.
        EXPECT_EQ(png[24], c.depth);
        EXPECT_EQ(png[25], c.colorType);
        EXPECT_EQ(png[28], 0); // not interlaced
        const Chunk* plte = Find(chunks, "PLTE");
        // A missing PLTE counts as length 0, so the RGB cases must have none at all; a palette
        // stores 3 bytes for each entry.
        EXPECT_EQ(plte ? plte->length : 0u, 3 * c.paletteEntries);
        EXPECT_EQ(Find(chunks, "tRNS"), nullptr);
        EXPECT_EQ(chunks.back().type, "IEND");
        EXPECT_EQ(DibRgb(dib), pictest::MagickRgb(path).bytes);
    }
    // 5-5-5 white is stored as 248 in every channel.
    DibHandle white = DibCreate(1, 1, 16);
    // Little-endian 0x7FFF sets all three 5-bit fields to 31, and 31 shifted left by 3 is 248.
    DibPixels(white.Data())[0] = 0xFF;
    DibPixels(white.Data())[1] = 0x7F;
    ASSERT_EQ(WritePngFile(dir_.File("white.png"), white), 1);
    EXPECT_EQ(pictest::MagickRgb(dir_.File("white.png")).bytes, (std::vector<std::uint8_t>{248, 248, 248}));
}

TEST_F(PngTest, WriterFailuresReturnZero) {
    const DibHandle dib = MakePatternDib(24, 64, 64);
    DibHandle odd = DibCreate(4, 4, 8);
    // A bit count of 2 is not one the writer handles, so it must fail before the file is created.
    DibHeader(odd)->bitCount = 2;
    EXPECT_EQ(WritePngFile(dir_.File("null.png"), DibHandle()), 0);
    EXPECT_EQ(WritePngFile(dir_.File("odd.png"), odd), 0);
    EXPECT_FALSE(pictest::FileExists(dir_.File("odd.png")));
    // The directory does not exist, so opening the file fails.
    EXPECT_EQ(WritePngFile(dir_.File("missing/x.png"), dib), 0);
    // Writes to /dev/full fail for lack of space; the library's message is captured to keep the
    // test output quiet.
    testing::internal::CaptureStderr();
    EXPECT_EQ(WritePngFile("/dev/full", dib), 0);
    testing::internal::GetCapturedStderr();
    // The failed write must leave the path it was given in place.
    EXPECT_TRUE(pictest::FileExists("/dev/full"));
}

TEST_F(PngTest, FilesOtherToolsWriteReadAsTheyDecode) {
    REQUIRE_MAGICK();
    const std::string colour = dir_.File("colour.ppm");
    // A single 9 x 5 picture, a gradient with two pixels set to colours off it, is the source
    // every case converts.
    ASSERT_TRUE(
        pictest::Magick("-size 9x5 gradient:'rgb(250,20,40)-rgb(10,60,230)' -fill lime -draw 'point 0,0' "
                        "-fill yellow -draw 'point 8,1' " +
                        colour));
    struct Case {
        const char* name;
        const char* options;
        // The DIB bit count the reader should choose: 2-bit grey widens to 4, 16-bit samples
        // narrow to 8, and RGB of either depth gives 24.
        int bits;
        int tolerance = 0; // 16-bit samples keep their high byte; others round
    } cases[] = {
        {"palette1", "-colors 2 -type Palette -define png:bit-depth=1 PNG8:", 1},
        {"palette4", "-colors 12 -define png:bit-depth=4 PNG8:", 4},
        {"palette8", "+dither -colors 40 -define png:bit-depth=8 PNG8:", 8},
        {"grey1", "-colorspace Gray -threshold 50% -define png:bit-depth=1 -define png:color-type=0 PNG:", 1},
        {"grey2", "-colorspace Gray -define png:bit-depth=2 -define png:color-type=0 PNG:", 4},
        {"grey4", "-colorspace Gray -define png:bit-depth=4 -define png:color-type=0 PNG:", 4},
        {"grey8", "-colorspace Gray -define png:bit-depth=8 -define png:color-type=0 PNG:", 8},
        {"grey16", "-colorspace Gray -depth 16 -define png:color-type=0 PNG:", 8, 1},
        {"rgb8", "PNG24:", 24},
        {"rgb16", "-depth 16 PNG48:", 24, 1},
        {"interlaced", "-interlace PNG PNG24:", 24},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir_.File(std::string(c.name) + ".png");
        ASSERT_TRUE(pictest::Magick(colour + " " + c.options + path));
        // PictureOrNull turns a failed result into a null handle, so ASSERT_TRUE catches a failed
        // read.
        const DibHandle dib = pictest::PictureOrNull(ReadPng(path, kMaxPictureBytes, &warnings_));
        ASSERT_TRUE(dib);
        const BitmapInfoHeader* h = DibHeader(dib);
        EXPECT_EQ(h->bitCount, c.bits);
        EXPECT_EQ(h->width, 9);
        EXPECT_EQ(h->height, 5);
        // The DIB is one block: a 40-byte header, then the colour table, then the rows.
        EXPECT_EQ(dib.Size(), 40u + DibColorTableSize(h) + DibImageSize(c.bits, 9, 5));
        const std::vector<std::uint8_t> ours = DibRgb(dib);
        const std::vector<std::uint8_t> theirs = pictest::MagickRgb(path).bytes;
        ASSERT_EQ(ours.size(), theirs.size());
        for (std::size_t i = 0; i < ours.size(); ++i)
            ASSERT_NEAR(ours[i], theirs[i], c.tolerance) << "byte " << i;
    }
    // Checked once after the loop, so no case may have warned.
    EXPECT_TRUE(warnings_.empty());
}

TEST_F(PngTest, AlphaIsCompositedOverTheBackgroundColour) {
    REQUIRE_MAGICK();
    struct Case {
        const char* name;
        const char* options;
        std::vector<std::uint8_t> expect; // B G R of the first pixel, then of the second
    } cases[] = {
        {"no bKGD, black", "-define png:exclude-chunk=bKGD", {25, 50, 100, 0, 0, 0}},
        {"white bKGD", "-background white", {152, 177, 227, 255, 255, 255}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // (200, 100, 50) at alpha 128, then a fully transparent red pixel.
        const std::string path = dir_.File("alpha.png");
        // Alpha 0.50196 is 128/255. Over black, 200, 100 and 50 become about 100, 50 and 25,
        // stored B G R as 25, 50, 100; over white each gains 255 × 127/255 = 127, giving 152, 177,
        // 227. The transparent red pixel shows only the background.
        ASSERT_TRUE(pictest::Magick("-size 1x1 xc:'rgba(200,100,50,0.50196)' xc:'rgba(255,0,0,0)' +append " +
                                    std::string(c.options) + " PNG32:" + path));
        const DibHandle dib = ReadPngFile(path);
        ASSERT_TRUE(dib);
        // Alpha is dropped once composited, so the picture is 24-bit.
        EXPECT_EQ(DibHeader(dib)->bitCount, 24);
        const std::uint8_t* p = DibPixels(dib.Data());
        EXPECT_EQ(std::vector<std::uint8_t>(p, p + 6), c.expect);
    }
}

TEST_F(PngTest, IndexedDetails) {
    REQUIRE_MAGICK();
    // 2-bit grey pixels 0, 1, 2 in one byte (high bits first) widen to 4-bit bytes 0x01, 0x20.
    const std::string grey2 = dir_.File("grey2.png");
    ASSERT_TRUE(pictest::Magick("-size 3x1 xc:black -fill 'gray(85)' -draw 'point 1,0' -fill 'gray(170)' "
                                "-draw 'point 2,0' -define png:bit-depth=2 -define png:color-type=0 " +
                                grey2));
    DibHandle dib = ReadPngFile(grey2);
    ASSERT_TRUE(dib);
    EXPECT_EQ(DibPixels(dib.Data())[0], 0x01);
    EXPECT_EQ(DibPixels(dib.Data())[1], 0x20);
    // A 4-bit DIB has 16 entries; the four grey levels of 2-bit depth fill the first four, and
    // entry 4 is left black.
    const RgbQuad* ramp = DibColors(dib);
    EXPECT_EQ(std::vector<int>({ramp[0].red, ramp[1].red, ramp[2].red, ramp[3].red, ramp[4].red}),
              std::vector<int>({0, 85, 170, 255, 0}));

    // A palette of 5 colours at bit depth 8: entries 5 to 255 are black.
    const std::string five = dir_.File("five.png");
    ASSERT_TRUE(pictest::Magick("-size 5x1 xc:red -fill lime -draw 'point 1,0' -fill blue -draw 'point 2,0' "
                                "-fill white -draw 'point 3,0' -fill gray -draw 'point 4,0' "
                                "-define png:bit-depth=8 PNG8:" +
                                five));
    const auto chunks = Chunks(ReadBytes(five));
    ASSERT_NE(Find(chunks, "PLTE"), nullptr);
    // 15 bytes is five entries of 3 bytes, so the file really carries a short palette.
    ASSERT_EQ(Find(chunks, "PLTE")->length, 15u);
    dib = ReadPngFile(five);
    ASSERT_TRUE(dib);
    EXPECT_EQ(DibHeader(dib)->bitCount, 8);
    // The 8-bit DIB table has 256 entries; those the file does not define must be zeroed, the
    // reserved byte included.
    for (int i = 5; i < 256; ++i) {
        const RgbQuad& e = DibColors(dib)[i];
        ASSERT_EQ(e.red | e.green | e.blue | e.reserved, 0) << "entry " << i;
    }
}

TEST_F(PngTest, DamagedFiles) {
    // Noise that does not compress, so that the image data spans several chunks.
    DibHandle source = DibCreate(100, 90, 24);
    // A linear congruential generator; its high byte is stored because the low bits of such a
    // generator repeat quickly.
    std::uint32_t state = 12345;
    // 100 pixels of 3 bytes make a 300-byte row, already a multiple of 4, so the rows have no
    // padding and this loop fills the image exactly.
    for (std::size_t i = 0; i < 100 * 3 * 90; ++i) {
        state = state * 1103515245u + 12345u;
        DibPixels(source.Data())[i] = static_cast<std::uint8_t>(state >> 24);
    }
    const std::string path = dir_.File("d.png");
    ASSERT_EQ(WritePngFile(path, source), 1);
    const auto png = ReadBytes(path);
    const auto chunks = Chunks(png);
    // Ends on the last IDAT chunk, the one the cut below falls inside.
    const Chunk* idat = nullptr;
    for (const Chunk& c : chunks)
        if (c.type == "IDAT")
            idat = &c;
    // The last IDAT differing from the first shows the data was split over more than one chunk.
    ASSERT_NE(idat, Find(chunks, "IDAT")) << "one image data chunk only";

    // Complete image data, closing chunk missing: the whole picture.
    const std::vector<std::uint8_t> noEnd(png.begin(), png.begin() + static_cast<long>(chunks.back().offset));
    testing::internal::CaptureStderr();
    DibHandle dib = pictest::PictureOrNull(ReadPngMemory(noEnd.data(), noEnd.size()));
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(dib);
    EXPECT_EQ(DibDiffers(dib, source), 0);

    // Cut inside the image data: a full-size picture whose top rows are there.
    const std::vector<std::uint8_t> cut(png.begin(), png.begin() + static_cast<long>(idat->offset + 20));
    testing::internal::CaptureStderr();
    dib = pictest::PictureOrNull(ReadPngMemory(cut.data(), cut.size()));
    const std::string printed = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(dib);
    ASSERT_EQ(dib.Size(), source.Size());
    // DIB rows run bottom-up, so the last 300 bytes of each block are the top row, the first one
    // decoded.
    const std::size_t stride = 300;
    EXPECT_EQ(std::memcmp(dib.Data() + dib.Size() - stride, source.Data() + source.Size() - stride, stride),
              0);
    EXPECT_EQ(DibPixels(dib.Data())[0], 0); // the bottom row was never reached
    // The truncation is reported on stderr, yet a picture still comes back.
    EXPECT_EQ(printed, "libpng error: Read Error\n");

    // A damaged ancillary chunk is a warning for the status bar; the picture still loads.
    // A gAMA chunk (gamma 0.45455) put in after the header, its CRC wrong.
    auto withGamma = png;
    const std::vector<std::uint8_t> gama = {0, 0, 0, 4, 'g', 'A', 'M', 'A', 0, 0, 0xB1, 0x8F, 0, 0, 0, 0};
    // Offset 33 is just past IHDR: 8 signature bytes plus 12 + 13. The inserted chunk's CRC field
    // is all zeros, which does not match its contents.
    withGamma.insert(withGamma.begin() + 33, gama.begin(), gama.end());
    dib = pictest::PictureOrNull(
        ReadPngMemory(withGamma.data(), withGamma.size(), kMaxPictureBytes, &warnings_));
    EXPECT_TRUE(dib);
    EXPECT_EQ(warnings_, std::vector<std::string>{"libpng warning: gAMA: CRC error\n"});
    // From a file alike, and through the list's reader.
    const std::string damaged = dir_.File("damaged.png");
    {
        std::FILE* out = std::fopen(damaged.c_str(), "wb");
        ASSERT_NE(out, nullptr);
        ASSERT_EQ(std::fwrite(withGamma.data(), 1, withGamma.size(), out), withGamma.size());
        std::fclose(out);
    }
    std::vector<std::string> fromFile;
    std::string name = "damaged.png";
    // LoadPicture takes the file name and its directory separately; its warnings must match the
    // memory reader's exactly.
    EXPECT_TRUE(LoadPicture(name, dir_.File(""), kMaxPictureBytes, &fromFile));
    EXPECT_EQ(fromFile, warnings_);

    // Dropping the first byte spoils the signature, which is checked before libpng reads; twenty
    // bytes end inside IHDR, which runs to byte 33, so reading the header itself fails.
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        const char* trace;
    } cases[] = {
        {"wrong signature", std::vector<std::uint8_t>(png.begin() + 1, png.end()),
         "Not a PNG file: incorrect signature"},
        {"cut inside the header", std::vector<std::uint8_t>(png.begin(), png.begin() + 20),
         "libpng error: Read Error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::internal::CaptureStderr();
        const Result<DibHandle> read = ReadPngMemory(c.bytes.data(), c.bytes.size());
        testing::internal::GetCapturedStderr();
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().message, c.trace);
    }
    // A missing file gives a null handle from ReadPngFile, while ReadPng also says why, with the
    // path in front.
    EXPECT_FALSE(ReadPngFile(dir_.File("none.png")));
    const Result<DibHandle> missing = ReadPng(dir_.File("none.png"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, dir_.File("none.png") + ": Can't open PNG file");
}

TEST_F(PngTest, ChunkClaimingHundredsOfMegabytesIsNotAllocated) {
    // Found by fuzzing: a 258-byte file whose text chunk claims 1.6 GB. It is passed over, so the
    // file simply ends too early.
    testing::internal::CaptureStderr();
    // The message carries the path in front of libpng's text.
    const Result<DibHandle> read = ReadPng(TESSAPLUME_TEST_DATA "/imagefile/huge-text-chunk.png");
    testing::internal::GetCapturedStderr();
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message,
              std::string(TESSAPLUME_TEST_DATA) + "/imagefile/huge-text-chunk.png: libpng error: Read Error");
}

TEST_F(PngTest, HugeDimensionsAreRefusedBeforeDecoding) {
    const std::string path = dir_.File("h.png");
    // An 8 x 8 32-bit picture gives a valid file whose IHDR the cases rewrite.
    ASSERT_EQ(WritePngFile(path, MakePatternDib(32, 8, 8)), 1);
    auto png = ReadBytes(path);
    // A copy taken before the loop changes the bytes; the IHDR's offset and length stay the same.
    const Chunk ihdr = Chunks(png).front();
    // The limit is measured against width × height × 3 bytes: 30000 × 30000 × 3 is 2.7 billion,
    // and 20000 × 18000 × 3 is 1,080,000,000, above 1 GiB (1,073,741,824); 1000 × 1000 × 3 is
    // 3,000,000, so a limit of exactly that loads and one byte less does not.
    struct Case {
        std::uint32_t width, height;
        std::uint64_t limit;
        bool loads;
    } cases[] = {
        {30000, 30000, kMaxPictureBytes, false}, // 2.7 GB of pixels from a few hundred bytes
        {20000, 18000, kMaxPictureBytes, false}, // just over 1 GiB
        {1000, 1000, 1000 * 1000 * 3 - 1, false},
        {1000, 1000, 1000 * 1000 * 3, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        for (int i = 0; i < 4; ++i) {
            // Width and height are written big-endian into IHDR bytes 16 to 23.
            png[16 + i] = static_cast<std::uint8_t>(c.width >> (24 - 8 * i));
            png[20 + i] = static_cast<std::uint8_t>(c.height >> (24 - 8 * i));
        }
        // Without a matching CRC the reader would stop at the damaged header before any size
        // check.
        FixCrc(png, ihdr);
        testing::internal::CaptureStderr();
        // The loading case still gives a picture, although its image data falls far short of 1000
        // rows.
        const DibHandle dib = pictest::PictureOrNull(ReadPngMemory(png.data(), png.size(), c.limit));
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(static_cast<bool>(dib), c.loads);
    }
}

} // namespace
