// The preview's picture scaling: every pixel format a picture can arrive in, drawn the right way
// up and the right way round.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <cstring>
#include <functional>

#include "avibuild/ui/PreviewImage.h"
#include "image/Dib.h"

namespace {

// The 2 x 2 test picture, as it looks:
//
//   A B      A red,  B green
//   C D      C blue, D white
//
// Rows are stored bottom-up, so the block holds C D first, then A B.
const QRgb kA = qRgb(255, 0, 0);
const QRgb kB = qRgb(0, 255, 0);
const QRgb kC = qRgb(0, 0, 255);
const QRgb kD = qRgb(255, 255, 255);

// Makes a 2 x 2 picture and lets `put` store the colour of (x, y) (y counted from the top) into
// the stored row.
DibHandle Picture(int bitCount, std::uint32_t compression,
                  const std::function<void(std::uint8_t* row, int x, QRgb colour)>& put) {
    DibHandle dib = DibCreate(2, 2, bitCount, compression);
    const QRgb looks[2][2] = {{kA, kB}, {kC, kD}};
    for (int y = 0; y < 2; ++y) {
        std::uint8_t* row = DibPixels(dib.Data()) + (1 - y) * DibRowStride(bitCount, 2);
        for (int x = 0; x < 2; ++x)
            put(row, x, looks[y][x]);
    }
    return dib;
}

void SetPalette(DibHandle& dib, std::initializer_list<QRgb> colours) {
    int i = 0;
    for (QRgb c : colours)
        DibColors(dib)[i++] =
            RgbQuad{static_cast<std::uint8_t>(qBlue(c)), static_cast<std::uint8_t>(qGreen(c)),
                    static_cast<std::uint8_t>(qRed(c)), 0};
}

int IndexOf(QRgb c) {
    return c == kA ? 0 : c == kB ? 1 : c == kC ? 2 : 3;
}

void ExpectLooksRight(const DibHandle& dib) {
    // Scaled up to 4 x 4, each source pixel becomes a 2 x 2 block.
    QImage image = ScaleDibForPreview(dib, 4, 4);
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.pixel(0, 0), kA);
    EXPECT_EQ(image.pixel(3, 1), kB);
    EXPECT_EQ(image.pixel(1, 3), kC);
    EXPECT_EQ(image.pixel(2, 2), kD);
    int w = 0;
    int h = 0;
    EXPECT_TRUE(PreviewPictureSize(dib, w, h));
    EXPECT_EQ(w, 2);
    EXPECT_EQ(h, 2);
}

} // namespace

TEST(PreviewImage, DrawsEveryFormatUprightAndUnmirrored) {
    {
        SCOPED_TRACE("1 bit: A and D take entry 0, B and C entry 1");
        DibHandle dib = Picture(1, kBiRgb, [](std::uint8_t* row, int x, QRgb c) {
            if (c == kB || c == kC)
                row[0] |= static_cast<std::uint8_t>(0x80 >> x);
        });
        SetPalette(dib, {qRgb(10, 20, 30), qRgb(200, 100, 50)});
        QImage image = ScaleDibForPreview(dib, 2, 2);
        EXPECT_EQ(image.pixel(0, 0), qRgb(10, 20, 30));
        EXPECT_EQ(image.pixel(1, 0), qRgb(200, 100, 50));
        EXPECT_EQ(image.pixel(0, 1), qRgb(200, 100, 50));
        EXPECT_EQ(image.pixel(1, 1), qRgb(10, 20, 30));
    }
    {
        SCOPED_TRACE("4 bit");
        DibHandle dib = Picture(4, kBiRgb, [](std::uint8_t* row, int x, QRgb c) {
            row[0] |= static_cast<std::uint8_t>(IndexOf(c) << (x == 0 ? 4 : 0));
        });
        SetPalette(dib, {kA, kB, kC, kD});
        ExpectLooksRight(dib);
    }
    {
        SCOPED_TRACE("8 bit");
        DibHandle dib = Picture(8, kBiRgb, [](std::uint8_t* row, int x, QRgb c) { row[x] = 3 - IndexOf(c); });
        SetPalette(dib, {kD, kC, kB, kA});
        ExpectLooksRight(dib);
    }
    {
        SCOPED_TRACE("16 bit 5-5-5");
        ExpectLooksRight(Picture(16, kBiRgb, [](std::uint8_t* row, int x, QRgb c) {
            std::uint16_t p = static_cast<std::uint16_t>(((qRed(c) >> 3) << 10) | ((qGreen(c) >> 3) << 5) |
                                                         (qBlue(c) >> 3));
            std::memcpy(row + 2 * x, &p, 2);
        }));
    }
    {
        SCOPED_TRACE("16 bit 5-6-5 bit fields");
        DibHandle dib = Picture(16, kBiBitfields, [](std::uint8_t* row, int x, QRgb c) {
            std::uint16_t p = static_cast<std::uint16_t>(((qRed(c) >> 3) << 11) | ((qGreen(c) >> 2) << 5) |
                                                         (qBlue(c) >> 3));
            std::memcpy(row + 2 * x, &p, 2);
        });
        const std::uint32_t masks[3] = {0xF800, 0x07E0, 0x001F};
        std::memcpy(dib.Data() + 40, masks, sizeof masks);
        ExpectLooksRight(dib);
    }
    {
        SCOPED_TRACE("24 bit");
        ExpectLooksRight(Picture(24, kBiRgb, [](std::uint8_t* row, int x, QRgb c) {
            row[3 * x] = qBlue(c);
            row[3 * x + 1] = qGreen(c);
            row[3 * x + 2] = qRed(c);
        }));
    }
    {
        SCOPED_TRACE("32 bit");
        ExpectLooksRight(Picture(32, kBiRgb, [](std::uint8_t* row, int x, QRgb c) {
            row[4 * x] = qBlue(c);
            row[4 * x + 1] = qGreen(c);
            row[4 * x + 2] = qRed(c);
            row[4 * x + 3] = 0x5A; // the fourth byte means nothing
        }));
    }
    {
        SCOPED_TRACE("24 bit top-down (negative height)");
        DibHandle dib = Picture(24, kBiRgb, [](std::uint8_t* row, int x, QRgb c) {
            row[3 * x] = qBlue(c);
            row[3 * x + 1] = qGreen(c);
            row[3 * x + 2] = qRed(c);
        });
        // Swap the two stored rows and mark the picture top-down: it must look the same.
        std::uint8_t* rows = DibPixels(dib.Data());
        std::uint8_t first[8];
        std::memcpy(first, rows, 8);
        std::memcpy(rows, rows + 8, 8);
        std::memcpy(rows + 8, first, 8);
        DibHeader(dib)->height = -2;
        ExpectLooksRight(dib);
    }
}

TEST(PreviewImage, RefusesPicturesItCannotReadSafely) {
    DibHandle truncated = DibCreate(64, 64, 24);
    ASSERT_TRUE(truncated.Resize(truncated.Size() - 1));
    DibHandle rle = DibCreate(4, 4, 8, 1);
    DibHandle null;
    for (const DibHandle* dib : {&truncated, &rle, &null}) {
        EXPECT_TRUE(ScaleDibForPreview(*dib, 10, 10).isNull());
        int w = 0;
        int h = 0;
        EXPECT_FALSE(PreviewPictureSize(*dib, w, h));
    }
    DibHandle fine = DibCreate(4, 4, 24);
    EXPECT_TRUE(ScaleDibForPreview(fine, 0, 10).isNull());
}
