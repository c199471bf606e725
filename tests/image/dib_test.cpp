/*
 * Tests the DIB helpers against hand-worked numbers: row stride and image size, colour table size
 * for both header kinds, the size limit of DibCreate, comparison and duplication, the zeroing done
 * by DibCreateUnfilled, grey ramps, and conversion of screen bitmaps into bottom-up frames. Each
 * test builds headers or pictures directly and compares fields, sizes or raw bytes.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "image/Dib.h"

namespace {

// Rows are padded to a multiple of 4 bytes: 33 one-bit pixels take 5 bytes, padded to 8; one
// 24-bit pixel takes 3, padded to 4.
TEST(DibSizing, RowStrideAndTableSizes) {
    struct Case {
        int bits;
        int width;
        std::int64_t stride;
    } cases[] = {{24, 1, 4}, {24, 3, 12}, {1, 33, 8}, {1, 32, 4},
                 {4, 9, 8},  {8, 5, 8},   {16, 3, 8}, {32, 7, 28}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bits << " bits, width " << c.width);
        EXPECT_EQ(DibRowStride(c.bits, c.width), c.stride);
        EXPECT_EQ(DibImageSize(c.bits, c.width, 3), c.stride * 3);
    }
}

// Entries are 4 bytes each. The 8-bit case still counts 256 colours although clrUsed says 100.
// Compression 3 adds 12 bytes without counting colours, and 2 or 24 bits have no table.
TEST(DibSizing, ColourTableDependsOnBitCountAndCompressionOnly) {
    struct Case {
        int bits;
        std::uint32_t compression;
        std::uint32_t clrUsed;
        int count;
        int tableBytes;
    } cases[] = {
        {1, 0, 0, 2, 8},   {4, 0, 0, 16, 64}, {8, 0, 100, 256, 1024}, {16, 0, 0, 0, 0}, {32, 0, 0, 0, 0},
        {16, 3, 0, 0, 12}, {32, 3, 0, 0, 12}, {2, 0, 0, 0, 0},        {24, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bits << " bits, compression " << c.compression);
        BitmapInfoHeader h;
        h.width = 4;
        h.height = 4;
        h.bitCount = static_cast<std::uint16_t>(c.bits);
        h.compression = c.compression;
        h.clrUsed = c.clrUsed;
        EXPECT_EQ(DibColorCount(&h), c.count);
        EXPECT_EQ(DibColorTableSize(&h), c.tableBytes);
        EXPECT_EQ(DibPixels(&h) - reinterpret_cast<const std::uint8_t*>(&h), 40 + c.tableBytes);
    }
}

// The 12-byte core header has 3-byte entries: 256 × 3 = 768.
TEST(DibSizing, CoreHeaderHasThreeByteEntries) {
    BitmapCoreHeader h;
    h.bitCount = 8;
    EXPECT_EQ(DibColorCount(&h), 256);
    EXPECT_EQ(DibColorTableSize(&h), 768);
    EXPECT_EQ(DibPixels(&h) - reinterpret_cast<const std::uint8_t*>(&h), 12 + 768);
}

// 16384 × 16384 at 32 bits is accepted and one more column is refused. A depth of 2 bits is
// refused, and so are zero and negative sizes.
TEST(DibCreate, RefusesBadAndHugeSizes) {
    struct Case {
        int w, h, bits;
        bool ok;
    } cases[] = {{1, 1, 24, true},         {0, 5, 24, false},         {5, 0, 24, false},
                 {-4, 5, 24, false},       {5, -4, 24, false},        {5, 5, 2, false},
                 {16384, 16384, 32, true}, {16385, 16384, 32, false}, {2147483647, 2147483647, 32, false},
                 {2147483647, 1, 1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << "x" << c.bits);
        EXPECT_EQ(DibSizeAllowed(c.w, c.h, c.bits), c.ok);
        // Only pictures under 1000 pixels are created, so the accepted 16384 square, 1 GiB at 32
        // bits, is checked by DibSizeAllowed alone.
        if (c.w * static_cast<std::int64_t>(c.h) < 1000) {
            EXPECT_EQ(static_cast<bool>(DibCreate(c.w, c.h, c.bits)), c.ok);
        }
    }
    DibHandle dib = DibCreate(3, 2, 8);
    ASSERT_TRUE(dib);
    // 3 pixels at 8 bits make 3 bytes, padded to 4, for two rows 8, after the 40-byte header and
    // the 1024-byte table.
    EXPECT_EQ(dib.Size(), 40u + 1024u + 8u);
    EXPECT_EQ(DibHeader(dib)->sizeImage, 8u);
    EXPECT_EQ(DibHeader(dib)->planes, 1);
}

TEST(DibCompare, DiffersAndDuplicate) {
    DibHandle a = DibCreate(7, 3, 24);
    // A non-zero byte makes the comparison with the copy mean something; the copy must also live
    // in its own block.
    DibPixels(a.Data())[5] = 9;
    DibHandle copy = DibDuplicate(a);
    ASSERT_TRUE(copy);
    EXPECT_NE(copy.Data(), a.Data());
    EXPECT_EQ(DibDiffers(a, copy), 0);
    EXPECT_EQ(DibDiffers(a, a), 0);
    // An empty handle differs from any picture, and duplicating one gives an empty handle.
    EXPECT_NE(DibDiffers(DibHandle{}, a), 0);
    EXPECT_NE(DibDiffers(a, DibHandle{}), 0);
    EXPECT_FALSE(DibDuplicate(DibHandle{}));

    // A change in the last byte, which is not part of a whole 32-bit word, still counts.
    DibHandle odd = DibHandle::Allocate(43);
    DibHandle odd2 = DibDuplicate(odd);
    EXPECT_EQ(DibDiffers(odd, odd2), 0);
    // Byte 42 is the last of the 43, outside every whole 32-bit word.
    odd2.Data()[42] = 1;
    EXPECT_NE(DibDiffers(odd, odd2), 0);

    DibHandle bigger = DibCreate(7, 4, 24);
    // The extra row alone makes the pictures differ.
    EXPECT_NE(DibDiffers(a, bigger), 0);
}

// A picture whose pixels the caller writes: once every pixel is written it holds the same bytes
// as one made by DibCreate, whatever the allocator handed out (the block is taken from memory
// just filled with 0xAB where the allocator reuses it).
TEST(DibCreateUnfilled, ZeroesHeaderTableAndRowPadding) {
    struct Case {
        int width, height, bits;
    } cases[] = {{5, 3, 24}, {7, 2, 8}, {3, 4, 16}, {8, 2, 32}, {13, 2, 4}, {1021, 400, 24}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bits << " bits, width " << c.width);
        const DibHandle reference = DibCreate(c.width, c.height, c.bits);
        ASSERT_TRUE(reference);
        {
            // The block goes at the end of this scope, so its 0xAB-filled memory is free for
            // DibCreateUnfilled to get.
            DibHandle used = DibHandle::Allocate(reference.Size(), false);
            std::memset(used.Data(), 0xAB, used.Size());
        }
        DibHandle dib = DibCreateUnfilled(c.width, c.height, c.bits);
        ASSERT_TRUE(dib);
        ASSERT_EQ(dib.Size(), reference.Size());
        const std::size_t stride = static_cast<std::size_t>(DibRowStride(c.bits, c.width));
        // Only the pixel bytes of each row are written, without the padding: 13 pixels at 4 bits
        // make 52 bits, 7 bytes, in an 8-byte stride. Header, table and padding must therefore
        // already be zero.
        const std::size_t rowBytes = (static_cast<std::size_t>(c.bits) * c.width + 7) / 8;
        std::uint8_t* rows = DibPixels(dib.Data());
        for (int y = 0; y < c.height; ++y)
            std::memset(rows + y * stride, 0, rowBytes);
        EXPECT_EQ(DibDiffers(dib, reference), 0);
    }
    // Zero width and a 7-bit depth give no picture.
    EXPECT_FALSE(DibCreateUnfilled(0, 5, 24));
    EXPECT_FALSE(DibCreateUnfilled(5, 5, 7));
}

TEST(DibGrayTable, EvenRamps) {
    for (int n : {2, 4, 16, 256}) {
        SCOPED_TRACE(n);
        DibHandle dib = DibCreate(1, 1, 8);
        DibFillGrayTable(dib.Data(), static_cast<std::uint16_t>(n));
        const RgbQuad* c = DibColors(dib);
        for (int i = 0; i < n; ++i) {
            // Entry i is i × 255 / (n − 1) truncated: for n = 4 the greys are 0, 85, 170, 255.
            ASSERT_EQ(c[i].red, i * 255 / (n - 1)) << "entry " << i;
            ASSERT_EQ(c[i].green, c[i].red);
            ASSERT_EQ(c[i].blue, c[i].red);
            ASSERT_EQ(c[i].reserved, 0);
        }
    }
}

TEST(DibFromBitmap, RowsGoBottomUpAtTheScreenDepth) {
    // Screen rows top-down: "A B" over "C D", with the server's padding byte filled in some
    // pixels; the frame has 0 there.
    const std::uint32_t screen32[] = {0xFF00000A, 0xB, 0x8000000C, 0x0100000D};
    // At depth 24 the screen pixels arrive as 32-bit words, two to an 8-byte row, and the frame
    // keeps 32 bits.
    ScreenBitmap bm{2, 2, 24, reinterpret_cast<const std::uint8_t*>(screen32), 8, {}};
    DibHandle dib = DibFromBitmap(&bm, 0, 0);
    ASSERT_TRUE(dib);
    const BitmapInfoHeader* h = DibHeader(dib);
    EXPECT_EQ(h->bitCount, 32);
    EXPECT_EQ(h->width, 2);
    EXPECT_EQ(h->height, 2);
    EXPECT_EQ(h->sizeImage, 16u);
    // 40 header bytes and 16 of pixels, with no colour table.
    EXPECT_EQ(dib.Size(), 56u);
    std::uint32_t stored[4];
    std::memcpy(stored, DibPixels(dib.Data()), 16);
    // The bottom screen row "C D" is stored first, and the fourth byte of each pixel is cleared,
    // so 0x8000000C becomes 0xC.
    EXPECT_EQ(stored[0], 0xCu);
    EXPECT_EQ(stored[1], 0xDu);
    EXPECT_EQ(stored[2], 0xAu);
    EXPECT_EQ(stored[3], 0xBu);

    // Depth 16 (5-6-5) becomes 5-5-5: pure green 0x07E0 -> 0x03E0, pure red 0xF800 -> 0x7C00.
    const std::uint16_t screen16[] = {0x07E0, 0xF800};
    ScreenBitmap bm16{2, 1, 16, reinterpret_cast<const std::uint8_t*>(screen16), 4, {}};
    DibHandle dib16 = DibFromBitmap(&bm16);
    ASSERT_TRUE(dib16);
    std::uint16_t px[2];
    std::memcpy(px, DibPixels(dib16.Data()), 4);
    // Green 63 in 5-6-5 loses its lowest bit and becomes 31 at bits 5 to 9; red moves down one
    // bit.
    EXPECT_EQ(px[0], 0x03E0);
    EXPECT_EQ(px[1], 0x7C00);

    EXPECT_FALSE(DibFromBitmap(nullptr));
    // A depth of 12 is not converted and gives no picture, as does a null bitmap.
    ScreenBitmap unsupported{2, 1, 12, reinterpret_cast<const std::uint8_t*>(screen16), 4, {}};
    EXPECT_FALSE(DibFromBitmap(&unsupported));
}

} // namespace
