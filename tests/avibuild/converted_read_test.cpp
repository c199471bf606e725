// A picture that the build only converts from a stereo pair (no frame size, alignment or flip)
// is read by ReadPreparedPicture with each JPEG row converted as it is decoded. These tests hold
// that the result is byte for byte that of reading the pair whole and converting it, for colour,
// grey and turned JPEG pictures and for other kinds, and that the limit is kept for the
// converted picture.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>


#include "PictureTestSupport.h"
#include "avibuild/PictureReadAhead.h"
#include "avibuild/PreparePicture.h"
#include "image/Dib.h"
#include "imagefile/LoadPicture.h"
#include "imagefile/PngFile.h"

namespace {

using pictest::TempDir;

// Writes a `width` x `height` JPEG picture of `components` (1: grey, 3: colour) with a smooth
// pattern and some grain, so that the views differ and the sums fall everywhere, and an EXIF
// orientation when it is not 0.
void WriteTestJpeg(const std::string& path, int width, int height, int components, int orientation = 0) {
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * components);
    std::uint32_t seed = static_cast<std::uint32_t>(width * 31 + height * 7 + components);
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        seed = seed * 1664525u + 1013904223u;
        const std::size_t pixel = i / components;
        const int x = static_cast<int>(pixel % width), y = static_cast<int>(pixel / width);
        pixels[i] = static_cast<std::uint8_t>(
            (x * 9 + y * 5 + static_cast<int>(i % components) * 80 + (seed >> 27)) & 255);
    }
    ASSERT_TRUE(pictest::WriteJpegPixels(path, width, height, components, pixels, 90, orientation)) << path;
}

PicturePreparation ConvertOnly(const std::string& folder, int mode, int transpose) {
    PicturePreparation preparation;
    preparation.folder = folder;
    preparation.convertMode = mode;
    preparation.options.transpose = transpose;
    return preparation;
}

TEST(ConvertedRead, IsThePictureOfAWholeReadConverted) {
    TempDir dir;
    WriteTestJpeg(dir.File("colour.jpg"), 96, 20, 3);
    WriteTestJpeg(dir.File("odd.jpg"), 97, 21, 3);
    WriteTestJpeg(dir.File("grey.jpg"), 64, 10, 1);
    WriteTestJpeg(dir.File("turned.jpg"), 30, 80, 3, 6); // upright 80 x 30
    WriteTestJpeg(dir.File("narrow.jpg"), 1, 8, 3);      // not converted: read as it is
    ASSERT_EQ(WritePngFile(dir.File("pair.png"), pictest::MakePatternDib(24, 40, 6)), 1);
    const struct {
        const char* name;
        int mode, transpose;
    } cases[] = {
        {"colour.jpg", 12, 0}, {"colour.jpg", 15, 1}, {"odd.jpg", 12, 1},  {"odd.jpg", 3, 0},
        {"odd.jpg", 10, 0},    {"odd.jpg", 9, 0},     {"grey.jpg", 12, 0}, {"grey.jpg", 19, 1},
        {"turned.jpg", 12, 0}, {"narrow.jpg", 12, 0}, {"pair.png", 12, 0}, {"pair.png", 3, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << ", mode " << c.mode << (c.transpose ? ", crossed" : ""));
        const PicturePreparation preparation = ConvertOnly(dir.File(""), c.mode, c.transpose);
        const DibHandle converted = pictest::PictureOrNull(ReadPreparedPicture(c.name, preparation));
        std::string name = c.name;
        DibHandle whole = pictest::PictureOrNull(LoadPicture(name, dir.File("")));
        ASSERT_TRUE(whole);
        ApplyPictureOptions(whole, c.mode, preparation.options);
        ASSERT_TRUE(converted);
        ASSERT_EQ(converted.Size(), whole.Size());
        EXPECT_EQ(std::memcmp(converted.Data(), whole.Data(), whole.Size()), 0);
    }
}

// The pair is never held whole, so only the converted picture counts against the limit: a
// 96 x 20 pair (5,760 pixel bytes) makes 48 x 20 pixels of 3 bytes, 2,880 bytes.
TEST(ConvertedRead, KeepsTheLimitForTheConvertedPicture) {
    TempDir dir;
    WriteTestJpeg(dir.File("colour.jpg"), 96, 20, 3);
    const PicturePreparation preparation = ConvertOnly(dir.File(""), 12, 0);
    const Result<DibHandle> fits = ReadPreparedPicture("colour.jpg", preparation, 2880);
    ASSERT_TRUE(fits) << fits.error().message;
    EXPECT_EQ(DibHeader(*fits)->width, 48);
    const Result<DibHandle> over = ReadPreparedPicture("colour.jpg", preparation, 2879);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().kind, ErrorKind::TooLarge) << over.error().message;
}

} // namespace
